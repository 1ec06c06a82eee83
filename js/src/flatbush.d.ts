// SPDX-License-Identifier: MIT
// Declarations of videzurariv/flatbush: flatbush's interface over the
// package's index (what differs: flatbush.md).

type TypedArrayConstructor =
  | Int8ArrayConstructor
  | Uint8ArrayConstructor
  | Uint8ClampedArrayConstructor
  | Int16ArrayConstructor
  | Uint16ArrayConstructor
  | Int32ArrayConstructor
  | Uint32ArrayConstructor
  | Float32ArrayConstructor
  | Float64ArrayConstructor;

export default class Flatbush {
  /** The index of another one's data (the saved-index format). */
  static from(data: ArrayBufferLike, byteOffset?: number): Flatbush;
  /** nodeSize and ArrayType are taken and have no effect. */
  constructor(numItems: number, nodeSize?: number, ArrayType?: TypedArrayConstructor, ArrayBufferType?: ArrayBufferConstructor | SharedArrayBufferConstructor, data?: ArrayBufferLike);
  readonly numItems: number;
  readonly nodeSize: number;
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  /** The index in the saved-index format (after finish()), for Flatbush.from() in a worker. */
  readonly data: ArrayBufferLike;
  add(minX: number, minY: number, maxX?: number, maxY?: number): number;
  finish(): void;
  search(minX: number, minY: number, maxX: number, maxY: number, filterFn?: (index: number) => boolean): number[];
  neighbors(x: number, y: number, maxResults?: number, maxDistance?: number, filterFn?: (index: number) => boolean): number[];
}
