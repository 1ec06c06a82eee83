# SPDX-License-Identifier: MIT
"""videzurariv.compat.rtree against a brute force over the entries as given:
random float data with inserts, deletes and several entries per id, both
orders of coordinates, paging, stored objects, nearest with ties at the
k-th distance, the NumPy forms, files, pickles, Property and the
container."""

import math
import os
import pickle

import numpy as np
import pytest

from videzurariv.compat import rtree
from videzurariv.compat.rtree import index


class Model:
    """The entries an index should hold: [id, (x1, y1, x2, y2), obj]."""

    def __init__(self):
        self.entries = []

    def insert(self, id, box, obj=None):
        self.entries.append([id, tuple(float(v) for v in box), obj])

    def delete(self, id, box):
        for i, (eid, b, _) in enumerate(self.entries):
            if eid == id and b == tuple(float(v) for v in box):
                del self.entries[i]
                return

    def boxes(self):
        return np.array([b for _, b, _ in self.entries], np.float64).reshape(-1, 4)

    def hits(self, w):
        b = self.boxes()
        m = (b[:, 0] <= w[2]) & (w[0] <= b[:, 2]) & (b[:, 1] <= w[3]) & (w[1] <= b[:, 3])
        return [self.entries[i] for i in np.flatnonzero(m)]

    def distances(self, t):
        b = self.boxes()
        gx = np.maximum(np.maximum(b[:, 0] - t[2], t[0] - b[:, 2]), 0)
        gy = np.maximum(np.maximum(b[:, 1] - t[3], t[1] - b[:, 3]), 0)
        return np.hypot(gx, gy)

    def nearest(self, t, k):
        """Every entry within the k-th distance, nearest first."""
        if not self.entries or k == 0:
            return []
        d = self.distances(t)
        dk = np.sort(d)[min(k, len(d)) - 1]
        order = np.argsort(d, kind="stable")
        return [(self.entries[i], d[i]) for i in order if d[i] <= dk]


def as_given(box, interleaved):
    """The coordinates as an index of that order takes them."""
    x1, y1, x2, y2 = box
    return (x1, y1, x2, y2) if interleaved else (x1, x2, y1, y2)


def random_box(rng, scale):
    kind = rng.random()
    x, y = rng.uniform(-scale, scale, 2)
    if kind < 0.2:  # a point
        return (x, y, x, y)
    if kind < 0.4:  # clustered below one cell of the frame
        w, h = rng.uniform(0, scale * 1e-7, 2)
        return (x, y, x + w, y + h)
    w, h = rng.uniform(0, scale * 0.05, 2)
    return (x, y, x + w, y + h)


def ids_of(entries):
    return sorted(e[0] for e in entries)


def check_queries(rng, idx, model, interleaved, scale):
    for _ in range(12):
        c = rng.uniform(-scale, scale, 2)
        r = rng.uniform(0, scale * 0.3, 2)
        w = (c[0] - r[0], c[1] - r[1], c[0] + r[0], c[1] + r[1])
        q = as_given(w, interleaved)
        want = model.hits(w)
        assert sorted(idx.intersection(q)) == ids_of(want)
        assert idx.count(q) == len(want)
        got = sorted((i.id, repr(i.object), tuple(i.bbox)) for i in idx.intersection(q, True))
        assert got == sorted((e[0], repr(e[2]), e[1]) for e in want)
        assert sorted(map(repr, idx.intersection(q, objects="raw"))) == \
            sorted(repr(e[2]) for e in want)
        k = int(rng.integers(1, 8))
        t = w if rng.random() < 0.3 else (c[0], c[1], c[0], c[1])
        near = model.nearest(t, k)
        items = list(idx.nearest(as_given(t, interleaved) if t is w else tuple(c), k, True))
        assert sorted(i.id for i in items) == sorted(e[0] for e, _ in near)
        d = [_distance(i.bbox, t) for i in items]
        assert d == sorted(d)
        assert d == [dist for _, dist in near]
    assert len(idx) == len(model.entries)
    if model.entries:
        b = model.boxes()
        want = [b[:, 0].min(), b[:, 1].min(), b[:, 2].max(), b[:, 3].max()]
        assert idx.bounds == list(as_given(want, interleaved))


