# SPDX-License-Identifier: MIT
"""The package's exceptions: one family, rooted at Error.

Bad input, found by the package before the library is called, raises
BadArgumentError (a bad value, also a ValueError) or ArgumentTypeError (a
value of the wrong type, also a TypeError); both name the argument and carry
the value as given. Non-zero statuses of the library raise the subclass of
their status, carrying the condition text the library reported.
"""

from __future__ import annotations

import re
from typing import Any, Optional, Sequence, Tuple

from . import _core

# "(condition) at file line" as the library reports a failed check.
_REPORT = re.compile(r"^\((?P<condition>.*)\) at (?P<file>\S+) (?P<line>-?\d+)\s*$", re.S)


class Error(Exception):
    """An error of videzurariv: bad input, or a non-zero status of the
    library.

    Attributes:
        status: the library's status code (11001, 11002, 176500, 176502);
            None for bad input that the package refused itself.
        function: the C function that returned the status, e.g.
            ``"gen__2d_remove"``; None for bad input.
        condition: the condition text of the failed check the library
            reported, e.g. ``"ind >= 0 && ind < indx->alloc_b"``, or None.
        lines: every log line the library wrote during the call, as
            ``(category, severity, text)`` tuples.
        rows_done: for a batch call, how many rows took effect before the
            failure; None otherwise.
        argument: for bad input, the name of the argument refused (e.g.
            ``"window"``, ``"inds"``), or None.
        value: for bad input, the value refused as it was given (for a
            batch, the whole argument is not kept: None).
    """

    def __init__(
        self,
        message: str,
        status: Optional[int] = None,
        function: Optional[str] = None,
        condition: Optional[str] = None,
        lines: Sequence[Tuple[str, int, str]] = (),
        rows_done: Optional[int] = None,
        argument: Optional[str] = None,
        value: Any = None,
    ) -> None:
        super().__init__(message)
        self.status = status
        self.function = function
        self.condition = condition
        self.lines = tuple(lines)
        self.rows_done = rows_done
        self.argument = argument
        self.value = value


class BadArgumentError(Error, ValueError):
    """A bad value: refused by the package (``status`` None), or by the box
    index with status 11001 (a bad argument or a broken internal
    condition)."""


class ArgumentTypeError(Error, TypeError):
    """A value of the wrong type, refused by the package."""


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


def input_error(kind: str, message: str, argument: Optional[str] = None, value: Any = None) -> Error:
    """The exception for bad input: kind "type" or "value" (used by _core
    and the package's own checks)."""
    cls = ArgumentTypeError if kind == "type" else BadArgumentError
    return cls(message, argument=argument, value=value)


def bad_value(message: str, argument: Optional[str] = None, value: Any = None) -> BadArgumentError:
    """A BadArgumentError for the package's own checks."""
    return BadArgumentError(message, argument=argument, value=value)


def bad_type(message: str, argument: Optional[str] = None, value: Any = None) -> ArgumentTypeError:
    """An ArgumentTypeError for the package's own checks."""
    return ArgumentTypeError(message, argument=argument, value=value)
