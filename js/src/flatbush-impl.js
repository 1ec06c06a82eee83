// SPDX-License-Identifier: MIT
// videzurariv/flatbush: the interface of flatbush (as its README describes
// it) over a float Index with dense keys, the item numbers in the order of
// add(). finish() builds the index from the boxes added (its frame fitted
// to them); data is the index in the saved-index format, which
// Flatbush.from() reads back, here or in a worker.
import { Index } from './api.js';

export default class Flatbush {
  #ix = null;
  #boxes;
  #added = 0;
  #data = null;

  /**
   * An index for numItems boxes. nodeSize and ArrayType are taken and
   * have no effect: there is no tree, and the boxes are kept as given
   * (64-bit floating point) whatever ArrayType says.
   */
  constructor(numItems, nodeSize = 16, ArrayType = Float64Array, ArrayBufferType = ArrayBuffer, data = undefined) {
    if (!Number.isInteger(numItems) || numItems < 0) throw new Error(`Unexpected numItems value: ${numItems}.`);
    this.numItems = numItems;
    this.nodeSize = Math.min(Math.max(+nodeSize || 16, 2), 65535);
    this.ArrayType = ArrayType;
    this.ArrayBufferType = ArrayBufferType;
    this.minX = Infinity;
    this.minY = Infinity;
    this.maxX = -Infinity;
    this.maxY = -Infinity;
    this.#boxes = new Float64Array(4 * numItems);
    if (data !== undefined) this.#adopt(data);
  }

  /** The index of the saved bytes of another one's data (an ArrayBuffer, at byteOffset). */
  static from(data, byteOffset = 0) {
    if (!(data instanceof ArrayBuffer) && !(typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
      throw new Error('Data must be an instance of ArrayBuffer or SharedArrayBuffer.');
    const ix = Index.fromBytes(new Uint8Array(data, byteOffset));
    if (ix.coords !== 'float' || ix.keys !== 'dense') {
      ix.dispose();
      throw new Error("Data is not a flatbush index of videzurariv: coords must be 'float' with dense keys.");
    }
    const f = new Flatbush(ix.size);
    f.#take(ix, data);
    return f;
  }

  /** Adds a box (a point when maxX and maxY are left out); returns its item number. */
  add(minX, minY, maxX = minX, maxY = minY) {
    if (this.#ix) throw new Error('Index already finished.');
    const i = this.#added;
    if (i >= this.numItems) throw new Error(`Added more items than expected (${this.numItems}).`);
    this.#boxes[4 * i] = minX;
    this.#boxes[4 * i + 1] = minY;
    this.#boxes[4 * i + 2] = maxX;
    this.#boxes[4 * i + 3] = maxY;
    this.#added++;
    if (minX < this.minX) this.minX = minX;
    if (minY < this.minY) this.minY = minY;
    if (maxX > this.maxX) this.maxX = maxX;
    if (maxY > this.maxY) this.maxY = maxY;
    return i;
  }

  /** Builds the index of the boxes added; every one must have been. */
  finish() {
    if (this.#added !== this.numItems) throw new Error(`Added ${this.#added} items when expected ${this.numItems}.`);
    if (this.#ix) return;
    const keys = Int32Array.from({ length: this.numItems }, (_, i) => i);
    this.#ix = Index.fromBoxes(keys, this.#boxes, { coords: 'float' });
    this.#boxes = null;
    this.#data = null;
  }

  /** The index in the saved-index format, for Flatbush.from() (after finish()). */
  get data() {
    this.#built();
    if (!this.#data) this.#data = this.#ix.toBytes().buffer;
    return this.#data;
  }

  /** The item numbers whose boxes meet the window, edges included, that filterFn (if given) keeps. */
  search(minX, minY, maxX, maxY, filterFn) {
    this.#built();
    if (!(minX <= maxX && minY <= maxY)) return [];
    const keys = this.#ix.find([minX, minY, maxX, maxY]);
    const n = keys.length;
    if (!filterFn) {
      // Sized once: an array grown by push costs several times as much a hit.
      const out = new Array(n);
      for (let i = 0; i < n; i++) out[i] = keys[i];
      return out;
    }
    const out = [];
    for (let i = 0; i < n; i++) if (filterFn(keys[i])) out.push(keys[i]);
    return out;
  }

  /**
   * The item numbers nearest to (x, y) by Euclidean distance (0 inside a
   * box), nearest first: at most maxResults, at most maxDistance away,
   * those filterFn (if given) keeps.
   */
  neighbors(x, y, maxResults = Infinity, maxDistance = Infinity, filterFn) {
    this.#built();
    const k = Math.min(maxResults, this.numItems);
    if (!(k > 0)) return [];
    const options = { maxDistance };
    if (filterFn) options.filter = filterFn;
    return Array.from(this.#ix.nearest([x, y], Math.floor(k), options).ids);
  }

  #built() {
    if (!this.#ix) throw new Error('Data not yet indexed - call index.finish().');
  }

  #adopt(data) {
    const ix = Index.fromBytes(data);
    this.#take(ix, data instanceof ArrayBuffer ? data : null);
  }

  #take(ix, data) {
    this.#ix = ix;
    this.#boxes = null;
    this.#added = this.numItems = ix.size;
    const u = ix.bounds;
    if (u) [this.minX, this.minY, this.maxX, this.maxY] = u;
    this.#data = data;
  }
}
