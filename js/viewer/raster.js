// SPDX-License-Identifier: MIT
// Draws the boxes of one viewport answer into the canvas's pixels, without
// the canvas's path machinery: a board seen whole is hundreds of thousands
// of boxes, most of them a pixel or a thin run of pixels, and a software
// canvas spends far more on a path per box than on its pixels. Here each
// box becomes a clipped pixel rectangle with its colour, laid out in the
// memory of a small WebAssembly module (raster.cpp), which fills them all
// into a pixel buffer that the canvas takes as ImageData.
//
// The rectangles go in three runs: the fills of the large boxes (areas:
// pours, outlines), their borders, then every other box, so that the small
// shapes inside an area and the edges of areas stay visible whatever order
// the index answers in. Selected boxes take the selection colours, and the
// small ones are drawn last, over the others.

const isNode = typeof process === 'object' && process !== null && !!process.versions?.node;
const wasmUrl = new URL('./raster.wasm', import.meta.url);
const { instance } = isNode
  ? await WebAssembly.instantiate(await (await import('node:fs/promises')).readFile(wasmUrl))
  : await WebAssembly.instantiateStreaming(fetch(wasmUrl));
const W = instance.exports;

export const STYLE_PAD = 0;
export const STYLE_TRACK = 1;
export const STYLE_AREA = 2;

/**
 * A colour '#rrggbb' as the pixel word of ImageData (opaque, RGBA bytes in
 * a little-endian word), signed so that it is a small integer to the
 * engine and never a boxed double.
 */
export function pixel(hex) {
  const v = parseInt(hex.slice(1), 16);
  return 0xff000000 | ((v & 0xff) << 16) | (v & 0xff00) | ((v >> 16) & 0xff);
}

export const COLOURS = {
  background: '#0b1a14',
  pad: '#facc15',
  track: '#d9822b',
  area: '#3b2a12',
  areaEdge: '#e5a455',
  selected: '#22d3ee',
  selectedArea: '#134e5e',
  hover: '#ffffff',
  nearest: '#f472b6',
};

const P = Object.fromEntries(Object.entries(COLOURS).map(([k, v]) => [k, pixel(v)]));

/**
 * The style of a box from its shape: an area when both sides are long (a
 * pour, a component outline), a track when it is thin, else a pad.
 */
export function styleOf(x1, y1, x2, y2) {
  const w = x2 - x1 + 1;
  const h = y2 - y1 + 1;
  if (w >= 500 && h >= 500) return STYLE_AREA;
  return w >= 3 * h || h >= 3 * w ? STYLE_TRACK : STYLE_PAD;
}

/**
 * The pixels of one canvas of w x h: draw() fills them from a viewport
 * answer and returns them as ImageData (over the module's memory: valid
 * until the next draw).
 */
export class Raster {
  #w = 0;
  #h = 0;
  #base = 0;
  #room = -1; // rectangles reserved
  #image = null;
  #areas = new Int32Array(1024);
  #sel = new Int32Array(1024);

  resize(w, h) {
    this.#w = w;
    this.#h = h;
    this.#room = -1;
    this.#image = null;
  }

