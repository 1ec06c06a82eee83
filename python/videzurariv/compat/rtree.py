# SPDX-License-Identifier: MIT
"""The interface of Python's ``rtree`` package over :class:`videzurariv.Index`.

Replace ``from rtree import index`` by
``from videzurariv.compat.rtree import index`` (or ``import rtree`` by
``from videzurariv.compat import rtree``); ``Index``, ``Rtree``,
``Property``, ``Item``, ``RtreeContainer``, ``RTreeError`` and the ``RT_*``
constants are here under their names. Example::

    from videzurariv.compat.rtree import index

    idx = index.Index()
    idx.insert(0, (0.0, 0.0, 1.0, 1.0), obj="first")
    idx.insert(1, (2.0, 2.0, 3.0, 3.0))
    list(idx.intersection((0.5, 0.5, 2.5, 2.5)))      # [0, 1] in some order
    list(idx.nearest((1.2, 1.2), 1))                   # [0]
    [i.object for i in idx.intersection((0, 0, 1, 1), objects=True)]  # ["first"]

Entries are boxes (a point (x, y) is a box with equal corners) kept in an
``Index(coords='float', keys='any')``: every answer is exact on the
coordinates as given, and ``nearest`` measures the Euclidean distance from
the target (a point or a box) to each box, 0 when they meet, returning every
entry at the k-th distance as rtree does. Several entries may share one id.

What differs from rtree:

- Tree internals have no counterpart: there are no nodes, leaves or levels
  (``leaves()`` raises NotImplementedError), and the capacity and split
  options of :class:`Property` (``leaf_capacity``, ``index_capacity``,
  ``fill_factor``, ``variant``, ``pagesize``, the pools and buffers, ...)
  are accepted and have no effect.
- Two dimensions only: ``dimension`` other than 2 is refused, so are the
  MVR- and TPR-trees (``type``), custom page storage (``RT_Custom``,
  ``ICustomStorage``), ``writethrough`` and the TPR options, each with an
  :class:`RTreeError` saying so.
- The resolution of the plane: boxes map onto 65,536 cells per axis of a
  frame that grows as data arrives (twice the data's extent, re-mapped by
  doubling, so a re-map follows at least a doubling of the extent on one
  axis and its cost stays amortized). Answers stay exact, but data clustered
  below one cell (a million points within a 65,536th of the extent) or lying
  outside the frame (infinite coordinates) are candidates of more queries,
  and such queries cost more.
- Changes are buffered and folded into the index in one batch at the next
  query, so inserts and deletes cost a dictionary operation each; a query
  after every change folds one change at a time.
- A file index (``Index('name')``) is written whole, to ``name.idx`` (the
  package's saved-index format) and ``name.dat`` (ids and stored objects),
  by ``flush()``, ``close()`` and when the index is collected; it is not
  paged from disk. The objects are pickled into ``name.dat``, and opening
  the file unpickles them: open only files you trust, as with any pickle.
- Result order: ``intersection`` answers in the index's order (ascending
  ids when ``result_offset`` or ``result_limit`` pages the answers, so that
  the pages are stable); ``nearest`` ascending by distance, ties by the
  order of insertion.
- ``intersection_v`` and ``nearest_v`` are not paged; ``nearest_v``'s
  ``strict=True`` gives exactly ``num_results`` answers per query (ties cut
  by insertion order) and its maximum distances are 0 for a query without
  answers.
- The empty index's bounds are ``[DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX]``
  (interleaved), and ``delete`` removes one entry whose id and coordinates
  both equal the given ones; an entry not found is no error.
"""

from __future__ import annotations

import operator
import os
import pickle
import struct
import sys
import zlib
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

import videzurariv as _vz

__all__ = [
    "Index",
    "Item",
    "Property",
    "RTreeError",
    "Rtree",
    "RtreeContainer",
    "RT_Custom",
    "RT_Disk",
    "RT_Linear",
    "RT_MVRTree",
    "RT_Memory",
    "RT_Quadratic",
    "RT_RTree",
    "RT_Star",
    "RT_TPRTree",
    "index",
]

RT_Memory, RT_Disk, RT_Custom = 0, 1, 2
RT_Linear, RT_Quadratic, RT_Star = 0, 1, 2
RT_RTree, RT_MVRTree, RT_TPRTree = 0, 1, 2

_DBL_MAX = sys.float_info.max
_KEY_LO, _KEY_HI = -(2**63), 2**63 - 1
Rect = Tuple[float, float, float, float]


class RTreeError(_vz.Error):
    """An error of the index: bad coordinates, a refused option, a file
    that cannot be read, an operation on a closed index."""


# --- options ---


def _positive_int(name: str) -> Any:
    def check(v: Any) -> int:
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v <= 0:
            raise RTreeError("%s must be a positive integer, not %r" % (name, v))
        return int(v)

    return check


def _fraction(name: str) -> Any:
    def check(v: Any) -> float:
        if isinstance(v, (bool, str, bytes)) or not isinstance(v, (int, float, np.number)) \
                or not 0 < float(v) < 1:
            raise RTreeError("%s must be a number between 0 and 1, not %r" % (name, v))
        return float(v)

    return check


def _flag(name: str) -> Any:
    def check(v: Any) -> bool:
        if not isinstance(v, (bool, np.bool_)):
            raise RTreeError("%s must be True or False, not %r" % (name, v))
        return bool(v)

    return check


def _text(name: str) -> Any:
    def check(v: Any) -> str:
        if isinstance(v, bytes):
            v = v.decode()
        if not isinstance(v, str):
            raise RTreeError("%s must be a str, not %r" % (name, v))
        return v

    return check


