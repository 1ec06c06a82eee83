# SPDX-License-Identifier: MIT
"""The coordinate kinds, keys, predicates, metrics, batch folds and saved
indexes against a NumPy brute force over the boxes as given, after random
moves and removals; saved indexes against hostile buffers."""

import math
import pickle
import struct

import numpy as np
import pytest

import videzurariv as vz

KINDS = [("int16", "dense", None), ("int16", "any", None), ("int32", "dense", None),
         ("int32", "any", None), ("float", "dense", None), ("float", "any", (0, 0, 1000, 1000))]


def random_boxes(rng, coords, n):
    if coords == "float":
        xy = rng.uniform(-150, 1150, (n, 2))
        wh = np.where(rng.random((n, 2)) < 0.3, rng.uniform(0, 0.01, (n, 2)),
                      rng.uniform(0, 30, (n, 2)))
        return np.hstack([xy, xy + wh])
    if coords == "int32":
        tiny = rng.random(n) < 0.3  # many boxes inside one plane cell
        xy = np.where(tiny[:, None], rng.integers(1000, 61000, (n, 2)),
                      rng.integers(-2**31, 2**31 - 10**8, (n, 2)))
        wh = np.where(tiny[:, None], rng.integers(0, 500, (n, 2)),
                      rng.integers(0, 9 * 10**7, (n, 2)))
        return np.hstack([xy, xy + wh]).astype(np.int64)
    xy = rng.integers(-30000, 30000, (n, 2))
    return np.hstack([xy, np.minimum(xy + rng.integers(0, 2000, (n, 2)), 32767)])


def random_windows(rng, coords, n):
    b = random_boxes(rng, coords, n).astype(np.float64)
    grow = {"float": 80.0, "int32": 3e8, "int16": 3000.0}[coords]
    g = rng.uniform(0, grow, (n, 2))
    return np.hstack([b[:, :2] - g * 0.37, b[:, 2:] + g * 0.5 + 0.25])


def key_of(keys, i):
    return i if keys == "dense" else i * 7919 - 4 * 10**12


def brute_find(keys, boxes, w, predicate):
    b = boxes
    if predicate == "intersects":
        hit = (b[:, 0] <= w[2]) & (w[0] <= b[:, 2]) & (b[:, 1] <= w[3]) & (w[1] <= b[:, 3])
    elif predicate == "within":
        hit = (w[0] <= b[:, 0]) & (b[:, 2] <= w[2]) & (w[1] <= b[:, 1]) & (b[:, 3] <= w[3])
    else:
        hit = (b[:, 0] <= w[0]) & (w[2] <= b[:, 2]) & (b[:, 1] <= w[1]) & (w[3] <= b[:, 3])
    return sorted(keys[hit].tolist())


def brute_nearest(keys, boxes, t, k, metric, max_distance=math.inf):
    gx = np.maximum(np.maximum(t[0] - boxes[:, 2], boxes[:, 0] - t[2]), 0)
    gy = np.maximum(np.maximum(t[1] - boxes[:, 3], boxes[:, 1] - t[3]), 0)
    d = gx + gy if metric == "gaps" else np.hypot(gx, gy)
    rows = sorted((float(d[i]), int(keys[i])) for i in range(len(keys)) if d[i] <= max_distance)
    return [r[1] for r in rows[:k]], [r[0] for r in rows[:k]]


class Model:
    """The keys and boxes as given."""

    def __init__(self):
        self.box = {}

    def arrays(self):
        keys = np.array(sorted(self.box), np.int64)
        boxes = np.array([self.box[k] for k in keys.tolist()], np.float64).reshape(-1, 4)
        return keys, boxes


