# SPDX-License-Identifier: MIT
"""Query results against a brute force over the same boxes, in every state
an index goes through: pending only, built, merged, with removals."""

import numpy as np
import pytest

import videzurariv as vz
from boxes import brute, random_boxes, random_windows


class Scenario:
    """An index and the boxes it should answer for."""

    def __init__(self, index, boxes, present):
        self.index = index
        self.boxes = boxes
        self.present = present


def _pending_only(rng):
    ix = vz.Index()
    boxes = random_boxes(rng, 150)  # fewer than build_thresh: never built
    ix.update_many(np.arange(150), boxes)
    return Scenario(ix, boxes, np.ones(150, bool))


def _built(rng):
    ix = vz.Index()
    boxes = random_boxes(rng, 3000)
    ix.update_many(np.arange(3000), boxes)
    ix.build()
    return Scenario(ix, boxes, np.ones(3000, bool))


def _merged_with_removals(rng):
    ix = vz.Index()
    boxes = random_boxes(rng, 4000)
    ix.update_many(np.arange(2000), boxes[:2000])
    ix.find((0, 0, 0, 0))  # switches automatic building on
    ix.update_many(np.arange(2000, 4000), boxes[2000:])  # merges every 200
    present = np.ones(4000, bool)
    gone = rng.choice(4000, 400, replace=False)
    ix.remove_many(gone)
    present[gone] = False
    return Scenario(ix, boxes, present)


def _grown_and_pending(rng):
    # Objects stored again with a box that contains the old one, some of them
    # after the build (so old entries and pending entries meet), and objects
    # added after the build that stay pending.
    ix = vz.Index(merge_thresh=100000)
    boxes = random_boxes(rng, 2500)
    ix.update_many(np.arange(2000), boxes[:2000])
    ix.build()
    grow = rng.choice(2000, 300, replace=False)
    boxes[grow, :2] = np.maximum(boxes[grow, :2] - 50, -32768)
    boxes[grow, 2:] = np.minimum(boxes[grow, 2:] + 50, 32767)
    ix.update_many(grow, boxes[grow])
    ix.update_many(np.arange(2000, 2500), boxes[2000:])
    assert ix.info().pending == 800
    return Scenario(ix, boxes, np.ones(2500, bool))


def _custom_groups(rng):
    ix = vz.Index(groups=(5, 50, 65535), build_thresh=10, merge_thresh=7, b_quant=10,
                  index_quant=3)
    boxes = random_boxes(rng, 1200, span=(-32768, 32767))
    ix.find((0, 0, 0, 0))
    ix.update_many(np.arange(1200), boxes)
    return Scenario(ix, boxes, np.ones(1200, bool))


def _sparse_numbers(rng):
    ix = vz.Index()
    inds = np.sort(rng.choice(50000, 700, replace=False))
    sub = random_boxes(rng, 700)
    boxes = np.zeros((50000, 4), np.int64)
    boxes[inds] = sub
    present = np.zeros(50000, bool)
    present[inds] = True
    ix.update_many(inds.astype(np.uint16), sub.astype(np.int16))
    return Scenario(ix, boxes, present)


def _large_moved_and_pending(rng):
    # Past the size from which find_many answers a batch in an order of its
    # own: built, then some objects moved (the exact filter at work), some
    # removed and some added that stay pending.
    n = 410000
    ix = vz.Index(merge_thresh=100000)
    boxes = random_boxes(rng, n, span=(-30000, 30000))
    ix.update_many(np.arange(n - 1000), boxes[:n - 1000])
    ix.build()
    moved = rng.choice(n - 1000, 2000, replace=False)
    boxes[moved] = random_boxes(rng, 2000, span=(-30000, 30000))
    ix.update_many(moved, boxes[moved])
    ix.update_many(np.arange(n - 1000, n), boxes[n - 1000:])
    present = np.ones(n, bool)
    gone = rng.choice(n, 500, replace=False)
    ix.remove_many(gone)
    present[gone] = False
    return Scenario(ix, boxes, present)


