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


@pytest.fixture
def guard_name():
    """A name no other test or test run uses at the same time."""
    return "pytest-%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
