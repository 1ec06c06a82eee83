# SPDX-License-Identifier: MIT
"""Exact answers over the current boxes after moves, shrinks and removals
(which leave the library's own answers supersets), nearest-k, locate, the
index as a container, pickling, clipping and from_boxes."""

import copy
import pickle

import numpy as np
import pytest

import videzurariv as vz
from boxes import brute, random_boxes, random_windows

FULL = (-32768, -32768, 32767, 32767)


def distances(boxes, present, target):
    """gap x + gap y from every box to target; absent objects at -1."""
    x1, y1, x2, y2 = target
    gx = np.where(boxes[:, 2] < x1, x1 - boxes[:, 2], np.where(boxes[:, 0] > x2, boxes[:, 0] - x2, 0))
    gy = np.where(boxes[:, 3] < y1, y1 - boxes[:, 3], np.where(boxes[:, 1] > y2, boxes[:, 1] - y2, 0))
    return np.where(present, gx + gy, -1)


def brute_nearest(boxes, present, target, k):
    d = distances(boxes, present, target)
    ids = np.flatnonzero(present)
    order = np.lexsort((ids, d[ids]))[:k]  # by distance, then by number
    return ids[order].astype(np.int32), d[ids][order].astype(np.int32)


class Churned:
    """An index whose objects moved, shrank and were removed at random,
    and the current boxes beside it."""

    def __init__(self, rng, n, span, merge_thresh=200):
        self.index = vz.Index(merge_thresh=merge_thresh)
        self.boxes = random_boxes(rng, n, span=span)
        self.present = np.ones(n, bool)
        self.index.update_many(np.arange(n), self.boxes)
        self.index.find((0, 0, 0, 0))  # builds and merges from now on
        for _ in range(3):
            moved = rng.choice(n, n // 4, replace=False)
            self.boxes[moved] = random_boxes(rng, len(moved), span=span)
            self.index.update_many(moved, self.boxes[moved])
            self.present[moved] = True  # storing a removed object brings it back
            shrunk = rng.choice(n, n // 8, replace=False)
            b = self.boxes[shrunk]
            b[:, 2] = np.maximum(b[:, 0], b[:, 2] - rng.integers(1, 30, len(b)))
            b[:, 1] = np.minimum(b[:, 3], b[:, 1] + rng.integers(0, 30, len(b)))
            self.boxes[shrunk] = b
            self.index.update_many(shrunk, b)
            self.present[shrunk] = True
            gone = rng.choice(n, n // 10, replace=False)
            self.index.remove_many(gone)
            self.present[gone] = False
            back = rng.choice(gone, len(gone) // 2, replace=False)
            self.boxes[back] = random_boxes(rng, len(back), span=span)
            self.index.update_many(back, self.boxes[back])
            self.present[back] = True


@pytest.fixture(params=[(150, (-2000, 2000)), (3000, (-3000, 3000)), (6000, (-600, 600))],
                ids=["pending-only", "merged", "dense"])
def churned(request, rng):
    n, span = request.param
    c = Churned(rng, n, span, merge_thresh=100000 if n < 200 else 200)
    yield c
    c.index.close()


def test_queries_are_exact_where_the_library_gives_supersets(churned, rng):
    ix, boxes, present = churned.index, churned.boxes, churned.present
    windows = random_windows(rng, 300, boxes[present])
    supersets = 0
    for w in windows:
        want = brute(boxes, present, w)
        np.testing.assert_array_equal(ix.find(w, sort=True), want, err_msg=str(w))
        unsorted = ix.find(w)
        np.testing.assert_array_equal(np.sort(unsorted), want)
        candidates = ix.find(w, exact=False)
        assert np.isin(want, candidates).all()
        # exact keeps the library's order
        np.testing.assert_array_equal(unsorted, candidates[np.isin(candidates, want)])
        supersets += len(candidates) > len(want)
        x, y = int(w[0]), int(w[3])
        np.testing.assert_array_equal(ix.pick(x, y, sort=True), brute(boxes, present, (x, y, x, y)))
    if len(boxes) > 1000:
        assert supersets, "the churn left the library's answers exact: the test shows nothing"


@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("exact", [False, True])
def test_find_many_equals_the_loop(churned, rng, sort, exact):
    windows = random_windows(rng, 200, churned.boxes[churned.present])
    offsets, hits = churned.index.find_many(windows, sort=sort, exact=exact)
    assert len(offsets) == len(windows) + 1
    for i, w in enumerate(windows):
        np.testing.assert_array_equal(hits[offsets[i]:offsets[i + 1]],
                                      churned.index.find(w, sort=sort, exact=exact))


@pytest.mark.parametrize("k", [1, 10, 50])
def test_nearest_k_equals_brute_force(churned, rng, k):
    ix, boxes, present = churned.index, churned.boxes, churned.present
    targets = random_windows(rng, 60, boxes[present], span=(-5000, 5000))
    for i, t in enumerate(targets):
        target = (int(t[0]), int(t[1])) if i % 2 else tuple(int(v) for v in t)
        full = target if len(target) == 4 else target * 2
        ids, dist = ix.nearest(target, k=k, metric="gaps")
        assert ids.dtype == np.int32 and dist.dtype == np.float64
        want_ids, want_dist = brute_nearest(boxes, present, full, k)
        np.testing.assert_array_equal(dist, want_dist, err_msg=str(target))
        np.testing.assert_array_equal(ids, want_ids, err_msg=str(target))


def test_locate_lists_the_window_and_marks_the_nearest(churned, rng):
    ix, boxes, present = churned.index, churned.boxes, churned.present
    for w in random_windows(rng, 100, boxes[present], span=(-5000, 5000)):
        d = distances(boxes, present, w)
        outside = d > 0
        want_nearest = None
        if outside.any():
            want_nearest = int(np.flatnonzero(outside & (d == d[outside].min()))[0])
        found = ix.locate(w)
        assert found.nearest == want_nearest
        inside = brute(boxes, present, w)
        want = inside.tolist() + ([] if want_nearest is None else [want_nearest])
        assert sorted(found.hits.tolist()) == sorted(want)
        assert ix.locate(w, sort=True).hits.tolist() == sorted(want)
        lib = ix.locate(w, exact=False)
        assert np.isin(inside, lib.hits).all()
        if lib.nearest is not None:  # the nearest among the library's list
            assert lib.nearest in lib.hits and d[lib.nearest] > 0
            assert d[lib.nearest] == d[lib.hits][d[lib.hits] > 0].min()


def test_the_index_as_a_container(churned):
    ix, boxes, present = churned.index, churned.boxes, churned.present
    assert len(ix) == present.sum()
    ids, got = ix.boxes()
    assert ids.dtype == np.int32 and got.shape == (len(ids), 4)
    np.testing.assert_array_equal(ids, np.flatnonzero(present))
    np.testing.assert_array_equal(got, boxes[present])
    for i in range(0, len(boxes), 37):
        assert (i in ix) == present[i]
        assert ix.box(i) == (tuple(int(v) for v in boxes[i]) if present[i] else None)
    live = boxes[present]
    assert ix.bounds == (live[:, 0].min(), live[:, 1].min(), live[:, 2].max(), live[:, 3].max())
    assert len(boxes) + 5 not in ix and ix.box(10**6) is None
    assert "3" not in ix and None not in ix and True not in ix and -1 not in ix


def test_an_empty_index_answers_nothing():
    with vz.Index() as ix:
        assert len(ix) == 0 and ix.bounds is None and 0 not in ix
        ids, dist = ix.nearest((0, 0), k=5)
        assert ids.size == 0 and dist.size == 0
        found = ix.locate((0, 0, 1, 1))
        assert found.hits.size == 0 and found.nearest is None
        ids, b = ix.boxes()
        assert ids.shape == (0,) and b.shape == (0, 4)


def test_nearest_in_a_small_index_and_k_larger_than_the_index():
    with vz.Index() as ix:
        ix.update(4, (10, -32768, 10, -32768))
        ix.update(2, (-32768, 0, -32768, 0))
        ix.update(9, (32767, 32767, 32767, 32767))
        ids, dist = ix.nearest((0, 10), k=10, metric="gaps")
        assert ids.tolist() == [2, 4, 9] and dist.tolist() == [32778, 32788, 65524]
        assert ix.nearest((0, 10), k=0)[0].size == 0
        # a target off the plane, partly or wholly, is measured as given
        assert ix.nearest((40000, 0), metric="gaps")[1].tolist() == [7233 + 32767]
        assert ix.nearest((-40000, -40000, -32768, -32760))[0].tolist() == [2]


@pytest.mark.parametrize("window,clipped", [
    ((32000, 0, 35000, 10), (32000, 0, 32767, 10)),
    ((-40000, -40000, -30000, -30000), (-32768, -32768, -30000, -30000)),
    ((-10**30, -10**30, 10**30, 10**30), FULL),
    ((0, -2**63, 10, 2**63 - 1), (0, -32768, 10, 32767)),
])
def test_windows_partly_off_the_plane_are_clipped(window, clipped, rng):
    boxes = random_boxes(rng, 2000, span=(-32768, 32767))
    present = np.ones(2000, bool)
    with vz.Index() as ix:
        ix.update_many(np.arange(2000), boxes)
        want = brute(boxes, present, clipped)
        assert len(want)
        np.testing.assert_array_equal(ix.find(window, sort=True), want)
        offsets, hits = ix.find_many([window], sort=True)
        np.testing.assert_array_equal(hits, want)
        located = ix.locate(window, sort=True)
        assert np.isin(want, located.hits).all()
        assert len(located.hits) == len(want) + (located.nearest is not None)


@pytest.mark.parametrize("call", [
    lambda ix: ix.find((32768, 0, 40000, 10)),
    lambda ix: ix.find((-10**20, 0, -32769, 10)),
    lambda ix: ix.find_many(np.array([[0, 32768, 5, 2**62]]))[1],
    lambda ix: ix.find_many(np.array([[0, 2**63, 5, 2**64 - 1]], np.uint64))[1],
    lambda ix: ix.pick(-32769, 0),
    lambda ix: ix.pick(0, 2**40),
    lambda ix: ix.locate((0, 40000, 0, 40000)).hits,
])
def test_windows_wholly_off_the_plane_find_nothing(call):
    with vz.Index() as ix:
        ix.update_many(np.arange(3), [FULL, (0, 32767, 5, 32767), (-32768, 0, -32768, 10)])
        assert call(ix).size == 0


def test_pickling_round_trips_without_stale_entries(rng):
    groups = (10, 100, 1000, 65535)
    c = Churned(rng, 3000, (-3000, 3000))
    c.index.close()
    with vz.Index(groups, build_thresh=300, merge_thresh=150, b_quant=500,
                  index_quant=50) as ix:
        ix.set_init_quant(2000)
        ix.update_many(np.arange(3000), random_boxes(rng, 3000, span=(-3000, 3000)))
        ix.find((0, 0, 0, 0))
        ix.update_many(np.arange(3000), c.boxes)  # every object moves: stale entries
        ix.remove_many(np.flatnonzero(~c.present))
        ix.build()
        assert ix.info().entries > len(ix)
        for proto in (2, pickle.HIGHEST_PROTOCOL):
            with pickle.loads(pickle.dumps(ix, protocol=proto)) as back:
                assert isinstance(back, vz.Index) and back.id != ix.id
                assert len(back) == len(ix)
                np.testing.assert_array_equal(back.boxes()[0], ix.boxes()[0])
                np.testing.assert_array_equal(back.boxes()[1], ix.boxes()[1])
                info = back.info()
                assert info.groups == 4 and info.pending == 0
                assert info.entries == len(ix), "stale entries were carried"
                for w in random_windows(rng, 50, c.boxes[c.present]):
                    np.testing.assert_array_equal(back.find(w, sort=True, exact=False),
                                                  ix.find(w, sort=True))
                back.clear()  # the size set by set_init_quant came along
                with vz.Index(groups, 300, 150, 500, 50) as ref, vz.Index(groups) as other:
                    ref.set_init_quant(2000)
                    ref.clear()
                    other.clear()
                    assert back.memory().used == ref.memory().used != other.memory().used
                again = pickle.loads(pickle.dumps(back))
                assert len(again) == 0 and again.info().groups == 4
                again.close()
    with vz.Index() as empty:
        with pickle.loads(pickle.dumps(empty)) as back:
            assert len(back) == 0


def test_copies_carry_the_current_boxes(rng):
    c = Churned(rng, 2000, (-2000, 2000))
    with c.index as ix:
        for dup in (ix.copy(), copy.copy(ix), copy.deepcopy(ix)):
            with dup:
                np.testing.assert_array_equal(dup.boxes()[1], ix.boxes()[1])
                dup.update(0, (5, 5, 6, 6))
                dup.remove(1)
                assert dup.box(0) == (5, 5, 6, 6) and 1 not in dup
                assert ix.box(0) == (tuple(int(v) for v in c.boxes[0]) if c.present[0] else None)
                assert (1 in ix) == c.present[1]
        ix.clear()
        assert len(ix) == 0 and ix.find(FULL).size == 0 and ix.find(FULL, exact=False).size == 0


def test_memory_counts_the_current_boxes():
    with vz.Index() as ix:
        assert ix.memory().boxes == 0
        ix.update(999, (0, 0, 1, 1))
        assert ix.memory().boxes >= 8 * 1000


def test_from_boxes_fits_groups_and_answers_like_update_many_and_build(rng):
    boxes = random_boxes(rng, 5000)
    ids = np.arange(0, 10000, 2)
    with vz.Index.from_boxes(ids, boxes) as fitted, vz.Index() as plain:
        plain.update_many(ids, boxes)
        plain.build()
        assert fitted.info().pending == 0 and len(fitted) == 5000
        assert fitted.info().groups <= 9
        for w in random_windows(rng, 100, boxes):
            np.testing.assert_array_equal(fitted.find(w, sort=True), plain.find(w, sort=True))
    with vz.Index.from_boxes(ids[:10], boxes[:10], groups=(65535,), build_thresh=5) as own:
        assert own.info().groups == 1
    with pytest.raises(vz.BadArgumentError, match="boxes row 1"):
        vz.Index.from_boxes([0, 1], [(0, 0, 1, 1), (5, 0, 1, 1)])
    assert vz.fit_size_groups(boxes)[-1] == 65535
    with pytest.raises(vz.BadArgumentError, match="max_groups"):
        vz.fit_size_groups(boxes, max_groups=0)


def test_fit_params_grow_with_the_size_and_from_boxes_uses_them(rng):
    defaults = {"merge_thresh": 200, "b_quant": 1000, "index_quant": 200}
    assert vz.fit_params(0) == defaults and vz.fit_params(9999) == defaults
    assert vz.fit_params(1000000) == {"merge_thresh": 6000, "b_quant": 15625,
                                      "index_quant": 12000}
    for bad in (-1, 1.5, True, "10"):
        with pytest.raises((vz.BadArgumentError, vz.ArgumentTypeError)):
            vz.fit_params(bad)
    # The full build leaves index_quant spare entries: 2 x 2 sqrt(40000).
    boxes = random_boxes(rng, 40000)
    ids = np.arange(40000)
    with vz.Index.from_boxes(ids, boxes) as fitted:
        assert fitted.info().entry_capacity == 40000 + 800
    with vz.Index.from_boxes(ids, boxes, index_quant=7) as own:
        assert own.info().entry_capacity == 40000 + 7
