// SPDX-License-Identifier: MIT
// Window selection as layout editors make it: a window dragged left to
// right selects the boxes wholly inside it, one dragged right to left every
// box it touches. Both start from the index's answer for the window (the
// boxes meeting it); the first keeps of those the boxes that lie inside,
// tested on the boxes the index holds, so that it can become one query of
// the index when the package answers "within" itself.

/** The objects whose boxes meet window w (edges included). */
export function crossing(index, w) {
  return index.find(w);
}

/** The objects whose boxes lie wholly inside window w (edges included). */
export function within(index, boxes, w) {
  const hits = index.find(w);
  const out = new Int32Array(hits.length);
  let n = 0;
  for (let k = 0; k < hits.length; k++) {
    const i = hits[k];
    const at = 4 * i;
    if (boxes[at] >= w[0] && boxes[at + 1] >= w[1] && boxes[at + 2] <= w[2] && boxes[at + 3] <= w[3]) out[n++] = i;
  }
  return out.subarray(0, n);
}

/**
 * The move (dx, dy) cut so that every box of the selection, whose union is
 * u, stays on the plane -32768..32767.
 */
export function clampMove(u, dx, dy) {
  return [Math.min(32767 - u[2], Math.max(-32768 - u[0], dx)), Math.min(32767 - u[3], Math.max(-32768 - u[1], dy))];
}
