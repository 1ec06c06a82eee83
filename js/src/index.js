// SPDX-License-Identifier: MIT
// videzurariv: the box index as an ES module over its WebAssembly build.
//
// The module is loaded once, by the top-level await below, so importing the
// package is all the set-up a caller does. Each Index owns one handle of
// the WebAssembly side (binding.cpp), which keeps the current boxes beside
// the library's index; every argument is checked here before a call goes
// in, so the only failures that come back are the library's own (memory
// not obtained, a broken condition), with the condition text it reported.
// Views of the module's memory are taken afresh after every call that may
// have grown it.

import createCore from './core.mjs';

const isNode =
  typeof process === 'object' && process !== null && !!process.versions?.node;

async function loadCore() {
  const url = new URL('./core.wasm', import.meta.url);
  if (isNode) {
    // The loader's fetch does not take a file path in Node: read it here.
    const { readFile } = await import('node:fs/promises');
    return createCore({ wasmBinary: await readFile(url) });
  }
  return createCore({ locateFile: () => url.href });
}

const M = await loadCore();
const C = {
  status: M._vzj_status,
  report: M._vzj_report,
  badKind: M._vzj_bad_kind,
  create: M._vzj_create,
  del: M._vzj_delete,
  copy: M._vzj_copy,
  update: M._vzj_update,
  updateMany: M._vzj_update_many,
  remove: M._vzj_remove,
  removeMany: M._vzj_remove_many,
  build: M._vzj_build,
  find: M._vzj_find,
  findMany: M._vzj_find_many,
  nearest: M._vzj_nearest,
  out: M._vzj_out,
  aux: M._vzj_aux,
  boxes: M._vzj_boxes,
  cap: M._vzj_cap,
  count: M._vzj_count,
  bounds: M._vzj_bounds,
  info: M._vzj_info,
  memory: M._vzj_memory,
  heap: M._vzj_heap,
  alloc: M._vzj_alloc,
  free: M._vzj_free,
  failAt: M._vzj_fail_at,
};

const LO = -32768;
const HI = 32767;
const INT32_MAX = 2147483647;
const BAD_ARG = 11001;
const DEFAULTS = { buildThresh: 200, mergeThresh: 200, bQuant: 1000, indexQuant: 200 };

/** A non-zero status of the library, with the condition it reported. */
export class StatusError extends Error {
  constructor(message, status, condition) {
    super(message);
    this.name = 'StatusError';
    this.status = status;
    this.condition = condition;
  }
}

/** A value off the plane, a negative object number, swapped corners. */
export class BoxRangeError extends RangeError {
  constructor(message, condition) {
    super(message);
    this.name = 'BoxRangeError';
    this.status = BAD_ARG;
    this.condition = condition;
  }
}

/** An argument of the wrong type, or an array of the wrong length. */
export class BoxTypeError extends TypeError {
  constructor(message, condition) {
    super(message);
    this.name = 'BoxTypeError';
    this.status = BAD_ARG;
    this.condition = condition;
  }
}

/** A call on an Index after its dispose(). */
export class DisposedError extends Error {
  constructor(method) {
    super(`Index.${method}: the index has been disposed`);
    this.name = 'DisposedError';
    this.status = BAD_ARG;
    this.condition = 'indx->busy';
  }
}

function cString(ptr) {
  const heap = M.HEAPU8;
  let end = ptr;
  while (heap[end]) end++;
  let s = '';
  for (let i = ptr; i < end; i++) s += String.fromCharCode(heap[i]);
  return s;
}

// The error for a failed call: the status and the first report.
function failure(method) {
  const status = C.status();
  const m = /^\((.*)\) at (\S+) (-?\d+)\s*$/s.exec(cString(C.report()));
  const condition = m ? m[1] : null;
  const what = status === 11002 ? 'memory not obtained' : 'bad argument';
  const where = m ? `: ${m[1]} at ${m[2]} ${m[3]}` : '';
  return new StatusError(`Index.${method}: ${what} (status ${status})${where}`, status, condition);
}

function typeError(method, message, condition) {
  return new BoxTypeError(`Index.${method}: ${message}`, condition);
}