def _one_of(name: str, allowed: Dict[int, str], refused: Dict[int, str]) -> Any:
    def check(v: Any) -> int:
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise RTreeError("%s must be an integer constant, not %r" % (name, v))
        if v in refused:
            raise RTreeError("%s %s has no counterpart here: %s" % (name, v, refused[int(v)]))
        if v not in allowed:
            raise RTreeError("%s must be one of %s, not %r" % (name, sorted(allowed), v))
        return int(v)

    return check


def _dimension(v: Any) -> int:
    if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
        raise RTreeError("dimension must be an integer, not %r" % (v,))
    if v != 2:
        raise RTreeError("dimension %r has no counterpart here: the index is 2-D only" % (v,))
    return 2


def _refuse(name: str, why: str) -> Any:
    def check(v: Any) -> Any:
        if v is None:
            return None
        raise RTreeError("%s has no counterpart here: %s" % (name, why))

    return check


def _writethrough(v: Any) -> bool:
    if _flag("writethrough")(v):
        raise RTreeError("writethrough has no counterpart here: a file index is written "
                         "whole by flush() and close(), not page by page")
    return False


# Name, default and check of every option. The ones with a meaning here
# are dimension, type, storage, overwrite, filename and the extensions; the
# tree's capacities, split and pool options are taken and have no effect.
_OPTIONS: Dict[str, Tuple[Any, Any]] = {
    "dimension": (2, _dimension),
    "type": (RT_RTree, _one_of("type", {RT_RTree: "R-tree"},
                               {RT_MVRTree: "multi-version trees are not kept",
                                RT_TPRTree: "moving objects (TPR-trees) are not kept"})),
    "storage": (RT_Memory, _one_of("storage", {RT_Memory: "memory", RT_Disk: "file"},
                                   {RT_Custom: "custom page storage is not kept; the index "
                                               "lives in memory or in a file by name"})),
    "variant": (RT_Star, _one_of("variant", {RT_Linear: "", RT_Quadratic: "", RT_Star: ""}, {})),
    "overwrite": (False, _flag("overwrite")),
    "writethrough": (False, _writethrough),
    "filename": ("", _text("filename")),
    "dat_extension": ("dat", _text("dat_extension")),
    "idx_extension": ("idx", _text("idx_extension")),
    "pagesize": (4096, _positive_int("pagesize")),
    "index_capacity": (100, _positive_int("index_capacity")),
    "leaf_capacity": (100, _positive_int("leaf_capacity")),
    "near_minimum_overlap_factor": (32, _positive_int("near_minimum_overlap_factor")),
    "buffering_capacity": (10, _positive_int("buffering_capacity")),
    "index_pool_capacity": (100, _positive_int("index_pool_capacity")),
    "point_pool_capacity": (500, _positive_int("point_pool_capacity")),
    "region_pool_capacity": (1000, _positive_int("region_pool_capacity")),
    "fill_factor": (0.7, _fraction("fill_factor")),
    "split_distribution_factor": (0.4, _fraction("split_distribution_factor")),
    "reinsert_factor": (0.3, _fraction("reinsert_factor")),
    "tight_mbr": (True, _flag("tight_mbr")),
    "index_id": (None, _refuse("index_id", "indexes are not kept in custom storage")),
    "tpr_horizon": (None, _refuse("tpr_horizon", "moving objects (TPR-trees) are not kept")),
    "custom_storage_callbacks": (None, _refuse("custom_storage_callbacks",
                                               "custom page storage is not kept")),
    "custom_storage_callbacks_size": (None, _refuse("custom_storage_callbacks_size",
                                                    "custom page storage is not kept")),
}


class Property:
    """The options of an index, as rtree's ``index.Property``.

    Every option of rtree is a name here. ``dimension`` (2 only), ``type``
    (``RT_RTree`` only), ``storage`` (``RT_Memory`` or ``RT_Disk``, the
    latter for an index kept in a file by name), ``overwrite``,
    ``filename``, ``dat_extension`` and ``idx_extension`` have a meaning;
    the capacities, factors, pools and ``variant`` are checked and have no
    effect. 3-D and higher, the MVR- and TPR-trees, custom page storage and
    ``writethrough`` raise :class:`RTreeError` when set, saying why. An
    unknown name raises AttributeError.
    """

    def __init__(self, **kwargs: Any) -> None:
        values = {name: default for name, (default, _) in _OPTIONS.items()}
        object.__setattr__(self, "_values", values)
        for name, value in kwargs.items():
            setattr(self, name, value)

    def __getattr__(self, name: str) -> Any:
        values = self.__dict__.get("_values")
        if values is not None and name in values:
            return values[name]
        raise AttributeError("Property has no option %r" % name)

    def __setattr__(self, name: str, value: Any) -> None:
        if name not in _OPTIONS:
            raise AttributeError("Property has no option %r" % name)
        self._values[name] = _OPTIONS[name][1](value)

    def as_dict(self) -> Dict[str, Any]:
        """Every option and its value."""
        return dict(self._values)

    def initialize_from_dict(self, state: Dict[str, Any]) -> None:
        """Sets the options of ``state`` (as :meth:`as_dict` gives them)."""
        for name, value in state.items():
            setattr(self, name, value)

    def __getstate__(self) -> Dict[str, Any]:
        return self.as_dict()

    def __setstate__(self, state: Dict[str, Any]) -> None:
        object.__setattr__(self, "_values",
                           {name: default for name, (default, _) in _OPTIONS.items()})
        self.initialize_from_dict(state)

    def __repr__(self) -> str:
        return repr(self.as_dict())


# --- entries as rtree hands them out ---


