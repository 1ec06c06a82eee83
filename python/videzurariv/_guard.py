# SPDX-License-Identifier: MIT
"""The cross-process guard: videzurariv.Guard."""

from __future__ import annotations

import math
import numbers
import threading
import warnings
from typing import Optional, Union

from . import _core
from ._errors import bad_type, bad_value

_MAX_TIMEOUT_MS = 0xFFFFFFFE

# The longest name the library takes; names have at least one byte (the
# rule of swmr and the C++ interface too).
MAX_NAME_BYTES = 988


class AbandonedWarning(RuntimeWarning):
    """The previous writer ended without leaving the guard (its process or
    thread died while writing); this caller was admitted all the same, and
    whatever the writer was changing may be half done."""


def _timeout_ms(timeout: Optional[float]) -> int:
    if timeout is None:
        return -1
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise bad_type("timeout must be None or a number of seconds, not %s"
                       % type(timeout).__name__, "timeout", timeout)
    t = float(timeout)
    if t == math.inf:
        return -1
    if math.isnan(t) or t < 0:
        raise bad_value("timeout must be None or a number of seconds >= 0, not %r" % (timeout,),
                        "timeout", timeout)
    ms = math.ceil(t * 1000.0)
    if ms > _MAX_TIMEOUT_MS:
        raise bad_value("timeout %r s is too long; use None to wait without limit" % (timeout,),
                        "timeout", timeout)
    return ms


class Section:
    """One admission to a guard, used as a context manager: entering waits
    for admission, leaving ends it.

    Attributes:
        kind: ``"read"`` or ``"write"``.
        result: the library's wait result once admitted: 0, or 128 when the
            previous writer had ended without leaving (then ``abandoned`` is
            True and an AbandonedWarning is issued).
    """

    def __init__(self, guard: "Guard", kind: str, timeout: Optional[float], as_reader: bool):
        self.kind = kind
        self.result: Optional[int] = None
        self._guard = guard
        self._timeout = timeout
        self._timeout_ms = _timeout_ms(timeout)
        self._as_reader = as_reader
        self._thread: Optional[int] = None
        self._active = False

    @property
    def abandoned(self) -> bool:
        """True when this admission followed a writer that ended without
        leaving."""
        return self.result == _core.WAIT_ABANDONED

    def __enter__(self) -> "Section":
        if self._active:
            raise RuntimeError("this %s section is already entered" % self.kind)
        g = self._guard
        h = g._handle()
        if self.kind == "write":
            r = h.wait_write(self._timeout_ms, self._as_reader)
        else:
            r = h.wait_read(self._timeout_ms)
        if r == _core.WAIT_TIMEOUT:
            raise TimeoutError(
                "guard %r: not admitted to %s within %s s" % (g.name, self.kind, self._timeout)
            )
        self.result = r
        self._thread = threading.get_ident()
        self._active = True
        g._opened(self)
        if self.abandoned:
            warnings.warn(
                AbandonedWarning(
                    "guard %r: the previous writer ended without leaving" % (g.name,)
                ),
                stacklevel=2,
            )
        return self

    def __exit__(self, *exc: object) -> None:
        if not self._active:
            return
        if self.kind == "write" and threading.get_ident() != self._thread:
            raise RuntimeError("a write section must end on the thread that entered it")
        h = self._guard._handle()
        self._active = False
        try:
            if self.kind == "write":
                h.done_write()
            else:
                h.done_read()
        finally:
            self._guard._closed_section()


class Guard:
    """A single-writer/multiple-reader guard shared by every process that
    opens the same name.

    Either one writer or any number of readers are admitted at a time::

        with videzurariv.Guard("layout-42") as g:
            with g.write(timeout=2.0):
                ...              # alone
            with g.read():
                ...              # with other readers only

    A write section belongs to the thread that entered it. A reader that
    holds a read section of its own may still write with
    ``write(as_reader=True)``. When a writer's process dies while writing,
    the next caller is admitted with ``result`` 128: its section's
    ``abandoned`` is True, ``Guard.abandoned`` too, and an AbandonedWarning
    is issued.

    Args:
        name: the name that processes share (str, stored as UTF-8, or bytes):
            1 to 988 bytes without a NUL, the rule of ``swmr`` and the C++
            interface too; the library's kernel objects carry it after their
            fixed prefixes.

    Raises:
        BadArgumentError: an empty name, one longer than 988 bytes or one
            holding a NUL.
        ArgumentTypeError: a name that is neither str nor bytes.
        GuardError: the library could not create the kernel objects, or the
            table of 1000 guards of this process is full.
    """

    def __init__(self, name: Union[str, bytes]) -> None:
        if isinstance(name, str):
            try:
                raw = name.encode("utf-8")
            except UnicodeEncodeError as e:
                raise bad_value("a guard name must encode as UTF-8: %s" % e, "name", name) from None
        elif isinstance(name, (bytes, bytearray)):
            raw = bytes(name)
        else:
            raise bad_type("a guard name is str or bytes, not %s" % type(name).__name__,
                           "name", name)
        if not raw:
            raise bad_value("a guard name has 1 to %d bytes, not 0" % MAX_NAME_BYTES, "name", name)
        if len(raw) > MAX_NAME_BYTES:
            raise bad_value("a guard name has 1 to %d bytes, not %d (%.40r...)"
                            % (MAX_NAME_BYTES, len(raw), name), "name", name)
        if b"\0" in raw:
            raise bad_value("a guard name cannot hold a NUL character", "name", name)
        self.name = name
        self._lock = threading.Lock()
        self._sections = 0
        self._last: Optional[int] = None
        self._h = _core.Guard(raw)

    def read(self, timeout: Optional[float] = None) -> Section:
        """A read section: waits up to ``timeout`` seconds (None or inf: no
        limit, 0: no wait) while a writer writes; raises TimeoutError if not
        admitted in time."""
        return Section(self, "read", timeout, False)

    def write(self, timeout: Optional[float] = None, *, as_reader: bool = False) -> Section:
        """A write section: waits up to ``timeout`` seconds (None or inf: no
        limit, 0: no wait) until no other writer writes and no reader reads;
        raises TimeoutError if not admitted in time.

        Args:
            as_reader: the caller holds one read section itself, which then
                does not keep it out.
        """
        return Section(self, "write", timeout, bool(as_reader))

    @property
    def abandoned(self) -> bool:
        """True when the last admission through this Guard followed a writer
        that ended without leaving."""
        return self._last == _core.WAIT_ABANDONED

    @property
    def last_result(self) -> Optional[int]:
        """The wait result of the last admission through this Guard (0 or
        128), None before the first."""
        return self._last

    @property
    def closed(self) -> bool:
        """True once the guard has been closed."""
        return self._h.closed

    def close(self) -> None:
        """Gives up this process's handles of the guard.

        Raises:
            RuntimeError: a section of this Guard is still entered.
        """
        with self._lock:
            if self._sections:
                raise RuntimeError("guard %r has %d open section(s)" % (self.name, self._sections))
            self._h.close()

    def __enter__(self) -> "Guard":
        self._handle()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<videzurariv.Guard %r %s>" % (self.name, "closed" if self.closed else "open")

    def _handle(self) -> _core.Guard:
        if self._h.closed:
            raise bad_value("operation on a closed Guard")
        return self._h

    def _opened(self, section: Section) -> None:
        with self._lock:
            self._sections += 1
            self._last = section.result

    def _closed_section(self) -> None:
        with self._lock:
            self._sections -= 1
