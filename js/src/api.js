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
    kind: M._vzj_kind,
    anyKeys: M._vzj_any_keys,
    frame: M._vzj_frame,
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
    nearestMany: M._vzj_nearest_many,
    locate: M._vzj_locate,
    located: M._vzj_located,
    out: M._vzj_out,
    aux: M._vzj_aux,
    offsets: M._vzj_offs,
    count: M._vzj_count,
    box: M._vzj_box,
    has: M._vzj_has,
    bounds: M._vzj_bounds,
    info: M._vzj_info,
    memory: M._vzj_memory,
    toBytes: M._vzj_to_bytes,
    fromBytes: M._vzj_from_bytes,
    fromBoxes: M._vzj_from_boxes,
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
function copyIn(a, kinds, name, method, rowSize = 1, dest = undefined) {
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
  return { p: toHeap(a, n, dest ?? kind), n, kind };
}

const HEAP_SIZE = { Float64Array: 8, BigInt64Array: 8, Int32Array: 4, Uint32Array: 4, Int16Array: 2, Uint8Array: 1 };

// Copies typed array a (n values) into the module's memory as values of
// kind (converted as typed arrays convert); free it with C.free.
function toHeap(a, n = taLength.call(a), kind = taKind.call(a)) {
  const size = HEAP_SIZE[kind];
  const p = C.alloc(n * size);
  if (!p) throw new StatusError('memory not obtained (status 11002)', 11002, null);
  if (n === 0) return p;
  const heap =
    kind === 'Float64Array' ? M.HEAPF64
    : kind === 'BigInt64Array' ? new BigInt64Array(M.HEAPU8.buffer)
    : kind === 'Int16Array' ? M.HEAP16
    : kind === 'Uint32Array' ? M.HEAPU32
    : kind === 'Uint8Array' ? M.HEAPU8
    : M.HEAP32;
  taSet.call(heap, a, p / size);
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

const registry = new FinalizationRegistry((h) => C.del(h));
const adopt = Symbol('adopt');

const KINDS = { int16: 0, int32: 1, float: 2 };
const KIND_NAMES = ['int16', 'int32', 'float'];
const PREDICATES = { intersects: 0, within: 1, contains: 2 };
const METRICS = { euclidean: 0, gaps: 1 };
const INT32_MIN = -2147483648;
const SAFE = Number.MAX_SAFE_INTEGER;
const I64_MIN = -(2n ** 63n);
const I64_MAX = 2n ** 63n - 1n;
const TWO32 = 4294967296;

// A word of a set (coords, keys, predicate, metric), or the default.
function word(v, name, method, set, fallback) {
  if (v === undefined) return fallback;
  if (typeof v !== 'string' || !Object.hasOwn(set, v))
    throw typeError(method, `${name} must be ${Object.keys(set).map((w) => `'${w}'`).join(', ')}, not ${typeof v === 'string' ? `'${v}'` : typeof v}`, `${name} in {${Object.keys(set).join(', ')}}`);
  return v;
}

function options(opts, method) {
  if (opts === undefined || opts === null) return {};
  if (typeof opts !== 'object') throw typeError(method, 'options must be an object', 'typeof opts === "object"');
  return opts;
}

// A number of a window or target: any number but NaN.
function coordinate(v, name, method) {
  if (typeof v !== 'number') throw typeError(method, `${name} must be a number, not ${typeof v}`, `typeof ${name} === "number"`);
  if (v !== v) throw rangeError(method, `${name} is NaN`, `!isNaN(${name})`);
  return v;
}

// A box to store in coordinates of kind, as read by valuesOf.
function boxOf(v, kind, method) {
  for (let i = 0; i < 4; i++) {
    const x = v[i];
    if (kind === 2) {
      coordinate(x, names[i], method);
      continue;
    }
    integer(x, names[i], method);
    const [lo, hi] = kind === 0 ? [LO, HI] : [INT32_MIN, INT32_MAX];
    if (x < lo || x > hi)
      throw rangeError(method, `${names[i]} (${x}) is off the plane ${lo}..${hi}`, `${names[i]} >= ${lo} && ${names[i]} <= ${hi}`);
  }
  if (v[0] > v[2] || v[1] > v[3])
    throw rangeError(method, `the corners are swapped: (${v[0]}, ${v[1]}) is not below (${v[2]}, ${v[3]})`, 'dx >= 0 && dy >= 0');
  return v;
}

// A window or a target as read by valuesOf: [x, y] or [x1, y1, x2, y2] of
// numbers, NaN refused, low corner first.
function areaOf(v, method, name) {
  for (let i = 0; i < v.length; i++) coordinate(v[i], names[i], method);
  const t = v.length === 2 ? [v[0], v[1], v[0], v[1]] : v;
  if (t[0] > t[2] || t[1] > t[3]) throw rangeError(method, `the corners of the ${name} are swapped`, 'x1 <= x2 && y1 <= y2');
  return t;
}

// The batches of an index: keys and boxes, each one copied by copyIn.
const BOX_ROWS = [['Int16Array', 'Int32Array'], ['Int32Array'], ['Float64Array', 'Float32Array', 'Int32Array', 'Int16Array']];
const AREA_ROWS = ['Float64Array', 'Float32Array', 'Int32Array', 'Int16Array'];
const KEY_ROWS = [['Int32Array'], ['BigInt64Array', 'Float64Array', 'Int32Array']];

const rowProblem = [
  '',
  ['has a key that is negative', 'ind >= 0'],
  ['has a value off the plane', 'x1, y1, x2, y2 on the plane'],
  ['has swapped corners', 'dx >= 0 && dy >= 0'],
  ['has a key that is no safe integer', 'Number.isSafeInteger(key)'],
  ['has a value that is NaN', '!isNaN(x1, y1, x2, y2)'],
  ['has a value that is no integer', 'Number.isInteger(x1, y1, x2, y2)'],
];

function badRow(r, name, method) {
  const kind = C.badKind();
  const [what, condition] = rowProblem[kind];
  return rangeError(method, `${kind === 1 || kind === 4 ? 'keys' : name} row ${-r - 2} ${what}`, condition);
}

/**
 * A dynamic index of axis-aligned boxes, each stored under a key of the
 * caller's choosing: in coordinates of one kind (int16, int32 or float),
 * under dense object numbers or any 64-bit keys. Every answer is exact on
 * the boxes as stored.
 */
export class Index {
  #h;
  #kind;
  #any;

  constructor(options, handle) {
    if (options === adopt) {
      this.#h = handle;
    } else {
      this.#h = Index.#create(options);
    }
    this.#kind = C.kind(this.#h);
    this.#any = C.anyKeys(this.#h) !== 0;
    registry.register(this, this.#h, this);
  }

  static #create(options) {
    const method = 'constructor';
    const c = Index.#config(options, method);
    const h = c.call((gp, ng, pp, fp) => C.create(gp, ng, pp, c.kind, fp, c.any ? 1 : 0));
    if (!h) throw failure(method);
    return h;
  }

  // The options of a new index, checked, and call(groups, count, params,
  // frame) that runs f with them copied into the module's memory.
  static #config(options, method) {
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
    const kind = KINDS[word(o.coords, 'coords', method, KINDS, 'int16')];
    const any = word(o.keys, 'keys', method, { dense: 0, any: 1 }, 'dense') === 'any';
    let frame = null;
    const fr = o.frame;
    if (fr !== undefined) {
      if (kind !== 2) throw typeError(method, "a frame is for coords: 'float'", "coords == 'float'");
      const v = valuesOf(fr, 'frame', method, [4]);
      for (let i = 0; i < 4; i++) {
        if (typeof v[i] !== 'number')
          throw typeError(method, `frame ${names[i]} must be a number, not ${typeof v[i]}`, `typeof frame.${names[i]} === "number"`);
        if (!Number.isFinite(v[i]))
          throw rangeError(method, `frame ${names[i]} (${v[i]}) must be a finite number`, `isFinite(frame.${names[i]})`);
      }
      frame = Float64Array.from(v);
      if (!(frame[0] < frame[2] && frame[1] < frame[3]))
        throw rangeError(method, `the frame [${Array.from(frame)}] must have x1 < x2 and y1 < y2`, 'frame.x1 < frame.x2 && frame.y1 < frame.y2');
    }
    const call = (f) => {
      const pp = toHeap(params);
      const gp = groups ? toHeap(groups) : 0;
      const fp = frame ? toHeap(frame) : 0;
      try {
        return f(gp, groups ? groups.length : 0, pp, fp);
      } finally {
        C.free(pp);
        if (gp) C.free(gp);
        if (fp) C.free(fp);
      }
    };
    return { kind, any, call };
  }

  #live(method) {
    const h = this.#h;
    if (!h) throw new DisposedError(method);
    return h;
  }

  // A key as the two 32-bit halves of the module's call (low, high): an
  // object number 0..2^31 - 1, or with keys 'any' a safe integer or a
  // BigInt of 64 bits.
  #key(key, method) {
    if (!this.#any) {
      objectNumber(key, method);
      keyHalves[0] = key;
      keyHalves[1] = 0;
      return keyHalves;
    }
    if (typeof key === 'bigint') {
      if (key < I64_MIN || key > I64_MAX)
        throw rangeError(method, `key (${key}) is not a 64-bit integer`, `key >= ${I64_MIN} && key <= ${I64_MAX}`);
      keyHalves[0] = Number(BigInt.asIntN(32, key));
      keyHalves[1] = Number(BigInt.asIntN(32, key >> 32n));
      return keyHalves;
    }
    if (typeof key !== 'number') throw typeError(method, `key must be a number or a BigInt, not ${typeof key}`, 'typeof key === "number"');
    if (!Number.isSafeInteger(key))
      throw rangeError(method, `key (${key}) must be a safe integer (or a BigInt)`, 'Number.isSafeInteger(key)');
    const hi = Math.floor(key / TWO32);
    keyHalves[0] = (key - hi * TWO32) | 0;
    keyHalves[1] = hi | 0;
    return keyHalves;
  }

  // The n keys of an answer at ptr: object numbers, or 64-bit keys.
  #keys(ptr, n) {
    if (!this.#any) return int32s(ptr, n);
    if (n === 0) return EMPTY_KEYS;
    const at = ptr >> 3;
    return new BigInt64Array(M.HEAPU8.buffer).slice(at, at + n);
  }

  /** The coordinate kind: 'int16', 'int32' or 'float'. */
  get coords() {
    this.#live('coords');
    return KIND_NAMES[this.#kind];
  }

  /** The key mode: 'dense' or 'any'. */
  get keys() {
    this.#live('keys');
    return this.#any ? 'any' : 'dense';
  }

  /**
   * The rectangle of float coordinates mapped onto the whole plane, or null
   * (another kind, or a float index whose first load has not fitted it).
   */
  get frame() {
    const h = this.#live('frame');
    const p = C.alloc(32);
    const has = C.frame(h, p);
    const f = has ? Array.from(M.HEAPF64.subarray(p >> 3, (p >> 3) + 4)) : null;
    C.free(p);
    return f;
  }

  /** Stores box [x1, y1, x2, y2] under key, replacing its box. */
  update(key, box) {
    const method = 'update';
    const h = this.#live(method);
    const [lo, hi] = this.#key(key, method);
    const b = boxOf(valuesOf(box, 'box', method, [4]), this.#kind, method);
    if (C.update(h, lo, hi, b[0], b[1], b[2], b[3])) throw failure(method);
  }

  /** Stores boxes (n rows of x1, y1, x2, y2) under the n keys, in order, as one batch. */
  updateMany(keys, boxes) {
    this.#fill(keys, boxes, 'updateMany');
  }

  #fill(keys, boxes, method) {
    const h = this.#live(method);
    const K = copyIn(keys, KEY_ROWS[this.#any ? 1 : 0], 'keys', method);
    let B;
    try {
      B = copyIn(boxes, BOX_ROWS[this.#kind], 'boxes', method, 4, this.#kind === 2 ? 'Float64Array' : 'Int32Array');
    } catch (e) {
      C.free(K.p);
      throw e;
    }
    const done = C.alloc(4);
    try {
      if (B.n !== 4 * K.n)
        throw typeError(method, `boxes holds ${B.n / 4} rows for ${K.n} keys`, 'boxes.length == 4 * keys.length');
      const r = C.updateMany(h, K.p, keyType(K.kind), B.p, K.n, done);
      if (r <= -2) throw badRow(r, 'boxes', method);
      if (r < 0) {
        const e = failure(method);
        e.rowsDone = M.HEAP32[done >> 2];
        throw e;
      }
    } finally {
      C.free(K.p);
      C.free(B.p);
      C.free(done);
    }
  }

  /** Removes the object of key; true if it was stored. */
  remove(key) {
    const h = this.#live('remove');
    const [lo, hi] = this.#key(key, 'remove');
    const r = C.remove(h, lo, hi);
    if (r < 0) throw failure('remove');
    return r === 1;
  }

  /** Removes the objects of keys; returns how many were stored. */
  removeMany(keys) {
    const method = 'removeMany';
    const h = this.#live(method);
    const K = copyIn(keys, KEY_ROWS[this.#any ? 1 : 0], 'keys', method);
    try {
      const r = C.removeMany(h, K.p, keyType(K.kind), K.n);
      if (r <= -2) throw badRow(r, 'keys', method);
      if (r < 0) throw failure(method);
      return r;
    } finally {
      C.free(K.p);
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
   * A built index of boxes (n rows of x1, y1, x2, y2) under keys (as
   * updateMany takes them), with size groups fitted to the boxes unless
   * options name their own, and the parameters options leave out fitted to
   * their number.
   */
  static fromBoxes(keys, boxes, options) {
    const method = 'fromBoxes';
    const c = Index.#config(options, method);
    const K = copyIn(keys, KEY_ROWS[c.any ? 1 : 0], 'keys', method);
    let B;
    try {
      B = copyIn(boxes, BOX_ROWS[c.kind], 'boxes', method, 4, c.kind === 2 ? 'Float64Array' : 'Int32Array');
    } catch (e) {
      C.free(K.p);
      throw e;
    }
    const bad = C.alloc(4);
    try {
      if (B.n !== 4 * K.n)
        throw typeError(method, `boxes holds ${B.n / 4} rows for ${K.n} keys`, 'boxes.length == 4 * keys.length');
      const h = c.call((gp, ng, pp, fp) => C.fromBoxes(gp, ng, pp, c.kind, fp, c.any ? 1 : 0, K.p, keyType(K.kind), B.p, K.n, bad));
      const r = M.HEAP32[bad >> 2];
      if (r <= -2) throw badRow(r, 'boxes', method);
      if (!h) throw failure(method);
      return new Index(adopt, h);
    } finally {
      C.free(K.p);
      C.free(B.p);
      C.free(bad);
    }
  }

  /** The saved form of the index (toBytes) as an Index again. */
  static fromBytes(buffer) {
    const method = 'fromBytes';
    const bytes = byteView(buffer, method);
    const p = toHeap(bytes, bytes.length, 'Uint8Array');
    const h = C.fromBytes(p, bytes.length);
    C.free(p);
    if (!h) {
      if (C.status() === 11002) throw failure(method);
      const why = cString(C.report());
      throw rangeError(method, why, why);
    }
    return new Index(adopt, h);
  }

  /** The index in its saved form: a versioned header, the options and the current boxes. */
  toBytes() {
    const h = this.#live('toBytes');
    const n = C.toBytes(h);
    if (n < 0) throw failure('toBytes');
    const at = C.out(h);
    return M.HEAPU8.slice(at, at + n);
  }

  // The flags of a query: bit 0 sort, bit 1 exact, bits 2-3 the predicate.
  static #flags(opts, method) {
    if (opts === undefined) return 2;
    const o = options(opts, method);
    const predicate = PREDICATES[word(o.predicate, 'predicate', method, PREDICATES, 'intersects')];
    return (o.sort ? 1 : 0) | (o.exact === false ? 0 : 2) | (predicate << 2);
  }

  #query(h, method, x1, y1, x2, y2, f) {
    const n = C.find(h, x1, y1, x2, y2, f);
    if (n < 0) throw failure(method);
    return this.#keys(C.out(h), n);
  }

  /**
   * The objects whose boxes meet window [x1, y1, x2, y2], edges included
   * (predicate 'intersects', the default), lie within it ('within') or
   * contain it ('contains').
   */
  find(window, opts) {
    const method = 'find';
    const h = this.#live(method);
    // valuesOf and areaOf, in line; they name the fault when one fails.
    // Each value is read once: the checks and the call see the same ones.
    const n = window !== null && typeof window === 'object' ? window.length : undefined;
    if (n !== 4) throw shapeError(n, 'window', method, [4]);
    const x1 = window[0];
    const y1 = window[1];
    const x2 = window[2];
    const y2 = window[3];
    if (!(x1 <= x2 && y1 <= y2 && typeof x1 === 'number' && typeof y1 === 'number' && typeof x2 === 'number' && typeof y2 === 'number'))
      areaOf([x1, y1, x2, y2], method, 'window');
    return this.#query(h, method, x1, y1, x2, y2, Index.#flags(opts, method));
  }

  /** find() for every row of windows: the hits of row i are hits[offsets[i]] .. hits[offsets[i + 1] - 1]. */
  findMany(windows, opts) {
    const method = 'findMany';
    const h = this.#live(method);
    const f = Index.#flags(opts, method);
    const W = copyIn(windows, AREA_ROWS, 'windows', method, 4, 'Float64Array');
    const m = W.n / 4;
    const n = C.findMany(h, W.p, m, f);
    C.free(W.p);
    if (n <= -2) throw badRow(n, 'windows', method);
    if (n < 0) throw failure(method);
    return { offsets: int32s(C.offsets(h), m + 1), hits: this.#keys(C.out(h), n) };
  }

  /** The objects whose boxes contain point (x, y), edges included. */
  pick(x, y, opts) {
    const method = 'pick';
    const h = this.#live(method);
    if (typeof x !== 'number' || typeof y !== 'number' || x !== x || y !== y) {
      coordinate(x, 'x', method);
      coordinate(y, 'y', method);
    }
    return this.#query(h, method, x, y, x, y, Index.#flags(opts, method));
  }

  /**
   * The objects meeting window and the nearest one outside it: { hits,
   * nearest }, nearest the object (or null) outside the window at the least
   * distance (the horizontal plus the vertical gap; the lower key wins a
   * tie). With exact (the
   * default), hits are the objects whose current box meets the window, then
   * the nearest one; with exact: false, the library's own answer (those
   * meeting the window, the nearest by its boxes and every other object on
   * the way to it, found by a pass over every object) on the plane, and
   * nearest the one among them nearest by the current boxes.
   */
  locate(window, opts) {
    const method = 'locate';
    const h = this.#live(method);
    const [x1, y1, x2, y2] = areaOf(valuesOf(window, 'window', method, [4]), method, 'window');
    const f = Index.#flags(opts, method);
    if (!(f & 2) && (this.#kind !== 0 || this.#any))
      throw typeError(method, "exact: false is for coords 'int16' with keys 'dense'", "coords == 'int16' && keys == 'dense'");
    const n = C.locate(h, x1, y1, x2, y2, f);
    if (n < 0) throw failure(method);
    const found = C.located(h) !== 0;
    const best = found ? this.#keys(C.aux(h), 1)[0] : null;
    return { hits: this.#keys(C.out(h), n), nearest: best };
  }

  static #nearestOptions(opts, method) {
    const o = options(opts, method);
    const metric = METRICS[word(o.metric, 'metric', method, METRICS, 'euclidean')];
    const md = o.maxDistance;
    let maxDistance = Infinity;
    if (md !== undefined) {
      coordinate(md, 'maxDistance', method);
      if (md < 0) throw rangeError(method, `maxDistance (${md}) must be 0 or more`, 'maxDistance >= 0');
      maxDistance = md;
    }
    const filter = o.filter;
    if (filter !== undefined && typeof filter !== 'function')
      throw typeError(method, 'filter must be a function of a key', 'typeof filter === "function"');
    return { metric, maxDistance, filter };
  }

  static #k(k, method) {
    integer(k, 'k', method);
    if (k < 0 || k > INT32_MAX) throw rangeError(method, `k (${k}) must be in 0..${INT32_MAX}`, 'k >= 0');
    return k;
  }

  /**
   * The k objects nearest target ([x, y] or [x1, y1, x2, y2]): { ids,
   * distances }, ascending by distance, then key. metric 'euclidean' (the
   * default) or 'gaps' (the horizontal gap plus the vertical gap); 0 when
   * the box meets the target. Only objects no farther than maxDistance, and
   * with filter only the keys it keeps.
   */
  nearest(target, k = 1, opts) {
    const method = 'nearest';
    const h = this.#live(method);
    const t = areaOf(valuesOf(target, 'target', method, [2, 4]), method, 'target');
    Index.#k(k, method);
    const { metric, maxDistance, filter } = Index.#nearestOptions(opts, method);
    if (!filter) return this.#nearest(h, t, k, metric, maxDistance, method);
    // The filter is the caller's: ask for more until k are kept or every
    // object within maxDistance has been seen.
    const size = C.count(h);
    for (let ask = Math.min(Math.max(2 * k, 16), size); ; ask = Math.min(2 * ask, size)) {
      const got = this.#nearest(h, t, ask, metric, maxDistance, method);
      const ids = [];
      const distances = [];
      for (let i = 0; i < got.ids.length && ids.length < k; i++)
        if (filter(got.ids[i])) ids.push(got.ids[i]), distances.push(got.distances[i]);
      if (ids.length === k || got.ids.length < ask || ask >= size)
        return { ids: this.#any ? BigInt64Array.from(ids) : Int32Array.from(ids), distances: Float64Array.from(distances) };
    }
  }

  #nearest(h, t, k, metric, maxDistance, method) {
    const n = C.nearest(h, t[0], t[1], t[2], t[3], k, metric, maxDistance);
    if (n < 0) throw failure(method);
    return { ids: this.#keys(C.out(h), n), distances: doubles(C.aux(h), n) };
  }

  /**
   * nearest() for every row x1, y1, x2, y2 of targets (a point as x, y,
   * x, y): { offsets, ids, distances }, the answer of row i at offsets[i]
   * .. offsets[i + 1] - 1.
   */
  nearestMany(targets, k = 1, opts) {
    const method = 'nearestMany';
    const h = this.#live(method);
    Index.#k(k, method);
    const { metric, maxDistance, filter } = Index.#nearestOptions(opts, method);
    if (filter) throw typeError(method, 'filter is taken by nearest() only', 'filter === undefined');
    const T = copyIn(targets, AREA_ROWS, 'targets', method, 4, 'Float64Array');
    const m = T.n / 4;
    const n = C.nearestMany(h, T.p, m, k, metric, maxDistance);
    C.free(T.p);
    if (n <= -2) throw badRow(n, 'targets', method);
    if (n < 0) throw failure(method);
    return { offsets: int32s(C.offsets(h), m + 1), ids: this.#keys(C.out(h), n), distances: doubles(C.aux(h), n) };
  }

  /** The current box of key, or null. */
  box(key) {
    const h = this.#live('box');
    const [lo, hi] = this.#key(key, 'box');
    const p = C.alloc(32);
    const has = C.box(h, lo, hi, p);
    const b = has ? Array.from(M.HEAPF64.subarray(p >> 3, (p >> 3) + 4)) : null;
    C.free(p);
    return b;
  }

  /** Whether key is stored. */
  has(key) {
    const h = this.#live('has');
    const [lo, hi] = this.#key(key, 'has');
    return C.has(h, lo, hi) !== 0;
  }

  /** The number of stored objects. */
  get size() {
    return C.count(this.#live('size'));
  }

  /** The union of the stored boxes, or null. */
  get bounds() {
    const h = this.#live('bounds');
    const p = C.alloc(32);
    const any = C.bounds(h, p);
    const u = any ? Array.from(M.HEAPF64.subarray(p >> 3, (p >> 3) + 4)) : null;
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

  /** Bytes held and used as the library counts them, and the bytes of the current boxes and keys. */
  memory() {
    const h = this.#live('memory');
    const p = C.alloc(24);
    const status = C.memory(h, p);
    const v = M.HEAPF64.slice(p >> 3, (p >> 3) + 3);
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

const keyHalves = [0, 0];
const EMPTY_KEYS = new BigInt64Array(0);
const EMPTY_DOUBLES = new Float64Array(0);

// The type code of a batch of keys: 0 Int32Array, 1 BigInt64Array, 2 Float64Array.
function keyType(kind) {
  return kind === 'BigInt64Array' ? 1 : kind === 'Float64Array' ? 2 : 0;
}

function doubles(ptr, n) {
  if (n === 0) return EMPTY_DOUBLES;
  const at = ptr >> 3;
  return M.HEAPF64.slice(at, at + n);
}

// The bytes of an ArrayBuffer or of a view, through their internal slots.
const abLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
const taBuffer = Object.getOwnPropertyDescriptor(TypedArrayProto, 'buffer').get;
const taOffset = Object.getOwnPropertyDescriptor(TypedArrayProto, 'byteOffset').get;
const taBytes = Object.getOwnPropertyDescriptor(TypedArrayProto, 'byteLength').get;
const dvBuffer = Object.getOwnPropertyDescriptor(DataView.prototype, 'buffer').get;
const dvOffset = Object.getOwnPropertyDescriptor(DataView.prototype, 'byteOffset').get;
const dvBytes = Object.getOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;

function byteView(b, method) {
  if (taKind.call(b) !== undefined) return new Uint8Array(taBuffer.call(b), taOffset.call(b), taBytes.call(b));
  try {
    return new Uint8Array(dvBuffer.call(b), dvOffset.call(b), dvBytes.call(b));
  } catch {}
  try {
    abLength.call(b);
    return new Uint8Array(b);
  } catch {}
  throw typeError(method, 'buffer must be an ArrayBuffer, a typed array or a DataView', 'buffer instanceof ArrayBuffer || ArrayBuffer.isView(buffer)');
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
