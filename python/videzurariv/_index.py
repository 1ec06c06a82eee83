# SPDX-License-Identifier: MIT
"""The box index: videzurariv.Index."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import numpy as np

from . import _core
from ._errors import bad_type, bad_value

_INT64_MAX = np.iinfo(np.int64).max
_INT32_MAX = np.iinfo(np.int32).max
_CORNERS = ("x1", "y1", "x2", "y2")

Box = Sequence[int]
"""Four integers x1, y1, x2, y2: the low and the high corner, x1 <= x2 and
y1 <= y2, each in the signed 16-bit range -32768..32767."""

Window = Sequence[int]
"""Four integers x1, y1, x2, y2 with x1 <= x2 and y1 <= y2, of any size: the
part inside the plane (-32768..32767 on both axes) is queried, and a window
wholly outside it finds nothing."""


@dataclass(frozen=True)
class IndexInfo:
    """Counts of an index (the library's seven statistics values).

    Attributes:
        entries: index entries per axis in the built arrays (``num_index``),
            stale ones (older boxes of moved objects, removed objects)
            included.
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
    """Bytes an index holds.

    Attributes:
        held: bytes the library holds for the index, as it counts them.
        used: bytes of those in use.
        boxes: bytes of the current boxes the package keeps beside the
            library's index (8 per object number up to the largest stored).
    """

    held: int
    used: int
    boxes: int


@dataclass(frozen=True, eq=False)
class Located:
    """What :meth:`Index.locate` found.

    Attributes:
        hits: int32 array of object numbers (see :meth:`Index.locate`).
        nearest: the object nearest to the window outside it, or None when
            no stored object lies outside the window.
    """

    hits: np.ndarray
    nearest: Optional[int]

    def __repr__(self) -> str:
        return "Located(nearest=%r, hits=%s)" % (self.nearest, self.hits.tolist())


def _int_array(obj: Any, name: str, columns: int = 0, clip: bool = False) -> np.ndarray:
    """obj as a C-contiguous int64 array of shape (n,) or (n, columns).

    Integers of any dtype are taken; anything else is refused with
    ArgumentTypeError, a wrong shape with BadArgumentError. Values are
    range-checked by the native layer, except uint64 values beyond int64,
    checked here (with clip, windows, they are taken as the int64 bound).
    """
    try:
        a = np.asarray(obj)
    except ValueError as e:  # ragged rows
        want = "(n, %d)" % columns if columns else "(n,)"
        raise bad_value("%s must have shape %s: %s" % (name, want, e), name) from None
    if a.dtype.kind in "fO" and a.size and not isinstance(obj, np.ndarray):
        a = _big_ints(obj, a, name, columns, clip)
    if a.size == 0 and a.dtype.kind == "f":
        a = a.astype(np.int64)  # [] and the like
        if columns and a.ndim == 1:
            a = a.reshape(0, columns)
    if a.dtype.kind not in "iu":
        raise bad_type("%s must hold integers, not %s" % (name, a.dtype), name)
    want = "(n, %d)" % columns if columns else "(n,)"
    if (columns and (a.ndim != 2 or a.shape[1] != columns)) or (not columns and a.ndim != 1):
        raise bad_value("%s must have shape %s, not %s" % (name, want, a.shape), name)
    if a.dtype.kind == "u" and a.dtype.itemsize == 8 and a.size:
        # Compared as uint64: against a Python int NumPy may compare floats.
        beyond = a > np.uint64(_INT64_MAX)
        if beyond.any():
            if clip:
                a = np.where(beyond, np.uint64(_INT64_MAX), a)
            else:
                where = np.argwhere(beyond)[0]
                row = int(where[0])
                given = int(a[tuple(where)])
                if columns:
                    col = _CORNERS[int(where[1])] if columns == 4 else str(int(where[1]))
                    raise bad_value("%s row %d: %s (%d) is outside -32768..32767"
                                    % (name, row, col, given), name, given)
                raise bad_value("%s row %d: %d is outside 0..%d" % (name, row, given, _INT32_MAX),
                                name, given)
    return np.ascontiguousarray(a, dtype=np.int64)


def _big_ints(obj: Any, a: np.ndarray, name: str, columns: int, clip: bool) -> np.ndarray:
    """A sequence of Python integers that NumPy turned into floats or
    objects because some lie beyond int64: refused with the first such value
    as given, or (clip) taken as the int64 bound. Anything else is left to
    the caller's type check."""
    b = np.asarray(obj, dtype=object)
    flat = b.ravel()
    if b.shape != a.shape or not all(
            isinstance(v, (int, np.integer)) and not isinstance(v, (bool, np.bool_)) for v in flat):
        return a
    lo, hi = -(2**63), 2**63 - 1
    for i, v in enumerate(flat):
        v = int(v)
        if not lo <= v <= hi and not clip:
            row, col = divmod(i, columns) if columns else (i, 0)
            if columns:
                where = _CORNERS[col] if columns == 4 else str(col)
                raise bad_value("%s row %d: %s (%d) is outside -32768..32767"
                                % (name, row, where, v), name, v)
            raise bad_value("%s row %d: %d is outside 0..%d" % (name, row, v, _INT32_MAX), name, v)
    return np.array([min(max(int(v), lo), hi) for v in flat], np.int64).reshape(b.shape)


def _param(value: Any, name: str) -> int:
    try:
        v = operator.index(value)
    except TypeError:
        raise bad_type("%s must be an integer, not %s" % (name, type(value).__name__),
                       name, value) from None
    if isinstance(value, bool):
        raise bad_type("%s must be an integer, not bool" % name, name, value)
    if not 1 <= v <= _INT32_MAX:
        raise bad_value("%s (%r) must be an integer in 1..%d" % (name, value, _INT32_MAX),
                        name, value)
    return v


_COORDS = ("int16", "int32", "float")
_KEYS = ("dense", "any")
_PREDICATES = {"intersects": 0, "within": 1, "contains": 2}
_METRICS = {"euclidean": 0, "gaps": 1}


def _word(value: Any, name: str, words: Sequence[str]) -> str:
    if not isinstance(value, str):
        raise bad_type("%s must be a str, not %s" % (name, type(value).__name__), name, value)
    if value not in words:
        raise bad_value("%s must be %s, not %r" % (name, " or ".join(repr(w) for w in words),
                                                  value), name, value)
    return value


def _frame(frame: Any) -> Optional[Tuple[float, float, float, float]]:
    if frame is None:
        return None
    try:
        f = tuple(float(v) for v in frame)
    except (TypeError, ValueError):
        raise bad_type("frame must be four numbers (x1, y1, x2, y2)", "frame", frame) from None
    if len(f) != 4:
        raise bad_value("frame must be four numbers (x1, y1, x2, y2)", "frame", frame)
    return f  # type: ignore[return-value]


def _is_int(v: Any) -> bool:
    return isinstance(v, (int, np.integer)) and not isinstance(v, (bool, np.bool_))


def _int_rect(v: Any) -> bool:
    """True when v is a sequence of integers (the int16 forms take it)."""
    if isinstance(v, np.ndarray):
        return v.dtype.kind in "iu"
    try:
        return all(_is_int(c) for c in v)
    except TypeError:
        return False


def _float_dtype(obj: Any) -> bool:
    """True when obj reads as a non-empty floating-point array."""
    try:
        a = obj if isinstance(obj, np.ndarray) else np.asarray(obj)
    except (TypeError, ValueError):
        return False
    return a.dtype.kind == "f" and a.size > 0


def _float_rows(obj: Any, name: str) -> np.ndarray:
    """obj as a C-contiguous float64 array of shape (n, 4)."""
    try:
        a = np.asarray(obj, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise bad_type("%s must hold numbers: %s" % (name, e), name) from None
    if a.size == 0:
        a = a.reshape(0, 4)
    if a.ndim != 2 or a.shape[1] != 4:
        raise bad_value("%s must have shape (n, 4), not %s" % (name, a.shape), name)
    return np.ascontiguousarray(a)


def _keys(obj: Any, name: str) -> np.ndarray:
    """obj as int64 keys of shape (n,): integers of any dtype, Python ints
    in the signed 64-bit range."""
    if isinstance(obj, (int, np.integer)) and not isinstance(obj, (bool, np.bool_)):
        obj = [obj]
    try:
        a = np.asarray(obj)
    except (ValueError, OverflowError):
        a = np.asarray(obj, dtype=object)
    if a.size == 0:
        return np.zeros(0, np.int64)
    if a.ndim != 1:
        raise bad_value("%s must have shape (n,), not %s" % (name, a.shape), name)
    if a.dtype.kind == "O" or (a.dtype.kind == "f" and not isinstance(obj, np.ndarray)):
        flat = np.asarray(obj, dtype=object)
        for i, v in enumerate(flat):
            if not _is_int(v):
                raise bad_type("%s row %d must be an integer, not %s"
                               % (name, i, type(v).__name__), name, v)
            if not -(2**63) <= int(v) < 2**63:
                raise bad_value("%s row %d: %d is outside the signed 64-bit range"
                                % (name, i, int(v)), name, int(v))
        return np.array([int(v) for v in flat], np.int64)
    if a.dtype.kind not in "iu":
        raise bad_type("%s must hold integers, not %s" % (name, a.dtype), name)
    if a.dtype.kind == "u" and a.dtype.itemsize == 8 and (a > np.uint64(_INT64_MAX)).any():
        raise bad_value("%s holds values beyond the signed 64-bit range" % name, name)
    return np.ascontiguousarray(a, dtype=np.int64)


def _max_distance(v: Any) -> float:
    if v is None:
        return float("inf")
    if isinstance(v, (bool, str, bytes)):
        raise bad_type("max_distance must be a number or None", "max_distance", v)
    try:
        d = float(v)
    except (TypeError, ValueError):
        raise bad_type("max_distance must be a number or None", "max_distance", v) from None
    if d != d:
        raise bad_value("max_distance is NaN", "max_distance", v)
    return d


def _k(k: Any) -> int:
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
        raise bad_type("k must be an integer, not %s" % type(k).__name__, "k", k)
    return int(k)


def _groups(groups: Iterable[int]) -> List[int]:
    try:
        bounds = [operator.index(g) for g in groups]
    except TypeError:
        raise bad_type("groups must be a sequence of integers", "groups", groups) from None
    if not bounds:
        raise bad_value("groups must hold at least one bound", "groups", groups)
    for i, g in enumerate(bounds):
        if not 0 <= g <= 65535:
            raise bad_value("groups[%d] (%d) is outside 0..65535" % (i, g), "groups", groups)
        if i and g <= bounds[i - 1]:
            raise bad_value("groups must rise: groups[%d] (%d) <= groups[%d] (%d)"
                            % (i, g, i - 1, bounds[i - 1]), "groups", groups)
    if bounds[-1] != 65535:
        raise bad_value("the last group bound must be 65535, so every extent has a group",
                        "groups", groups)
    return bounds


def fit_size_groups(boxes: Any, max_groups: int = 9, group_cost: float = 64.0) -> List[int]:
    """A size-group table fitted to ``boxes`` (shape (n, 4)), for
    ``Index(groups=...)``: rising bounds, the last 65535, at most
    ``max_groups`` (1 to 1024) of them.

    The fit chooses the bounds that minimise what a query walks in every
    group plus ``group_cost`` (in entries tested) per group; see the guide
    on choosing size groups. :meth:`Index.from_boxes` uses it.
    """
    if isinstance(max_groups, bool):
        raise bad_type("max_groups must be an integer, not bool", "max_groups", max_groups)
    try:
        m = operator.index(max_groups)
    except TypeError:
        raise bad_type("max_groups must be an integer, not %s" % type(max_groups).__name__,
                       "max_groups", max_groups) from None
    if not 1 <= m <= 1024:
        raise bad_value("max_groups (%r) is outside 1..1024" % (max_groups,), "max_groups",
                        max_groups)
    try:
        cost = float(group_cost)
    except (TypeError, ValueError):
        raise bad_type("group_cost must be a number, not %s" % type(group_cost).__name__,
                       "group_cost", group_cost) from None
    if isinstance(group_cost, (bool, str, bytes)) or not cost >= 0 or cost == float("inf"):
        raise bad_value("group_cost (%r) must be a finite number >= 0" % (group_cost,),
                        "group_cost", group_cost)
    return list(_core.fit_size_groups(_int_array(boxes, "boxes", 4), m, cost))


def fit_params(n: int) -> Dict[str, int]:
    """``merge_thresh``, ``b_quant`` and ``index_quant`` for an index of
    about ``n`` objects, as keyword arguments of :class:`Index`; the
    defaults below 10,000 objects. :meth:`Index.from_boxes` uses them.

    A merge moves about half of both built arrays however few changes it
    takes in, while every query tests each pending change directly: a larger
    threshold means fewer merges and a longer pending list per query. For a
    mix of moves with a pick every tenth move the threshold is 6 sqrt(n) on
    a large index (6,000 at a million objects, about 1.3 times as fast as
    2,000 and 3 to 4 times the default 200), at most n / 150 on a
    smaller one, whose merges cost less, and never below 2 sqrt(n) (666 at
    100,000 objects, 2,000 at 300,000); where queries outnumber changes a
    smaller one serves better. The growth steps follow: ``index_quant`` two
    merges' worth, ``b_quant`` n / 64 (at least the default).
    """
    if isinstance(n, bool):
        raise bad_type("n must be an integer, not bool", "n", n)
    try:
        count = operator.index(n)
    except TypeError:
        raise bad_type("n must be an integer, not %s" % type(n).__name__, "n", n) from None
    if count < 0:
        raise bad_value("n (%d) must be 0 or more" % count, "n", n)
    merge, box, index = _core.fit_params(count)
    return {"merge_thresh": merge, "b_quant": box, "index_quant": index}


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

    Exact answers: the library keeps the older entries of a moved object and
    the larger box of a shrunk one, so its own answers are supersets. The
    index keeps the current box of every object beside it (8 bytes per
    object number, see :meth:`memory`), and :meth:`find`,
    :meth:`find_many`, :meth:`pick`, :meth:`nearest` and :meth:`locate`
    answer from those: only objects whose current box meets the window, in
    the library's order (or sorted). ``exact=False`` gives the library's own
    candidates. Stale entries still cost query time until :meth:`clear` (or
    a pickling round trip) drops them.

    Windows may reach past the plane: the part inside -32768..32767 is
    queried, and a window wholly outside finds nothing. Stored boxes must
    lie inside it.

    An index is also a container: ``len(ix)`` counts the stored objects,
    ``i in ix`` tells whether object i is stored, :meth:`box` and
    :meth:`boxes` read boxes back, :attr:`bounds` is their union. It
    pickles through :meth:`to_bytes` (kind, keys, frame, parameters, size
    groups and current boxes; rebuilt on load, without stale entries). A
    pickle is trusted input, as Python's documentation says of every
    pickle: load only pickles you made or trust. With ``keys='dense'`` its
    memory follows the largest object number, not its size: a pickle of a
    few hundred bytes holding one object numbered 50,000,000 loads as an
    index of about 500 MB (some 10 bytes per number); with ``keys='any'``
    it follows the count.

    Threads: a query writes into its index (stamps and search caches), so
    an index serves one thread at a time. Calls on one index are serialised
    by a lock of its own (other threads wait) and run without the
    interpreter lock; for queries in parallel give each thread its own
    :meth:`copy`.

    The index is deleted by :meth:`close`, at the end of a ``with`` block,
    or when the object is collected.

    Args:
        groups: the size groups, each the largest extent of its group,
            rising, the last 65535; None for the default
            (20, 40, 60, 80, 100, 200, 400, 2000, 65535). See
            :meth:`from_boxes` and :func:`fit_size_groups` for a table
            fitted to the data.
        build_thresh: pending changes that trigger the first build.
        merge_thresh: pending changes that trigger a merge after it.
        b_quant: growth step of the box array, in records.
        index_quant: room left in the built arrays for later merges, and
            the growth step of the pending list once building is automatic.
        coords: the coordinate kind: ``'int16'`` (the plane's integers,
            -32768..32767), ``'int32'`` (32-bit integers whose upper 16 bits
            are the plane's) or ``'float'`` (64-bit floating point mapped by
            ``frame``). Boxes of int32 and float go onto the plane rounded
            outward and clamped, and every answer is tested on the boxes as
            given.
        frame: for ``'float'``, the rectangle ``(x1, y1, x2, y2)`` mapped
            onto the whole plane; None: fitted to the first boxes stored.
        keys: ``'dense'`` (the key is the object number, 0..2**31 - 1;
            memory follows the largest) or ``'any'`` (any signed 64-bit
            Python int, mapped to object numbers reused after removal;
            memory follows the count).

    Raises:
        BadArgumentError, ArgumentTypeError: for bad arguments, before the
            library is called.
        Error: when the library refuses to create the index.

    Example::

        with videzurariv.Index() as ix:
            ix.update(7, (10, 20, 30, 25))
            ix.find((0, 0, 15, 22))          # array([7], dtype=int32)
    """

    _h: _core.Index
    _config: Tuple[Optional[List[int]], Tuple[int, int, int, int]]
    _init_quant: Optional[int]

    def __init__(
        self,
        groups: Optional[Iterable[int]] = None,
        build_thresh: int = _core.DEFAULT_PARAMS[0],
        merge_thresh: int = _core.DEFAULT_PARAMS[1],
        b_quant: int = _core.DEFAULT_PARAMS[2],
        index_quant: int = _core.DEFAULT_PARAMS[3],
        *,
        coords: str = "int16",
        frame: Optional[Sequence[float]] = None,
        keys: str = "dense",
    ) -> None:
        bounds = None if groups is None else _groups(groups)
        params = (
            _param(build_thresh, "build_thresh"),
            _param(merge_thresh, "merge_thresh"),
            _param(b_quant, "b_quant"),
            _param(index_quant, "index_quant"),
        )
        c = _word(coords, "coords", _COORDS)
        k = _word(keys, "keys", _KEYS)
        f = _frame(frame)
        if f is not None and c != "float":
            raise bad_value("frame is for coords='float' only", "frame", frame)
        self._config = (bounds, params)
        self._init_quant = None
        self._h = _core.Index(bounds, params, c, f, k)
        self._kind = (c, k)

    @classmethod
    def from_boxes(cls, ids: Any, boxes: Any, **params: int) -> "Index":
        """A built index of ``boxes[i]`` for object ``ids[i]``, with size
        groups fitted to the boxes (:func:`fit_size_groups`) and
        parameters fitted to their number (:func:`fit_params`).

        Args:
            ids, boxes: as :meth:`update_many`.
            params: ``build_thresh``, ``merge_thresh``, ``b_quant``,
                ``index_quant`` as for the constructor, in place of the
                fitted ones (``groups`` too, to use a table of your own
                instead of the fitted one).

        The fitted table follows the boxes given; when later boxes will
        differ much from them (an empty index filled as the user draws, a
        layout of another kind), a table made for those serves better.
        """
        coords = _word(params.pop("coords", "int16"), "coords", _COORDS)
        keys = _word(params.pop("keys", "dense"), "keys", _KEYS)
        frame = _frame(params.pop("frame", None))
        if coords != "int16" or keys != "dense" or frame is not None:
            return cls._from_rows(ids, boxes, coords, frame, keys, params)
        b = _int_array(boxes, "boxes", 4)
        i = _int_array(ids, "ids")
        if "groups" not in params:
            params["groups"] = fit_size_groups(b)
        for name, value in fit_params(len(i)).items():
            params.setdefault(name, value)
        ix = cls(**params)
        try:
            ix.update_many(i, b)
            ix.build()
        except BaseException:
            ix.close()
            raise
        return ix

    @classmethod
    def _from_rows(cls, ids: Any, boxes: Any, coords: str, frame: Any, keys: str,
                   params: Dict[str, Any]) -> "Index":
        """from_boxes() of any kind: the frame, when none is given, and the
        size groups fitted by the native layer."""
        b = _float_rows(boxes, "boxes")
        i = _keys(ids, "ids")
        groups = params.pop("groups", None)
        bounds = None if groups is None else _groups(groups)
        names = ("build_thresh", "merge_thresh", "b_quant", "index_quant")
        unknown = set(params) - set(names)
        if unknown:
            raise bad_type("unknown parameter %s" % sorted(unknown)[0], sorted(unknown)[0])
        p = tuple(_param(params.get(n, d), n) for n, d in zip(names, _core.DEFAULT_PARAMS))
        if frame is not None and coords != "float":
            raise bad_value("frame is for coords='float' only", "frame", frame)
        h = _core.Index.from_rows(i, b, bounds, p, coords, frame, keys)
        return cls._adopt(h, None, None)

    @classmethod
    def _adopt(cls, handle: _core.Index, config: Any, init_quant: Optional[int]) -> "Index":
        ix = cls.__new__(cls)
        ix._h = handle
        ix._config = config
        ix._init_quant = init_quant
        c, k, _ = handle.config()
        ix._kind = (c, k)
        return ix

    # --- the coordinate kind, keys and saved indexes ---

    @property
    def coords(self) -> str:
        """The coordinate kind: 'int16', 'int32' or 'float'."""
        return self._kind[0]

    @property
    def keys(self) -> str:
        """The kind of keys: 'dense' or 'any'."""
        return self._kind[1]

    @property
    def frame(self) -> Optional[Tuple[float, float, float, float]]:
        """The frame of a float index (given, or fitted to the first boxes
        stored), or None."""
        return self._h.config()[2]

    @property
    def _plain(self) -> bool:
        return self._kind == ("int16", "dense")

    def to_bytes(self) -> bytes:
        """The index as bytes: kind, keys, frame, size groups, parameters
        and every key with its box as given (a versioned format with a
        checksum; stale entries are not saved). :meth:`from_bytes` loads
        it."""
        return self._h.to_bytes()

    @classmethod
    def from_bytes(cls, data: Any) -> "Index":
        """A built index of the bytes of :meth:`to_bytes` (bytes, bytearray,
        memoryview or any flat buffer of bytes).

        Raises:
            BadArgumentError: the data is not a saved index (foreign,
                truncated, damaged, of another version); the message says
                which.
        """
        if isinstance(data, str):
            raise bad_type("data must be bytes, not str", "data", data)
        try:
            view = memoryview(data)
        except TypeError:
            raise bad_type("data must be bytes, not %s" % type(data).__name__, "data",
                           data) from None
        if view.ndim > 1 or view.itemsize != 1:
            view = view.cast("B")
        return cls._adopt(_core.Index.from_bytes(view), None, None)

    def __iter__(self) -> Iterator[int]:
        """The keys of the stored objects, ascending by object number (with
        dense keys, ascending)."""
        keys = self._h.boxes()[0] if self._plain else self._h.items()[0]
        return iter(keys.tolist())

    # --- life cycle ---

    def close(self) -> None:
        """Deletes the index. Further calls raise BadArgumentError; closing
        again does nothing."""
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
            raise bad_value("operation on a closed Index")
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._h.closed:
            return "<videzurariv.Index id=%d closed>" % self._h.id
        return "<videzurariv.Index id=%d, %d objects>" % (self._h.id, self._h.size())

    def copy(self) -> "Index":
        """A new, independent index with the same objects, current boxes,
        configuration and state (stale entries included)."""
        return Index._adopt(self._h.copy(), self._config, self._init_quant)

    def __copy__(self) -> "Index":
        return self.copy()

    def __deepcopy__(self, memo: Any) -> "Index":
        return self.copy()

    def __reduce__(self) -> Any:
        # Through the saved format: trusted input only, as every pickle.
        return (_from_pickle, (self.to_bytes(), self._init_quant))

    # --- storing and removing ---

    def update(self, ind: int, box: Box) -> None:
        """Stores box ``(x1, y1, x2, y2)`` for object ``ind`` (0 or more).

        The box replaces the object's current box (the library may keep a
        larger or older one for its candidates). When the library fails (out
        of memory), the object is left absent.
        In an index of another kind or keys, ``ind`` is the key and the box
        is in the index's coordinates (see the class notes).
        """
        if self._plain:
            self._h.update(ind, box)
        else:
            self.update_many(_keys(ind, "ind"), [box])

    def update_many(self, inds: Any, boxes: Any) -> None:
        """Stores ``boxes[i]`` for object ``inds[i]``, in row order.

        Args:
            inds: shape (n,), any integer dtype, each in 0..2147483647.
            boxes: shape (n, 4), any integer dtype, rows x1, y1, x2, y2 in
                -32768..32767 with x1 <= x2 and y1 <= y2.

        Raises:
            ArgumentTypeError: a non-integer dtype.
            BadArgumentError: a wrong shape or a bad value; the message
                names the first bad row, and nothing has been stored.
            Error: the library failed (for instance out of memory); its
                ``rows_done`` tells how many rows were stored, and the
                object of the failing row is absent.
            In an index of another kind or keys, ``inds`` are the keys and
            ``boxes`` numbers of the index's kind (see the class notes).

        A batch of 256 rows or more into an index that has been queried is
        folded in once: by one merge, or by one full build when the batch is
        large beside the index.
        """
        if self._plain:
            self._h.update_many(_int_array(inds, "inds"), _int_array(boxes, "boxes", 4))
        else:
            self._h.put_many(_keys(inds, "inds"), _float_rows(boxes, "boxes"))

    def remove(self, ind: int) -> None:
        """Removes object ``ind``; removing an absent object does nothing.

        Raises:
            BadArgumentError: ``ind`` lies beyond every number the index
                has room for.
        """
        if self._plain:
            self._h.remove(ind)
        else:
            self._h.remove_keys(_keys(ind, "ind"))

    def remove_many(self, inds: Any) -> None:
        """Removes the objects ``inds`` (shape (n,), any integer dtype).

        Raises as :meth:`remove`; on any error nothing has been removed.
        """
        if self._plain:
            self._h.remove_many(_int_array(inds, "inds"))
        else:
            self._h.remove_keys(_keys(inds, "inds"))

    def build(self, free_pending: bool = True) -> None:
        """Builds the pending changes into the sorted arrays now.

        Args:
            free_pending: release the pending list's storage afterwards.
        """
        self._h.build(bool(free_pending))

    def clear(self) -> None:
        """Removes every object, stale entries included; configuration and
        size groups stay."""
        self._h.clear()

    def set_init_quant(self, quant: int) -> None:
        """Sets the first size of the box array (rounded up to a multiple of
        100), used from the next growth of a new index and by
        :meth:`clear`."""
        self._h.set_init_quant(quant)
        self._init_quant = operator.index(quant)

    def enable_auto_build(self, on: bool = True) -> None:
        """Switches building at every update on or off. Off, the next query
        switches it on again."""
        self._h.enable_sort(bool(on))

    # --- what the index holds ---

    def __len__(self) -> int:
        return self._h.size()

    def __contains__(self, ind: object) -> bool:
        if isinstance(ind, bool):
            return False
        try:
            i = operator.index(ind)  # type: ignore[arg-type]
        except TypeError:
            return False
        if not -(2**63) <= i < 2**63:
            return False
        return self._h.contains(i) if self._plain else self._h.contains_key(i)

    def box(self, ind: int) -> Optional[Tuple[int, int, int, int]]:
        """The current box of object ``ind``, or None when it is not
        stored. For int32 and float indexes, the box as given."""
        if self._plain:
            return self._h.box(ind)
        k = _keys(ind, "ind")
        b = self._h.rect(int(k[0]))
        return None if b is None else self._as_kind(b)

    def _as_kind(self, b: Tuple[float, float, float, float]) -> Any:
        if self._kind[0] == "float":
            return b
        return tuple(int(v) for v in b)

    def boxes(self) -> Tuple[np.ndarray, np.ndarray]:
        """``(ids, boxes)``: the stored object numbers ascending (int32,
        shape (n,)) and their current boxes (int32, shape (n, 4)). For other
        kinds the keys (int64 with keys='any') and the boxes as given
        (float64 for 'float', int64 for 'int32')."""
        if self._plain:
            return self._h.boxes()
        keys, boxes = self._h.items()
        if self._kind[0] != "float":
            boxes = boxes.astype(np.int64)
        return keys, boxes

    @property
    def bounds(self) -> Optional[Tuple[int, int, int, int]]:
        """The union of the current boxes, or None for an empty index (a
        pass over every object number)."""
        if self._plain:
            return self._h.bounds()
        b = self._h.extent()
        return None if b is None else self._as_kind(b)

    # --- statistics ---

    def info(self) -> IndexInfo:
        """The index's counts (see IndexInfo)."""
        return IndexInfo(*self._h.info())

    def memory(self) -> MemoryUse:
        """Bytes held and in use, as the library counts them, and those of
        the current boxes."""
        return MemoryUse(*self._h.memory())

    # --- queries ---

    def find(self, window: Window, sort: bool = False, exact: bool = True,
             predicate: str = "intersects") -> np.ndarray:
        """Object numbers (keys) whose boxes overlap ``window`` ``(x1, y1,
        x2, y2)``, or stand in the relation ``predicate`` to it.

        Returns an int32 array (int64 with keys='any'), ascending with
        ``sort=True``, otherwise in the library's scan order. Each object
        appears once. The window may be non-integer in every kind (in int16
        it rounds inward, exact against integer boxes).

        Args:
            predicate: ``'intersects'`` (boxes meeting the window, edges
                included), ``'within'`` (boxes lying wholly inside it: the
                selection of a window dragged one way in a layout editor)
                or ``'contains'`` (boxes that contain it). Exact on the
                boxes as given.
            exact: ``False`` gives the library's candidates, which may hold
                moved or shrunk objects where their older boxes meet the
                window; only for intersects on an int16 index with dense
                keys and an integer window.
        """
        pred = _PREDICATES[_word(predicate, "predicate", tuple(_PREDICATES))]
        if self._plain and pred == 0 and _int_rect(window):
            return self._h.find(window, bool(sort), bool(exact))
        return self._h.find_keys(window, pred, bool(sort))

    def find_many(
        self, windows: Any, sort: bool = False, exact: bool = True,
        predicate: str = "intersects", pairs: bool = False,
    ) -> Any:
        """Runs :meth:`find` for every row of ``windows`` in one call.

        Args:
            windows: shape (m, 4), any integer dtype, rows x1, y1, x2, y2.
            sort: sort each window's result ascending.
            exact: as for :meth:`find`.
            predicate: as for :meth:`find`.
            pairs: return one (2, n) int64 array of (window row, key)
                pairs instead, as STRtree's ``query`` of many geometries
                does.

        Returns:
            ``(offsets, hits)`` in CSR form: the result of window i is
            ``hits[offsets[i]:offsets[i + 1]]``; offsets is int64 of length
            m + 1, hits int32. The batch, filter included, holds the index's
            lock throughout and runs without the interpreter lock.
        """
        pred = _PREDICATES[_word(predicate, "predicate", tuple(_PREDICATES))]
        if self._plain and pred == 0 and not pairs and not _float_dtype(windows):
            return self._h.find_many(_int_array(windows, "windows", 4, clip=True), bool(sort),
                                     bool(exact))
        found = self._h.find_many_keys(_float_rows(windows, "windows"), pred, bool(sort),
                                       bool(pairs))
        return found[0] if pairs else found

    def pick(self, x: int, y: int, sort: bool = False, exact: bool = True) -> np.ndarray:
        """Objects whose boxes contain point (x, y), edges included (a
        point off the plane finds nothing). For a click with a tolerance,
        ask ``find((x - d, y - d, x + d, y + d))``. The point may be
        non-integer in every kind."""
        if self._plain and _is_int(x) and _is_int(y):
            return self._h.pick(x, y, bool(sort), bool(exact))
        for name, v in (("x", x), ("y", y)):
            if isinstance(v, (bool, np.bool_)) or not isinstance(
                    v, (int, float, np.integer, np.floating)):
                raise bad_type("%s must be a number, not %s (%r)" % (name, type(v).__name__, v),
                               name, v)
        return self._h.find_keys((x, y, x, y), 0, bool(sort))

    def nearest(self, target: Sequence[float], k: int = 1, metric: str = "euclidean",
                max_distance: Optional[float] = None) -> Tuple[np.ndarray, np.ndarray]:
        """The (at most) ``k`` objects nearest to ``target``, a point
        ``(x, y)`` or a window ``(x1, y1, x2, y2)``, non-integer in every
        kind.

        Returns ``(keys, distances)``: the keys (int32, int64 with
        keys='any') and the distances (float64), ascending by distance and
        then by key. Measured on the boxes as given, 0 when a box meets the
        target.

        Args:
            metric: ``'euclidean'`` (the default: the straight-line distance,
                as rtree, STRtree, Boost and flatbush measure) or ``'gaps'``
                (the horizontal gap plus the vertical gap, as :meth:`locate`
                measures).
            max_distance: only objects at most this far; None for any.

        Built on window queries that widen around the target until the k
        nearest are certain.
        """
        m = _METRICS[_word(metric, "metric", tuple(_METRICS))]
        return self._h.nearest_keys(target, _k(k), m, _max_distance(max_distance))

    def nearest_many(self, targets: Any, k: int = 1, metric: str = "euclidean",
                     max_distance: Optional[float] = None
                     ) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """:meth:`nearest` for every row of ``targets`` (shape (m, 4); a
        point as x, y, x, y) in one call, without the interpreter lock.

        Returns ``(offsets, keys, distances)``: target i's answers are rows
        ``offsets[i]:offsets[i + 1]`` of keys and distances.
        """
        m = _METRICS[_word(metric, "metric", tuple(_METRICS))]
        t = np.asarray(targets, dtype=np.float64) if not isinstance(targets, np.ndarray) else targets
        if t.ndim == 2 and t.shape[1] == 2:
            t = np.concatenate([t, t], axis=1)
        return self._h.nearest_many_keys(_float_rows(t, "targets"), _k(k), m,
                                         _max_distance(max_distance))

    def locate(self, window: Window, sort: bool = False, exact: bool = True) -> Located:
        """The objects in ``window`` and the nearest one outside it.

        Returns a :class:`Located`: ``nearest`` is the object outside the
        window at the smallest distance (gap x + gap y; the lower number
        wins a tie), or None. With ``exact``, ``hits`` are the objects
        whose current box meets the window, then the nearest one. With
        ``exact=False``, ``hits`` is the library's own answer (the objects
        meeting the window, the nearest by the library's boxes and every
        other object on the way to it, found by a pass over every object),
        and ``nearest`` the one among them nearest by the current boxes.
        """
        if not self._plain:
            raise bad_value("locate is for coords='int16' and keys='dense'; use find and nearest")
        hits, nearest = self._h.locate(window, bool(sort), bool(exact))
        return Located(hits, None if nearest < 0 else nearest)


def _from_pickle(data: bytes, init_quant: Optional[int]) -> Index:
    """Rebuilds a pickled Index from its saved bytes."""
    ix = Index.from_bytes(data)
    if init_quant is not None:
        ix.set_init_quant(init_quant)
    return ix


def _from_state(state: dict) -> Index:
    """Rebuilds a pickled Index."""
    groups, params = state["groups"], state["params"]
    ix = Index(groups, *params)
    if state["init_quant"] is not None:
        ix.set_init_quant(state["init_quant"])
    if len(state["ids"]):
        ix.update_many(state["ids"], state["boxes"])
        ix.build()
    return ix