SCENARIOS = {
    "pending-only": _pending_only,
    "built": _built,
    "merged-with-removals": _merged_with_removals,
    "grown-and-pending": _grown_and_pending,
    "custom-groups": _custom_groups,
    "sparse-numbers": _sparse_numbers,
    "large-moved-and-pending": _large_moved_and_pending,
}


@pytest.fixture(params=sorted(SCENARIOS))
def scenario(request, rng):
    s = SCENARIOS[request.param](rng)
    yield s
    s.index.close()


def test_find_equals_brute_force(scenario, rng):
    windows = random_windows(rng, 400, scenario.boxes[scenario.present])
    for w in windows:
        want = brute(scenario.boxes, scenario.present, w)
        got = scenario.index.find(w, sort=True)
        assert got.dtype == np.int32
        np.testing.assert_array_equal(got, want, err_msg="window %s" % (w,))
        unsorted = scenario.index.find(tuple(int(v) for v in w))
        assert len(unsorted) == len(set(unsorted.tolist())), "an object reported twice"
        np.testing.assert_array_equal(np.sort(unsorted), want)


@pytest.mark.parametrize("sort", [False, True])
def test_find_many_equals_loop_of_find(scenario, rng, sort):
    windows = random_windows(rng, 500, scenario.boxes[scenario.present])
    offsets, hits = scenario.index.find_many(windows, sort=sort)
    assert offsets.dtype == np.int64 and hits.dtype == np.int32
    assert offsets.shape == (501,) and offsets[0] == 0 and offsets[-1] == len(hits)
    for i, w in enumerate(windows):
        np.testing.assert_array_equal(hits[offsets[i]:offsets[i + 1]],
                                      scenario.index.find(w, sort=sort))
        if sort:
            np.testing.assert_array_equal(hits[offsets[i]:offsets[i + 1]],
                                          brute(scenario.boxes, scenario.present, w))


def test_point_queries_equal_brute_force(scenario, rng):
    live = scenario.boxes[scenario.present]
    # corners and edges of stored boxes, and random points
    pts = np.concatenate([live[rng.integers(0, len(live), 100)][:, [0, 1]],
                          live[rng.integers(0, len(live), 100)][:, [2, 3]],
                          rng.integers(-2000, 2000, (100, 2))])
    pts = np.clip(pts, -32767, 32766)
    for x, y in pts:
        np.testing.assert_array_equal(scenario.index.pick(x, y, sort=True),
                                      brute(scenario.boxes, scenario.present, (x, y, x, y)))
        np.testing.assert_array_equal(
            scenario.index.find((x - 1, y - 1, x + 1, y + 1), sort=True),
            brute(scenario.boxes, scenario.present, (x - 1, y - 1, x + 1, y + 1)))


def _distance(boxes, window):
    x1, y1, x2, y2 = window
    gx = np.where(boxes[:, 2] < x1, x1 - boxes[:, 2], np.where(boxes[:, 0] > x2, boxes[:, 0] - x2, 0))
    gy = np.where(boxes[:, 1] > y2, boxes[:, 1] - y2, np.where(boxes[:, 3] < y1, y1 - boxes[:, 3], 0))
    return gx + gy


def test_locate_finds_overlaps_and_the_nearest(rng):
    with vz.Index() as ix:
        boxes = random_boxes(rng, 2000, span=(-20000, 20000))
        ix.update_many(np.arange(2000), boxes)
        present = np.ones(2000, bool)
        for w in random_windows(rng, 200, span=(-25000, 25000)):
            got = ix.locate(w, sort=True, exact=False).hits
            assert np.all(np.diff(got) > 0)
            overlapping = brute(boxes, present, w)
            assert np.isin(overlapping, got).all()
            d = _distance(boxes, w)
            outside = d > 0
            if outside.any():
                nearest = np.flatnonzero(outside & (d == d[outside].min()))[0]
                assert nearest in got, "window %s: nearest object %d missing" % (w, nearest)
            unsorted = ix.locate(w, exact=False).hits
            np.testing.assert_array_equal(np.sort(unsorted), got)


def test_locate_on_an_empty_index_is_empty():
    with vz.Index() as ix:
        found = ix.locate((0, 0, 10, 10))
        assert found.hits.size == 0 and found.nearest is None