class Item:
    """One entry of an answer with ``objects=True``.

    Attributes:
        id: the entry's id.
        object: the object stored with it (unpickled), or None.
        bounds: its box as ``[minx, maxx, miny, maxy]``.
    """

    __slots__ = ("id", "object", "bounds")

    def __init__(self, id: Any, object: Any, bounds: List[float]) -> None:
        self.id = id
        self.object = object
        self.bounds = bounds

    @property
    def bbox(self) -> List[float]:
        """The box as ``[minx, miny, maxx, maxy]``."""
        return Index.interleave(self.bounds)

    def __lt__(self, other: "Item") -> bool:
        return self.id < other.id

    def __gt__(self, other: "Item") -> bool:
        return self.id > other.id

    def __repr__(self) -> str:
        return "Item(id=%r, object=%r, bounds=%r)" % (self.id, self.object, self.bounds)


def _entry_id(v: Any) -> int:
    if type(v) is not int:
        try:
            v = operator.index(v)
        except TypeError:
            raise TypeError("an id must be an integer, not %s" % type(v).__name__) from None
    if not _KEY_LO <= v <= _KEY_HI:
        raise RTreeError("id %d is outside the signed 64-bit range" % v)
    return v


def _count(v: Any, name: str) -> int:
    if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
        raise TypeError("%s must be an integer, not %s" % (name, type(v).__name__))
    if v < 0:
        raise RTreeError("%s must be 0 or more, not %d" % (name, v))
    return int(v)


def _bad_rect(x1: float, y1: float, x2: float, y2: float) -> RTreeError:
    if x1 != x1 or y1 != y1 or x2 != x2 or y2 != y2:
        return RTreeError("coordinates must not be NaN")
    return RTreeError("coordinates must not have minimums more than maximums")


# The frame of a first load is the data's bounds widened by a sixteenth of
# their extent; a later re-map widens by half the extent on each side, so it
# takes at least a doubling of an axis's extent to need the next one.
_FIRST_PAD, _GROW_PAD = 1 / 16, 1 / 2


def _fit_frame(seen: List[float], first: bool) -> Rect:
    out = [0.0, 0.0, 0.0, 0.0]
    for a in (0, 1):
        lo, hi = seen[a], seen[a + 2]
        if lo > hi:  # no finite corner yet
            lo = hi = 0.0
        ext = hi - lo
        if ext > 0:
            pad = ext * (_FIRST_PAD if first else _GROW_PAD)
        else:
            pad = max(abs(lo) * 2.0**-20, 2.0**-1000)
        f1, f2 = lo - pad, hi + pad
        if not (-_DBL_MAX / 2 <= f1 < f2 <= _DBL_MAX / 2):
            f1, f2 = max(f1, -_DBL_MAX / 2), min(f2, _DBL_MAX / 2)
            if not f1 < f2:
                f1, f2 = -_DBL_MAX / 2, _DBL_MAX / 2
        out[a], out[a + 2] = f1, f2
    return (out[0], out[1], out[2], out[3])


_DAT_MAGIC = b"VZRTDAT\0"
_DAT_VERSION = 1
_DAT_HEADER = struct.Struct("<8sIIQ")  # magic, version, crc32 of the .idx, its length


