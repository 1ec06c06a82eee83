// SPDX-License-Identifier: MIT
// Declarations of the videzurariv package (index.js, index-node.js, inline.js).

/**
 * Four numbers x1, y1, x2, y2: the low corner and the high corner, x1 <= x2
 * and y1 <= y2, closed. A stored box is in the index's coordinate kind
 * (int16: integers -32768..32767; int32: 32-bit integers; float: any
 * numbers but NaN, infinities included). Windows, points and targets may
 * be any numbers but NaN in every kind.
 */
export type Box = ArrayLike<number>;

/** A key: an object number 0..2^31 - 1 (keys 'dense'), or any 64-bit integer as a safe integer or a BigInt (keys 'any'). */
export type Key = number | bigint;

/** The keys of an answer: an Int32Array (keys 'dense') or a BigInt64Array (keys 'any'). */
export type Keys = Int32Array | BigInt64Array;

/** Rows of keys for the batches: an Int32Array, or with keys 'any' also a BigInt64Array or a Float64Array of safe integers. */
export type KeyRows = Int32Array | BigInt64Array | Float64Array;

/** Rows of four numbers: boxes of the index's kind, or windows and targets (any numeric typed array). */
export type Rows = Int16Array | Int32Array | Float32Array | Float64Array;

/** Options of a query. */
export interface QueryOptions {
  /** 'intersects' (the default: boxes meeting the window, edges included), 'within' (lying wholly inside it), 'contains' (containing it). */
  predicate?: 'intersects' | 'within' | 'contains';
  /** Ascending keys (default: the index's own order). */
  sort?: boolean;
  /**
   * Only objects whose box as stored stands in the relation (default true);
   * false gives the library's candidates on the plane, which may include
   * objects found where they were before they moved or that share a cell.
   */
  exact?: boolean;
}

/** Options of nearest and nearestMany. */
export interface NearestOptions {
  /** 'euclidean' (the default) or 'gaps' (the horizontal gap plus the vertical gap). */
  metric?: 'euclidean' | 'gaps';
  /** Only objects at most this far (default Infinity). */
  maxDistance?: number;
  /** nearest only: the keys it returns true for. */
  filter?: (key: Key) => unknown;
}

/** Options of a new index. */
export interface IndexOptions {
  /** 'int16' (the default), 'int32' (the upper 16 bits are the plane's) or 'float'. */
  coords?: 'int16' | 'int32' | 'float';
  /** For 'float': the rectangle mapped onto the whole plane; without one, fitted to the first load (its bounds and a sixteenth). */
  frame?: ArrayLike<number>;
  /** 'dense' (the default: the key is the object number, memory follows the largest) or 'any' (any 64-bit key, memory follows the count). */
  keys?: 'dense' | 'any';
  /**
   * Size groups: each the largest extent of its group on the plane, rising,
   * the last 65535. Default 20, 40, 60, 80, 100, 200, 400, 2000, 65535
   * (fromBoxes fits them to the boxes).
   */
  groups?: ArrayLike<number>;
  /** Pending changes that make the first build (default 200). */
  buildThresh?: number;
  /** Pending changes that make a merge after it (default 200). */
  mergeThresh?: number;
  /** Growth step of the box array, in records (default 1000). */
  bQuant?: number;
  /** Room a full build leaves for later merges (default 200). */
  indexQuant?: number;
}

/** The library's counts of an index. */
export interface IndexInfo {
  /** Index entries per axis, stale ones included. */
  entries: number;
  /** Room of each axis array. */
  entryCapacity: number;
  /** Size groups. */
  groups: number;
  /** Entries of the pending list. */
  pending: number;
  /** Room of the pending list. */
  pendingCapacity: number;
  /** Builds since the last full build, that one included (0: never built). */
  builds: number;
  /** Microseconds spent building while the debug switch "gen_2d" is on. */
  buildTime: number;
}

/** Bytes of an index. */
export interface IndexMemory {
  /** Held, as the library counts its records. */
  held: number;
  /** Of those, in use. */
  used: number;
  /** What the package keeps beside the library's index: the boxes (8 bytes per object number, 40 off int16) and the key map. */
  boxes: number;
}

/** The answer of findMany: the keys of window i are hits[offsets[i]] up to hits[offsets[i + 1]]. */
export interface FindManyResult<K extends Keys = Keys> {
  offsets: Int32Array;
  hits: K;
}

/** The answer of nearest: keys and their distances, nearest first. */
export interface NearestResult<K extends Keys = Keys> {
  ids: K;
  distances: Float64Array;
}

/** The answer of nearestMany: the answer of target i is rows offsets[i] up to offsets[i + 1]. */
export interface NearestManyResult<K extends Keys = Keys> {
  offsets: Int32Array;
  ids: K;
  distances: Float64Array;
}