function rangeError(method, message, condition) {
  return new BoxRangeError(`Index.${method}: ${message}`, condition);
}

function integer(v, name, method) {
  if (typeof v !== 'number')
    throw typeError(method, `${name} must be a number, not ${typeof v}`, `typeof ${name} === "number"`);
  if (!Number.isInteger(v))
    throw rangeError(method, `${name} (${v}) must be an integer`, `Number.isInteger(${name})`);
  return v;
}

function objectNumber(v, method, name = 'ind') {
  integer(v, name, method);
  if (v < 0) throw rangeError(method, `${name} (${v}) must be 0 or more`, `${name} >= 0`);
  if (v > INT32_MAX)
    throw rangeError(method, `${name} (${v}) must be at most ${INT32_MAX}`, `${name} <= ${INT32_MAX}`);
  return v;
}

function fourOf(a, name, method, count = 4) {
  if (a === null || typeof a !== 'object' || typeof a.length !== 'number')
    throw typeError(method, `${name} must be an array of ${count} numbers`, `${name}.length == ${count}`);
  if (a.length !== count)
    throw typeError(method, `${name} must hold ${count} numbers, not ${a.length}`, `${name}.length == ${count}`);
}

const names = ['x1', 'y1', 'x2', 'y2'];

// A box to store: four integers on the plane, low corner first.
function storedBox(box, method) {
  fourOf(box, 'box', method);
  for (let i = 0; i < 4; i++) {
    const v = integer(box[i], names[i], method);
    if (v < LO || v > HI)
      throw rangeError(method, `${names[i]} (${v}) is off the plane ${LO}..${HI}`, `${names[i]} >= ${LO} && ${names[i]} <= ${HI}`);
  }
  if (box[0] > box[2] || box[1] > box[3])
    throw rangeError(method, `the corners are swapped: (${box[0]}, ${box[1]}) is not below (${box[2]}, ${box[3]})`, 'dx >= 0 && dy >= 0');
}

// A window: four integers, low corner first; clipping is the caller's.
function windowOf(w, method, name = 'window') {
  fourOf(w, name, method);
  for (let i = 0; i < 4; i++) integer(w[i], names[i], method);
  if (w[0] > w[2] || w[1] > w[3])
    throw rangeError(method, `the corners of the ${name} are swapped`, 'x1 <= x2 && y1 <= y2');
}

function flags(opts, method) {
  if (opts === undefined || opts === null) return 2;
  if (typeof opts !== 'object') throw typeError(method, 'options must be an object', 'typeof opts === "object"');
  return (opts.sort ? 1 : 0) | (opts.exact === false ? 0 : 2);
}

function rows(a, name, method) {
  if (!(a instanceof Int16Array || a instanceof Int32Array))
    throw typeError(method, `${name} must be an Int16Array or an Int32Array`, `${name} instanceof Int16Array || ${name} instanceof Int32Array`);
  if (a.length % 4 !== 0)
    throw typeError(method, `${name} must hold 4 values a row; its length ${a.length} is not a multiple of 4`, `${name}.length % 4 == 0`);
}

function ids(a, name, method) {
  if (!(a instanceof Int32Array)) throw typeError(method, `${name} must be an Int32Array`, `${name} instanceof Int32Array`);
}

// Copies a typed array into the module's memory; free it with C.free.
function toHeap(a) {
  const p = C.alloc(a.byteLength);
  if (!p) throw new StatusError('memory not obtained (status 11002)', 11002, null);
  M.HEAPU8.set(new Uint8Array(a.buffer, a.byteOffset, a.byteLength), p);
  return p;
}

// An empty answer is one shared Int32Array: one of length 0 cannot change,
// and making a typed array costs more than most small queries.
const EMPTY = new Int32Array(0);

function int32s(ptr, n) {
  if (n === 0) return EMPTY;
  const at = ptr >> 2;
  return M.HEAP32.slice(at, at + n);
}

const rowProblem = [
  '',
  ['is negative', 'ind >= 0'],
  ['has a value off the plane -32768..32767', 'x1, y1, x2, y2 >= -32768 && <= 32767'],
  ['has swapped corners', 'dx >= 0 && dy >= 0'],
];

