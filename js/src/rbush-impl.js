// SPDX-License-Identifier: MIT
// videzurariv/rbush: the interface of rbush (as its README describes it)
// over a float Index with dense keys. Each item is kept as given, under a
// number of its own (numbers freed by remove are reused); the index holds
// its box. rbush users never give an extent, so the frame grows as boxes
// arrive: a box with a finite corner beyond it re-maps every box onto a
// frame at least twice as wide on that axis, so that the re-mapping costs
// O(1) a box, amortized. Infinite corners stay clamped onto the frame's
// edge (exact, as every answer is). An empty box (x1 > x2 or y1 > y2) or
// one with NaN is kept beside the index and tested by rbush's comparisons
// on every search (an empty box meets only a window reaching past it both
// ways; a NaN box nothing); all() returns it and remove takes it out.
import { Index } from './api.js';

const FORMAT = 'videzurariv/rbush';
const CONTAINS = Object.freeze({ predicate: 'contains' });

export default class RBush {
  #ix = null; // null until the first box
  #frame = null;
  #items = []; // number -> item, or undefined
  #boxes = new Float64Array(0); // number -> box, 4 values
  #free = [];
  #loose = []; // items whose boxes meet nothing

  /** maxEntries is taken and has no effect: there is no tree. */
  constructor(maxEntries = 9) {
    this._maxEntries = maxEntries;
  }

  /** The box of an item: by default the item itself ({ minX, minY, maxX, maxY }). */
  toBBox(item) {
    return item;
  }

  /** Taken for rbush's item formats; the index does not sort by it. */
  compareMinX(a, b) {
    return a.minX - b.minX;
  }

  /** Taken for rbush's item formats; the index does not sort by it. */
  compareMinY(a, b) {
    return a.minY - b.minY;
  }