def _distance(bbox, t):
    x1, y1, x2, y2 = bbox
    gx = max(x1 - t[2], t[0] - x2, 0)
    gy = max(y1 - t[3], t[1] - y2, 0)
    return float(np.hypot(gx, gy))


@pytest.mark.parametrize("interleaved", [True, False])
def test_random_changes_against_brute_force(rng, interleaved):
    idx = index.Index(interleaved=interleaved)
    model = Model()
    scale = 1.0
    for step in range(30):
        scale *= 1.6 if step % 5 == 4 else 1.0  # data outgrows the frame
        for _ in range(int(rng.integers(1, 60))):
            box = random_box(rng, scale)
            if model.entries and rng.random() < 0.25:
                id = model.entries[int(rng.integers(len(model.entries)))][0]  # a repeated id
            else:
                id = int(rng.integers(-2**62, 2**62)) if rng.random() < 0.2 else \
                    int(rng.integers(0, 400))
            obj = None if rng.random() < 0.4 else {"step": step, "box": box}
            idx.insert(id, as_given(box, interleaved), obj)
            model.insert(id, box, obj)
        for _ in range(int(rng.integers(0, 25))):
            if not model.entries:
                break
            id, box, _ = model.entries[int(rng.integers(len(model.entries)))]
            if rng.random() < 0.2:
                box = (box[0], box[1], box[2] + 1.0, box[3])  # not the entry's box
            idx.delete(id, as_given(box, interleaved))
            model.delete(id, box)
        if step % 3 == 0:
            check_queries(rng, idx, model, interleaved, scale)
    check_queries(rng, idx, model, interleaved, scale)


def test_entries_off_the_frame_and_infinite(rng):
    idx = index.Index()
    model = Model()
    boxes = [(-math.inf, 0, math.inf, 1), (0, -math.inf, 1, math.inf),
             (5, 5, math.inf, math.inf), (1e300, 1e300, 1.5e300, 1.5e300),
             (-1e-300, -1e-300, 1e-300, 1e-300), (3, 3, 3, 3)]
    for i, b in enumerate(boxes):
        idx.insert(i, b)
        model.insert(i, b)
        list(idx.intersection((0, 0, 1, 1)))  # a query after every insert
    for w in [(0, 0, 1, 1), (4, 4, 6, 6), (1e299, 1e299, 2e300, 2e300), (-1, 2, -0.5, 3),
              (0, 0, 0, 0), (-math.inf, -math.inf, math.inf, math.inf)]:
        assert sorted(idx.intersection(w)) == ids_of(model.hits(w)), w
    for t in [(3, 3), (1e301, 1e301), (-7, -7)]:
        got = list(idx.nearest(t, 2))
        assert sorted(got) == sorted(e[0] for e, _ in model.nearest(t + t, 2)), t


def test_nearest_gives_every_entry_at_the_kth_distance():
    idx = index.Index()
    model = Model()
    n = 0
    for x in range(-3, 4):
        for y in range(-3, 4):
            idx.insert(n, (x, y))
            model.insert(n, (x, y, x, y))
            n += 1
    idx.insert(100, (0.5, 0.5, 0.5, 0.5))  # one off the lattice
    model.insert(100, (0.5, 0.5, 0.5, 0.5))
    for t, k in [((0, 0), 1), ((0, 0), 2), ((0, 0), 3), ((0.5, 0), 2), ((0.5, 0.5), 2),
                 ((10, 10), 1), ((0.25, 0.25), 5), ((-3, -3), 4)]:
        want = model.nearest(t + t, k)
        got = list(idx.nearest(t, k))
        assert sorted(got) == sorted(e[0] for e, _ in want), (t, k)
        assert len(got) >= k
    # the origin, the point off the lattice, then all four at distance 1
    assert len(list(idx.nearest((0, 0), 3))) == 6
    assert list(idx.nearest((0, 0), 0)) == []
    with pytest.raises(rtree.RTreeError):
        idx.nearest((0, 0), -1)