class Index:
    """A 2-D index of boxes with ids, as rtree's ``index.Index``.

    ``Index()`` is in memory; ``Index(stream)`` loads ``(id, coordinates,
    object)`` triples (or a tuple of NumPy arrays ``(ids, mins, maxs)``) in
    one batch; ``Index('name')`` keeps the index in the files ``name.idx``
    and ``name.dat``, opening them when they exist (unless
    ``overwrite=True``) and writing them at :meth:`flush`, :meth:`close` and
    collection; ``Index('name', stream)`` does both.

    Coordinates are ``(minx, miny, maxx, maxy)`` (``interleaved=True``, the
    default) or ``(minx, maxx, miny, maxy)`` (``interleaved=False``), or a
    point ``(x, y)``. NaN and minimums above maximums raise
    :class:`RTreeError`; ±inf is taken.

    Args:
        properties: a :class:`Property` (options with no counterpart are
            refused when set on it).
        interleaved: the order of the coordinates, as above.
        pagesize, overwrite: set on the properties.
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        props = kwargs.pop("properties", None)
        if props is None:
            props = Property()
        elif not isinstance(props, Property):
            raise TypeError("properties must be a Property, not %s" % type(props).__name__)
        self.properties = props
        self.interleaved = bool(kwargs.pop("interleaved", True))
        for name in ("pagesize", "overwrite"):
            if name in kwargs:
                setattr(props, name, kwargs.pop(name))
        if kwargs:
            raise TypeError("Index() got an unexpected keyword argument %r" % sorted(kwargs)[0])
        self._reset()
        filename, stream = self._arguments(args)
        self._paths: Optional[Tuple[str, str]] = None
        if filename is not None:
            props.storage = RT_Disk
            props.filename = filename
        elif props.storage == RT_Disk:
            if not props.filename:
                raise RTreeError("storage RT_Disk needs a file name: Index('name')")
            filename = props.filename
        fresh = filename is not None and self._open(filename)
        if stream is not None:
            self._load(stream)
        if self._paths is not None and (fresh or stream is not None):
            self._save()

    def _reset(self) -> None:
        self._ix: Optional[_vz.Index] = None
        self._frame: Optional[Rect] = None
        self._seen = [np.inf, np.inf, -np.inf, -np.inf]  # finite bounds of every box stored
        self._outside = False  # a box outside the frame waits in _add
        self._add: Dict[int, Rect] = {}  # key -> box, folded in at the next query
        self._rm: set = set()  # keys of the index to remove at the next query
        self._objs: Dict[int, bytes] = {}  # key -> pickled object
        self._aliases: Dict[int, int] = {}  # key -> id, for keys that are not their id
        self._extra: Dict[int, List[int]] = {}  # id -> its keys that are aliases
        self._alias_arrays: Optional[Tuple[np.ndarray, np.ndarray]] = None
        self._next = _KEY_LO  # where the search for an unused alias key starts
        self._limit = sys.maxsize
        self._offset = 0
        self._closed = False

    @staticmethod
    def _arguments(args: Sequence[Any]) -> Tuple[Optional[str], Any]:
        if len(args) > 2:
            raise TypeError("Index() takes a file name, a stream or both, not %d arguments"
                            % len(args))
        filename = stream = None
        rest = list(args)
        if rest and isinstance(rest[0], (str, bytes, os.PathLike)):
            name = os.fsdecode(rest.pop(0))
            if not name:
                raise RTreeError("the file name is empty")
            filename = name
        if rest:
            stream = rest.pop(0)
            if hasattr(stream, "loadByteArray") or hasattr(stream, "registerCallbacks"):
                raise RTreeError("custom storage has no counterpart here: the index lives in "
                                 "memory or in a file by name")
        if rest:
            raise TypeError("Index() takes the file name first, then the stream")
        return filename, stream

    # --- coordinates ---

    def _rect(self, coordinates: Any) -> Rect:
        """coordinates as (x1, y1, x2, y2) floats."""
        try:
            n = len(coordinates)
        except TypeError:
            raise TypeError("coordinates must be a sequence of numbers, not %s"
                            % type(coordinates).__name__) from None
        try:
            if n == 4:
                if self.interleaved:
                    x1, y1, x2, y2 = map(float, coordinates)
                else:
                    x1, x2, y1, y2 = map(float, coordinates)
            elif n == 2:
                x1, y1 = map(float, coordinates)
                x2, y2 = x1, y1
            else:
                raise RTreeError("coordinates must be 4 numbers (a box) or 2 (a point) in a "
                                 "2-D index, not %d" % n)
        except (TypeError, ValueError) as e:
            raise TypeError("coordinates must be numbers: %s" % e) from None
        if not (x1 <= x2 and y1 <= y2):
            raise _bad_rect(x1, y1, x2, y2)
        return (x1, y1, x2, y2)

    def _bounds_list(self, b: Rect, interleaved: Optional[bool] = None) -> List[float]:
        if self.interleaved if interleaved is None else interleaved:
            return [b[0], b[1], b[2], b[3]]
        return [b[0], b[2], b[1], b[3]]

    @classmethod
    def interleave(cls, deinterleaved: Sequence[float]) -> List[float]:
        """``[minx, maxx, miny, maxy, ...]`` as ``[minx, miny, ..., maxx,
        maxy, ...]``."""
        d = len(deinterleaved) // 2
        return [deinterleaved[2 * i] for i in range(d)] + \
            [deinterleaved[2 * i + 1] for i in range(d)]

    @classmethod
    def deinterleave(cls, interleaved: Sequence[float]) -> List[float]:
        """``[minx, miny, ..., maxx, maxy, ...]`` as ``[minx, maxx, miny,
        maxy, ...]``."""
        d = len(interleaved) // 2
        out: List[float] = []
        for i in range(d):
            out += [interleaved[i], interleaved[i + d]]
        return out

    # --- keys: an entry's key is its id, or an unused key when the id is
    # taken (several entries under one id) ---

    def _live(self, key: int) -> bool:
        if key in self._add:
            return True
        ix = self._ix
        return ix is not None and key not in self._rm and key in ix

    def _key_for(self, id: int) -> int:
        if not self._live(id):
            self._rm.discard(id)
            return id
        key = self._next
        while self._live(key) or key in self._aliases:
            key += 1
        self._next = key + 1
        self._aliases[key] = id
        self._extra.setdefault(id, []).append(key)
        self._alias_arrays = None
        return key

    def _keys_of(self, id: int) -> List[int]:
        keys = [id] if id not in self._aliases and self._live(id) else []
        return keys + self._extra.get(id, [])

    def _box_of(self, key: int) -> Rect:
        b = self._add.get(key)
        if b is None:
            b = self._ix.box(key)  # type: ignore[union-attr]
        return b

    def _drop(self, key: int) -> None:
        self._add.pop(key, None)
        ix = self._ix
        if ix is not None and key in ix:
            self._rm.add(key)
        if self._objs:
            self._objs.pop(key, None)
        id = self._aliases.pop(key, None)
        if id is not None:
            keys = self._extra[id]
            keys.remove(key)
            if not keys:
                del self._extra[id]
            self._alias_arrays = None

    def _ids(self, keys: np.ndarray) -> List[int]:
        if not self._aliases:
            return keys.tolist()
        a = self._aliases
        return [a.get(k, k) for k in keys.tolist()]

    def _id_array(self, keys: np.ndarray) -> np.ndarray:
        if not self._aliases:
            return keys
        if self._alias_arrays is None:
            ak = np.fromiter(self._aliases.keys(), np.int64, len(self._aliases))
            order = np.argsort(ak)
            av = np.fromiter(self._aliases.values(), np.int64, len(self._aliases))
            self._alias_arrays = (ak[order], av[order])
        ak, av = self._alias_arrays
        pos = np.minimum(np.searchsorted(ak, keys), len(ak) - 1)
        return np.where(ak[pos] == keys, av[pos], keys)

    # --- storing ---

    def _check(self) -> None:
        if self._closed:
            raise RTreeError("operation on a closed index")

    def insert(self, id: int, coordinates: Any, obj: Any = None) -> None:
        """Inserts an entry with ``id`` and the box (or point)
        ``coordinates``, storing ``obj`` (pickled by :meth:`dumps`) when it
        is not None. An id may be given to several entries."""
        if self._closed:
            self._check()
        b = self._rect(coordinates)
        self._put(_entry_id(id), b, None if obj is None else self.dumps(obj))

    def _put(self, id: int, b: Rect, blob: Optional[bytes]) -> None:
        key = self._key_for(id)
        self._add[key] = b
        if blob is not None:
            self._objs[key] = blob
        f = self._frame
        if f is None or not (f[0] <= b[0] and b[2] <= f[2] and f[1] <= b[1] and b[3] <= f[3]):
            self._outside = True

    def add(self, id: int, coordinates: Any, obj: Any = None) -> None:
        """The same as :meth:`insert`."""
        self.insert(id, coordinates, obj)

    def delete(self, id: int, coordinates: Any) -> None:
        """Deletes one entry whose id is ``id`` and whose box equals
        ``coordinates``; nothing when there is none."""
        self._check()
        self._delete(_entry_id(id), self._rect(coordinates))

    def _delete(self, id: int, b: Rect) -> bool:
        for key in self._keys_of(id):
            if self._box_of(key) == b:
                self._drop(key)
                return True
        return False

    def _load(self, stream: Any) -> None:
        if isinstance(stream, tuple) and len(stream) == 3 and \
                all(isinstance(a, np.ndarray) for a in stream):
            self._load_arrays(*stream)
            return
        for entry in stream:
            try:
                id, coordinates, obj = entry
            except (TypeError, ValueError):
                raise RTreeError("a stream entry must be (id, coordinates, object), not %r"
                                 % (entry,)) from None
            self.insert(id, coordinates, obj)
        self._flush()

    def _load_arrays(self, ids: np.ndarray, mins: np.ndarray, maxs: np.ndarray) -> None:
        w = _windows(mins, maxs)
        if ids.ndim != 1 or ids.dtype.kind not in "iu" or len(ids) != len(w):
            raise RTreeError("the stream's ids must be integers of shape (%d,)" % len(w))
        if ids.dtype.kind == "u" and len(ids) and ids.max() > _KEY_HI:
            raise RTreeError("an id is outside the signed 64-bit range")
        keys = ids.astype(np.int64)
        if len(self) == 0 and len(np.unique(keys)) == len(keys):
            self._refit(keys, w)
            return
        for id, row in zip(keys.tolist(), w.tolist()):
            self._put(id, (row[0], row[1], row[2], row[3]), None)
        self._flush()

    def _flush(self) -> None:
        """Folds the buffered changes into the index."""
        if self._rm:
            self._ix.remove_many(np.fromiter(self._rm, np.int64,  # type: ignore[union-attr]
                                             len(self._rm)))
            self._rm = set()
        if not self._add:
            return
        n = len(self._add)
        keys = np.fromiter(self._add.keys(), np.int64, n)
        boxes = np.array(list(self._add.values()), np.float64).reshape(n, 4)
        self._add = {}
        if self._ix is None or self._outside:
            self._refit(keys, boxes)
        else:
            self._ix.update_many(keys, boxes)

    def _refit(self, keys: np.ndarray, boxes: np.ndarray) -> None:
        """Stores rows that may lie outside the frame: the frame grows to
        cover them, and the index is re-made when it does."""
        for a in (0, 1):
            v = boxes[:, a::2]
            v = v[np.isfinite(v)]
            if v.size:
                self._seen[a] = min(self._seen[a], float(v.min()))
                self._seen[a + 2] = max(self._seen[a + 2], float(v.max()))
        s, f = self._seen, self._frame
        self._outside = False
        if f is not None and (s[0] > s[2] or (f[0] <= s[0] and s[2] <= f[2])) and \
                (s[1] > s[3] or (f[1] <= s[1] and s[3] <= f[3])):
            self._ix.update_many(keys, boxes)  # type: ignore[union-attr]
            return
        frame = _fit_frame(s, f is None)
        if self._ix is not None:
            old_keys, old_boxes = self._ix.boxes()
            keep = ~np.isin(old_keys, keys)
            keys = np.concatenate([old_keys[keep], keys])
            boxes = np.concatenate([old_boxes[keep], boxes])
            self._ix.close()
            self._ix = None
        params = _vz.fit_params(len(keys))
        self._ix = _vz.Index.from_boxes(keys, boxes, coords="float", frame=frame, keys="any",
                                        **params)
        self._frame = frame

    # --- queries ---

    @property
    def result_limit(self) -> int:
        """The largest number of answers :meth:`intersection` and
        :meth:`nearest` give (after skipping :attr:`result_offset`)."""
        return self._limit

    @result_limit.setter
    def result_limit(self, value: int) -> None:
        self._limit = _count(value, "result_limit")

    @property
    def result_offset(self) -> int:
        """How many answers :meth:`intersection` and :meth:`nearest` skip."""
        return self._offset

    @result_offset.setter
    def result_offset(self, value: int) -> None:
        self._offset = _count(value, "result_offset")

    def _paged(self) -> bool:
        return self._offset > 0 or self._limit != sys.maxsize

    def _page(self, keys: Any) -> Any:
        if not self._paged():
            return keys
        return keys[self._offset:self._offset + self._limit]

    def _find(self, coordinates: Any) -> np.ndarray:
        self._check()
        w = self._rect(coordinates)
        self._flush()
        if self._ix is None:
            return np.zeros(0, np.int64)
        return self._ix.find(w, sort=self._paged())

    def intersection(self, coordinates: Any, objects: Union[bool, str] = False) -> Iterator[Any]:
        """The entries whose boxes meet ``coordinates`` (a box or a point;
        touching counts): their ids, with ``objects=True`` :class:`Item`
        objects, with ``objects='raw'`` the stored objects. Paged by
        :attr:`result_offset` and :attr:`result_limit`."""
        return self._answer(self._page(self._find(coordinates)), objects)

    def count(self, coordinates: Any) -> int:
        """The number of entries whose boxes meet ``coordinates``."""
        return len(self._find(coordinates))

    def _answer(self, keys: np.ndarray, objects: Union[bool, str]) -> Iterator[Any]:
        if objects == "raw":
            objs = self._objs
            return iter([None if k not in objs else self.loads(objs[k]) for k in keys.tolist()])
        if objects:
            return iter([self._item(k) for k in keys.tolist()])
        return iter(self._ids(keys))

    def _item(self, key: int) -> Item:
        blob = self._objs.get(key)
        b = self._ix.box(key)  # type: ignore[union-attr]
        return Item(self._aliases.get(key, key), None if blob is None else self.loads(blob),
                    [b[0], b[2], b[1], b[3]])

    def _nearest_keys(self, t: Rect, k: int, max_distance: Optional[float] = None,
                      strict: bool = False) -> Tuple[np.ndarray, np.ndarray]:
        """The k nearest keys and their distances, and every one at the
        k-th distance unless strict."""
        ix = self._ix
        if ix is None or k == 0:
            return np.zeros(0, np.int64), np.zeros(0)
        keys, d = ix.nearest(t, k if strict else k + 1, max_distance=max_distance)
        if strict or len(keys) <= k:
            return keys, d
        if d[k] != d[k - 1]:
            return keys[:k], d[:k]
        return ix.nearest(t, len(ix), max_distance=float(d[k - 1]))

    def nearest(self, coordinates: Any, num_results: int = 1,
                objects: Union[bool, str] = False) -> Iterator[Any]:
        """The ``num_results`` entries nearest to ``coordinates`` (a point
        or a box), by the Euclidean distance to their boxes (0 when they
        meet), nearest first: more when several lie at the last distance,
        all of those. Answers as :meth:`intersection`, paged alike."""
        self._check()
        t = self._rect(coordinates)
        k = _count(num_results, "num_results")
        self._flush()
        keys, _ = self._nearest_keys(t, k)
        return self._answer(self._page(keys), objects)

    def intersection_v(self, mins: Any, maxs: Any) -> Tuple[np.ndarray, np.ndarray]:
        """:meth:`intersection` of many boxes in one call.

        Args:
            mins, maxs: shape (n, 2), the low and the high corners.

        Returns:
            ``(ids, counts)``: int64 arrays; the answers of box i are
            ``ids[sum(counts[:i]):][:counts[i]]``.
        """
        self._check()
        w = _windows(mins, maxs)
        self._flush()
        if self._ix is None or not len(w):
            return np.zeros(0, np.int64), np.zeros(len(w), np.int64)
        offsets, keys = self._ix.find_many(w)
        return self._id_array(keys), np.diff(offsets)

    def nearest_v(self, mins: Any, maxs: Any, *, num_results: int = 1, max_dists: Any = None,
                  strict: bool = False, return_max_dists: bool = False) -> Tuple[np.ndarray, ...]:
        """:meth:`nearest` of many boxes (or points, mins equal to maxs) in
        one call.

        Args:
            mins, maxs: shape (n, 2).
            num_results: answers per query; more where several lie at the
                last distance, unless ``strict``.
            max_dists: None, one distance or one per query: answers at most
                that far.
            strict: exactly ``num_results`` answers (where there are as
                many), ties cut by insertion order.
            return_max_dists: also return the distance of each query's last
                answer (0 for a query without one).

        Returns:
            ``(ids, counts)`` as :meth:`intersection_v`, and the distances
            when asked.
        """
        self._check()
        t = _windows(mins, maxs)
        k = _count(num_results, "num_results")
        n = len(t)
        limits = _max_dists(max_dists, n)
        self._flush()
        if self._ix is None or k == 0 or n == 0:
            keys, counts, far = np.zeros(0, np.int64), np.zeros(n, np.int64), np.zeros(n)
        elif limits is None or (limits == limits[0]).all():
            keys, counts, far = self._nearest_batch(t, k, strict,
                                                    None if limits is None else float(limits[0]))
        else:
            rows = [self._nearest_keys(tuple(t[i].tolist()), k, float(limits[i]), strict)
                    for i in range(n)]
            keys, counts, far = _joined(rows, n)
        ids = self._id_array(keys)
        return (ids, counts, far) if return_max_dists else (ids, counts)

    def _nearest_batch(self, t: np.ndarray, k: int, strict: bool,
                       limit: Optional[float]) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        ix = self._ix
        assert ix is not None
        offsets, keys, d = ix.nearest_many(t, k if strict else k + 1, max_distance=limit)
        counts = np.diff(offsets)
        if not strict:
            # A row with k + 1 answers is cut to k unless the last two tie.
            full = np.flatnonzero(counts == k + 1)
            last = offsets[full + 1] - 1
            tied = full[d[last] == d[last - 1]]
            if len(tied):
                rows = []
                for i in range(len(t)):
                    a, b = offsets[i], offsets[i + 1]
                    rows.append(self._nearest_keys(tuple(t[i].tolist()), k, limit)
                                if counts[i] == k + 1 and d[b - 1] == d[b - 2]
                                else (keys[a:min(b, a + k)], d[a:min(b, a + k)]))
                return _joined(rows, len(t))
            pos = np.arange(len(keys)) - np.repeat(offsets[:-1], counts)
            keep = pos < k
            keys, d = keys[keep], d[keep]
            counts = np.minimum(counts, k)
        ends = np.cumsum(counts)
        far = np.where(counts > 0, d[np.maximum(ends - 1, 0)] if len(d) else 0.0, 0.0)
        return keys, counts, far

    # --- what the index holds ---

    def __len__(self) -> int:
        self._check()
        self._flush()
        return 0 if self._ix is None else len(self._ix)

    def get_bounds(self, coordinate_interleaved: Optional[bool] = None) -> List[float]:
        """The union of the boxes, interleaved or not (by default as the
        index is); ``[DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX]`` (interleaved)
        when the index is empty."""
        self._check()
        self._flush()
        b = None if self._ix is None else self._ix.bounds
        if b is None:
            b = (_DBL_MAX, _DBL_MAX, -_DBL_MAX, -_DBL_MAX)
        return self._bounds_list(b, coordinate_interleaved)

    @property
    def bounds(self) -> List[float]:
        """:meth:`get_bounds` in the index's order."""
        return self.get_bounds()

    def leaves(self) -> Any:
        """Tree internals have no counterpart: there are no leaves."""
        raise NotImplementedError("the index has no tree: leaves, nodes and levels have no "
                                  "counterpart")

    def dumps(self, obj: Any) -> bytes:
        """How a stored object is kept (pickle); override to change it."""
        return pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)

    def loads(self, string: bytes) -> Any:
        """How a stored object is read back (pickle); override with
        :meth:`dumps`."""
        return pickle.loads(string)

    def __repr__(self) -> str:
        if self._closed:
            return "<videzurariv.compat.rtree.Index closed>"
        return "<videzurariv.compat.rtree.Index %d entries, bounds %s>" % (len(self), self.bounds)

    # --- saved forms: files and pickles ---

    def _state(self) -> Tuple[bytes, Dict[str, Any]]:
        self._flush()
        data = b"" if self._ix is None else self._ix.to_bytes()
        return data, {"aliases": self._aliases, "objects": self._objs, "next": self._next,
                      "seen": self._seen}

    def _restore(self, data: Any, extra: Dict[str, Any]) -> None:
        self._reset()
        if len(data):
            try:
                ix = _vz.Index.from_bytes(data)
            except _vz.BadArgumentError as e:
                raise RTreeError("not a saved index: %s" % e) from None
            if ix.coords != "float" or ix.keys != "any" or ix.frame is None:
                ix.close()
                raise RTreeError("not a saved index of this module: coords=%r, keys=%r"
                                 % (ix.coords, ix.keys))
            self._ix, self._frame = ix, ix.frame
        self._aliases = dict(extra["aliases"])
        self._objs = dict(extra["objects"])
        self._next = int(extra["next"])
        self._seen = [float(v) for v in extra["seen"]]
        for key, id in self._aliases.items():
            self._extra.setdefault(id, []).append(key)

    def __getstate__(self) -> Dict[str, Any]:
        self._check()
        data, extra = self._state()
        props = self.properties.as_dict()
        props.update(storage=RT_Memory, filename="")  # a pickle is a copy in memory
        return {"index": data, "extra": extra, "interleaved": self.interleaved,
                "properties": props, "limit": self._limit, "offset": self._offset}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.properties = Property(**state["properties"])
        self.interleaved = state["interleaved"]
        self._paths = None
        self._restore(state["index"], state["extra"])
        self._limit, self._offset = state["limit"], state["offset"]

    def _open(self, filename: str) -> bool:
        """Opens the files of ``filename``, reading them when they are
        there; True when the index is a new one."""
        p = self.properties
        paths = (filename + "." + p.idx_extension, filename + "." + p.dat_extension)
        there = [os.path.exists(f) for f in paths]
        if all(there) and not p.overwrite:
            self._read(*paths)
            self._paths = paths
            return False
        if any(there) and not p.overwrite:
            raise RTreeError("%s is there without %s: pass overwrite=True to start afresh"
                             % (paths[there.index(True)], paths[there.index(False)]))
        self._paths = paths
        return True

    def _read(self, idx_path: str, dat_path: str) -> None:
        with open(idx_path, "rb") as f:
            data = f.read()
        with open(dat_path, "rb") as f:
            dat = f.read()
        if len(dat) < _DAT_HEADER.size or dat[:8] != _DAT_MAGIC:
            raise RTreeError("%s is not an index file of this module" % dat_path)
        _, version, crc, length = _DAT_HEADER.unpack_from(dat)
        if version != _DAT_VERSION:
            raise RTreeError("%s is of version %d, not %d" % (dat_path, version, _DAT_VERSION))
        if length != len(data) or crc != zlib.crc32(data):
            raise RTreeError("%s does not belong to %s (written apart, or damaged)"
                             % (idx_path, dat_path))
        try:
            extra = pickle.loads(dat[_DAT_HEADER.size:])
        except Exception as e:
            raise RTreeError("%s is damaged: %s" % (dat_path, e)) from None
        self._restore(data, extra)

    def _save(self) -> None:
        assert self._paths is not None
        data, extra = self._state()
        dat = _DAT_HEADER.pack(_DAT_MAGIC, _DAT_VERSION, zlib.crc32(data), len(data)) + \
            pickle.dumps(extra, protocol=pickle.HIGHEST_PROTOCOL)
        for path, content in zip(self._paths, (data, dat)):
            part = path + ".part"
            with open(part, "wb") as f:
                f.write(content)
            os.replace(part, path)

    def flush(self) -> None:
        """Folds buffered changes in and, for a file index, writes the
        files."""
        self._check()
        self._flush()
        if self._paths is not None:
            self._save()

    def close(self) -> None:
        """Writes a file index's files and releases the index; later calls
        raise :class:`RTreeError`. Closing again does nothing."""
        if self._closed:
            return
        if self._paths is not None:
            self._save()
        if self._ix is not None:
            self._ix.close()
        self._reset()
        self._closed = True

    def __del__(self) -> None:
        if getattr(self, "_paths", None) is not None and not getattr(self, "_closed", True):
            self.close()