@pytest.mark.parametrize("coords,keys,frame", KINDS)
def test_every_predicate_and_metric_equals_a_brute_force_after_churn(coords, keys, frame):
    rng = np.random.default_rng(7 + len(coords) + len(keys))
    n = 2000
    ix = vz.Index(coords=coords, keys=keys, frame=frame)
    model = Model()
    ks = np.array([key_of(keys, i) for i in range(n)], np.int64)
    boxes = random_boxes(rng, coords, n)
    ix.update_many(ks, boxes)
    model.box.update(zip(ks.tolist(), boxes.tolist()))
    for _ in range(2):
        ix.find((0, 0, 1, 1))  # queried: later batches are folded
        moved = rng.choice(ks, 300, replace=False)
        new = random_boxes(rng, coords, 300)
        ix.update_many(moved, new)
        model.box.update(zip(moved.tolist(), new.tolist()))
        gone = rng.choice(ks, 100, replace=False)
        ix.remove_many(gone)
        for g in gone.tolist():
            model.box.pop(g, None)
        for k in rng.choice(ks, 40).tolist():
            b = random_boxes(rng, coords, 1)[0]
            ix.update(k, b)
            model.box[k] = b.tolist()
        mk, mb = model.arrays()
        assert len(ix) == len(mk) and sorted(ix) == mk.tolist()
        windows = random_windows(rng, coords, 40)
        for w in windows:
            for predicate in ("intersects", "within", "contains"):
                q = w
                if predicate == "contains":  # a small window inside some box
                    b = mb[rng.integers(len(mb))]
                    q = b[:2].tolist() + [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2]
                got = ix.find(q, sort=True, predicate=predicate)
                assert got.tolist() == brute_find(mk, mb, q, predicate), (predicate, q)
            for metric in ("euclidean", "gaps"):
                for t in (w, (w[0], w[3])):
                    full = t if len(t) == 4 else (t[0], t[1], t[0], t[1])
                    got_k, got_d = ix.nearest(t, k=5, metric=metric)
                    want_k, want_d = brute_nearest(mk, mb, full, 5, metric)
                    assert got_k.tolist() == want_k and got_d.tolist() == want_d
        cap = {"float": 10.0, "int32": 4e7, "int16": 400.0}[coords]
        got_k, got_d = ix.nearest(windows[0], k=100, max_distance=cap)
        assert got_k.tolist() == brute_nearest(mk, mb, windows[0], 100, "euclidean", cap)[0]
        # The batch forms are the loops of the single ones.
        offsets, hits = ix.find_many(windows, sort=True, predicate="within")
        pairs = ix.find_many(windows, sort=True, predicate="within", pairs=True)
        assert pairs.shape == (2, len(hits)) and pairs[1].tolist() == hits.tolist()
        no, nk, nd = ix.nearest_many(windows, k=3)
        for i, w in enumerate(windows):
            want = brute_find(mk, mb, w, "within")
            assert hits[offsets[i]:offsets[i + 1]].tolist() == want
            assert pairs[0][offsets[i]:offsets[i + 1]].tolist() == [i] * len(want)
            wk, wd = brute_nearest(mk, mb, w, 3, "euclidean")
            assert nk[no[i]:no[i + 1]].tolist() == wk and nd[no[i]:no[i + 1]].tolist() == wd
    # Boxes read back as given; a round trip through bytes and pickle.
    rk, rb = ix.boxes()
    assert rk.tolist() == sorted(rk.tolist()) or keys == "any"
    order = np.argsort(rk)
    np.testing.assert_array_equal(rb[order], mb)
    for back in (vz.Index.from_bytes(ix.to_bytes()), pickle.loads(pickle.dumps(ix))):
        assert (back.coords, back.keys, back.frame) == (ix.coords, ix.keys, ix.frame)
        for w in windows[:10]:
            assert back.find(w, sort=True).tolist() == brute_find(mk, mb, w, "intersects")
        back.close()
    ix.close()


