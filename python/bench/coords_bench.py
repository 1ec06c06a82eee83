# SPDX-License-Identifier: MIT
"""The coordinate kinds, bulk loads and saved indexes, timed.

    python3 coords_bench.py [--boxes N] [--queries M] [--seed S]

- each coordinate kind against int16 on the same boxes (the int16 layout,
  int32 scaled by 65536, float on a frame of the plane, float with any
  keys, float on a frame 64 times the boxes' extent and on one of half of
  it): from_boxes, picks (a loop of pick), viewports (one find_many),
  nearest k=10 (one nearest_many), every kind's answers checked against
  int16's;
- a batch into a queried index folded once, against rows of 200 at a time
  (the merges it made before);
- from_bytes against from_boxes;
- the float kind against rtree (Debian python3-rtree) and shapely's STRtree
  (Debian python3-shapely) on float boxes in a 100 x 100 square, cells up
  to 1 a side: building, window queries of 1 x 1 and nearest k=1 and 10,
  each peer's answers checked against ours.

Times are the best of three runs, taken in turns.
"""

import argparse
import os
import sys
import time
import warnings

import numpy as np

import videzurariv as vz

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # run with -P
from timing import best_of  # noqa: E402


def layout(rng, n):
    w = np.where(rng.random(n) < 0.1, rng.integers(40, 2000, n), rng.integers(1, 40, n))
    h = np.where(rng.random(n) < 0.1, rng.integers(40, 2000, n), rng.integers(1, 40, n))
    x = rng.integers(-30000, 28000, n)
    y = rng.integers(-30000, 28000, n)
    return np.stack([x, y, x + w, y + h], axis=1)




def kinds(boxes):
    lo, hi = boxes[:, :2].min(0), boxes[:, 2:].max(0)
    c, w = (lo + hi) / 2, hi - lo + 1
    plane = (-32768, -32768, 32767, 32767)
    return [
        ("int16", 1, {}),
        ("int32", 65536, {"coords": "int32"}),
        ("float", 1, {"coords": "float", "frame": plane}),
        ("float, keys=any", 1, {"coords": "float", "frame": plane, "keys": "any"}),
        ("float, 1/64 frame", 1,
         {"coords": "float", "frame": tuple(np.concatenate([c - 32 * w, c + 32 * w]))}),
        ("float, half frame", 1,
         {"coords": "float", "frame": tuple(np.concatenate([c - w / 4, c + w / 4]))}),
    ]


def keys_for(kw, n):
    return np.arange(n) * 1000003 + (1 << 40) if kw.get("keys") == "any" else np.arange(n)


