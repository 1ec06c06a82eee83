# SPDX-License-Identifier: MIT
"""Exceptions raised for the library's non-zero statuses."""

from __future__ import annotations

import re
from typing import Optional, Sequence, Tuple

from . import _core

# "(condition) at file line" as the library reports a failed check.
_REPORT = re.compile(r"^\((?P<condition>.*)\) at (?P<file>\S+) (?P<line>-?\d+)\s*$", re.S)


class Error(Exception):
    """A library call returned a non-zero status.

    Attributes:
        status: the library's status code (11001, 11002, 176500, 176502).
        function: the C function that returned it, e.g. ``"gen__2d_remove"``.
        condition: the condition text of the failed check the library
            reported, e.g. ``"ind >= 0 && ind < indx->alloc_b"``, or None.
        lines: every log line the library wrote during the call, as
            ``(category, severity, text)`` tuples.
        rows_done: for a batch call, how many rows took effect before the
            failure; None otherwise.
    """

    def __init__(
        self,
        message: str,
        status: int,
        function: str,
        condition: Optional[str],
        lines: Sequence[Tuple[str, int, str]],
        rows_done: Optional[int] = None,
    ) -> None:
        super().__init__(message)
        self.status = status
        self.function = function
        self.condition = condition
        self.lines = tuple(lines)
        self.rows_done = rows_done


class BadArgumentError(Error, ValueError):
    """Status 11001: the box index refused an argument or found a broken
    internal condition."""


class NoMemoryError(Error, MemoryError):
    """Status 11002: the box index could not obtain memory."""


class GuardError(Error):
    """Status 176500 (bad argument, no such guard, a kernel object not
    created) or 176502 (the process's table of 1000 guards is full)."""


_BY_STATUS = {
    _core.BAD_ARG: (BadArgumentError, "bad argument"),
    _core.NO_MEMORY: (NoMemoryError, "no memory"),
    _core.GUARD_BAD: (GuardError, "guard refused the call"),
    _core.GUARD_FULL: (GuardError, "guard table full"),
}


def make_error(
    function: str, status: int, lines: Sequence[Tuple[str, int, str]], rows_done: int = -1
) -> Error:
    """The exception for status returned by function (used by _core)."""
    cls, what = _BY_STATUS.get(status, (Error, "failed"))
    condition = None
    where = ""
    for category, _severity, text in lines:
        m = _REPORT.match(text) if category == "INTERNAL" else None
        if m:
            condition = m.group("condition")
            where = " at %s %s" % (m.group("file"), m.group("line"))
            break
    message = "%s: %s (status %d)" % (function, what, status)
    if condition is not None:
        message += ": %s%s" % (condition, where)
    done = None if rows_done < 0 else rows_done
    if done is not None:
        message += "; %d row(s) took effect before the failure" % done
    return cls(message, status, function, condition, lines, done)
