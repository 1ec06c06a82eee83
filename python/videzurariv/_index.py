# SPDX-License-Identifier: MIT
"""The box index: videzurariv.Index."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import Any, Iterable, Optional, Sequence, Tuple

import numpy as np

from . import _core

_INT64_MAX = np.iinfo(np.int64).max
_INT32_MAX = np.iinfo(np.int32).max
_CORNERS = ("x1", "y1", "x2", "y2")

Box = Sequence[int]
"""Four integers x1, y1, x2, y2: the low and the high corner, x1 <= x2 and
y1 <= y2, each in the signed 16-bit range -32768..32767."""


@dataclass(frozen=True)
class IndexInfo:
    """Counts of an index (the library's seven statistics values).

    Attributes:
        entries: index entries per axis in the built arrays (``num_index``).
        entry_capacity: room of each axis's array (``alloc_index``).
        groups: number of size groups (``num_d_groups``).
        pending: entries in the pending list, changes not yet built
            (``num_b_unsort``).
        pending_capacity: room of the pending list (``alloc_b_unsort``).
        builds: builds since the last full build, that one included
            (``built``).
        build_time: time the builds took, in microseconds, measured only
            while the debug switch "gen_2d" is on (``build_time``).
    """

    entries: int
    entry_capacity: int
    groups: int
    pending: int
    pending_capacity: int
    builds: int
    build_time: int


@dataclass(frozen=True)
class MemoryUse:
    """Bytes an index holds and bytes of those in use, as the library counts
    them."""

    held: int
    used: int


def _int_array(obj: Any, name: str, columns: int = 0) -> np.ndarray:
    """obj as a C-contiguous int64 array of shape (n,) or (n, columns).

    Integers of any dtype are taken; anything else is refused with
    TypeError, a wrong shape with ValueError. Values are range-checked by
    the native layer, except uint64 values beyond int64, checked here.
    """
    a = np.asarray(obj)
    if a.size == 0 and a.dtype.kind == "f":
        a = a.astype(np.int64)  # [] and the like
        if columns and a.ndim == 1:
            a = a.reshape(0, columns)
    if a.dtype.kind not in "iu":
        raise TypeError("%s must hold integers, not %s" % (name, a.dtype))
    want = "(n, %d)" % columns if columns else "(n,)"
    if (columns and (a.ndim != 2 or a.shape[1] != columns)) or (not columns and a.ndim != 1):
        raise ValueError("%s must have shape %s, not %s" % (name, want, a.shape))
    if a.dtype.kind == "u" and a.dtype.itemsize == 8 and a.size and a.max() > _INT64_MAX:
        where = np.argwhere(a > _INT64_MAX)[0]
        row = int(where[0])
        if columns:
            col = _CORNERS[int(where[1])] if columns == 4 else str(int(where[1]))
            raise ValueError(
                "%s row %d: %s (%d) is outside -32768..32767" % (name, row, col, a[tuple(where)])
            )
        raise ValueError("%s row %d: %d is outside 0..%d" % (name, row, a[row], _INT32_MAX))
    return np.ascontiguousarray(a, dtype=np.int64)


def _param(value: Any, name: str) -> int:
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None
    if isinstance(value, bool) or not 1 <= v <= _INT32_MAX:
        raise ValueError("%s (%r) must be an integer in 1..%d" % (name, value, _INT32_MAX))
    return v


def _groups(groups: Iterable[int]) -> list:
    try:
        bounds = [operator.index(g) for g in groups]
    except TypeError:
        raise TypeError("groups must be a sequence of integers") from None
    if not bounds:
        raise ValueError("groups must hold at least one bound")
    for i, g in enumerate(bounds):
        if not 0 <= g <= 65535:
            raise ValueError("groups[%d] (%d) is outside 0..65535" % (i, g))
        if i and g <= bounds[i - 1]:
            raise ValueError("groups must rise: groups[%d] (%d) <= groups[%d] (%d)"
                             % (i, g, i - 1, bounds[i - 1]))
    if bounds[-1] != 65535:
        raise ValueError("the last group bound must be 65535, so every extent has a group")
    return bounds


class Index:
    """A 2-D index of axis-aligned boxes with signed 16-bit coordinates.

    Each object is a number ``ind`` (0 or more, chosen by the caller) with
    one box ``(x1, y1, x2, y2)``. Queries return the numbers of the objects
    whose boxes overlap a window; touching counts as overlapping. Object
    numbers index an array directly, so keep them dense: the index holds a
    record for every number up to the largest one stored.

    Changes first go to a pending list, which queries test directly; a build
    folds them into sorted arrays. Building is automatic once the index has
    been queried (after ``build_thresh`` pending changes for the first build,
    ``merge_thresh`` for later merges), or explicit with :meth:`build`.

    What a query reports: every stored object whose box overlaps the window,
    each once. Like the library, the index keeps the larger box when an
    object is stored again with a box inside its stored one, and an object
    that was moved may still be reported where it was until the index is
    cleared; use fresh numbers (or :meth:`clear`) where that matters.

    The index is deleted by :meth:`close`, at the end of a ``with`` block,
    or when the object is collected. Calls on one index are serialised by a
    lock of its own and run without the interpreter lock, so threads may
    share an index, and different indexes work in parallel.

    Args:
        groups: the size groups, each the largest extent of its group,
            rising, the last 65535; None for the default
            (20, 40, 60, 80, 100, 200, 400, 2000, 65535).
        build_thresh: pending changes that trigger the first build.
        merge_thresh: pending changes that trigger a merge after it.
        b_quant: growth step of the box array, in records.
        index_quant: room left in the built arrays for later merges, and
            the growth step of the pending list once building is automatic.

    Raises:
        ValueError, TypeError: for bad arguments, before the library is
            called.
        Error: when the library refuses to create the index.

    Example::

        with videzurariv.Index() as ix:
            ix.update(7, (10, 20, 30, 25))
            ix.find((0, 0, 15, 22))          # array([7], dtype=int32)
    """

    _h: _core.Index

    def __init__(
        self,
        groups: Optional[Iterable[int]] = None,
        build_thresh: int = _core.DEFAULT_PARAMS[0],
        merge_thresh: int = _core.DEFAULT_PARAMS[1],
        b_quant: int = _core.DEFAULT_PARAMS[2],
        index_quant: int = _core.DEFAULT_PARAMS[3],
    ) -> None:
        bounds = None if groups is None else _groups(groups)
        params = (
            _param(build_thresh, "build_thresh"),
            _param(merge_thresh, "merge_thresh"),
            _param(b_quant, "b_quant"),
            _param(index_quant, "index_quant"),
        )
        self._h = _core.Index(bounds, params)

    @classmethod
    def _adopt(cls, handle: _core.Index) -> "Index":
        ix = cls.__new__(cls)
        ix._h = handle
        return ix

    # --- life cycle ---

    def close(self) -> None:
        """Deletes the index. Further calls raise ValueError; closing again
        does nothing."""
        self._h.close()

    @property
    def closed(self) -> bool:
        """True once the index has been closed."""
        return self._h.closed

    @property
    def id(self) -> int:
        """The library's id of this index (10000 and up)."""
        return self._h.id

    def __enter__(self) -> "Index":
        if self._h.closed:
            raise ValueError("operation on a closed Index")
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._h.closed else "open"
        return "<videzurariv.Index id=%d %s>" % (self._h.id, state)

    def copy(self) -> "Index":
        """A new, independent index with the same objects, configuration and
        state."""
        return Index._adopt(self._h.copy())

    __copy__ = copy

    # --- storing and removing ---

    def update(self, ind: int, box: Box) -> None:
        """Stores box ``(x1, y1, x2, y2)`` for object ``ind`` (0 or more).

        A box inside the object's stored box leaves the stored one in place.
        """
        self._h.update(ind, box)

    def update_many(self, inds: Any, boxes: Any) -> None:
        """Stores ``boxes[i]`` for object ``inds[i]``, in row order.

        Args:
            inds: shape (n,), any integer dtype, each in 0..2147483647.
            boxes: shape (n, 4), any integer dtype, rows x1, y1, x2, y2 in
                -32768..32767 with x1 <= x2 and y1 <= y2.

        Raises:
            TypeError: a non-integer dtype.
            ValueError: a wrong shape or a bad value; the message names the
                first bad row, and nothing has been stored.
            Error: the library failed (for instance out of memory); its
                ``rows_done`` tells how many rows were stored.
        """
        self._h.update_many(_int_array(inds, "inds"), _int_array(boxes, "boxes", 4))

    def remove(self, ind: int) -> None:
        """Removes object ``ind``; removing an absent object does nothing.

        Raises:
            BadArgumentError: ``ind`` lies beyond every number the index
                has room for.
        """
        self._h.remove(ind)

    def remove_many(self, inds: Any) -> None:
        """Removes the objects ``inds`` (shape (n,), any integer dtype).

        Raises as :meth:`remove`; on any error nothing has been removed.
        """
        self._h.remove_many(_int_array(inds, "inds"))

    def build(self, free_pending: bool = True) -> None:
        """Builds the pending changes into the sorted arrays now.

        Args:
            free_pending: release the pending list's storage afterwards.
        """
        self._h.build(bool(free_pending))

    def clear(self) -> None:
        """Removes every object; configuration and size groups stay."""
        self._h.clear()

    def set_init_quant(self, quant: int) -> None:
        """Sets the first size of the box array (rounded up to a multiple of
        100), used from the next growth of a new index and by
        :meth:`clear`."""
        self._h.set_init_quant(quant)

    def enable_auto_build(self, on: bool = True) -> None:
        """Switches building at every update on or off. Off, the next query
        switches it on again."""
        self._h.enable_sort(bool(on))

    # --- statistics ---

    @property
    def info(self) -> IndexInfo:
        """The index's counts (see IndexInfo)."""
        return IndexInfo(*self._h.info())

    @property
    def memory(self) -> MemoryUse:
        """Bytes held and in use, as the library counts them."""
        return MemoryUse(*self._h.memory())

    # --- queries ---

    def find(self, window: Box, sort: bool = False) -> np.ndarray:
        """Object numbers whose boxes overlap ``window`` ``(x1, y1, x2, y2)``.

        Returns an int32 array, ascending with ``sort=True``, otherwise in
        the library's scan order. Each object appears once.
        """
        return self._h.find(window, bool(sort))

    def find_many(self, windows: Any, sort: bool = False) -> Tuple[np.ndarray, np.ndarray]:
        """Runs :meth:`find` for every row of ``windows`` in one call.

        Args:
            windows: shape (m, 4), any integer dtype, rows x1, y1, x2, y2.
            sort: sort each window's result ascending.

        Returns:
            ``(offsets, hits)`` in CSR form: the result of window i is
            ``hits[offsets[i]:offsets[i + 1]]``; offsets is int64 of length
            m + 1, hits int32. The batch holds the index's lock throughout
            and runs without the interpreter lock.
        """
        return self._h.find_many(_int_array(windows, "windows", 4), bool(sort))

    def pick(self, x: int, y: int, sort: bool = False) -> np.ndarray:
        """Objects whose boxes come within 1 unit of point (x, y) on both
        axes."""
        return self._h.pick(x, y, bool(sort))

    def find_exact(self, x: int, y: int, sort: bool = False) -> np.ndarray:
        """Objects whose boxes contain point (x, y), edges included."""
        return self._h.find_exact(x, y, bool(sort))

    def locate(self, window: Box, sort: bool = False) -> np.ndarray:
        """Objects in and nearest to ``window``.

        The result holds every object that overlaps the window, the object
        nearest to it outside (distance: the sum of the gaps on the two
        axes; the lower number wins a tie), and the other objects that a
        window reaching from the nearest objects' edges meets.
        """
        return self._h.locate(window, bool(sort))
