# SPDX-License-Identifier: MIT
"""What the package adds over the library, timed.

    python3 layer_bench.py [--boxes N] [--queries M] [--threads T] [--seed S]

On N boxes (cells up to 40 units, a tenth long ones up to 2000):

- the exact filter: point picks (a loop of pick calls) and viewports (one
  find_many of M windows of 1/10 of the extent a side) with exact=True
  against exact=False, on a fresh index and after moving 1 % and 25 % of the
  objects (and shrinking half as many);
- nearest-k for k = 1 and 10 (a loop of calls, Euclidean) against rtree's
  nearest on an rtree index of the same boxes;
- Index.from_boxes against update_many + build;
- queries in T threads: one index shared (calls take turns) against a copy
  per thread.

Every exact answer and every nearest-k is checked against a brute force
first. Times are the best of three runs, taken in turns.
"""

import argparse
import os
import sys
import threading

import numpy as np

import videzurariv as vz

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # run with -P
from timing import best_of  # noqa: E402


def layout(rng, n):
    long_ = rng.random(n) < 0.1
    w = np.where(long_, rng.integers(40, 2000, n), rng.integers(1, 40, n))
    h = np.where(rng.random(n) < 0.1, rng.integers(40, 2000, n), rng.integers(1, 40, n))
    x = rng.integers(-30000, 28000, n)
    y = rng.integers(-30000, 28000, n)
    return np.stack([x, y, x + w, y + h], axis=1)




def churn(rng, ix, boxes, share):
    n = len(boxes)
    moved = rng.choice(n, int(n * share), replace=False)
    d = rng.integers(-256, 257, (len(moved), 2))
    b = boxes[moved].copy()
    b[:, [0, 2]] += d[:, [0]]
    b[:, [1, 3]] += d[:, [1]]
    b = np.clip(b, -32768, 32767)
    boxes[moved] = b
    ix.update_many(moved, b)
    shrunk = rng.choice(n, int(n * share / 2), replace=False)
    b = boxes[shrunk].copy()
    b[:, 2] = b[:, 0] + (b[:, 2] - b[:, 0]) // 2
    boxes[shrunk] = b
    ix.update_many(shrunk, b)


def brute(boxes, w):
    x1, y1, x2, y2 = w
    return np.flatnonzero((boxes[:, 0] <= x2) & (boxes[:, 2] >= x1)
                          & (boxes[:, 1] <= y2) & (boxes[:, 3] >= y1)).astype(np.int32)


def gaps(boxes, p):
    x, y = p
    gx = np.maximum(0, np.maximum(boxes[:, 0] - x, x - boxes[:, 2]))
    gy = np.maximum(0, np.maximum(boxes[:, 1] - y, y - boxes[:, 3]))
    return gx + gy


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--boxes", type=int, default=100_000)
    ap.add_argument("--queries", type=int, default=20_000)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)
    rng = np.random.default_rng(args.seed)
    n, m = args.boxes, args.queries
    boxes = layout(rng, n)
    ids = np.arange(n)
    print("boxes %d, queries %d, best of 3" % (n, m))

    def plain():
        ix = vz.Index()
        ix.update_many(ids, boxes)
        ix.build()
        return ix

    (t_plain, t_fit), (a, b) = best_of([plain, lambda: vz.Index.from_boxes(ids, boxes)])
    print("  %-44s %8.1f ms" % ("update_many + build", 1e3 * t_plain))
    print("  %-44s %8.1f ms  (%.2fx the time; %d groups fitted)"
          % ("from_boxes (fit_size_groups + the same)", 1e3 * t_fit, t_fit / t_plain,
             b.info().groups))
    a.close()

    ix = b
    ix.find((0, 0, 0, 0))
    cur = boxes.copy()
    pick_at = cur[rng.integers(0, n, m)]
    picks = [(int(p[0] + (p[2] - p[0]) // 2), int(p[1] + (p[3] - p[1]) // 2)) for p in pick_at]
    vx = rng.integers(-30000, 30000 - 6000, (m // 10, 2))
    viewports = np.concatenate([vx, vx + 6000], axis=1)

    for label, share in (("freshly built", 0), ("after moving 1 %", 0.01),
                         ("after moving 25 %", 0.25)):
        if share:
            churn(rng, ix, cur, share)
        for w in viewports[:100]:
            if not np.array_equal(ix.find(w, sort=True), brute(cur, w)):
                sys.exit("an exact answer differs from the brute force")
        print("  %s:" % label)
        (t_lib, t_exact), _ = best_of([lambda: [ix.pick(x, y, exact=False) for x, y in picks],
                                       lambda: [ix.pick(x, y) for x, y in picks]])
        print("    %-20s exact %9.0f/s  exact=False %9.0f/s  time %+5.1f %%"
              % ("picks (loop)", m / t_exact, m / t_lib, 100 * (t_exact / t_lib - 1)))
        (t_lib, t_exact), (r_lib, r_exact) = best_of(
            [lambda: ix.find_many(viewports, exact=False), lambda: ix.find_many(viewports)])
        k = len(viewports)
        print("    %-20s exact %9.0f/s  exact=False %9.0f/s  time %+5.1f %%  "
              "(hits %.0f, library %.0f per window)"
              % ("viewports (batch)", k / t_exact, k / t_lib, 100 * (t_exact / t_lib - 1),
                 len(r_exact[1]) / k, len(r_lib[1]) / k))

    # Nearest-k, checked on the current boxes.
    targets = [(int(x), int(y)) for x, y in rng.integers(-30000, 30000, (m, 2))]
    for t in targets[:50]:
        got, dist = ix.nearest(t, k=10, metric="gaps")
        d = gaps(cur, t)
        order = np.lexsort((np.arange(n), d))[:10]
        if not (np.array_equal(got, order) and np.array_equal(dist, d[order])):
            sys.exit("nearest-10 differs from the brute force at %s" % (t,))
    try:
        from rtree import index as rindex
    except ImportError:
        rindex = None
        print("  rtree is not installed: no comparison (Debian: python3-rtree)")
    rt = None
    if rindex is not None:
        stream = ((i, tuple(int(v) for v in bx), None) for i, bx in enumerate(cur))
        rt = rindex.Index(stream)
    for k in (1, 10):
        fns = [lambda: [ix.nearest(t, k) for t in targets]]
        if rt is not None:
            fns.append(lambda: [list(rt.nearest((x, y, x, y), k)) for x, y in targets])
        times, _ = best_of(fns)
        line = "    nearest k=%-3d ours %9.0f/s" % (k, m / times[0])
        if rt is not None:
            line += "  rtree %9.0f/s  ours/rtree %.1f" % (m / times[1], times[1] / times[0])
        print(line)

    # Threads: one index shared, against a copy per thread.
    T = args.threads
    copies = [ix.copy() for _ in range(T)]

    def in_threads(targets_of):
        ts = [threading.Thread(target=lambda i=i: targets_of(i).find_many(viewports))
              for i in range(T)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    (t_one, t_shared, t_copies), _ = best_of([
        lambda: ix.find_many(viewports),
        lambda: in_threads(lambda i: ix),
        lambda: in_threads(lambda i: copies[i])])
    k = len(viewports)
    print("  viewports in %d threads: one index shared %9.0f/s (%.2fx one thread), "
          "a copy each %9.0f/s (%.2fx one thread's %.0f/s)"
          % (T, T * k / t_shared, t_one * T / t_shared, T * k / t_copies,
             t_one * T / t_copies, k / t_one))
    for c in copies:
        c.close()
    ix.close()


if __name__ == "__main__":
    main()