def test_paging():
    idx = index.Index()
    for i in range(50):
        idx.insert(i, (i, 0, i + 0.5, 1))
    full = sorted(idx.intersection((0, 0, 100, 1)))
    pages = []
    idx.result_limit = 7
    for offset in range(0, 56, 7):
        idx.result_offset = offset
        page = list(idx.intersection((0, 0, 100, 1)))
        assert len(page) == min(7, max(0, 50 - offset))
        pages += page
    assert pages == full
    idx.result_offset = 3
    assert list(idx.nearest((0, 0), 10)) == list(range(3, 10))
    assert [i.id for i in idx.nearest((0, 0), 10, objects=True)] == list(range(3, 10))
    idx.result_limit, idx.result_offset = 0, 0
    assert list(idx.intersection((0, 0, 100, 1))) == []
    for bad in (-1, 1.5, "3"):
        with pytest.raises((rtree.RTreeError, TypeError)):
            idx.result_limit = bad
    assert idx.result_limit == 0


def test_numpy_forms_against_the_loops(rng):
    idx = index.Index()
    for i in range(400):
        b = random_box(rng, 100.0)
        idx.insert(i % 300, b)  # ids 0..99 twice
    idx.insert(7, (0, 0, 0, 0))
    idx.insert(8, (2, 0, 2, 0))  # a tie at distance 1 from (1, 0)
    lo = rng.uniform(-100, 100, (60, 2))
    hi = lo + rng.uniform(0, 30, (60, 2))
    lo[0], hi[0] = (1, 0), (1, 0)
    ids, counts = idx.intersection_v(lo, hi)
    assert counts.sum() == len(ids) and len(counts) == 60
    at = np.concatenate([[0], np.cumsum(counts)])
    for i in range(60):
        w = tuple(lo[i]) + tuple(hi[i])
        assert sorted(ids[at[i]:at[i + 1]].tolist()) == sorted(idx.intersection(w))
    for k in (1, 3):
        for strict in (False, True):
            for max_dists in (None, 5.0, rng.uniform(0, 20, 60)):
                ids, counts, far = idx.nearest_v(lo, hi, num_results=k, strict=strict,
                                                 max_dists=max_dists, return_max_dists=True)
                at = np.concatenate([[0], np.cumsum(counts)])
                for i in range(60):
                    w = tuple(lo[i]) + tuple(hi[i])
                    limit = math.inf if max_dists is None else float(np.broadcast_to(
                        max_dists, (60,))[i])
                    loop = [(it.id, _distance(it.bbox, w))
                            for it in idx.nearest(w, len(idx), objects=True)]
                    within = [p for p in loop if p[1] <= limit]
                    got = ids[at[i]:at[i + 1]].tolist()
                    if not within:
                        assert got == [] and far[i] == 0
                        continue
                    dk = within[min(k, len(within)) - 1][1]
                    tied = sorted(p[0] for p in within if p[1] <= dk)
                    if strict:
                        assert len(got) == min(k, len(within))
                        assert set(got) <= set(tied)
                    else:
                        assert sorted(got) == tied
                    assert far[i] == dk
    assert sorted(idx.nearest_v([(1, 0)], [(1, 0)], num_results=1)[0].tolist()) == [7, 8]
    with pytest.raises(rtree.RTreeError):
        idx.intersection_v([(1, 1)], [(0, 2)])
    with pytest.raises(rtree.RTreeError):
        idx.intersection_v(np.zeros((2, 3)), np.ones((2, 3)))


@pytest.mark.parametrize("coordinates, error", [
    ((1, 0, 0, 1), rtree.RTreeError),
    ((0, 1, 1, 0), rtree.RTreeError),
    ((math.nan, 0, 1, 1), rtree.RTreeError),
    ((math.nan, 0), rtree.RTreeError),
    ((0, 0, 1, 1, 2, 2), rtree.RTreeError),
    ((0,), rtree.RTreeError),
    ((0, "a", 1, 1), TypeError),
    (5, TypeError),
    (None, TypeError),
])
def test_bad_coordinates_store_nothing(coordinates, error):
    idx = index.Index()
    idx.insert(1, (0, 0, 1, 1))
    with pytest.raises(error):
        idx.insert(2, coordinates)
    with pytest.raises(error):
        list(idx.intersection(coordinates))
    with pytest.raises(error):
        idx.delete(1, coordinates)
    assert len(idx) == 1 and list(idx.intersection((0, 0, 1, 1))) == [1]


