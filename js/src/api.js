// SPDX-License-Identifier: MIT
// videzurariv: the interface of the package over its WebAssembly module,
// which an entry point loads (index.js in browsers, index-node.js in Node,
// inline.js with the module's bytes inside) and hands over with useCore()
// before its top-level await ends, so importing the package is all the
// set-up a caller does. Each Index owns one handle of
// the WebAssembly side (binding.cpp), which keeps the current boxes beside
// the library's index. Every argument is read once into a copy of the
// package's own (typed arrays through their internal slots, not their
// properties), checked there, and only that copy goes in, so the only
// failures that come back are the library's own (memory not obtained, a
// broken condition), with the condition text it reported.
// Views of the module's memory are taken afresh after every call that may
// have grown it.

let M = null;
let C = null;

/**
 * Hands the loaded module to the interface; the entry points (index.js,
 * index-node.js, inline.js) call it once their loader is done. The first
 * module handed over stays: every Index lives in that module's memory.
 */
export function useCore(core) {
  if (M) return;
  M = core;
  C = {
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
    clear: M._vzj_clear,
    find: M._vzj_find,
    findMany: M._vzj_find_many,
    nearest: M._vzj_nearest,
    locate: M._vzj_locate,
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
}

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

// Reads a.length and then each of its values once, into an array of the
// package's own: every check and every call after this sees only the copy,
// whatever getters or a Proxy would answer to a second read.
function valuesOf(a, name, method, counts) {
  const n = a !== null && typeof a === 'object' ? a.length : undefined;
  if (!counts.includes(n)) throw shapeError(n, name, method, counts);
  const v = new Array(n);
  for (let i = 0; i < n; i++) v[i] = a[i];
  return v;
}

// The error for an array argument whose length n (undefined: no array) is
// not one of counts.
function shapeError(n, name, method, counts) {
  const what = counts.map(String).join(' or ');
  if (typeof n !== 'number')
    return typeError(method, `${name} must be an array of ${what} numbers`, `${name}.length == ${counts[0]}`);
  return typeError(method, `${name} must hold ${what} numbers, not ${n}`, counts.map((c) => `${name}.length == ${c}`).join(' || '));
}

const names = ['x1', 'y1', 'x2', 'y2'];

// A box to store, as read by valuesOf: four integers on the plane, low
// corner first.
function storedBox(v, method) {
  for (let i = 0; i < 4; i++) {
    integer(v[i], names[i], method);
    if (v[i] < LO || v[i] > HI)
      throw rangeError(method, `${names[i]} (${v[i]}) is off the plane ${LO}..${HI}`, `${names[i]} >= ${LO} && ${names[i]} <= ${HI}`);
  }
  if (v[0] > v[2] || v[1] > v[3])
    throw rangeError(method, `the corners are swapped: (${v[0]}, ${v[1]}) is not below (${v[2]}, ${v[3]})`, 'dx >= 0 && dy >= 0');
  return v;
}

// A window, as read by valuesOf: four integers, low corner first; clipping
// is the caller's.
function windowOf(v, method, name = 'window') {
  for (let i = 0; i < 4; i++) integer(v[i], names[i], method);
  if (v[0] > v[2] || v[1] > v[3])
    throw rangeError(method, `the corners of the ${name} are swapped`, 'x1 <= x2 && y1 <= y2');
  return v;
}

function flags(opts, method) {
  if (opts === undefined || opts === null) return 2;
  if (typeof opts !== 'object') throw typeError(method, 'options must be an object', 'typeof opts === "object"');
  return (opts.sort ? 1 : 0) | (opts.exact === false ? 0 : 2);
}

// The batches are read through the typed arrays' own internal slots, never
// through their properties: a subclass, an own length or a Proxy cannot
// make the module read more rows than the array holds, or other values
// than were checked. Each batch is copied once into the module's memory;
// the checks and the call see only that copy.
const TypedArrayProto = Object.getPrototypeOf(Int8Array.prototype);
const taKind = Object.getOwnPropertyDescriptor(TypedArrayProto, Symbol.toStringTag).get;
const taLength = Object.getOwnPropertyDescriptor(TypedArrayProto, 'length').get;
const taSet = TypedArrayProto.set;

// Copies typed array a, which must be one of kinds, into the module's
// memory, once; rowSize values make a row. The length it reports is read
// first (it may run the caller's code), then the true one, then the values
// are copied with nothing of the caller's run between. Returns { p, n,
// kind }: the copy (free it with C.free), its values and their type.
function copyIn(a, kinds, name, method, rowSize = 1) {
  let reported;
  try {
    reported = a?.length;
  } catch {
    reported = undefined;
  }
  const kind = taKind.call(a);
  if (!kinds.includes(kind)) {
    const want = kinds.length === 1 ? `an ${kinds[0]}` : `an ${kinds.slice(0, -1).join(', an ')} or an ${kinds[kinds.length - 1]}`;
    throw typeError(method, `${name} must be ${want}`, kinds.map((k) => `${name} instanceof ${k}`).join(' || '));
  }
  const n = taLength.call(a);
  if (reported !== n)
    throw typeError(method, `${name} reports a length of ${String(reported)} but holds ${n} values`, `${name}.length == ${n}`);
  if (n % rowSize !== 0)
    throw typeError(method, `${name} must hold ${rowSize} values a row; its length ${n} is not a multiple of ${rowSize}`, `${name}.length % ${rowSize} == 0`);
  return { p: toHeap(a, n, kind), n, kind };
}

// Copies typed array a (n values of kind) into the module's memory; free
// it with C.free.
function toHeap(a, n = taLength.call(a), kind = taKind.call(a)) {
  const size = kind === 'Float64Array' ? 8 : kind === 'Int16Array' ? 2 : 4;
  const p = C.alloc(n * size);
  if (!p) throw new StatusError('memory not obtained (status 11002)', 11002, null);
  const heap = kind === 'Float64Array' ? M.HEAPF64 : kind === 'Int16Array' ? M.HEAP16 : kind === 'Uint32Array' ? M.HEAPU32 : M.HEAP32;
  if (n > 0) taSet.call(heap, a, p / size);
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
      const given = o[name];
      const v = given === undefined ? DEFAULTS[name] : integer(given, name, method);
      if (v < 1 || v > INT32_MAX)
        throw rangeError(method, `${name} (${v}) must be in 1..${INT32_MAX}`, `${name} >= 1 && ${name} <= ${INT32_MAX}`);
      params[i] = v;
    });
    let groups = null;
    const g = o.groups;
    if (g !== undefined) {
      const n = g !== null && typeof g === 'object' ? g.length : undefined;
      if (typeof n !== 'number') throw typeError(method, 'groups must be an array of numbers', 'groups.length >= 1');
      if (n < 1) throw rangeError(method, 'groups must hold at least one bound', 'num_d_groups > 0');
      groups = new Uint32Array(n);
      for (let i = 0; i < n; i++) {
        const v = integer(g[i], `groups[${i}]`, method);
        if (v < 0 || v > 65535)
          throw rangeError(method, `groups[${i}] (${v}) is outside 0..65535`, `groups[${i}] >= 0 && groups[${i}] <= 65535`);
        if (i && v <= groups[i - 1])
          throw rangeError(method, `groups must rise: groups[${i}] (${v}) <= groups[${i - 1}] (${groups[i - 1]})`, `groups[${i}] > groups[${i - 1}]`);
        groups[i] = v;
      }
      if (groups[n - 1] !== 65535)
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
    const b = storedBox(valuesOf(box, 'box', 'update', [4]), 'update');
    if (C.update(h, ind, b[0], b[1], b[2], b[3])) throw failure('update');
  }

  /** Stores boxes (n rows of x1, y1, x2, y2) for the objects ids, in order. */
  updateMany(idArray, boxes) {
    this.#fill(idArray, boxes, 'updateMany');
  }

  #fill(idArray, boxes, method) {
    const h = this.#live(method);
    const I = copyIn(idArray, ['Int32Array'], 'ids', method);
    let B;
    try {
      B = copyIn(boxes, ['Int16Array', 'Int32Array'], 'boxes', method, 4);
    } catch (e) {
      C.free(I.p);
      throw e;
    }
    const done = C.alloc(4);
    try {
      if (B.n !== 4 * I.n)
        throw typeError(method, `boxes holds ${B.n / 4} rows for ${I.n} ids`, 'boxes.length == 4 * ids.length');
      const r = C.updateMany(h, I.p, B.p, I.n, B.kind === 'Int32Array' ? 1 : 0, done);
      if (r <= -2) {
        const bad = -r - 2;
        const e = badRow(r, 'boxes', method);
        if (C.badKind() === 1) e.message = `Index.${method}: ids row ${bad} (${M.HEAP32[(I.p >> 2) + bad]}) is negative`;
        throw e;
      }
      if (r < 0) {
        const e = failure(method);
        e.rowsDone = M.HEAP32[done >> 2];
        throw e;
      }
    } finally {
      C.free(I.p);
      C.free(B.p);
      C.free(done);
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
    const I = copyIn(idArray, ['Int32Array'], 'ids', method);
    try {
      const r = C.removeMany(h, I.p, I.n);
      if (r <= -2) throw rangeError(method, `ids row ${-r - 2} (${M.HEAP32[(I.p >> 2) - r - 2]}) is negative`, 'ind >= 0');
      if (r < 0) throw failure(method);
      return r;
    } finally {
      C.free(I.p);
    }
  }

  /** Builds the pending changes into the index now. */
  build() {
    const h = this.#live('build');
    if (C.build(h)) throw failure('build');
  }

  /** Removes every object, stale entries included; options and size groups stay. */
  clear() {
    const h = this.#live('clear');
    if (C.clear(h)) throw failure('clear');
  }

  /**
   * A built index of boxes (n rows of x1, y1, x2, y2) for the objects ids
   * (as updateMany), made with options.
   */
  static fromBoxes(idArray, boxes, options) {
    const ix = new Index(options);
    try {
      ix.#fill(idArray, boxes, 'fromBoxes');
      ix.build();
    } catch (e) {
      ix.dispose();
      throw e;
    }
    return ix;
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
    // valuesOf and windowOf, in line; they name the fault when one fails.
    // Each value is read once: the checks and the call see the same ones.
    const n = window !== null && typeof window === 'object' ? window.length : undefined;
    if (n !== 4) throw shapeError(n, 'window', 'find', [4]);
    const x1 = window[0];
    const y1 = window[1];
    const x2 = window[2];
    const y2 = window[3];
    if (!(Number.isInteger(x1) && Number.isInteger(y1) && Number.isInteger(x2) && Number.isInteger(y2) && x1 <= x2 && y1 <= y2))
      windowOf([x1, y1, x2, y2], 'find');
    return this.#query(h, 'find', x1, y1, x2, y2, opts);
  }

  /** find() for every row of windows: hits of row i at offsets[i]..offsets[i + 1]. */
  findMany(windows, opts) {
    const method = 'findMany';
    const h = this.#live(method);
    const f = flags(opts, method);
    const W = copyIn(windows, ['Int16Array', 'Int32Array'], 'windows', method, 4);
    const m = W.n / 4;
    const n = C.findMany(h, W.p, m, W.kind === 'Int32Array' ? 1 : 0, f);
    C.free(W.p);
    if (n <= -2) throw rangeError(method, `windows row ${-n - 2} has swapped corners`, 'x1 <= x2 && y1 <= y2');
    if (n < 0) throw failure(method);
    return { offsets: int32s(C.aux(h), m + 1), hits: int32s(C.out(h), n) };
  }

  /**
   * The objects meeting window and the nearest one outside it: { hits,
   * nearest }, nearest the object (or null) outside the window at the least
   * distance (as nearest() measures it; the lower number wins a tie). With
   * exact (the default), hits are the objects whose current box meets the
   * window, then the nearest one; with exact: false, the library's own
   * answer (those meeting the window, the nearest by its boxes and every
   * other object on the way to it, found by a pass over every object), and
   * nearest the one among them nearest by the current boxes.
   */
  locate(window, opts) {
    const method = 'locate';
    const h = this.#live(method);
    const [x1, y1, x2, y2] = windowOf(valuesOf(window, 'window', method, [4]), method);
    const f = flags(opts, method);
    if (x1 > HI || y1 > HI || x2 < LO || y2 < LO) return { hits: EMPTY, nearest: null };
    const n = C.locate(h, Math.max(x1, LO), Math.max(y1, LO), Math.min(x2, HI), Math.min(y2, HI), f);
    if (n < 0) throw failure(method);
    const best = M.HEAP32[C.aux(h) >> 2];
    return { hits: int32s(C.out(h), n), nearest: best < 0 ? null : best };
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
    const v = valuesOf(target, 'target', method, [2, 4]);
    for (let i = 0; i < v.length; i++) integer(v[i], names[i], method);
    const t = v.length === 2 ? [v[0], v[1], v[0], v[1]] : v;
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
