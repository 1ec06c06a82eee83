// SPDX-License-Identifier: MIT
// Declarations of the videzurariv package (index.js).

/**
 * Four integers x1, y1, x2, y2: the low corner and the high corner, x1 <= x2
 * and y1 <= y2. A stored box lies on the plane -32768..32767; a window may
 * reach past it and is clipped (one wholly off the plane finds nothing).
 */
export type Box = ArrayLike<number>;

/** Options of a query. */
export interface QueryOptions {
  /** Ascending object numbers (default: the index's own order). */
  sort?: boolean;
  /**
   * Only objects whose current box meets the window (default true); false
   * gives the library's candidates, which may include objects found where
   * they were before they moved.
   */
  exact?: boolean;
}

/** Options of a new index. */
export interface IndexOptions {
  /**
   * Size groups: each the largest extent of its group, rising, the last
   * 65535. Default 20, 40, 60, 80, 100, 200, 400, 2000, 65535.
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
  /** The current boxes kept beside the library's index (8 per object number). */
  boxes: number;
}

/** The answer of findMany: the hits of window i are hits[offsets[i]] up to hits[offsets[i + 1]]. */
export interface FindManyResult {
  offsets: Int32Array;
  hits: Int32Array;
}

/** The answer of nearest: object numbers and their distances, nearest first. */
export interface NearestResult {
  ids: Int32Array;
  distances: Int32Array;
}

/** The answer of locate: the objects found and the nearest one outside the window. */
export interface LocateResult {
  /** With exact (the default): the objects meeting the window, then the nearest one. */
  hits: Int32Array;
  /** The object outside the window at the least distance (the lower number wins a tie), or null. */
  nearest: number | null;
}

/** A non-zero status of the library (11001 bad argument, 11002 memory not obtained). */
export class StatusError extends Error {
  readonly status: number;
  /** The condition the library reported, e.g. "((ullong)(_new_buf) > 1000)", or null. */
  readonly condition: string | null;
  /** For updateMany: the rows stored before the failure. */
  rowsDone?: number;
}

/** A value off the plane, a negative object number, swapped corners (status 11001). */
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
 * A dynamic index of axis-aligned boxes with signed 16-bit corners, each
 * stored under an object number (0 or more) of the caller's choosing. Keep
 * the numbers dense: memory follows the largest one. Touching counts as
 * meeting. Release it with dispose(); one that is collected undisposed is
 * released then.
 */
export class Index {
  constructor(options?: IndexOptions);
  /** Stores box for object ind, replacing its box. */
  update(ind: number, box: Box): void;
  /** Stores n boxes (rows x1, y1, x2, y2) for the objects ids, in order; checks every row first. */
  updateMany(ids: Int32Array, boxes: Int16Array | Int32Array): void;
  /** Removes object ind; true if it was stored. */
  remove(ind: number): boolean;
  /** Removes the objects ids; returns how many were stored. */
  removeMany(ids: Int32Array): number;
  /** Builds the pending changes into the index now. */
  build(): void;
  /** Removes every object, stale entries included; options and size groups stay. */
  clear(): void;
  /** A built index of boxes (rows x1, y1, x2, y2) for the objects ids, as updateMany stores them. */
  static fromBoxes(ids: Int32Array, boxes: Int16Array | Int32Array, options?: IndexOptions): Index;
  /** The objects whose boxes meet window. */
  find(window: Box, options?: QueryOptions): Int32Array;
  /** find() for each row x1, y1, x2, y2 of windows. */
  findMany(windows: Int16Array | Int32Array, options?: QueryOptions): FindManyResult;
  /** The objects whose boxes contain point (x, y), edges included (off the plane: none). */
  pick(x: number, y: number, options?: QueryOptions): Int32Array;
  /**
   * The k (default 1) objects nearest target, a point [x, y] or a window:
   * ascending by distance (the sum of the two axis gaps, 0 when the box
   * meets the target), then by object number. A target wholly off the
   * plane finds nothing.
   */
  nearest(target: Box, k?: number): NearestResult;
  /**
   * The objects meeting window and the nearest object outside it, at the
   * distance nearest() measures. exact: false gives the library's own
   * answer (the objects on the way to the nearest one too, found by a pass
   * over every object).
   */
  locate(window: Box, options?: QueryOptions): LocateResult;
  /** The current box of object ind, or null. */
  box(ind: number): [number, number, number, number] | null;
  /** Whether object ind is stored. */
  has(ind: number): boolean;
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