def test_bad_ids():
    idx = index.Index()
    for bad, error in [("1", TypeError), (1.5, TypeError), (2**63, rtree.RTreeError),
                       (-(2**63) - 1, rtree.RTreeError)]:
        with pytest.raises(error):
            idx.insert(bad, (0, 0, 1, 1))
    idx.insert(np.int64(2**63 - 1), (0, 0, 1, 1))
    idx.insert(-(2**63), (0, 0, 1, 1))
    assert sorted(idx.intersection((0, 0, 1, 1))) == [-(2**63), 2**63 - 1]


def test_ids_that_collide_with_the_keys_of_repeated_ids():
    # The second entry of id 5 needs a key of its own; later ids that are
    # those keys still get their entries.
    idx = index.Index()
    idx.insert(5, (0, 0, 1, 1), "a")
    idx.insert(5, (2, 2, 3, 3), "b")
    low = -(2**63)
    for i in range(3):
        idx.insert(low + i, (10 + i, 10, 11 + i, 11), "low%d" % i)
    got = sorted((i.id, i.object) for i in idx.intersection((-100, -100, 100, 100), True))
    assert got == sorted([(5, "a"), (5, "b")] + [(low + i, "low%d" % i) for i in range(3)])
    idx.delete(5, (0, 0, 1, 1))
    idx.delete(low, (10, 10, 11, 11))
    got = sorted((i.id, i.object) for i in idx.intersection((-100, -100, 100, 100), True))
    assert got == sorted([(5, "b"), (low + 1, "low1"), (low + 2, "low2")])
    idx.delete(5, (0, 0, 1, 1))  # gone already: nothing
    assert len(idx) == 3


@pytest.mark.parametrize("interleaved", [True, False])
def test_streams(rng, interleaved):
    boxes = [random_box(rng, 50.0) for _ in range(300)]
    entries = [(i % 250, as_given(b, interleaved), None if i % 3 else ("o", i))
               for i, b in enumerate(boxes)]
    idx = index.Index((e for e in entries), interleaved=interleaved)
    model = Model()
    for i, b in enumerate(boxes):
        model.insert(i % 250, b, None if i % 3 else ("o", i))
    check_queries(rng, idx, model, interleaved, 50.0)
    b = np.array(boxes)
    arrays = index.Index((np.arange(300), b[:, :2], b[:, 2:]), interleaved=interleaved)
    w = (-10, -10, 10, 10)
    assert sorted(arrays.intersection(as_given(w, interleaved))) == \
        sorted(i for i in range(300) if b[i, 0] <= 10 and b[i, 2] >= -10
               and b[i, 1] <= 10 and b[i, 3] >= -10)
    for bad in [[(1, (0, 0, 1, 1))], [5], [(1, (1, 0, 0, 1), None)]]:
        with pytest.raises((rtree.RTreeError, TypeError)):
            index.Index(iter(bad))


def test_a_file_index_round_trip(tmp_path):
    name = str(tmp_path / "layout")
    idx = index.Index(name, interleaved=False)
    assert os.path.exists(name + ".idx") and os.path.exists(name + ".dat")
    idx.insert(1, (0, 1, 0, 1), obj=[1, 2])
    idx.insert(1, (5, 6, 5, 6), obj="again")
    idx.insert(2, (2, 3, 2, 3))
    idx.close()
    with pytest.raises(rtree.RTreeError):
        idx.insert(3, (0, 1, 0, 1))
    again = index.Index(name, interleaved=False)
    got = sorted((i.id, repr(i.object), tuple(i.bounds))
                 for i in again.intersection((-9, 9, -9, 9), True))
    assert got == [(1, "'again'", (5, 6, 5, 6)), (1, "[1, 2]", (0, 1, 0, 1)),
                   (2, "None", (2, 3, 2, 3))]
    again.delete(1, (0, 1, 0, 1))
    again.insert(7, (8, 9, 8, 9))
    again.flush()
    third = index.Index(name, interleaved=False)
    assert sorted(third.intersection((-9, 9, -9, 9))) == [1, 2, 7]
    third.insert(1, (0, 1, 0, 1))  # a repeated id after the reload
    assert sorted(third.intersection((-9, 9, -9, 9))) == [1, 1, 2, 7]
    fresh = index.Index(name, overwrite=True)
    assert len(fresh) == 0
    fresh.close()
    assert len(index.Index(name)) == 0
    props = index.Property(dat_extension="d", idx_extension="i")
    other = index.Index(str(tmp_path / "other"), properties=props)
    other.insert(3, (0, 0, 1, 1))
    del other
    assert os.path.exists(str(tmp_path / "other.i"))
    assert list(index.Index(str(tmp_path / "other"), properties=props).intersection(
        (0, 0, 1, 1))) == [3]