  #reserve(rects) {
    // A grown memory is a new buffer: the image is taken again over it.
    if (rects <= this.#room && this.#image && this.#image.data.buffer === W.memory.buffer) return;
    const room = Math.max(rects, 2 * this.#room, 4096);
    this.#base = W.reserve(this.#w * this.#h, room);
    if (!this.#base) throw new Error(`no memory for ${room} rectangles on ${this.#w} x ${this.#h} pixels`);
    this.#room = room;
    const bytes = new Uint8ClampedArray(W.memory.buffer, this.#base, 4 * this.#w * this.#h);
    // Outside a browser (a script measuring the drawing) the bytes alone.
    this.#image = typeof ImageData === 'function' ? new ImageData(bytes, this.#w, this.#h) : { data: bytes };
  }

  /**
   * Draws boxes hits (object numbers into boxes, 4 int16 an object)
   * through view {x, y, s}; style and selected are per object.
   */
  draw(view, hits, boxes, style, selected) {
    const w = this.#w;
    const h = this.#h;
    const n = hits.length;
    let areas = this.#areas;
    let na = 0;
    for (let k = 0; k < n; k++)
      if (style[hits[k]] === STYLE_AREA) {
        if (na === areas.length) {
          const a2 = new Int32Array(2 * na);
          a2.set(areas);
          areas = this.#areas = a2;
        }
        areas[na++] = hits[k];
      }
    this.#reserve(n + 4 * na);
    const r = new Int32Array(W.memory.buffer, this.#base + 4 * w * h, 5 * this.#room);
    const s = view.s;
    const ox = view.x;
    const oy = view.y;
    let m = 0;
    // Areas: fills first, then the borders that lie on the canvas.
    for (let pass = 0; pass < 2; pass++)
      for (let k = 0; k < na; k++) {
        const i = areas[k];
        const at = 4 * i;
        const px1 = Math.floor((boxes[at] - ox) * s);
        const px2 = Math.floor((boxes[at + 2] - ox) * s);
        const py1 = Math.floor((oy - boxes[at + 3]) * s);
        const py2 = Math.floor((oy - boxes[at + 1]) * s);
        if (px2 < 0 || py2 < 0 || px1 >= w || py1 >= h) continue;
        const x1 = px1 < 0 ? 0 : px1;
        const y1 = py1 < 0 ? 0 : py1;
        const x2 = px2 >= w ? w - 1 : px2;
        const y2 = py2 >= h ? h - 1 : py2;
        const sel = selected[i] !== 0;
        if (pass === 0) {
          r.set([x1, y1, x2, y2, sel ? P.selectedArea : P.area], 5 * m++);
          continue;
        }
        const c = sel ? P.selected : P.areaEdge;
        if (py1 >= 0) r.set([x1, y1, x2, y1, c], 5 * m++);
        if (py2 < h) r.set([x1, y2, x2, y2, c], 5 * m++);
        if (px1 >= 0) r.set([x1, y1, x1, y2, c], 5 * m++);
        if (px2 < w) r.set([x2, y1, x2, y2, c], 5 * m++);
      }
    // Then the other boxes, the selected ones last (on top).
    let ns = 0;
    let sel = this.#sel;
    for (let k = 0; k < n; k++) {
      const i = hits[k];
      const st = style[i];
      if (st === STYLE_AREA) continue;
      if (selected[i] !== 0) {
        if (ns === sel.length) {
          const s2 = new Int32Array(2 * ns);
          s2.set(sel);
          sel = this.#sel = s2;
        }
        sel[ns++] = i;
        continue;
      }
      const at = 4 * i;
      const px1 = Math.floor((boxes[at] - ox) * s);
      const px2 = Math.floor((boxes[at + 2] - ox) * s);
      const py1 = Math.floor((oy - boxes[at + 3]) * s);
      const py2 = Math.floor((oy - boxes[at + 1]) * s);
      if (px2 < 0 || py2 < 0 || px1 >= w || py1 >= h) continue;
      const o = 5 * m++;
      r[o] = px1 < 0 ? 0 : px1;
      r[o + 1] = py1 < 0 ? 0 : py1;
      r[o + 2] = px2 >= w ? w - 1 : px2;
      r[o + 3] = py2 >= h ? h - 1 : py2;
      r[o + 4] = st === STYLE_TRACK ? P.track : P.pad;
    }
    for (let k = 0; k < ns; k++) {
      const at = 4 * sel[k];
      const px1 = Math.floor((boxes[at] - ox) * s);
      const px2 = Math.floor((boxes[at + 2] - ox) * s);
      const py1 = Math.floor((oy - boxes[at + 3]) * s);
      const py2 = Math.floor((oy - boxes[at + 1]) * s);
      if (px2 < 0 || py2 < 0 || px1 >= w || py1 >= h) continue;
      const o = 5 * m++;
      r[o] = px1 < 0 ? 0 : px1;
      r[o + 1] = py1 < 0 ? 0 : py1;
      r[o + 2] = px2 >= w ? w - 1 : px2;
      r[o + 3] = py2 >= h ? h - 1 : py2;
      r[o + 4] = P.selected;
    }
    W.fill(w, h, P.background, m);
    return this.#image;
  }
}
