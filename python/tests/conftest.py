# SPDX-License-Identifier: MIT
import os
import uuid

import numpy as np
import pytest

import videzurariv


def pytest_configure(config):
    # The run says which package it means to test; a stale copy elsewhere on
    # the path must not pass in its place.
    want = os.environ.get("VIDEZURARIV_PACKAGE_DIR")
    if want:
        got = os.path.dirname(os.path.realpath(videzurariv.__file__))
        if got != os.path.realpath(want):
            raise pytest.UsageError("testing videzurariv from %s, expected %s" % (got, want))


@pytest.fixture
def rng():
    return np.random.default_rng(20261223)


def _shm_form(name):
    """How the POSIX layer spells a name in its shared-memory file names."""
    return "".join(chr(b) if chr(b).isalnum() or b == 0x5F else "-%02x" % b
                   for b in name.encode())


@pytest.fixture
def guard_name():
    """A name no other test or test run uses at the same time. Afterwards no
    kernel object of a guard with this name may be left behind."""
    name = "pytest-%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
    yield name
    if os.path.isdir("/dev/shm"):
        form = _shm_form(name)
        left = [f for f in os.listdir("/dev/shm") if form in f]
        assert not left, "kernel objects left behind: %s" % left