def _damage_dat(name, tmp_path):
    with open(name + ".dat", "r+b") as f:
        f.seek(30)
        f.write(b"\xff\xff")


def _swap_idx(name, tmp_path):
    other = index.Index(str(tmp_path / "swap"))
    other.insert(9, (0, 0, 1, 1))
    other.close()
    os.replace(str(tmp_path / "swap.idx"), name + ".idx")


@pytest.mark.parametrize("harm, says", [
    (lambda name, tmp: os.remove(name + ".dat"), "without"),
    (lambda name, tmp: open(name + ".dat", "wb").write(b"rtree?"), "not an index file"),
    (lambda name, tmp: open(name + ".idx", "ab").write(b"x"), "does not belong"),
    (_damage_dat, "damaged"),
    (_swap_idx, "does not belong"),
])
def test_damaged_files_are_refused(tmp_path, harm, says):
    name = str(tmp_path / "ix")
    idx = index.Index(name)
    for i in range(20):
        idx.insert(i, (i, i, i + 1, i + 1), obj=i)
    idx.close()
    harm(name, tmp_path)
    with pytest.raises(rtree.RTreeError, match=says):
        index.Index(name)


def test_pickles(rng):
    idx = index.Index(interleaved=False)
    model = Model()
    for i in range(200):
        b = random_box(rng, 10.0)
        idx.insert(i % 120, as_given(b, False), obj=(i, "x") if i % 2 else None)
        model.insert(i % 120, b, (i, "x") if i % 2 else None)
    idx.result_limit = 1000
    copy = pickle.loads(pickle.dumps(idx))
    assert copy.interleaved is False and copy.result_limit == 1000
    check_queries(rng, copy, model, False, 10.0)
    copy.insert(0, (0, 1, 0, 1))  # the copy goes on by itself
    assert len(copy) == len(idx) + 1
    empty = pickle.loads(pickle.dumps(index.Index()))
    assert len(empty) == 0 and list(empty.intersection((0, 0, 1, 1))) == []


def test_dumps_and_loads_can_be_overridden():
    class Upper(index.Index):
        def dumps(self, obj):
            return obj.upper().encode()

        def loads(self, string):
            return string.decode().lower()

    idx = Upper()
    idx.insert(1, (0, 0, 1, 1), obj="Mixed")
    assert idx._objs[1] == b"MIXED"
    assert list(idx.intersection((0, 0, 1, 1), objects="raw")) == ["mixed"]


@pytest.mark.parametrize("option, value, says", [
    ("dimension", 3, "2-D only"),
    ("dimension", 1, "2-D only"),
    ("type", index.RT_TPRTree, "TPR"),
    ("type", index.RT_MVRTree, "multi-version"),
    ("storage", index.RT_Custom, "custom page storage"),
    ("writethrough", True, "written whole"),
    ("tpr_horizon", 20.0, "TPR"),
    ("index_id", 3, "custom storage"),
    ("leaf_capacity", 0, "positive integer"),
    ("fill_factor", 1.5, "between 0 and 1"),
    ("variant", 7, "one of"),
    ("overwrite", "yes", "True or False"),
])
def test_property_refusals(option, value, says):
    with pytest.raises(rtree.RTreeError, match=says):
        index.Property(**{option: value})
    p = index.Property()
    with pytest.raises(rtree.RTreeError, match=says):
        setattr(p, option, value)
    assert getattr(p, option) == index.Property().as_dict()[option]