/** The answer of locate: the objects found and the nearest one outside the window. */
export interface LocateResult<K extends Keys = Keys> {
  /** With exact (the default): the objects meeting the window, then the nearest one. */
  hits: K;
  /** The key outside the window at the least distance (gaps; the lower key wins a tie), or null. */
  nearest: number | bigint | null;
}

/** A non-zero status of the library (11001 bad argument, 11002 memory not obtained). */
export class StatusError extends Error {
  readonly status: number;
  /** The condition the library reported, e.g. "((ullong)(_new_buf) > 1000)", or null. */
  readonly condition: string | null;
  /** For updateMany: the rows stored before the failure. */
  rowsDone?: number;
}

/** A value off the plane, NaN, a bad key, swapped corners, a buffer that is no saved index (status 11001). */
export class BoxRangeError extends RangeError {
  readonly status: number;
  /** The failed condition, e.g. "ind >= 0" or "dx >= 0 && dy >= 0". */
  readonly condition: string;
}

/** An argument of the wrong type, or an array of the wrong length (status 11001). */
export class BoxTypeError extends TypeError {
  readonly status: number;
  readonly condition: string;
}

/** A call on an Index after its dispose() (status 11001, condition "indx->busy"). */
export class DisposedError extends Error {
  readonly status: number;
  readonly condition: string;
}

/**
 * A dynamic index of axis-aligned boxes, each stored under a key of the
 * caller's choosing, in one coordinate kind; every answer is exact on the
 * boxes as stored. Touching counts as meeting. Release it with dispose();
 * one that is collected undisposed is released then.
 */
export class Index {
  constructor(options?: IndexOptions);
  /** A built index of boxes (rows x1, y1, x2, y2) under keys, with size groups fitted to the boxes and parameters to their number (those options leave out). */
  static fromBoxes(keys: KeyRows, boxes: Rows, options?: IndexOptions): Index;
  /** An index of the bytes of toBytes() (of this package, the C++ or the Python layer); a buffer that is not one is refused with a BoxRangeError saying why. */
  static fromBytes(buffer: ArrayBuffer | ArrayBufferView): Index;
  /** The saved form: a versioned header, the options, every key and its box as stored, a checksum. */
  toBytes(): Uint8Array;
  /** The coordinate kind. */
  readonly coords: 'int16' | 'int32' | 'float';
  /** The key mode. */
  readonly keys: 'dense' | 'any';
  /** The frame of a float index, or null (another kind, or not fitted yet). */
  readonly frame: [number, number, number, number] | null;
  /** Stores box under key, replacing its box. */
  update(key: Key, box: Box): void;
  /** Stores n boxes (rows x1, y1, x2, y2) under the keys, in order; checks every row first; a batch into a queried index is folded in by one build. */
  updateMany(keys: KeyRows, boxes: Rows): void;
  /** Removes the object of key; true if it was stored. */
  remove(key: Key): boolean;
  /** Removes the objects of keys; returns how many were stored. */
  removeMany(keys: KeyRows): number;
  /** Builds the pending changes into the index now. */
  build(): void;
  /** Removes every object, stale entries included; options, kind and frame stay. */
  clear(): void;
  /** The keys of the objects standing in the predicate's relation to window. */
  find(window: Box, options?: QueryOptions): Keys;
  /** find() for each row x1, y1, x2, y2 of windows. */
  findMany(windows: Rows, options?: QueryOptions): FindManyResult;
  /** The objects whose boxes contain point (x, y), edges included. */
  pick(x: number, y: number, options?: QueryOptions): Keys;
  /**
   * The k (default 1) objects nearest target, a point [x, y] or a window:
   * ascending by distance (0 when the box meets the target), then by key.
   */
  nearest(target: Box, k?: number, options?: NearestOptions): NearestResult;
  /** nearest() for each row x1, y1, x2, y2 of targets (a point as x, y, x, y). */
  nearestMany(targets: Rows, k?: number, options?: NearestOptions): NearestManyResult;
  /**
   * The objects meeting window and the nearest object outside it (gaps).
   * exact: false (int16 with dense keys) gives the library's own answer.
   */
  locate(window: Box, options?: QueryOptions): LocateResult;
  /** The box of key as stored, or null. */
  box(key: Key): [number, number, number, number] | null;
  /** Whether key is stored. */
  has(key: Key): boolean;
  /** The number of stored objects. */
  readonly size: number;
  /** The union of the stored boxes, or null. */
  readonly bounds: [number, number, number, number] | null;
  /** The library's counts. */
  info(): IndexInfo;
  /** Bytes held and used. */
  memory(): IndexMemory;
  /** An independent copy, in the same state. */
  copy(): Index;
  /** Releases the index; every later call but dispose() throws DisposedError. */
  dispose(): void;
}

/** The module's memory, shared by every index: its size and the bytes allocated in it. */
export function moduleMemory(): { size: number; used: number };

/** Hooks for the package's own tests; not part of the interface. */
export const _testing: { readonly failAt: (n: number) => void };