  /** Every item. */
  all() {
    const out = [];
    for (const it of this.#items) if (it !== undefined) out.push(it);
    for (const it of this.#loose) out.push(it);
    return out;
  }

  /** The items whose boxes meet bbox, edges included. */
  search(bbox) {
    const w = window(bbox);
    const keys = this.#ix && w !== null ? this.#ix.find(w) : null;
    // Sized once for the index's hits: push costs several times as much.
    const out = new Array(keys ? keys.length : 0);
    for (let i = 0; i < out.length; i++) out[i] = this.#items[keys[i]];
    for (const it of this.#loose) if (meets(this.toBBox(it), bbox)) out.push(it);
    return out;
  }

  /** Whether any item's box meets bbox. */
  collides(bbox) {
    const w = window(bbox);
    if (this.#ix && w !== null && this.#ix.find(w).length > 0) return true;
    return this.#loose.some((it) => meets(this.toBBox(it), bbox));
  }

  /** Adds an item; returns this. */
  insert(item) {
    if (item === undefined) return this;
    const b = boxOf(this.toBBox(item));
    if (b === null) {
      this.#loose.push(item);
      return this;
    }
    const n = this.#take(item, b[0], b[1], b[2], b[3]);
    if (!this.#ix) this.#start(b);
    else if (!this.#holds(b)) this.#grow(b);
    this.#ix.update(n, b);
    return this;
  }

  /** Adds many items at once; returns this. */
  load(data) {
    if (!data || data.length === 0) return this;
    if (data.length < 16) {
      for (const item of data) this.insert(item);
      return this;
    }
    // Straight into typed rows, a number each, without a box object apiece.
    this.#room(this.#items.length + data.length);
    const keys = new Int32Array(data.length);
    const boxes = new Float64Array(4 * data.length);
    let m = 0;
    let outside = false;
    for (const item of data) {
      const bb = this.toBBox(item);
      const x1 = +bb.minX;
      const y1 = +bb.minY;
      const x2 = +bb.maxX;
      const y2 = +bb.maxY;
      if (!(x1 <= x2 && y1 <= y2)) {
        this.#loose.push(item);
        continue;
      }
      boxes[4 * m] = x1;
      boxes[4 * m + 1] = y1;
      boxes[4 * m + 2] = x2;
      boxes[4 * m + 3] = y2;
      keys[m] = this.#take(item, x1, y1, x2, y2);
      if (this.#ix && !outside) outside = !this.#holds([x1, y1, x2, y2]);
      m++;
    }
    if (m === 0) return this;
    const k = keys.subarray(0, m);
    const b = boxes.subarray(0, 4 * m);
    if (!this.#ix) {
      this.#ix = Index.fromBoxes(k, b, { coords: 'float' });
      this.#frame = this.#ix.frame;
      return this;
    }
    if (!outside) {
      this.#ix.updateMany(k, b);
      return this;
    }
    let u = null;
    for (let i = 0; i < b.length; i += 4) {
      const r = b.subarray(i, i + 4);
      if (!this.#holds(r)) u = u ? union(u, r) : Array.from(r);
    }
    this.#grow(u); // stores every box, these too
    return this;
  }

  /**
   * Removes an item: the one given (the same object), or with equalsFn the
   * first for which equalsFn(item, stored) holds; either is looked for
   * among the items whose boxes contain the given item's box (its own, when
   * it is unchanged since it was inserted), as rbush looks in the nodes
   * that contain it. Returns this.
   */
  remove(item, equalsFn) {
    if (item === undefined) return this;
    const same = equalsFn ? (it) => equalsFn(item, it) : (it) => it === item;
    const w = window(this.toBBox(item));
    if (this.#ix && w !== null)
      for (const k of this.#ix.find(w, CONTAINS))
        if (same(this.#items[k])) {
          this.#ix.remove(k);
          this.#drop(k);
          return this;
        }
    const j = this.#loose.findIndex(same);
    if (j >= 0) this.#loose.splice(j, 1);
    return this;
  }

  /** Removes every item; returns this. */
  clear() {
    this.#ix?.dispose();
    this.#ix = null;
    this.#frame = null;
    this.#items = [];
    this.#boxes = new Float64Array(0);
    this.#free = [];
    this.#loose = [];
    return this;
  }

  /** The items as plain data, for fromJSON (not rbush's tree). */
  toJSON() {
    return { format: FORMAT, version: 1, maxEntries: this._maxEntries, items: this.all() };
  }

  /** Every item of toJSON()'s data, in place of the present ones; returns this. */
  fromJSON(data) {
    if (!data || data.format !== FORMAT || !Array.isArray(data.items))
      throw new TypeError(`RBush.fromJSON: not the data of ${FORMAT}'s toJSON()`);
    this.clear();
    return this.load(data.items);
  }

  // Room for numbers below n in the boxes kept.
  #room(n) {
    if (4 * n > this.#boxes.length) {
      const grown = new Float64Array(Math.max(64, 2 * this.#boxes.length, 4 * n));
      grown.set(this.#boxes);
      this.#boxes = grown;
    }
  }

  // A number for item with box x1, y1, x2, y2, its box kept.
  #take(item, x1, y1, x2, y2) {
    const n = this.#free.length ? this.#free.pop() : this.#items.length;
    this.#items[n] = item;
    this.#room(n + 1);
    const k = this.#boxes;
    k[4 * n] = x1;
    k[4 * n + 1] = y1;
    k[4 * n + 2] = x2;
    k[4 * n + 3] = y2;
    return n;
  }

  #drop(n) {
    this.#items[n] = undefined;
    this.#free.push(n);
  }

  #start(b) {
    this.#ix = new Index({ coords: 'float', frame: fitted(b, b) });
    this.#frame = this.#ix.frame;
  }

  // Whether the frame holds the finite corners of b.
  #holds(b) {
    const f = this.#frame;
    for (let i = 0; i < 4; i++) {
      const v = b[i];
      if (Number.isFinite(v) && (v < f[i & 1] || v > f[2 + (i & 1)])) return false;
    }
    return true;
  }

  // A frame holding b and the old one, each axis it had to widen at least
  // twice as wide; every box stored again in it.
  #grow(b) {
    const f = this.#frame.slice();
    for (const a of [0, 1]) {
      let lo = f[a];
      let hi = f[a + 2];
      const vlo = Math.min(finite(b[a], lo), finite(b[a + 2], lo));
      const vhi = Math.max(finite(b[a], hi), finite(b[a + 2], hi));
      while (vlo < lo || vhi > hi) {
        const w = hi - lo;
        if (vlo < lo) lo = Math.min(vlo, lo - w);
        if (vhi > hi) hi = Math.max(vhi, hi + w);
        if (!Number.isFinite(hi - lo)) {
          lo = Math.max(lo, -Number.MAX_VALUE / 2);
          hi = Math.min(hi, Number.MAX_VALUE / 2);
          break;
        }
      }
      f[a] = lo;
      f[a + 2] = hi;
    }
    const keys = [];
    for (let n = 0; n < this.#items.length; n++) if (this.#items[n] !== undefined) keys.push(n);
    const rows = new Float64Array(4 * keys.length);
    keys.forEach((n, i) => rows.set(this.#boxes.subarray(4 * n, 4 * n + 4), 4 * i));
    const ix = Index.fromBoxes(Int32Array.from(keys), rows, { coords: 'float', frame: f });
    this.#ix.dispose();
    this.#ix = ix;
    this.#frame = ix.frame;
  }
}

const finite = (v, other) => (Number.isFinite(v) ? v : other);

function union(a, b) {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
}

// The finite frame first fitted to the finite corners of a and b.
function fitted(a, b) {
  const f = [];
  for (const axis of [0, 1]) {
    const vs = [a[axis], a[axis + 2], b[axis], b[axis + 2]].filter(Number.isFinite);
    const lo = vs.length ? Math.min(...vs) : 0;
    const hi = vs.length ? Math.max(...vs) : 0;
    const pad = hi > lo ? (hi - lo) / 16 : Math.max(1, Math.abs(lo), Math.abs(hi));
    f[axis] = lo - pad;
    f[axis + 2] = hi + pad;
  }
  return f;
}

// rbush's test, which an empty box (x1 > x2 or y1 > y2) passes against a
// window reaching past it both ways, and a box with NaN never.
function meets(b, w) {
  return b.minX <= w.maxX && b.maxX >= w.minX && b.minY <= w.maxY && b.maxY >= w.minY;
}

// An item's box as [x1, y1, x2, y2], or null for one the index cannot hold
// (empty, or with NaN).
function boxOf(bb) {
  const b = [+bb.minX, +bb.minY, +bb.maxX, +bb.maxY];
  return b[0] <= b[2] && b[1] <= b[3] ? b : null;
}

// A search window for the index, or null for one that no box the index
// holds can meet.
function window(bb) {
  return boxOf(bb);
}