Rtree = Index


class RtreeContainer(Index):
    """Objects indexed by their boxes, as rtree's ``index.RtreeContainer``:
    the objects themselves take the place of ids (kept by reference, not
    pickled; an object may have several boxes).

    ``RtreeContainer(stream)`` loads ``(object, coordinates)`` pairs; the
    container lives in memory only.
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        if args and isinstance(args[0], (str, bytes, os.PathLike)):
            raise RTreeError("RtreeContainer keeps its objects in memory: it has no file")
        if len(args) > 1:
            raise TypeError("RtreeContainer() takes at most a stream")
        props = kwargs.get("properties")
        if isinstance(props, Property) and props.storage != RT_Memory:
            raise RTreeError("RtreeContainer keeps its objects in memory: storage must be "
                             "RT_Memory")
        self._objects: Dict[int, List[Any]] = {}
        super().__init__(**kwargs)
        if args:
            for entry in args[0]:
                try:
                    obj, coordinates = entry
                except (TypeError, ValueError):
                    raise RTreeError("a stream entry must be (object, coordinates), not %r"
                                     % (entry,)) from None
                self.insert(obj, coordinates)
            self._flush()

    def insert(self, obj: Any, coordinates: Any) -> None:  # type: ignore[override]
        """Inserts ``obj`` with the box (or point) ``coordinates``."""
        self._check()
        b = self._rect(coordinates)
        oid = id(obj)
        self._put(oid, b, None)
        entry = self._objects.get(oid)
        if entry is None:
            self._objects[oid] = [1, obj]
        else:
            entry[0] += 1

    def delete(self, obj: Any, coordinates: Any) -> None:  # type: ignore[override]
        """Deletes one entry of ``obj`` whose box equals ``coordinates``;
        nothing when there is none."""
        self._check()
        b = self._rect(coordinates)
        entry = self._objects.get(id(obj))
        if entry is not None and self._delete(id(obj), b):
            entry[0] -= 1
            if not entry[0]:
                del self._objects[id(obj)]

    def _objects_of(self, keys: np.ndarray, bbox: bool) -> Iterator[Any]:
        if bbox:
            out = []
            for k in keys.tolist():
                item = self._item(k)
                item.object = self._objects[item.id][1]
                out.append(item)
            return iter(out)
        return iter([self._objects[i][1] for i in self._ids(keys)])

    def intersection(self, coordinates: Any, bbox: bool = False) -> Iterator[Any]:  # type: ignore[override]
        """The objects whose boxes meet ``coordinates``; with ``bbox=True``
        :class:`Item` objects whose ``object`` is the object and ``bbox``
        its box."""
        return self._objects_of(self._page(self._find(coordinates)), bbox)

    def nearest(self, coordinates: Any, num_results: int = 1,  # type: ignore[override]
                bbox: bool = False) -> Iterator[Any]:
        """The objects nearest to ``coordinates``, as :meth:`Index.nearest`
        finds them; ``bbox`` as for :meth:`intersection`."""
        self._check()
        t = self._rect(coordinates)
        k = _count(num_results, "num_results")
        self._flush()
        keys, _ = self._nearest_keys(t, k)
        return self._objects_of(self._page(keys), bbox)

    def __contains__(self, obj: object) -> bool:
        return id(obj) in self._objects

    def __iter__(self) -> Iterator[Any]:
        return iter([entry[1] for entry in self._objects.values()])

    def __getstate__(self) -> Dict[str, Any]:
        self._check()
        self._flush()
        entries = []
        if self._ix is not None:
            keys, boxes = self._ix.boxes()
            for id_, b in zip(self._ids(keys), boxes.tolist()):
                entries.append((self._objects[id_][1], b))
        return {"entries": entries, "interleaved": self.interleaved,
                "properties": self.properties.as_dict(), "limit": self._limit,
                "offset": self._offset}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.properties = Property(**state["properties"])
        self.interleaved = state["interleaved"]
        self._paths = None
        self._objects = {}
        self._reset()
        for obj, b in state["entries"]:
            self._put(id(obj), (b[0], b[1], b[2], b[3]), None)
            entry = self._objects.setdefault(id(obj), [0, obj])
            entry[0] += 1
        self._limit, self._offset = state["limit"], state["offset"]


def _windows(mins: Any, maxs: Any) -> np.ndarray:
    """mins and maxs (n, 2) as (n, 4) rows x1, y1, x2, y2."""
    try:
        lo = np.asarray(mins, dtype=np.float64)
        hi = np.asarray(maxs, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError("mins and maxs must hold numbers: %s" % e) from None
    if lo.ndim == 1 and lo.shape == (2,):
        lo = lo.reshape(1, 2)
    if hi.ndim == 1 and hi.shape == (2,):
        hi = hi.reshape(1, 2)
    if lo.size == 0 and hi.size == 0:
        return np.zeros((0, 4))
    if lo.ndim != 2 or lo.shape[1] != 2 or lo.shape != hi.shape:
        raise RTreeError("mins and maxs must both have shape (n, 2) in a 2-D index, not %s "
                         "and %s" % (lo.shape, hi.shape))
    bad = ~(lo <= hi).all(axis=1)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        e = _bad_rect(lo[i, 0], lo[i, 1], hi[i, 0], hi[i, 1])
        raise RTreeError("row %d: %s" % (i, e))
    return np.ascontiguousarray(np.hstack([lo, hi]))


def _max_dists(v: Any, n: int) -> Optional[np.ndarray]:
    if v is None:
        return None
    try:
        a = np.broadcast_to(np.asarray(v, dtype=np.float64), (n,))
    except (TypeError, ValueError) as e:
        raise RTreeError("max_dists must be one number or one per query: %s" % e) from None
    if np.isnan(a).any():
        raise RTreeError("max_dists must not be NaN")
    return a


def _joined(rows: Iterable[Tuple[np.ndarray, np.ndarray]],
            n: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    rows = list(rows)
    counts = np.array([len(k) for k, _ in rows], np.int64).reshape(n)
    keys = np.concatenate([k for k, _ in rows]).astype(np.int64) if rows else np.zeros(0, np.int64)
    far = np.array([float(d[-1]) if len(d) else 0.0 for _, d in rows]).reshape(n)
    return keys, counts, far


# ``from videzurariv.compat.rtree import index`` stands for ``from rtree
# import index``.
index = sys.modules[__name__]
