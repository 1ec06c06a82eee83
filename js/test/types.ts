// SPDX-License-Identifier: MIT
// Compiled by tsc (strict, no emit) against the installed package's
// declarations: every call of the interface, and calls they must refuse.
import { BoxRangeError, DisposedError, Index, StatusError, moduleMemory } from 'videzurariv';
import type { FindManyResult, IndexInfo, Keys, LocateResult, NearestManyResult, NearestResult } from 'videzurariv';

import RBush from 'videzurariv/rbush';
import Flatbush from 'videzurariv/flatbush';

declare const console: { log(...values: unknown[]): void };

interface Item { minX: number; minY: number; maxX: number; maxY: number; name: string }
const tree = new RBush<Item>(16);
tree.insert({ minX: 0, minY: 0, maxX: 1, maxY: 1, name: 'a' }).load([]).remove({ minX: 0, minY: 0, maxX: 1, maxY: 1, name: 'a' }, (a, b) => a.name === b.name);
const found: Item[] = tree.search({ minX: 0, minY: 0, maxX: 2, maxY: 2 });
const collides: boolean = tree.collides({ minX: 0, minY: 0, maxX: 2, maxY: 2 });
tree.fromJSON(tree.toJSON()).clear();
const flat = new Flatbush(1, 16, Float64Array);
const item: number = flat.add(0, 0, 1, 1);
flat.finish();
const numbers: number[] = flat.search(0, 0, 1, 1, (i) => i >= 0).concat(flat.neighbors(0, 0, 1, Infinity));
const again: Flatbush = Flatbush.from(flat.data);
console.log(found, collides, item, numbers, again.numItems);

const ix: Index = new Index({ buildThresh: 100, groups: [20, 200, 65535] });
ix.update(1, [0, 0, 10, 10]);
ix.updateMany(new Int32Array([2]), new Int16Array([1, 1, 2, 2]));
ix.build();
const hits: Keys = ix.find([0, 0, 5.5, 5], { sort: true, exact: false, predicate: 'within' });
const many: FindManyResult = ix.findMany(new Float64Array([0, 0, 5, 5]), { sort: true, predicate: 'contains' });
const picked: Keys = ix.pick(1, 2.5);
const near: NearestResult = ix.nearest([0, 0, 3, 3], 2, { metric: 'gaps', maxDistance: 10, filter: (k) => k !== 1 });
const nearMany: NearestManyResult = ix.nearestMany(new Float64Array([0, 0, 0, 0]), 3);
const located: LocateResult = ix.locate([0, 0, 5, 5], { sort: true });
const nearestOutside: number | bigint | null = located.nearest;
const built: Index = Index.fromBoxes(new Int32Array([4]), new Int32Array([0, 0, 1, 1]), { mergeThresh: 50 });
built.clear();
built.dispose();
const floats = new Index({ coords: 'float', frame: [0, 0, 1, 1], keys: 'any' });
floats.update(2n ** 60n, [0.25, 0.5, 0.75, Infinity]);
floats.updateMany(new BigInt64Array([3n]), new Float64Array([0, 0, 0.5, 0.5]));
const frame: [number, number, number, number] | null = floats.frame;
const saved: Uint8Array = floats.toBytes();
const loaded: Index = Index.fromBytes(saved.buffer);
const kind: 'int16' | 'int32' | 'float' = loaded.coords;
loaded.dispose();
floats.dispose();
const box: [number, number, number, number] | null = ix.box(1);
const size: number = ix.size;
const has: boolean = ix.has(1);
const bounds = ix.bounds;
const info: IndexInfo = ix.info();
const held: number = ix.memory().held + ix.memory().boxes;
const copy: Index = ix.copy();
const removed: boolean = copy.remove(1);
const count: number = copy.removeMany(new Int32Array([2]));
copy.dispose();
const heap: number = moduleMemory().used;
try {
  ix.update(-1, [0, 0, 1, 1]);
} catch (e) {
  if (e instanceof BoxRangeError || e instanceof DisposedError) console.log(e.status, e.condition.length);
  if (e instanceof StatusError) console.log(e.status, e.condition ?? '', e.rowsDone);
}
ix.dispose();
// @ts-expect-error keys are a typed array, not a plain array
ix.updateMany([1], new Int16Array(4));
// @ts-expect-error no such predicate
ix.find([0, 0, 1, 1], { predicate: 'overlaps' });
// @ts-expect-error no such coordinate kind
new Index({ coords: 'int64' });
// @ts-expect-error size is read-only
ix.size = 3;
console.log(nearestOutside, hits, many.offsets, picked, near.distances, nearMany.offsets, frame, kind, box, size, has, bounds, info.entries, held, removed, count, heap);
