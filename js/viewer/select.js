// SPDX-License-Identifier: MIT
// Window selection as layout editors make it: a window dragged left to
// right selects the boxes wholly inside it, one dragged right to left every
// box it touches. Each is one query of the index, with the predicate
// 'within' or 'intersects'.

/** The objects whose boxes meet window w (edges included). */
export function crossing(index, w) {
  return index.find(w);
}

/** The objects whose boxes lie wholly inside window w (edges included). */
export function within(index, w) {
  return index.find(w, { predicate: 'within' });
}

/**
 * The move (dx, dy) cut so that every box of the selection, whose union is
 * u, stays on the plane -32768..32767.
 */
export function clampMove(u, dx, dy) {
  return [Math.min(32767 - u[2], Math.max(-32768 - u[0], dx)), Math.min(32767 - u[3], Math.max(-32768 - u[1], dy))];
}