def test_mapping_clamps_beyond_the_frame_allows_infinities_and_refuses_nan():
    inf = math.inf
    with vz.Index(coords="float", frame=(0, 0, 1, 1), keys="any") as ix:
        ix.update_many([1, 2, 3, 4], [(-inf, 0.5, -5, 0.5), (3, 3, inf, inf),
                                      (0.25, 0.25, 0.25, 0.25), (-inf, -inf, inf, inf)])
        assert ix.find((-6, 0, -5.5, 1), sort=True).tolist() == [1, 4]
        assert ix.find((-4.9, 0, -4.5, 1)).tolist() == [4]
        assert ix.find((-1e300, -1e300, 1e300, 1e300), predicate="within").tolist() == [3]
        assert ix.find((1e9, 1e9, 1e9, 1e9), sort=True, predicate="contains").tolist() == [2, 4]
        assert ix.pick(0.25, 0.25, sort=True).tolist() == [3, 4]
        keys, dist = ix.nearest((0.25, 0.26), k=2)
        assert keys.tolist() == [4, 3] and dist[0] == 0 and dist[1] == pytest.approx(0.01)
        assert ix.bounds == (-inf, -inf, inf, inf)
        for bad, words in [((math.nan, 0, 1, 1), "NaN"), ((2, 0, 1, 1), "x1 (2.0) > x2 (1.0)")]:
            with pytest.raises(vz.BadArgumentError, match=words.replace("(", r"\(").replace(")", r"\)")):
                ix.update(9, bad)
            with pytest.raises(vz.BadArgumentError):
                ix.find(bad)
        assert 9 not in ix and len(ix) == 4
        with pytest.raises(vz.BadArgumentError, match="NaN"):
            ix.nearest((0, 0), max_distance=math.nan)
        with pytest.raises(vz.BadArgumentError, match="locate"):
            ix.locate((0, 0, 1, 1))
    for kwargs, words in [({"coords": "int64"}, "coords"), ({"keys": "sparse"}, "keys"),
                          ({"coords": "int32", "frame": (0, 0, 1, 1)}, "float"),
                          ({"coords": "float", "frame": (0, 0, 0, 1)}, "x1 < x2"),
                          ({"coords": "float", "frame": (0, 0, inf, 1)}, "finite")]:
        with pytest.raises(vz.BadArgumentError, match=words):
            vz.Index(**kwargs)
    for coords, box in [("int32", (0.5, 0, 1, 1)), ("int32", (0, 0, 2**32, 1)),
                        ("int16", (0, 0, 1.5, 2))]:
        with vz.Index(coords=coords, keys="any") as ix, pytest.raises(vz.BadArgumentError):
            ix.update(0, box)


def test_int16_windows_round_inward_and_the_frame_fits_the_first_batch():
    with vz.Index() as ix:
        ix.update_many([0, 1], [(0, 0, 10, 10), (11, 0, 20, 10)])
        assert ix.find((10.5, 0, 10.9, 5)).size == 0
        assert ix.find((9.5, 0, 10.9, 5)).tolist() == [0]
        assert ix.find_many(np.array([[10.5, 0, 11.2, 5]]))[1].tolist() == [1]
        assert ix.pick(10.5, 3).size == 0 and ix.pick(11.0, 3).tolist() == [1]
        assert ix.find((-0.5, -0.5, 10.5, 10.5), predicate="within").tolist() == [0]
    with vz.Index(coords="float") as ix:
        assert ix.frame is None
        ix.update_many([0, 1], [(10, 20, 11, 21), (26, 52, 27, 53)])
        f = ix.frame
        assert f[0] < 10 and f[1] < 20 and f[2] > 27 and f[3] > 53
        ix.update_many([2, 3], [(1e6, 1e6, 1e6 + 1, 1e6 + 1), (1e6 + 2, 1e6, 1e6 + 3, 1e6 + 1)])
        assert ix.find((1e6 + 1.5, 0, 1e7, 1e7)).tolist() == [3]
    fb = vz.Index.from_boxes([5, 6], [(0.5, 0, 1, 1), (3, 3, 4, 4)], coords="float")
    assert fb.frame is not None and fb.find((0, 0, 2, 2)).tolist() == [5]
    with pytest.raises(vz.BadArgumentError, match="twice"):
        vz.Index.from_boxes([5, 5], [(0, 0, 1, 1), (3, 3, 4, 4)], coords="float", keys="any")


def test_any_keys_are_python_ints_reused_numbers_and_memory_follows_the_count():
    big = 1 << 60
    with vz.Index(keys="any") as ix:
        for r in range(20):
            ks = [big + r * 1000 + i for i in range(100)]
            ix.update_many(ks, [(i, 0, i + 1, 1) for i in range(100)])
            ix.remove_many(ks)
        assert len(ix) == 0 and ix.memory().boxes < 100 * 64 + 4096
        ix.update(-(2**63), (5, 5, 6, 6))
        ix.update(2**63 - 1, (5, 5, 7, 7))
        ix.update(-1, (100, 100, 101, 101))
        got = ix.find((5, 5, 5, 5), sort=True)
        assert got.dtype == np.int64 and got.tolist() == [-(2**63), 2**63 - 1]
        assert ix.find((0, 0, 4, 1)).size == 0  # a reused number's old entries
        assert sorted(ix) == [-(2**63), -1, 2**63 - 1]
        assert ix.box(-1) == (100, 100, 101, 101) and -1 in ix and big not in ix
        ix.remove(big)  # absent: nothing
        assert ix.nearest((100, 99))[0].tolist() == [-1]
        for bad in (2**63, -(2**63) - 1):
            with pytest.raises(vz.BadArgumentError, match="64-bit"):
                ix.update(bad, (0, 0, 1, 1))
        with pytest.raises(vz.ArgumentTypeError):
            ix.update_many([1.5], [(0, 0, 1, 1)])
    with vz.Index(coords="float") as dense:  # dense keys stay object numbers
        with pytest.raises(vz.BadArgumentError, match="0..2147483647"):
            dense.update(-1, (0, 0, 1, 1))
        dense.update_many(np.arange(5), np.tile([0.5, 0, 1, 1], (5, 1)))
        assert list(dense) == [0, 1, 2, 3, 4] and dense.find((0, 0, 1, 1)).dtype == np.int32