def test_whole_range_and_extreme_boxes():
    with vz.Index() as ix:
        ix.update(0, (-32768, -32768, 32767, 32767))
        ix.update(1, (32767, 32767, 32767, 32767))
        ix.update(2, (-32768, -32768, -32768, -32768))
        ix.update(3, (-5, -5, 5, 5))
        ix.build()
        assert ix.find((-32768, -32768, 32767, 32767), sort=True).tolist() == [0, 1, 2, 3]
        assert ix.find((32767, 32767, 32767, 32767), sort=True).tolist() == [0, 1]
        assert ix.pick(-32768, -32768, sort=True).tolist() == [0, 2]
        assert ix.find((5, 5, 5, 5), sort=True).tolist() == [0, 3]  # corner touch
        # points at the ends of the range still reach the boxes next to them
        ix.update(4, (32766, 32766, 32766, 32766))
        ix.update(5, (-32767, -32767, -32767, -32767))
        assert ix.find((32766, 32766, 32768, 32768), sort=True).tolist() == [0, 1, 4]
        assert ix.find((-32769, -32769, -32767, -32767), sort=True).tolist() == [0, 2, 5]


def test_removed_objects_are_never_reported():
    with vz.Index() as ix:
        ix.update_many(np.arange(500), np.tile([0, 0, 10, 10], (500, 1)))
        ix.build()
        ix.remove_many(np.arange(0, 500, 2))
        ix.remove(1)
        assert ix.find((0, 0, 10, 10), sort=True).tolist() == list(range(3, 500, 2))
        ix.update(1, (0, 0, 1, 1))  # stored again after removal
        assert ix.find((0, 0, 0, 0), sort=True).tolist() == list(range(1, 500, 2))


def test_empty_batches():
    with vz.Index() as ix:
        ix.update_many([], [])
        ix.remove_many([])
        offsets, hits = ix.find_many(np.zeros((0, 4), np.int32))
        assert offsets.tolist() == [0] and hits.size == 0
        assert ix.info().pending == 0


def test_copy_is_independent(rng):
    boxes = random_boxes(rng, 1000)
    with vz.Index() as ix:
        ix.update_many(np.arange(600), boxes[:600])
        ix.build()
        ix.update_many(np.arange(600, 700), boxes[600:700])
        with ix.copy() as c:
            assert c.id != ix.id
            assert c.info() == ix.info()
            c.update_many(np.arange(700, 1000), boxes[700:])
            c.remove(0)
            full = (-32768, -32768, 32767, 32767)
            assert c.find(full, sort=True).tolist() == list(range(1, 1000))
            assert ix.find(full, sort=True).tolist() == list(range(700))
        assert c.closed and not ix.closed
    with vz.Index() as fresh, fresh.copy() as c:
        assert c.find((0, 0, 1, 1)).size == 0


def test_clear_forgets_objects_and_keeps_working(rng):
    boxes = random_boxes(rng, 800)
    with vz.Index() as ix:
        ix.update_many(np.arange(800), boxes)
        ix.find((0, 0, 1, 1))
        ix.clear()
        assert ix.find((-32768, -32768, 32767, 32767)).size == 0
        ix.update_many(np.arange(300), boxes[:300])
        w = (-500, -500, 500, 500)
        np.testing.assert_array_equal(ix.find(w, sort=True),
                                      brute(boxes[:300], np.ones(300, bool), w))


def test_info_and_memory_follow_the_builds():
    with vz.Index() as ix:
        fresh = ix.memory()
        assert isinstance(fresh, vz.MemoryUse) and fresh.held == fresh.used > 0
        assert fresh.boxes == 0
        ix.update_many(np.arange(250), np.tile([0, 0, 3, 3], (250, 1)))
        info = ix.info()
        assert isinstance(info, vz.IndexInfo)
        assert (info.entries, info.pending, info.builds, info.groups) == (0, 250, 0, 9)
        ix.build(free_pending=True)
        info = ix.info()
        assert (info.entries, info.pending, info.pending_capacity, info.builds) == (250, 0, 0, 1)
        assert ix.memory().used > fresh.used
        ix.update(250, (1, 1, 2, 2))
        ix.build(free_pending=False)
        assert (ix.info().builds, ix.info().entries) == (2, 251)