def coordinate_kinds(rng, boxes, m):
    n = len(boxes)
    picks = boxes[rng.integers(0, n, m)]
    picks = np.stack([(picks[:, 0] + picks[:, 2]) // 2, (picks[:, 1] + picks[:, 3]) // 2], 1)
    vx = rng.integers(-30000, 24000, (m // 10, 2))
    viewports = np.concatenate([vx, vx + 6000], axis=1)
    targets = rng.integers(-30000, 30000, (m, 2))
    print("coordinate kinds on the same %d boxes (from_boxes; %d picks, %d viewports,"
          " %d nearest k=10 Euclidean):" % (n, m, len(viewports), m))
    base = None
    want = None
    for name, scale, kw in kinds(boxes):
        keys = keys_for(kw, n)
        b = boxes.astype(np.float64) * scale if name != "int16" else boxes
        (t_build,), (ix,) = best_of([lambda: vz.Index.from_boxes(keys, b, **kw)])
        pts = (picks * scale).tolist() if scale != 1 else picks.tolist()
        vw = viewports * scale if scale != 1 else viewports
        tg = np.concatenate([targets, targets], 1) * scale
        offsets, hits = ix.find_many(vw[:200], sort=True)
        got = [sorted(((hits[offsets[i]:offsets[i + 1]] - keys[0]) // (keys[1] - keys[0]))
                      .tolist()) for i in range(len(offsets) - 1)]
        if want is None:
            want = got
        elif got != want:
            raise SystemExit("%s answers differ from int16's" % name)
        (t_pick, t_view, t_near), _ = best_of([
            lambda: [ix.pick(x, y) for x, y in pts],
            lambda: ix.find_many(vw),
            lambda: ix.nearest_many(tg, k=10)])
        r = (1 / t_build, m / t_pick, len(viewports) / t_view, m / t_near)
        base = base or r
        print("  %-18s build %7.1f ms (%.2fx)  picks %8.0f/s (%.2fx)  viewports %8.0f/s"
              " (%.2fx)  nearest %8.0f/s (%.2fx)"
              % (name, 1e3 * t_build, base[0] / r[0], r[1], r[1] / base[1], r[2],
                 r[2] / base[2], r[3], r[3] / base[3]))
        ix.close()


def bulk_loads(rng, boxes):
    n = len(boxes)
    print("a batch into a queried index of %d (from_boxes): folded once, against rows of"
          " 200 at a time as before" % n)
    for share in (0.1, 0.5, 1.0):
        k = int(n * share)
        extra = boxes[rng.integers(0, n, k)]
        ids = np.arange(n, n + k)

        def load(rows):
            ix = vz.Index.from_boxes(np.arange(n), boxes)
            ix.find((0, 0, 0, 0))
            before = ix.info().builds
            t = time.perf_counter()
            for a in range(0, k, rows):
                ix.update_many(ids[a:a + rows], extra[a:a + rows])
            ix.build()
            t = time.perf_counter() - t
            builds = ix.info().builds - before
            ix.close()
            return t, builds

        (_, _), ((t1, b1), (t2, b2)) = best_of([lambda: load(k), lambda: load(200)], runs=2)
        print("  %7d rows (%3.0f %%)  folded %8.1f ms  rows of 200 %8.1f ms (%d builds)  %.1fx"
              % (k, 100 * share, 1e3 * t1, 1e3 * t2, b2, t2 / t1))


def saved(boxes):
    n = len(boxes)
    print("from_bytes against from_boxes, %d boxes:" % n)
    for name, scale, kw in kinds(boxes)[:4]:
        keys = keys_for(kw, n)
        b = boxes.astype(np.float64) * scale if name != "int16" else boxes
        data = vz.Index.from_boxes(keys, b, **kw).to_bytes()
        (t_boxes, t_bytes), (x, y) = best_of([lambda: vz.Index.from_boxes(keys, b, **kw),
                                              lambda: vz.Index.from_bytes(data)])
        assert len(x) == len(y) == n
        print("  %-16s from_boxes %7.1f ms  from_bytes %7.1f ms  (%.2fx faster; %d bytes)"
              % (name, 1e3 * t_boxes, 1e3 * t_bytes, t_boxes / t_bytes, len(data)))


def peers(rng, n, m):
    xy = rng.uniform(0, 100, (n, 2))
    boxes = np.hstack([xy, xy + rng.uniform(0, 1, (n, 2))])
    wxy = rng.uniform(0, 99, (m, 2))
    windows = np.hstack([wxy, wxy + 1])
    points = rng.uniform(0, 100, (m, 2))
    print("float boxes in a 100 x 100 square against the peers: %d boxes, %d windows of"
          " 1 x 1, %d nearest targets" % (n, m, m))
    (t_ours,), (ix,) = best_of([lambda: vz.Index.from_boxes(np.arange(n), boxes,
                                                            coords="float")])
    (t_batch, t_loop), (found, _) = best_of([
        lambda: ix.find_many(windows, sort=True),
        lambda: [ix.find(w) for w in windows.tolist()]])
    pts = points.tolist()
    (n1b, n1l, n10b, n10l), (near1, _, _, _) = best_of([
        lambda: ix.nearest_many(points, 1), lambda: [ix.nearest(p, 1) for p in pts],
        lambda: ix.nearest_many(points, 10), lambda: [ix.nearest(p, 10) for p in pts]])
    ours = {"build": t_ours, "windows": t_loop, "nearest 1": n1l, "nearest 10": n10l}
    print("  %-8s build %7.1f ms  windows %8.0f/s  nearest k=1 %8.0f/s  k=10 %8.0f/s"
          "  (batch: windows %.0f/s, nearest k=1 %.0f/s, k=10 %.0f/s)"
          % ("ours", 1e3 * t_ours, m / t_loop, m / n1l, m / n10l, m / t_batch, m / n1b,
             m / n10b))
    offsets, hits = found
    want = [hits[offsets[i]:offsets[i + 1]].tolist() for i in range(m)]
    nearest_d = near1[2]

    def report(name, t):
        print("  %-8s build %7.1f ms  windows %8.0f/s  nearest k=1 %8.0f/s  k=10 %8.0f/s"
              "  ours/%s: build %.1fx  windows %.1fx  nearest k=1 %.1fx  k=10 %.1fx (loops)"
              % (name, 1e3 * t["build"], m / t["windows"], m / t["nearest 1"],
                 m / t["nearest 10"], name, t["build"] / ours["build"],
                 t["windows"] / ours["windows"], t["nearest 1"] / ours["nearest 1"],
                 t["nearest 10"] / ours["nearest 10"]))

    def distance(i, b):
        x, y = pts[i]
        gx = max(b[0] - x, x - b[2], 0)
        gy = max(b[1] - y, y - b[3], 0)
        return float(np.hypot(gx, gy))

    try:
        from rtree import index as rindex
    except ImportError:
        print("  rtree is not installed (Debian: python3-rtree)")
    else:
        rows = boxes.tolist()
        (tb,), (rt,) = best_of([lambda: rindex.Index(
            ((i, tuple(b), None) for i, b in enumerate(rows)))])
        wl = windows.tolist()
        pl = [(x, y, x, y) for x, y in pts]
        (tw, t1, t10), (got, n1, _) = best_of([
            lambda: [sorted(rt.intersection(w)) for w in wl],
            lambda: [list(rt.nearest(p, 1)) for p in pl],
            lambda: [list(rt.nearest(p, 10)) for p in pl]])
        if got != want:
            raise SystemExit("rtree's window answers differ from ours")
        for i in range(200):  # rtree lists ties beyond k: its first is as near
            if abs(distance(i, rows[n1[i][0]]) - nearest_d[i]) > 1e-9:
                raise SystemExit("rtree's nearest differs from ours at %s" % (pts[i],))
        report("rtree", {"build": tb, "windows": tw, "nearest 1": t1, "nearest 10": t10})
    try:
        import shapely
        from shapely.geometry import Point, box
        from shapely.strtree import STRtree
    except ImportError:
        print("  shapely is not installed (Debian: python3-shapely)")
        return
    geoms = [box(*b) for b in boxes.tolist()]
    qboxes = [box(*w) for w in windows.tolist()]
    qpoints = [Point(p) for p in pts]
    with warnings.catch_warnings():  # shapely 1.8 announces 2.0's STRtree
        warnings.simplefilter("ignore")
        (tb,), (tree,) = best_of([lambda: STRtree(geoms)])
    v2 = int(shapely.__version__.split(".")[0]) >= 2
    if v2:
        query = lambda g: sorted(tree.query(g).tolist())  # noqa: E731
        near1 = lambda g: int(tree.nearest(g))  # noqa: E731
    else:
        query = lambda g: sorted(tree.query_items(g))  # noqa: E731
        near1 = lambda g: tree.nearest_item(g)  # noqa: E731
    (tw, t1), (got, n1) = best_of([lambda: [query(g) for g in qboxes],
                                   lambda: [near1(g) for g in qpoints]])
    if got != want:
        raise SystemExit("STRtree's window answers differ from ours")
    for i in range(200):
        if abs(distance(i, boxes[n1[i]].tolist()) - nearest_d[i]) > 1e-9:
            raise SystemExit("STRtree's nearest differs from ours at %s" % (pts[i],))
    print("  %-8s build %7.1f ms  windows %8.0f/s  nearest k=1 %8.0f/s  (shapely %s: no"
          " k nearest)  ours/STRtree: build %.1fx  windows %.1fx  nearest k=1 %.1fx (loops)"
          % ("STRtree", 1e3 * tb, m / tw, m / t1, shapely.__version__, tb / ours["build"],
             tw / ours["windows"], t1 / ours["nearest 1"]))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--boxes", type=int, default=100_000)
    ap.add_argument("--queries", type=int, default=10_000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)
    rng = np.random.default_rng(args.seed)
    boxes = layout(rng, args.boxes)
    coordinate_kinds(rng, boxes, args.queries)
    bulk_loads(rng, boxes)
    saved(boxes)
    peers(rng, args.boxes, args.queries)


if __name__ == "__main__":
    main()