def test_property_options_without_effect_are_kept():
    p = index.Property(leaf_capacity=8, index_capacity=16, fill_factor=0.5, pagesize=512,
                       variant=index.RT_Linear, near_minimum_overlap_factor=4,
                       buffering_capacity=3, tight_mbr=False, dimension=2)
    idx = index.Index(properties=p)
    assert idx.properties.leaf_capacity == 8 and idx.properties.as_dict()["pagesize"] == 512
    idx.insert(1, (0, 0, 1, 1))
    assert list(idx.intersection((0, 0, 1, 1))) == [1]
    with pytest.raises(AttributeError):
        p.leaf_capcity = 3
    with pytest.raises(AttributeError):
        index.Property(no_such_option=1)
    with pytest.raises(TypeError):
        index.Index(no_such_option=1)
    with pytest.raises(rtree.RTreeError, match="needs a file name"):
        index.Index(properties=index.Property(storage=index.RT_Disk))
    assert pickle.loads(pickle.dumps(p)).as_dict() == p.as_dict()


def test_tree_internals_have_no_counterpart():
    idx = index.Index()
    with pytest.raises(NotImplementedError):
        idx.leaves()


def test_container(rng):
    c = index.RtreeContainer()
    a, b = ["a"], {"b": 1}
    c.insert(a, (0, 0, 1, 1))
    c.insert(a, (5, 5, 6, 6))  # one object, two boxes
    c.insert(b, (0.5, 0.5))
    assert a in c and b in c and ["a"] not in c
    assert len(c) == 3
    hits = list(c.intersection((0, 0, 2, 2)))
    assert len(hits) == 2 and any(h is a for h in hits) and any(h is b for h in hits)
    boxes = sorted(tuple(i.bbox) for i in c.intersection((-9, -9, 9, 9), bbox=True))
    assert boxes == [(0, 0, 1, 1), (0.5, 0.5, 0.5, 0.5), (5, 5, 6, 6)]
    assert [i.object for i in c.intersection((5, 5, 5, 5), bbox=True)] == [a]
    assert list(c.nearest((5.5, 5.5), 1))[0] is a
    c.delete(a, (0, 0, 1, 1))
    assert a in c and list(c.intersection((0, 0, 0.2, 0.2))) == []
    c.delete(a, (5, 5, 6, 6))
    assert a not in c and len(c) == 1
    assert [x for x in c] == [b]
    copy = pickle.loads(pickle.dumps(c))
    assert [x for x in copy] == [b] and list(copy.intersection((0, 0, 1, 1))) == [b]
    stream = index.RtreeContainer(((o, (i, i, i + 1, i + 1)) for i, o in enumerate("xyz")))
    assert sorted(stream.intersection((0, 0, 1.5, 1.5))) == ["x", "y"]
    with pytest.raises(rtree.RTreeError):
        index.RtreeContainer("a-file")


def test_a_closed_index_refuses_calls():
    idx = index.Index()
    idx.insert(1, (0, 0, 1, 1))
    idx.close()
    idx.close()
    for call in (lambda: idx.insert(2, (0, 0, 1, 1)), lambda: idx.intersection((0, 0, 1, 1)),
                 lambda: idx.nearest((0, 0)), lambda: len(idx), lambda: idx.bounds,
                 lambda: idx.delete(1, (0, 0, 1, 1))):
        with pytest.raises(rtree.RTreeError, match="closed"):
            call()


def test_the_module_stands_for_rtree():
    assert index is rtree and rtree.Rtree is rtree.Index
    assert index.Index.interleave([0, 2, 1, 3]) == [0, 1, 2, 3]
    assert index.Index.deinterleave([0, 1, 2, 3]) == [0, 2, 1, 3]
    idx = index.Index()
    assert idx.bounds == [1.7976931348623157e308] * 2 + [-1.7976931348623157e308] * 2
    idx.add(3, (1, 2, 3, 4))
    assert idx.get_bounds(coordinate_interleaved=False) == [1, 3, 2, 4]
    assert rtree.__doc__ and "What differs" in rtree.__doc__


@pytest.mark.parametrize("obj", [rtree.Index, rtree.RtreeContainer, rtree.Property, rtree.Item])
def test_every_public_member_is_explained(obj):
    for name in dir(obj):
        member = getattr(obj, name)
        if not name.startswith("_") and (callable(member) or isinstance(member, property)):
            assert (member.__doc__ or "").strip(), "%s.%s has no docstring" % (obj.__name__, name)
