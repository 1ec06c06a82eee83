# SPDX-License-Identifier: MIT
"""What the Python benchmarks share: timing several functions in turns."""

import time


def best_of(fns, runs=3):
    """The best time of each function, the runs taken in turns, and each
    function's last result."""
    best = [float("inf")] * len(fns)
    outs = [None] * len(fns)
    for _ in range(runs):
        for i, fn in enumerate(fns):
            t = time.perf_counter()
            outs[i] = fn()
            best[i] = min(best[i], time.perf_counter() - t)
    return best, outs
