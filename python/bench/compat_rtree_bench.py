# SPDX-License-Identifier: MIT
"""videzurariv.compat.rtree against rtree itself (Debian python3-rtree) on
the same data, through the same calls.

    python3 compat_rtree_bench.py [--boxes N] [--queries M] [--moves K] [--seed S]

N float boxes in a 1000 x 1000 square (sides up to 2, a tenth up to 20):

- inserts one by one (``insert(i, box)``, then one query, which folds the
  buffered inserts in);
- a bulk load from a stream (``Index(generator)``);
- M windows one by one (``list(intersection(w))``) of 1 % and of 10 % of
  the square's side;
- M nearest targets, k = 1 and 10 (``list(nearest(p, k))``);
- K moves (``delete(i, old)``, ``insert(i, new)``) then one query, and K
  moves with a window query after every tenth;
- the cost of the plane's resolution: N points clustered in a square of
  0.01 (below one of the 65,536 cells per axis of a frame that two far
  points stretch over the 1000 x 1000 square), M windows of 0.001 inside
  the cluster.

Every answer of ours is checked against rtree's (as sets; both list every
entry at the k-th distance). Times are the best of three runs, taken in
turns.
"""

import argparse
import os
import sys
import time

import numpy as np

from videzurariv.compat.rtree import index as ours

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # run with -P
from timing import best_of  # noqa: E402

try:
    from rtree import index as theirs
except ImportError:  # pragma: no cover
    raise SystemExit("compat_rtree_bench: rtree is missing (Debian: apt-get install "
                     "python3-rtree)")


def data(rng, n):
    xy = rng.uniform(0, 1000, (n, 2))
    wh = np.where(rng.random((n, 1)) < 0.1, rng.uniform(0, 20, (n, 2)), rng.uniform(0, 2, (n, 2)))
    return [tuple(r) for r in np.hstack([xy, xy + wh]).tolist()]


def windows(rng, m, side):
    c = rng.uniform(0, 1000, (m, 2))
    return [tuple(r) for r in np.hstack([c - side / 2, c + side / 2]).tolist()]




def inserted(module, boxes):
    def run():
        idx = module.Index()
        for i, b in enumerate(boxes):
            idx.insert(i, b)
        idx.count((0, 0, 1, 1))
        return idx
    return run


def streamed(module, boxes):
    return lambda: module.Index((i, b, None) for i, b in enumerate(boxes))


def window_loop(idx, ws):
    return lambda: [list(idx.intersection(w)) for w in ws]


def nearest_loop(idx, ps, k):
    return lambda: [list(idx.nearest(p, k)) for p in ps]


def mover(module, boxes, moves, every):
    """K moves of the first K boxes by a small step; with every, a window
    query after every that many moves."""
    def run():
        idx = module.Index((i, b, None) for i, b in enumerate(boxes))
        idx.count((0, 0, 1, 1))
        current = list(boxes[:len(moves)])
        t = time.perf_counter()
        for i, (dx, dy) in enumerate(moves):
            x1, y1, x2, y2 = current[i]
            new = (x1 + dx, y1 + dy, x2 + dx, y2 + dy)
            idx.delete(i, current[i])
            idx.insert(i, new)
            current[i] = new
            if every and i % every == every - 1:
                idx.count((new[0] - 5, new[1] - 5, new[0] + 5, new[1] + 5))
        idx.count((0, 0, 1, 1))
        return time.perf_counter() - t, idx
    return run


def same(a, b, what):
    for i, (x, y) in enumerate(zip(a, b)):
        if sorted(x) != sorted(y):
            raise SystemExit("%s: answer %d differs: ours %s, rtree's %s"
                             % (what, i, sorted(x)[:10], sorted(y)[:10]))


def line(what, t_ours, t_theirs, unit, count=None):
    if count:
        a, b = count / t_ours, count / t_theirs
        print("| %s | %.1f k/s | %.1f k/s | %.1f |" % (what, a / 1e3, b / 1e3, a / b))
    else:
        print("| %s | %.1f %s | %.1f %s | %.1f |" % (what, t_ours * 1e3, unit, t_theirs * 1e3,
                                                     unit, t_theirs / t_ours))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--boxes", type=int, default=100_000)
    ap.add_argument("--queries", type=int, default=10_000)
    ap.add_argument("--moves", type=int, default=10_000)
    ap.add_argument("--seed", type=int, default=20270104)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    boxes = data(rng, a.boxes)
    n, m = a.boxes, a.queries
    print("rtree's interface on %d boxes, %d queries, %d moves (best of 3)\n" % (n, m, a.moves))
    print("| | ours | rtree | ours / rtree |")
    print("|---|---:|---:|---:|")

    (t1, t2), (mine, peer) = best_of([inserted(ours, boxes), inserted(theirs, boxes)])
    line("insert one by one", t1, t2, "ms", n)
    (t1, t2), (mine, peer) = best_of([streamed(ours, boxes), streamed(theirs, boxes)])
    line("bulk load from a stream", t1, t2, "ms", n)

    for side in (10.0, 100.0):
        ws = windows(rng, m, side)
        (t1, t2), (x, y) = best_of([window_loop(mine, ws), window_loop(peer, ws)])
        same(x, y, "windows of %g" % side)
        line("windows of %g %% of the side (%.1f hits)" % (side / 10, sum(map(len, x)) / m),
             t1, t2, "", m)
    ps = [w[:2] for w in windows(rng, m, 0.0)]
    for k in (1, 10):
        (t1, t2), (x, y) = best_of([nearest_loop(mine, ps, k), nearest_loop(peer, ps, k)])
        same(x, y, "nearest k=%d" % k)
        line("nearest k = %d" % k, t1, t2, "", m)

    moves = rng.uniform(-1, 1, (a.moves, 2)).tolist()
    ws = windows(rng, 200, 50.0)
    for every, what in ((0, "moves"), (10, "moves, a window every 10th")):
        best = [float("inf")] * 2
        idxs = [None, None]
        for _ in range(3):
            for j, module in enumerate((ours, theirs)):
                t, idxs[j] = mover(module, boxes, moves, every)()
                best[j] = min(best[j], t)
        same([list(idxs[0].intersection(w)) for w in ws],
             [list(idxs[1].intersection(w)) for w in ws], what)
        line(what, best[0], best[1], "", a.moves)

    c = rng.uniform(500, 500.01, (n, 2))
    points = [(0.0, 0.0, 0.0, 0.0), (1000.0, 1000.0, 1000.0, 1000.0)] + \
        [(x, y, x, y) for x, y in c.tolist()]
    cluster = [(i, p, None) for i, p in enumerate(points)]
    mine, peer = ours.Index(iter(cluster)), theirs.Index(iter(cluster))
    centre = rng.uniform(500, 500.01, (m, 2))
    ws = [tuple(r) for r in np.hstack([centre, centre + 0.001]).tolist()]
    (t1, t2), (x, y) = best_of([window_loop(mine, ws), window_loop(peer, ws)])
    same(x, y, "clustered windows")
    line("clustered below a cell: windows (%.1f hits)" % (sum(map(len, x)) / m), t1, t2, "", m)


if __name__ == "__main__":
    main()
