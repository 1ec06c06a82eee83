# SPDX-License-Identifier: MIT
"""VidEzuRariv for Python: the 2-D box index and the cross-process guard.

- :class:`Index` stores one axis-aligned box (signed 16-bit corners) per
  object number and answers which objects overlap a window, one window at
  a time (:meth:`Index.find`) or many in one call
  (:meth:`Index.find_many`, NumPy in and out, without the interpreter
  lock).
- :class:`Guard` admits one writer or any number of readers, across
  threads and processes that use the same name.

Every error the package raises for bad input or a library status is an
:class:`Error`: bad values raise :class:`BadArgumentError` (also a
ValueError), values of the wrong type :class:`ArgumentTypeError` (also a
TypeError), both naming the argument; non-zero statuses raise the subclass
of their status, with the condition text the library reported. The
library's log lines go to the logger ``videzurariv``.

Example::

    import numpy as np
    import videzurariv as vz

    with vz.Index() as ix:
        ix.update_many(np.arange(3), [(0, 0, 10, 10), (20, 20, 30, 30), (5, 5, 25, 25)])
        ix.find((0, 0, 6, 6), sort=True)                 # array([0, 2], dtype=int32)
        offsets, hits = ix.find_many([(0, 0, 1, 1), (21, 21, 22, 22)], sort=True)
        hits[offsets[1]:offsets[2]]                      # array([1, 2], dtype=int32)
"""

from . import _core
from ._errors import ArgumentTypeError, BadArgumentError, Error, GuardError, NoMemoryError
from ._errors import bad_type as _bad_type
from ._guard import AbandonedWarning, Guard, Section
from ._index import Index, IndexInfo, Located, MemoryUse, fit_params, fit_size_groups

__all__ = [
    "AbandonedWarning",
    "ArgumentTypeError",
    "BadArgumentError",
    "Error",
    "Guard",
    "GuardError",
    "Index",
    "IndexInfo",
    "Located",
    "MemoryUse",
    "NoMemoryError",
    "Section",
    "fit_params",
    "fit_size_groups",
    "set_debug",
]

__version__: str = _core.__version__


def set_debug(name: str, on: bool = True) -> None:
    """Switches the library's debug output for ``name`` on or off; with
    "gen_2d" on, builds are timed (``Index.info().build_time``) and log a
    timing line to the logger ``videzurariv``."""
    if not isinstance(name, str):
        raise _bad_type("name must be a str, not %s" % type(name).__name__, "name", name)
    _core.set_debug(name, bool(on))