function badRow(r, name, method) {
  const [what, condition] = rowProblem[C.badKind()];
  return rangeError(method, `${name} row ${-r - 2} ${what}`, condition);
}

const registry = new FinalizationRegistry((h) => C.del(h));
const adopt = Symbol('adopt');

/**
 * A dynamic index of axis-aligned boxes with signed 16-bit corners, each
 * stored under an object number of the caller's choosing.
 */
export class Index {
  #h;

  constructor(options, handle) {
    if (options === adopt) {
      this.#h = handle;
    } else {
      this.#h = Index.#create(options);
    }
    registry.register(this, this.#h, this);
  }

  static #create(options) {
    const method = 'constructor';
    if (options !== undefined && (options === null || typeof options !== 'object'))
      throw typeError(method, 'options must be an object', 'typeof options === "object"');
    const o = options ?? {};
    const params = new Int32Array(4);
    ['buildThresh', 'mergeThresh', 'bQuant', 'indexQuant'].forEach((name, i) => {
      const v = o[name] === undefined ? DEFAULTS[name] : integer(o[name], name, method);
      if (v < 1 || v > INT32_MAX)
        throw rangeError(method, `${name} (${v}) must be in 1..${INT32_MAX}`, `${name} >= 1 && ${name} <= ${INT32_MAX}`);
      params[i] = v;
    });
    let groups = null;
    if (o.groups !== undefined) {
      const g = o.groups;
      if (g === null || typeof g !== 'object' || typeof g.length !== 'number')
        throw typeError(method, 'groups must be an array of numbers', 'groups.length >= 1');
      if (g.length < 1) throw rangeError(method, 'groups must hold at least one bound', 'num_d_groups > 0');
      groups = new Uint32Array(g.length);
      for (let i = 0; i < g.length; i++) {
        const v = integer(g[i], `groups[${i}]`, method);
        if (v < 0 || v > 65535)
          throw rangeError(method, `groups[${i}] (${v}) is outside 0..65535`, `groups[${i}] >= 0 && groups[${i}] <= 65535`);
        if (i && v <= g[i - 1])
          throw rangeError(method, `groups must rise: groups[${i}] (${v}) <= groups[${i - 1}] (${g[i - 1]})`, `groups[${i}] > groups[${i - 1}]`);
        groups[i] = v;
      }
      if (groups[g.length - 1] !== 65535)
        throw rangeError(method, 'the last group bound must be 65535, so that every extent has a group', 'd_groups[num_d_groups-1] == 0xFFFF');
    }
    const pp = toHeap(params);
    const gp = groups ? toHeap(groups) : 0;
    const h = C.create(gp, groups ? groups.length : 0, pp);
    C.free(pp);
    if (gp) C.free(gp);
    if (!h) throw failure(method);
    return h;
  }

