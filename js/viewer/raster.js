// SPDX-License-Identifier: MIT
// The drawing: the boxes of one viewport answer into the canvas's pixels,
// by a small WebAssembly module of this page's own (raster.cpp), without
// the canvas's path machinery. The boxes, their styles and selection flags
// live in that module's memory (a Board), beside the pixel buffer that the
// canvas takes as ImageData. Its memory may grow when something is
// allocated there: every view of it is taken again after that, which the
// getters below do.

const isNode = typeof process === 'object' && process !== null && !!process.versions?.node;
const wasmUrl = new URL('./raster.wasm', import.meta.url);
// The module's one import: told of memory growth, which the views notice.
const imports = { env: { emscripten_notify_memory_growth: () => {} } };
const { instance } = isNode
  ? await WebAssembly.instantiate(await (await import('node:fs/promises')).readFile(wasmUrl), imports)
  : await WebAssembly.instantiateStreaming(fetch(wasmUrl), imports);
const W = instance.exports;
W._initialize?.();

function alloc(bytes) {
  const p = W.alloc(Math.max(bytes, 4));
  if (!p) throw new Error(`the drawing's memory cannot grow by ${bytes} bytes`);
  return p;
}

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

['background', 'pad', 'track', 'area', 'areaEdge', 'selected', 'selectedArea'].forEach((name, slot) => W.set_colour(slot, pixel(COLOURS[name])));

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
 * The boxes of a document, by object number, in the module's memory:
 * boxes (4 int16 an object), style and selected (a byte an object). The
 * getters give views valid until the next allocation in the module.
 */
export class Board {
  constructor(cap) {
    this.cap = cap;
    this.at = alloc(8 * cap);
    this.styleAt = alloc(cap);
    this.selectedAt = alloc(cap);
    this.scratch = alloc(4 * cap);
    this.hitsAt = alloc(4 * cap);
    new Uint8Array(W.memory.buffer, this.styleAt, cap).fill(0);
    new Uint8Array(W.memory.buffer, this.selectedAt, cap).fill(0);
    new Int16Array(W.memory.buffer, this.at, 4 * cap).fill(0);
  }
  get boxes() {
    return new Int16Array(W.memory.buffer, this.at, 4 * this.cap);
  }
  get style() {
    return new Uint8Array(W.memory.buffer, this.styleAt, this.cap);
  }
  get selected() {
    return new Uint8Array(W.memory.buffer, this.selectedAt, this.cap);
  }
  dispose() {
    for (const p of [this.at, this.styleAt, this.selectedAt, this.scratch, this.hitsAt]) W.release(p);
    this.at = this.styleAt = this.selectedAt = this.scratch = this.hitsAt = 0;
  }
}

/**
 * The pixels of one canvas of w x h: draw() fills them from a viewport
 * answer and returns them as ImageData (over the module's memory: valid
 * until the next draw).
 */
export class Raster {
  /** The boxes the last draw() put on the canvas (each covers a pixel). */
  drawn = 0;
  #w = 0;
  #h = 0;
  #px = 0;
  #image = null;

  resize(w, h) {
    if (this.#px) W.release(this.#px);
    this.#w = w;
    this.#h = h;
    this.#px = alloc(4 * w * h);
    this.#image = null;
  }

  /** Draws the objects hits of board through view {x, y, s}. */
  draw(view, hits, board) {
    const n = Math.min(hits.length, board.cap);
    new Int32Array(W.memory.buffer, board.hitsAt, n).set(n === hits.length ? hits : hits.subarray(0, n));
    this.drawn = W.draw(this.#px, this.#w, this.#h, view.x, view.y, view.s, board.hitsAt, n, board.at, board.styleAt, board.selectedAt, board.scratch);
    // A grown memory is a new buffer: the image is taken again over it.
    if (!this.#image || this.#image.data.buffer !== W.memory.buffer) {
      const bytes = new Uint8ClampedArray(W.memory.buffer, this.#px, 4 * this.#w * this.#h);
      // Outside a browser (a script measuring the drawing) the bytes alone.
      this.#image = typeof ImageData === 'function' ? new ImageData(bytes, this.#w, this.#h) : { data: bytes };
    }
    return this.#image;
  }
}
