// SPDX-License-Identifier: MIT
// Declarations of videzurariv/rbush: rbush's interface over the package's
// index (what differs: rbush.md).

/** A box in rbush's default item format. */
export interface BBox {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export default class RBush<T = BBox> {
  /** maxEntries is taken and has no effect. */
  constructor(maxEntries?: number);
  insert(item: T): RBush<T>;
  load(items: ReadonlyArray<T>): RBush<T>;
  remove(item: T, equals?: (a: T, b: T) => boolean): RBush<T>;
  clear(): RBush<T>;
  search(box: BBox): T[];
  all(): T[];
  collides(box: BBox): boolean;
  /** The items as plain data for fromJSON (not rbush's tree). */
  toJSON(): { format: string; version: number; maxEntries: number; items: T[] };
  fromJSON(data: { format: string; version: number; maxEntries: number; items: T[] }): RBush<T>;
  toBBox(item: T): BBox;
  compareMinX(a: T, b: T): number;
  compareMinY(a: T, b: T): number;
}
