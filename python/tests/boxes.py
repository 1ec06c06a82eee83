# SPDX-License-Identifier: MIT
"""Random boxes and windows, and the brute-force answer to compare with."""

import numpy as np

LO, HI = -32768, 32767


def random_boxes(rng, n, span=(-2000, 2000)):
    """n boxes, mostly small, some spanning several size groups, a few huge."""
    kind = rng.random(n)
    w = np.where(kind < 0.7, rng.integers(0, 30, n),
                 np.where(kind < 0.95, rng.integers(30, 3000, n), rng.integers(3000, 65535, n)))
    h = np.where(rng.random(n) < 0.7, rng.integers(0, 30, n), rng.integers(30, 5000, n))
    x1 = rng.integers(span[0], span[1], n)
    y1 = rng.integers(span[0], span[1], n)
    x1 = np.clip(x1, LO, HI - w)
    y1 = np.clip(y1, LO, HI - h)
    return np.stack([x1, y1, x1 + w, y1 + h], axis=1).astype(np.int64)


def random_windows(rng, m, boxes=None, span=(-2500, 2500)):
    """m windows; with boxes, a third of them touch a box only at an edge."""
    w = rng.integers(0, 400, m)
    h = rng.integers(0, 400, m)
    x1 = rng.integers(span[0], span[1], m)
    y1 = rng.integers(span[0], span[1], m)
    win = np.stack([x1, y1, np.minimum(x1 + w, HI), np.minimum(y1 + h, HI)], axis=1)
    if boxes is not None and len(boxes):
        k = m // 3
        pick = boxes[rng.integers(0, len(boxes), k)]
        # a window starting where the box ends (x) or ending where it starts (y)
        win[:k, 0] = pick[:, 2]
        win[:k, 2] = np.minimum(pick[:, 2] + w[:k], HI)
        win[:k, 3] = pick[:, 1]
        win[:k, 1] = np.maximum(pick[:, 1] - h[:k], LO)
    return win.astype(np.int64)


def brute(boxes, present, window):
    """Ascending numbers of present boxes that overlap window (closed)."""
    x1, y1, x2, y2 = window
    hit = (present & (boxes[:, 0] <= x2) & (boxes[:, 2] >= x1)
           & (boxes[:, 1] <= y2) & (boxes[:, 3] >= y1))
    return np.flatnonzero(hit).astype(np.int32)
