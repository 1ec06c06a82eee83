# SPDX-License-Identifier: MIT
"""The library's log lines, passed to the logger ``videzurariv``.

Failure reports (category ``INTERNAL``) and the status-check lines that
trace them (``STATUS``) are logged at ERROR, the kernel-object failure line
(severity 5) at WARNING, the build timing line (severity 0) and other
lines at INFO. Each record carries ``category`` and ``severity`` as extra
attributes. The logger has a NullHandler, so nothing is printed unless the
application configures logging.
"""

from __future__ import annotations

import logging
from typing import Iterable, Tuple

logger = logging.getLogger("videzurariv")
logger.addHandler(logging.NullHandler())


def _level(category: str, severity: int) -> int:
    if category in ("INTERNAL", "STATUS"):
        return logging.ERROR
    if severity >= 5:
        return logging.WARNING
    return logging.INFO


def emit(lines: Iterable[Tuple[str, int, str]]) -> None:
    """Logs lines given as (category, severity, text) (used by _core)."""
    for category, severity, text in lines:
        level = _level(category, severity)
        if logger.isEnabledFor(level):
            logger.log(
                level,
                "%s",
                text.rstrip("\n"),
                extra={"category": category, "severity": severity},
            )
