# SPDX-License-Identifier: MIT
"""find_many against a Python loop of find calls, and against rtree.

    python3 find_many_bench.py [--boxes N] [--windows M] [--repeat R] [--seed S]
                               [--data layout|cells|both] [--threads T]
                               [--strtree-standin PROGRAM]

Builds one index of N random boxes, then answers M random windows three
ways: one find_many call, a Python loop of find calls, and (if the rtree
package is installed) a Python loop of rtree intersection queries on an
rtree index of the same boxes. Every way must give the same objects for
every window. A last row runs T threads, each with one find_many on its own
copy of the index. Then find_many without sorting against the bulk query
of a packed STR tree, as shapely 2's STRtree.query answers an array of
windows: shapely's own where shapely 2 is installed, else GEOS's C++
TemplateSTRtree through PROGRAM (bench/strtree_batch.cpp, which ./run
python bench builds) as the stand-in; both must give the same pairs of
window and object. Times are the best of R runs; the ratios compare each
with find_many. Two data sets run: "layout" (cells up to 40 units and 10%
long boxes up to 2000) and "cells" (cells only, where the per-call cost
weighs most).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import videzurariv as vz


def layout(rng, n, long_share=0.1):
    """Cells of up to 40 units, and a share of long ones (wires) up to 2000."""
    w = np.where(rng.random(n) >= long_share, rng.integers(1, 40, n), rng.integers(40, 2000, n))
    h = np.where(rng.random(n) >= long_share, rng.integers(1, 40, n), rng.integers(40, 2000, n))
    x = rng.integers(-30000, 30000 - 2000, n)
    y = rng.integers(-30000, 30000 - 2000, n)
    return np.stack([x, y, x + w, y + h], axis=1)


def windows_for(rng, m):
    s = rng.integers(0, 600, (m, 2))
    xy = rng.integers(-30000, 30000 - 600, (m, 2))
    return np.concatenate([xy, xy + s], axis=1)


def best(repeat, fn):
    times = []
    out = None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--boxes", type=int, default=100_000)
    ap.add_argument("--windows", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--data", choices=["layout", "cells", "both"], default="both")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--strtree-standin", metavar="PROGRAM",
                    help="GEOS TemplateSTRtree batch program, used where shapely 2 is missing")
    args = ap.parse_args(argv)
    for name, share in (("layout", 0.1), ("cells", 0.0)):
        if args.data in (name, "both"):
            run(args, name, share)


def run(args, data, long_share):
    rng = np.random.default_rng(args.seed)
    boxes = layout(rng, args.boxes, long_share)
    windows = windows_for(rng, args.windows)
    as_tuples = [tuple(int(v) for v in w) for w in windows]

    ix = vz.Index()
    t_build, _ = best(1, lambda: (ix.update_many(np.arange(len(boxes)), boxes), ix.build()))
    ix.find((0, 0, 0, 0))

    t_batch, (offsets, hits) = best(args.repeat, lambda: ix.find_many(windows, sort=True))
    t_loop, loop_out = best(args.repeat, lambda: [ix.find(w, sort=True) for w in as_tuples])
    for i, got in enumerate(loop_out):
        if not np.array_equal(hits[offsets[i]:offsets[i + 1]], got):
            sys.exit("find_many and find differ at window %d" % i)

    print("%s: boxes %d, windows %d, hits %d (%.1f per window), best of %d"
          % (data, len(boxes), len(windows), len(hits), len(hits) / max(1, len(windows)),
             args.repeat))
    print("  %-34s %9.3f s" % ("build (update_many + build)", t_build))
    rows = [("find_many (one call)", t_batch), ("loop of find calls", t_loop)]

    try:
        from rtree import index as rindex
    except ImportError:
        rindex = None
        print("  rtree is not installed: no comparison (Debian: python3-rtree)")
    if rindex is not None:
        def load():
            stream = ((i, tuple(int(v) for v in b), None) for i, b in enumerate(boxes))
            return rindex.Index(stream)

        t_rbuild, rt = best(1, load)
        print("  %-34s %9.3f s" % ("rtree build (bulk load)", t_rbuild))
        t_rtree, r_out = best(args.repeat,
                              lambda: [sorted(rt.intersection(w)) for w in as_tuples])
        for i, got in enumerate(r_out):
            if hits[offsets[i]:offsets[i + 1]].tolist() != got:
                sys.exit("rtree and find_many differ at window %d" % i)
        rows.append(("loop of rtree intersection", t_rtree))

    for name, t in rows:
        print("  %-34s %9.3f s  %8.0f windows/s  %6.1fx find_many's time"
              % (name, t, len(windows) / t, t / t_batch))
    strtree_rows(args, ix, boxes, windows)

    # The same batch on copies of the index, one thread each: the batches
    # run without the interpreter lock, so they overlap.
    n = args.threads
    copies = [ix.copy() for _ in range(n)]

    def all_at_once():
        threads = [threading.Thread(target=c.find_many, args=(windows,), kwargs={"sort": True})
                   for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    t_par, _ = best(args.repeat, all_at_once)
    print("  %-34s %9.3f s  %8.0f windows/s  %6.1fx one find_many's throughput"
          % ("%d threads, one index each" % n, t_par, n * len(windows) / t_par,
             n * t_batch / t_par))
    for c in copies:
        c.close()
    ix.close()


def pair_sum(win, ids):
    """An order-free checksum of (window, object) pairs, as the stand-in
    program computes it (arithmetic modulo 2**64)."""
    with np.errstate(over="ignore"):
        k = (win.astype(np.uint64) * np.uint64(1000003) + ids.astype(np.uint64)) \
            * np.uint64(0x9E3779B97F4A7C15)
        return int(k.sum(dtype=np.uint64))


def strtree_rows(args, ix, boxes, windows):
    """find_many without sorting against a packed STR tree's bulk query."""
    t_ours, (offsets, hits) = best(args.repeat, lambda: ix.find_many(windows))
    win_of_hit = np.repeat(np.arange(len(windows)), np.diff(offsets))
    try:
        import shapely
        have_shapely2 = int(shapely.__version__.split(".")[0]) >= 2
    except ImportError:
        have_shapely2 = False
    if have_shapely2:
        tree = shapely.STRtree(shapely.box(*boxes.T.astype(float)))
        queries = shapely.box(*windows.T.astype(float))
        t_peer, pairs = best(args.repeat, lambda: tree.query(queries))
        got = (pairs.shape[1], pair_sum(pairs[0], pairs[1]))
        peer = "shapely %s STRtree.query (bulk)" % shapely.__version__
    elif args.strtree_standin and os.path.exists(args.strtree_standin):
        with tempfile.TemporaryDirectory() as tmp:
            bfile, wfile = os.path.join(tmp, "boxes"), os.path.join(tmp, "windows")
            boxes.astype("<i2").tofile(bfile)
            windows.astype("<i2").tofile(wfile)
            out = subprocess.run([args.strtree_standin, bfile, wfile, str(args.repeat)],
                                 check=True, capture_output=True, text=True).stdout.split()
        t_peer, got = float(out[0]), (int(out[1]), int(out[2]))
        peer = "GEOS TemplateSTRtree (C++ stand-in)"
    else:
        print("  no shapely 2 and no --strtree-standin: find_many not set against an STR tree")
        return
    if got != (len(hits), pair_sum(win_of_hit, hits)):
        sys.exit("%s and find_many give different pairs" % peer)
    print("  %-34s %9.3f s  %6.2f us/window" % ("find_many, unsorted", t_ours,
                                                 t_ours / len(windows) * 1e6))
    print("  %-34s %9.3f s  %6.2f us/window  %6.2fx find_many's time"
          % (peer, t_peer, t_peer / len(windows) * 1e6, t_peer / t_ours))


if __name__ == "__main__":
    main()