def test_a_batch_into_a_queried_index_is_folded_once():
    # Before: every merge_thresh rows of a batch made a merge once the index
    # had been queried (5,001 builds for a million rows).
    rng = np.random.default_rng(3)
    ix = vz.Index.from_boxes(np.arange(20000), random_boxes(rng, "int16", 20000))
    ix.find((0, 0, 1, 1))
    before = ix.info().builds
    ix.update_many(np.arange(20000, 23000), random_boxes(rng, "int16", 3000))
    assert ix.info().builds == before + 1 and ix.info().pending == 0
    ix.update_many(np.arange(23000), random_boxes(rng, "int16", 23000))  # a full build
    info = ix.info()
    assert info.builds == 1 and info.entries == 23000
    ix.close()


def saved():
    with vz.Index(coords="float", frame=(0, 0, 100, 100), keys="any") as ix:
        ix.update_many([-5, 7], [(1, 1, 2, 2), (3.5, 3, 4, 4)])
        return ix.to_bytes()


def edit(data, at, value):
    b = bytearray(data)
    b[at] = value
    return bytes(b)


def reseal(data):
    """data with its checksum rewritten: FNV-1a 64 over little-endian words."""
    body = data[:-8]
    padded = body + bytes(-len(body) % 8)
    h = 0xcbf29ce484222325
    for (w,) in struct.iter_unpack("<Q", padded):
        h = ((h ^ w) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return body + struct.pack("<Q", h)


GOOD = saved()
NAN_CORNER = reseal(GOOD[:-40] + struct.pack("<d", math.nan) + GOOD[-32:])


@pytest.mark.parametrize("data,words", [
    (b"", "not a saved index"),
    (b"x" * 200, "not a saved index"),
    (GOOD[:4], "truncated"),
    (GOOD[:63], "truncated"),
    (GOOD[:-1], "truncated"),
    (GOOD[:-8] + b"\0" + GOOD[-8:], "longer"),
    (reseal(edit(GOOD, 4, 2)), "newer version"),
    (reseal(edit(GOOD, 4, 0)), "unknown version"),
    (edit(GOOD, len(GOOD) - 20, 0x55), "checksum"),
    (reseal(edit(GOOD, 8, 7)), "unknown coordinate kind"),
    (reseal(edit(GOOD, 14, 0xFF)), "size-group count"),
    (NAN_CORNER, "not valid"),
    (b"\x89PNG\r\n\x1a\n" + bytes(100), "not a saved index"),
], ids=["empty", "foreign", "magic", "header", "tail", "longer", "newer", "v0", "flipped",
        "kind", "groups", "nan", "png"])
def test_hostile_saved_buffers_are_refused_with_a_reason(data, words):
    with pytest.raises(vz.BadArgumentError, match=words):
        vz.Index.from_bytes(data)


def test_saved_indexes_load_from_any_buffer_and_every_cut_is_refused():
    for data in (GOOD, bytearray(GOOD), memoryview(GOOD), np.frombuffer(GOOD, np.uint8)):
        with vz.Index.from_bytes(data) as ix:
            assert ix.find((0, 0, 100, 100), sort=True, predicate="within").tolist() == [-5, 7]
            assert ix.to_bytes() == GOOD
    for n in range(len(GOOD)):
        with pytest.raises(vz.BadArgumentError):
            vz.Index.from_bytes(GOOD[:n])
    with pytest.raises(vz.ArgumentTypeError):
        vz.Index.from_bytes("VZIX")