  #live(method) {
    const h = this.#h;
    if (!h) throw new DisposedError(method);
    return h;
  }

  /** Stores box [x1, y1, x2, y2] for object ind, replacing its box. */
  update(ind, box) {
    const h = this.#live('update');
    objectNumber(ind, 'update');
    storedBox(box, 'update');
    if (C.update(h, ind, box[0], box[1], box[2], box[3])) throw failure('update');
  }

  /** Stores boxes (n rows of x1, y1, x2, y2) for the objects ids, in order. */
  updateMany(idArray, boxes) {
    const method = 'updateMany';
    const h = this.#live(method);
    ids(idArray, 'ids', method);
    rows(boxes, 'boxes', method);
    if (boxes.length !== 4 * idArray.length)
      throw typeError(method, `boxes holds ${boxes.length / 4} rows for ${idArray.length} ids`, 'boxes.length == 4 * ids.length');
    const ip = toHeap(idArray);
    const bp = toHeap(boxes);
    const done = C.alloc(4);
    const r = C.updateMany(h, ip, bp, idArray.length, boxes instanceof Int32Array ? 1 : 0, done);
    const stored = M.HEAP32[done >> 2];
    C.free(ip);
    C.free(bp);
    C.free(done);
    if (r <= -2) {
      const bad = -r - 2;
      const e = badRow(r, 'boxes', method);
      if (C.badKind() === 1) e.message = `Index.${method}: ids row ${bad} (${idArray[bad]}) is negative`;
      throw e;
    }
    if (r < 0) {
      const e = failure(method);
      e.rowsDone = stored;
      throw e;
    }
  }

  /** Removes object ind; true if it was stored. */
  remove(ind) {
    const h = this.#live('remove');
    objectNumber(ind, 'remove');
    const r = C.remove(h, ind);
    if (r < 0) throw failure('remove');
    return r === 1;
  }

  /** Removes the objects ids; returns how many were stored. */
  removeMany(idArray) {
    const method = 'removeMany';
    const h = this.#live(method);
    ids(idArray, 'ids', method);
    const ip = toHeap(idArray);
    const r = C.removeMany(h, ip, idArray.length);
    C.free(ip);
    if (r <= -2) throw rangeError(method, `ids row ${-r - 2} (${idArray[-r - 2]}) is negative`, 'ind >= 0');
    if (r < 0) throw failure(method);
    return r;
  }

  /** Builds the pending changes into the index now. */
  build() {
    const h = this.#live('build');
    if (C.build(h)) throw failure('build');
  }

  #query(h, method, x1, y1, x2, y2, opts) {
    const f = opts === undefined ? 2 : flags(opts, method);
    if (x1 > HI || y1 > HI || x2 < LO || y2 < LO) return EMPTY;
    const n = C.find(h, x1 < LO ? LO : x1, y1 < LO ? LO : y1, x2 > HI ? HI : x2, y2 > HI ? HI : y2, f);
    if (n < 0) throw failure(method);
    return int32s(C.out(h), n);
  }

  /** The objects whose boxes meet window [x1, y1, x2, y2], edges included. */
  find(window, opts) {
    const h = this.#live('find');
    // The checks of windowOf, in line; it names the fault when one fails.
    const ok = window !== null && typeof window === 'object' && window.length === 4;
    const x1 = ok ? window[0] : 0;
    const y1 = ok ? window[1] : 0;
    const x2 = ok ? window[2] : 0;
    const y2 = ok ? window[3] : 0;
    if (!(ok && Number.isInteger(x1) && Number.isInteger(y1) && Number.isInteger(x2) && Number.isInteger(y2) && x1 <= x2 && y1 <= y2))
      windowOf(window, 'find');
    return this.#query(h, 'find', x1, y1, x2, y2, opts);
  }

  /** find() for every row of windows: hits of row i at offsets[i]..offsets[i + 1]. */
  findMany(windows, opts) {
    const method = 'findMany';
    const h = this.#live(method);
    rows(windows, 'windows', method);
    const f = flags(opts, method);
    const m = windows.length / 4;
    const wp = toHeap(windows);
    const n = C.findMany(h, wp, m, windows instanceof Int32Array ? 1 : 0, f);
    C.free(wp);
    if (n <= -2) throw rangeError(method, `windows row ${-n - 2} has swapped corners`, 'x1 <= x2 && y1 <= y2');
    if (n < 0) throw failure(method);
    return { offsets: int32s(C.aux(h), m + 1), hits: int32s(C.out(h), n) };
  }

  /** The objects whose boxes contain point (x, y), edges included. */
  pick(x, y, opts) {
    const h = this.#live('pick');
    if (!Number.isInteger(x) || !Number.isInteger(y)) {
      integer(x, 'x', 'pick');
      integer(y, 'y', 'pick');
    }
    return this.#query(h, 'pick', x, y, x, y, opts);
  }

  /**
   * The k objects nearest target ([x, y] or [x1, y1, x2, y2]), ascending by
   * distance (the sum of the two axis gaps, 0 when meeting), then number.
   * A target partly off the plane is clipped (which changes no distance to
   * a box on it); one wholly off it finds nothing.
   */
  nearest(target, k = 1) {
    const method = 'nearest';
    const h = this.#live(method);
    if (target === null || typeof target !== 'object' || (target.length !== 2 && target.length !== 4))
      throw typeError(method, 'target must be [x, y] or [x1, y1, x2, y2]', 'target.length == 2 || target.length == 4');
    const t = target.length === 2 ? [target[0], target[1], target[0], target[1]] : target;
    for (let i = 0; i < target.length; i++) integer(target[i], names[i], method);
    if (t[0] > t[2] || t[1] > t[3])
      throw rangeError(method, 'the corners of the target are swapped', 'x1 <= x2 && y1 <= y2');
    integer(k, 'k', method);
    if (k < 0 || k > INT32_MAX) throw rangeError(method, `k (${k}) must be in 0..${INT32_MAX}`, 'k >= 0');
    if (t[0] > HI || t[1] > HI || t[2] < LO || t[3] < LO) return { ids: EMPTY, distances: EMPTY };
    const n = C.nearest(h, Math.max(t[0], LO), Math.max(t[1], LO), Math.min(t[2], HI), Math.min(t[3], HI), k);
    if (n < 0) throw failure(method);
    return { ids: int32s(C.out(h), n), distances: int32s(C.aux(h), n) };
  }

  /** The current box of object ind, or null. */
  box(ind) {
    const h = this.#live('box');
    objectNumber(ind, 'box');
    if (ind >= C.cap(h)) return null;
    const at = (C.boxes(h) >> 1) + 4 * ind;
    const b = M.HEAP16;
    return b[at] <= b[at + 2] ? [b[at], b[at + 1], b[at + 2], b[at + 3]] : null;
  }

  /** Whether object ind is stored. */
  has(ind) {
    const h = this.#live('has');
    objectNumber(ind, 'has');
    if (ind >= C.cap(h)) return false;
    const at = (C.boxes(h) >> 1) + 4 * ind;
    return M.HEAP16[at] <= M.HEAP16[at + 2];
  }

  /** The number of stored objects. */
  get size() {
    return C.count(this.#live('size'));
  }

  /** The union of the stored boxes, or null. */
  get bounds() {
    const h = this.#live('bounds');
    const p = C.alloc(8);
    const any = C.bounds(h, p);
    const at = p >> 1;
    const b = M.HEAP16;
    const u = any ? [b[at], b[at + 1], b[at + 2], b[at + 3]] : null;
    C.free(p);
    return u;
  }

  /** The library's counts of the index. */
  info() {
    const h = this.#live('info');
    const p = C.alloc(28);
    const status = C.info(h, p);
    const v = M.HEAPU32.slice(p >> 2, (p >> 2) + 7);
    C.free(p);
    if (status) throw failure('info');
    return {
      entries: v[0],
      entryCapacity: v[1],
      groups: v[2],
      pending: v[3],
      pendingCapacity: v[4],
      builds: v[5],
      buildTime: v[6],
    };
  }

  /** Bytes held and used as the library counts them, and the bytes of the current boxes. */
  memory() {
    const h = this.#live('memory');
    const p = C.alloc(12);
    const status = C.memory(h, p);
    const v = M.HEAPU32.slice(p >> 2, (p >> 2) + 3);
    C.free(p);
    if (status) throw failure('memory');
    return { held: v[0], used: v[1], boxes: v[2] };
  }

  /** An independent copy. */
  copy() {
    const h = this.#live('copy');
    const c = C.copy(h);
    if (!c) throw failure('copy');
    return new Index(adopt, c);
  }

  /** Releases the index; every later call but dispose() throws DisposedError. */
  dispose() {
    const h = this.#h;
    if (!h) return;
    this.#h = 0;
    registry.unregister(this);
    C.del(h);
  }
}

/** The module's memory: its size in bytes and the bytes allocated in it. */
export function moduleMemory() {
  const p = C.alloc(16);
  C.heap(p);
  const v = M.HEAPF64.slice(p >> 3, (p >> 3) + 2);
  C.free(p);
  return { size: v[0], used: v[1] };
}

/** Hooks for the package's own tests; not part of the interface. */
export const _testing = Object.freeze({
  // The n-th memory request of the library from now on fails, once.
  failAt: (n) => C.failAt(n),
});
