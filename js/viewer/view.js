// SPDX-License-Identifier: MIT
// The viewport: world units (the plane's integers, y up) to canvas pixels
// (y down). A view is { x, y, s }: the world point at the canvas's top-left
// corner and the pixels per unit. Pixel column px shows world x in
// [x + px / s, x + (px + 1) / s); a box covers every pixel column from
// floor((x1 - x) * s) to floor((x2 - x) * s), so even a point is drawn.

export const PLANE_LO = -32768;
export const PLANE_HI = 32767;
export const MIN_SCALE = 1 / 256;
export const MAX_SCALE = 64;

export function clampScale(s) {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));
}

/** The world point under canvas pixel position (px, py), as integers. */
export function worldAt(view, px, py) {
  return [Math.floor(view.x + px / view.s), Math.floor(view.y - py / view.s)];
}

/** The canvas position of world point (wx, wy). */
export function screenAt(view, wx, wy) {
  return [(wx - view.x) * view.s, (view.y - wy) * view.s];
}

/**
 * The world window [x1, y1, x2, y2] (integers) of the boxes that a w x h
 * canvas shows: those that cover one of its pixels, no more.
 */
export function visibleWindow(view, w, h) {
  return [Math.ceil(view.x), Math.floor(view.y - h / view.s) + 1, Math.ceil(view.x + w / view.s) - 1, Math.floor(view.y)];
}

/**
 * The world window between two canvas positions (a dragged rectangle),
 * integers, low corner first: the units whose cells the rectangle spans.
 */
export function windowBetween(view, ax, ay, bx, by) {
  const [x1, y2] = worldAt(view, Math.min(ax, bx), Math.min(ay, by));
  const [x2, y1] = worldAt(view, Math.max(ax, bx), Math.max(ay, by));
  return [x1, y1, x2, y2];
}

/** The view that shows box b whole, centred, with a margin of pixels. */
export function fitView(b, w, h, margin = 16) {
  const bw = b[2] - b[0] + 1;
  const bh = b[3] - b[1] + 1;
  const s = clampScale(Math.min((w - 2 * margin) / bw, (h - 2 * margin) / bh));
  const cx = (b[0] + b[2] + 1) / 2;
  const cy = (b[1] + b[3] + 1) / 2;
  return { x: cx - w / 2 / s, y: cy + h / 2 / s, s };
}

/** The view zoomed by factor f about canvas position (px, py), which stays put. */
export function zoomAbout(view, f, px, py) {
  const s = clampScale(view.s * f);
  const wx = view.x + px / view.s;
  const wy = view.y - py / view.s;
  return { x: wx - px / s, y: wy + py / s, s };
}

/** The view moved by (dx, dy) canvas pixels: the picture follows the pointer. */
export function panBy(view, dx, dy) {
  return { x: view.x - dx / view.s, y: view.y + dy / view.s, s: view.s };
}

/**
 * The query under the pointer at canvas position (px, py): zoomed out (a
 * pixel spans more than a unit), the window of the units whose boxes the
 * pixel shows; zoomed in, a pick at the plane's point nearest the pointer.
 */
export function pointerQuery(view, px, py) {
  const s = view.s;
  if (s < 1) {
    const x1 = Math.ceil(view.x + px / s);
    const x2 = Math.ceil(view.x + (px + 1) / s) - 1;
    const y2 = Math.floor(view.y - py / s);
    const y1 = Math.floor(view.y - (py + 1) / s) + 1;
    return { kind: 'find', window: [x1, y1, x2, y2] };
  }
  return { kind: 'pick', point: [Math.round(view.x + px / s), Math.round(view.y - py / s)] };
}
