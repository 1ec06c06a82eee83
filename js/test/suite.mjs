// SPDX-License-Identifier: MIT
// The package's tests, run by node --test (node.test.mjs) and by a page in
// headless Chromium (page.html): suite(vz) lists [name, fn] pairs over the
// imported package (with vz.RBush and vz.Flatbush, the drop-ins, when the
// caller imported them), and a failed check throws.
import { coordSuite } from './coords.mjs';
import { dropinSuite } from './dropins.mjs';
import { random as uniform } from './random.mjs';

// A model of the index: the current box of every stored object.
class Model {
  constructor() {
    this.boxes = new Map();
  }
  find(w) {
    const out = [];
    for (const [id, b] of this.boxes)
      if (b[0] <= w[2] && b[2] >= w[0] && b[1] <= w[3] && b[3] >= w[1]) out.push(id);
    return out.sort((a, b) => a - b);
  }
  // The object nearest window w among those its box does not meet (the
  // lower number wins a tie), or null.
  outside(w) {
    const gap = (lo, hi, tlo, thi) => (hi < tlo ? tlo - hi : lo > thi ? lo - thi : 0);
    let best = null;
    let bestD = Infinity;
    for (const [id, b] of this.boxes) {
      const d = gap(b[0], b[2], w[0], w[2]) + gap(b[1], b[3], w[1], w[3]);
      if (d > 0 && (d < bestD || (d === bestD && id < best))) (best = id), (bestD = d);
    }
    return best;
  }
  nearest(t, k) {
    const gap = (lo, hi, tlo, thi) => (hi < tlo ? tlo - hi : lo > thi ? lo - thi : 0);
    const all = [];
    for (const [id, b] of this.boxes) all.push([gap(b[0], b[2], t[0], t[2]) + gap(b[1], b[3], t[1], t[3]), id]);
    all.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    return all.slice(0, k);
  }
}

// Deterministic random integers lo..hi.
function random(seed) {
  const next = uniform(seed);
  return (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
}

function fail(message) {
  throw new Error(message);
}

function same(actual, expected, what) {
  const a = Array.from(actual);
  const e = Array.from(expected);
  if (a.length !== e.length || a.some((v, i) => v !== e[i]))
    fail(`${what}: got [${a.slice(0, 20)}${a.length > 20 ? ', ...' : ''}] (${a.length}), expected [${e.slice(0, 20)}${e.length > 20 ? ', ...' : ''}] (${e.length})`);
}

function check(cond, what) {
  if (!cond) fail(what);
}

const clip = (w) => [Math.max(w[0], -32768), Math.max(w[1], -32768), Math.min(w[2], 32767), Math.min(w[3], 32767)];

// Boxes crowded round the origin so that windows hit many, a few on the
// plane's edges.
function randomBox(r) {
  if (r(0, 30) === 0) {
    const x = r(0, 1) ? -32768 : 32767 - r(0, 20);
    const y = r(-32768, 32747);
    return [x, y, Math.min(x + r(0, 20), 32767), y + r(0, 20)];
  }
  const x = r(-2000, 2000);
  const y = r(-2000, 2000);
  return [x, y, x + r(0, r(0, 8) ? 60 : 700), y + r(0, r(0, 8) ? 60 : 700)];
}

function randomWindow(r) {
  switch (r(0, 9)) {
    case 0: // partly off the plane
      return [r(32000, 32767), r(-3000, 3000), r(32768, 50000), r(3000, 9000)];
    case 1: // wholly off it
      return [-70000, r(-100, 0), -32769, r(0, 100)];
    case 2: // past every edge
      return [-1e6, -1e6, 1e6, 1e6];
    default: {
      const x = r(-2500, 2500);
      const y = r(-2500, 2500);
      return [x, y, x + r(0, 400), y + r(0, 400)];
    }
  }
}

// Every query against the model, on the index as it is.
function compare(vz, ix, model, r, label) {
  check(ix.size === model.boxes.size, `${label}: size ${ix.size}, expected ${model.boxes.size}`);
  const windows = [];
  for (let q = 0; q < 12; q++) {
    const w = randomWindow(r);
    windows.push(w);
    const expected = model.find(clip(w));
    same(ix.find(w, { sort: true }), expected, `${label}: find(${w}) sorted`);
    same(Array.from(ix.find(w)).sort((a, b) => a - b), expected, `${label}: find(${w}) unsorted`);
    const loose = new Set(ix.find(w, { exact: false }));
    check(expected.every((id) => loose.has(id)), `${label}: exact: false lost a hit of ${w}`);
  }
  for (const Rows of [Int32Array, Int16Array]) {
    // Int16 rows hold the windows that meet the plane, clipped.
    const usable = Rows === Int32Array ? windows : windows.map(clip).filter((w) => w[0] <= w[2] && w[1] <= w[3]);
    const { offsets, hits } = ix.findMany(Rows.from(usable.flat()), { sort: true });
    check(offsets.length === usable.length + 1 && offsets[0] === 0, `${label}: findMany offsets`);
    usable.forEach((w, i) => same(hits.subarray(offsets[i], offsets[i + 1]), ix.find(w, { sort: true }), `${label}: findMany row ${i} (${Rows.name})`));
    check(offsets[usable.length] === hits.length, `${label}: findMany last offset`);
  }
  for (const w of windows.slice(0, 6)) {
    const c = clip(w);
    const on = c[0] <= c[2] && c[1] <= c[3];
    const near = on ? model.outside(c) : null;
    const got = ix.locate(w, { sort: true });
    check(got.nearest === near, `${label}: locate(${w}) nearest ${got.nearest}, expected ${near}`);
    same(got.hits, on ? [...model.find(c), ...(near === null ? [] : [near])].sort((a, b) => a - b) : [], `${label}: locate(${w}) hits`);
    const loose = ix.locate(w, { exact: false });
    const has = new Set(loose.hits);
    check(got.hits.every((id) => has.has(id) || id === near), `${label}: locate(${w}, exact: false) lost a hit`);
    check(loose.nearest === null || !model.find(c).includes(loose.nearest), `${label}: locate(${w}, exact: false) nearest meets the window`);
  }
  for (let q = 0; q < 4; q++) {
    const x = r(-2100, 2100);
    const y = r(-2100, 2100);
    same(ix.pick(x, y, { sort: true }), model.find([x, y, x, y]), `${label}: pick(${x}, ${y})`);
  }
  same(ix.pick(32767, -32768, { sort: true }), model.find([32767, -32768, 32767, -32768]), `${label}: pick at a corner`);
  same(ix.pick(32768, 0), [], `${label}: pick off the plane`);
  for (const k of [1, 3, 10]) {
    const p = [r(-2600, 2600), r(-2600, 2600)];
    const w = [p[0], p[1], p[0] + r(0, 300), p[1] + r(0, 300)];
    // Partly or wholly off the plane: the distances to the target as given.
    for (const t of [p, w, [32000, r(-3000, 3000), 40000, 3000], [-1e6, -1e6, -32768, -32768], [-1e6, -1e6, -40000, -40000]]) {
      const got = ix.nearest(t, k, { metric: 'gaps' });
      const want = model.nearest(t.length === 2 ? [t[0], t[1], t[0], t[1]] : t, k);
      same(got.ids, want.map((e) => e[1]), `${label}: nearest(${t}, ${k}) ids`);
      same(got.distances, want.map((e) => e[0]), `${label}: nearest(${t}, ${k}) distances`);
    }
  }
  for (let q = 0; q < 20; q++) {
    const id = r(0, 1300);
    const b = model.boxes.get(id);
    check(ix.has(id) === (b !== undefined), `${label}: has(${id})`);
    const got = ix.box(id);
    if (b === undefined) check(got === null, `${label}: box(${id}) of an absent object`);
    else same(got, b, `${label}: box(${id})`);
  }
  let u = null;
  for (const b of model.boxes.values())
    u = u ? [Math.min(u[0], b[0]), Math.min(u[1], b[1]), Math.max(u[2], b[2]), Math.max(u[3], b[3])] : b.slice();
  if (u === null) check(ix.bounds === null, `${label}: bounds of nothing`);
  else same(ix.bounds, u, `${label}: bounds`);
}

// Random stores, moves (shrinks among them), removals and builds, each
// round checked against the model.
function randomRun(vz, seed, options) {
  const r = random(seed);
  const ix = new vz.Index(options);
  const model = new Model();
  try {
    for (let round = 0; round < 25; round++) {
      const n = r(0, 2) === 0 ? 400 : 60;
      const idList = new Int32Array(n);
      const boxes = new Int32Array(4 * n);
      for (let i = 0; i < n; i++) {
        const id = r(0, 1200);
        const old = model.boxes.get(id);
        // A shrink inside the stored box: the library keeps the larger one.
        const b = old && r(0, 3) === 0 ? [old[0] + 1 > old[2] ? old[0] : old[0] + 1, old[1], old[2], old[3]] : randomBox(r);
        idList[i] = id;
        boxes.set(b, 4 * i);
        model.boxes.set(id, b);
      }
      if (r(0, 1)) {
        ix.updateMany(idList, r(0, 1) ? boxes : Int16Array.from(boxes));
      } else {
        for (let i = 0; i < n; i++) ix.update(idList[i], Array.from(boxes.subarray(4 * i, 4 * i + 4)));
      }
      const gone = [];
      for (let i = r(0, 40); i > 0; i--) gone.push(r(0, 1300));
      if (r(0, 1)) {
        const expected = new Set(gone.filter((id) => model.boxes.has(id))).size;
        check(ix.removeMany(Int32Array.from(gone)) === expected, 'removeMany count');
      } else {
        for (const id of gone) check(ix.remove(id) === model.boxes.delete(id), `remove(${id})`);
      }
      for (const id of gone) model.boxes.delete(id);
      if (r(0, 4) === 0) ix.build();
      compare(vz, ix, model, r, `seed ${seed} round ${round}`);
    }
    const info = ix.info();
    check(info.entries > 0 && info.groups === (options?.groups?.length ?? 9), 'info after the run');
  } finally {
    ix.dispose();
  }
}

function throwsLike(fn, Kind, condition, what) {
  let error = null;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  check(error !== null, `${what}: nothing thrown`);
  check(error instanceof Kind, `${what}: ${error?.name} is not a ${Kind.name}: ${error?.message}`);
  check(error.status === 11001 || error.status === 11002, `${what}: status ${error.status}`);
  if (condition !== undefined) check(error.condition === condition, `${what}: condition ${JSON.stringify(error.condition)}, expected ${JSON.stringify(condition)}`);
  return error;
}

export function suite(vz) {
  const { Index } = vz;
  return [
    ...coordSuite(vz),
    ...(vz.RBush ? dropinSuite(vz.RBush, vz.Flatbush) : []),
    ['a first example', () => {
      const ix = new Index();
      ix.update(7, [10, 20, 30, 25]);
      ix.update(8, [40, 0, 45, 5]);
      same(ix.find([0, 0, 15, 22]), [7], 'find');
      same(ix.pick(42, 5), [8], 'pick');
      same(ix.pick(42, 6), [], 'pick beside the box');
      const near = ix.nearest([35, 22], 2);
      same(near.ids, [7, 8], 'nearest ids');
      check(near.distances[0] === 5 && Math.abs(near.distances[1] - Math.hypot(5, 17)) < 1e-12, `nearest distances (euclidean): ${near.distances}`);
      same(ix.nearest([35, 22], 2, { metric: 'gaps' }).distances, [5, 22], 'nearest distances (gaps)');
      ix.dispose();
    }],

    ['exact answers against a brute force: default options', () => randomRun(vz, 1)],
    ['exact answers against a brute force: small thresholds, few groups', () =>
      randomRun(vz, 2, { buildThresh: 50, mergeThresh: 30, bQuant: 100, indexQuant: 20, groups: [30, 200, 65535] })],
    ['exact answers against a brute force: every change built at once', () => randomRun(vz, 3, { buildThresh: 1, mergeThresh: 1 })],

    ['a moved box is found where it is, not where it was', () => {
      const ix = new Index();
      for (let i = 0; i < 300; i++) ix.update(i, [i * 10, 0, i * 10 + 5, 5]);
      ix.build();
      ix.update(3, [5000, 5000, 5005, 5005]);
      ix.build();
      same(ix.find([30, 0, 35, 5]), [], 'old place');
      check(Array.from(ix.find([30, 0, 35, 5], { exact: false })).includes(3), 'the library still lists it there');
      same(ix.find([5000, 5000, 5001, 5001]), [3], 'new place');
      same(ix.nearest([31, 2]).ids, [2], 'nearest skips the old place');
      ix.dispose();
    }],

    ['sorted answers of many objects with numbers far apart', () => {
      const r = random(9);
      const ix = new Index();
      const model = new Model();
      for (let i = 0; i < 3000; i++) {
        const id = r(0, 300000);
        const b = randomBox(r);
        ix.update(id, b);
        model.boxes.set(id, b);
      }
      for (const w of [[-1e6, -1e6, 1e6, 1e6], [-2000, -2000, 0, 0], [0, -3000, 3000, 2500]]) {
        same(ix.find(w, { sort: true }), model.find(clip(w)), `find(${w}) sorted`);
        same(ix.find(w, { sort: true, exact: false }), model.find(clip(w)), `find(${w}) sorted, not exact`);
        const { offsets, hits } = ix.findMany(Int32Array.from([...w, ...w]), { sort: true });
        same(hits.subarray(offsets[1], offsets[2]), model.find(clip(w)), `findMany(${w}) sorted`);
      }
      ix.dispose();
    }],

    ['clear() empties the index, stale entries included', () => {
      const ix = new Index({ buildThresh: 10, mergeThresh: 10 });
      for (let i = 0; i < 300; i++) ix.update(i, [i * 10, 0, i * 10 + 5, 5]);
      ix.find([0, 0, 1, 1]);
      for (let i = 0; i < 300; i++) ix.update(i, [i * 10, 1000, i * 10 + 5, 1005]);
      ix.build();
      check(Array.from(ix.find([0, 0, 100, 5], { exact: false })).length > 0, 'stale entries before clear()');
      ix.clear();
      check(ix.size === 0 && ix.bounds === null && !ix.has(3) && ix.box(3) === null, 'nothing stored after clear()');
      same(ix.find([-1e6, -1e6, 1e6, 1e6]), [], 'nothing found after clear()');
      same(ix.nearest([0, 0], 3).ids, [], 'no nearest after clear()');
      for (let i = 0; i < 300; i++) ix.update(i, [i * 10, 1000, i * 10 + 5, 1005]);
      ix.build();
      same(ix.find([0, 0, 100, 5], { exact: false }), [], 'the old places are gone from the library too');
      same(ix.find([0, 1000, 25, 1000], { sort: true }), [0, 1, 2], 'stored again');
      check(ix.size === 300 && ix.info().groups === 9, 'size and groups after clear()');
      ix.dispose();
    }],

    ['locate(): the hits and the nearest object outside the window', () => {
      const ix = new Index();
      ix.update(1, [0, 0, 10, 10]);
      ix.update(2, [20, 0, 25, 5]);
      ix.update(3, [0, 30, 5, 35]);
      ix.update(4, [-12, 0, -10, 3]);
      let l = ix.locate([0, 0, 12, 12], { sort: true });
      // 2 at a gap of 8, 4 at 10, 3 at 18.
      same(l.hits, [1, 2], 'hits with the nearest outside');
      check(l.nearest === 2, `nearest ${l.nearest}`);
      ix.update(5, [-8, 20, -8, 20]); // a gap of 8 + 8
      ix.update(6, [14, 0, 14, 0]); // a gap of 2
      l = ix.locate([0, 0, 12, 12]);
      check(l.nearest === 6 && l.hits.length === 2, `nearest ${l.nearest}`);
      ix.update(0, [-2, -2, -2, -2]); // a gap of 2 + 2: 6 keeps it
      check(ix.locate([0, 0, 12, 12]).nearest === 6, 'the gap decides');
      ix.update(0, [13, 13, 13, 13]); // 1 + 1: as near as 6, and a lower number
      check(ix.locate([0, 0, 12, 12]).nearest === 0, 'a tie goes to the lower number');
      l = ix.locate([-1e6, -1e6, 1e6, 1e6], { sort: true });
      same(l.hits, [0, 1, 2, 3, 4, 5, 6], 'a window over everything');
      check(l.nearest === null, 'nothing outside');
      l = ix.locate([40000, 0, 50000, 10]);
      check(l.hits.length === 0 && l.nearest === null, 'a window wholly off the plane');
      ix.dispose();
    }],

    ['Index.fromBoxes(ids, boxes, options) answers as updateMany does', () => {
      const r = random(17);
      const n = 2000;
      const idList = Int32Array.from({ length: n }, (_, i) => 3 * i);
      const boxes = new Int32Array(4 * n);
      for (let i = 0; i < n; i++) boxes.set(randomBox(r), 4 * i);
      const a = Index.fromBoxes(idList, boxes, { mergeThresh: 50 });
      const b = new Index({ mergeThresh: 50 });
      b.updateMany(idList, boxes);
      check(a.info().pending === 0 && a.info().builds === 1, 'fromBoxes builds');
      check(a.size === n, 'size');
      for (let q = 0; q < 50; q++) {
        const w = randomWindow(r);
        same(a.find(w, { sort: true }), b.find(w, { sort: true }), `find(${w})`);
      }
      a.dispose();
      b.dispose();
      const before = vz.moduleMemory().used;
      throwsLike(() => Index.fromBoxes(new Int32Array([1, 2]), new Int16Array([0, 0, 1, 1, 5, 0, 1, 1])), RangeError, 'dx >= 0 && dy >= 0', 'a refused row');
      throwsLike(() => Index.fromBoxes(new Int32Array([1]), new Int16Array(8)), TypeError, 'boxes.length == 4 * keys.length', 'rows for keys');
      throwsLike(() => Index.fromBoxes(new Int32Array(0), new Int16Array(0), { buildThresh: -1 }), RangeError, undefined, 'bad options');
      check(vz.moduleMemory().used === before, 'a refused fromBoxes keeps no index');
    }],

    ['copy() is independent of its source', () => {
      const ix = new Index();
      for (let i = 0; i < 500; i++) ix.update(i, [i, i, i + 3, i + 3]);
      const c = ix.copy();
      ix.remove(10);
      ix.update(11, [-5000, -5000, -4990, -4990]);
      same(c.find([9, 9, 11, 11], { sort: true }), [6, 7, 8, 9, 10, 11], 'copy keeps the old boxes');
      same(ix.find([9, 9, 11, 11], { sort: true }), [6, 7, 8, 9], 'source changed');
      check(c.size === 500 && ix.size === 499, 'sizes');
      ix.dispose();
      same(c.box(11), [11, 11, 14, 14], 'copy outlives its source');
      c.dispose();
    }],

    ['nearest: k beyond the count, k of 0, an empty index', () => {
      const ix = new Index();
      same(ix.nearest([0, 0], 5).ids, [], 'empty index');
      check(ix.bounds === null, 'no bounds');
      ix.update(2, [100, 100, 100, 100]);
      ix.update(1, [-100, -100, -100, -100]);
      const all = ix.nearest([0, 0, 0, 0], 9, { metric: 'gaps' });
      same(all.ids, [1, 2], 'a tie goes to the lower number');
      same(all.distances, [200, 200], 'distances');
      check(ix.nearest([0, 0], 9).distances.every((d) => Math.abs(d - Math.hypot(100, 100)) < 1e-9), 'euclidean distances');
      same(ix.nearest([0, 0], 0).ids, [], 'k = 0');
      const corner = ix.nearest([-32768, 32767], 1, { metric: 'gaps' });
      same(corner.ids, [1], 'from a corner of the plane');
      same(corner.distances, [32768 - 100 + 32767 + 100], 'distance from the corner');
      ix.dispose();
    }],

    ['the error table', () => {
      const ix = new Index();
      ix.update(0, [0, 0, 10, 10]);
      const R = RangeError;
      const T = TypeError;
      const table = [
        ['options not an object', () => new Index(5), T],
        ['a threshold of 0', () => new Index({ buildThresh: 0 }), R],
        ['groups that fall', () => new Index({ groups: [50, 20, 65535] }), R],
        ['groups not ending at 65535', () => new Index({ groups: [20, 40] }), R],
        ['a negative object number', () => ix.update(-1, [0, 0, 1, 1]), R, 'ind >= 0'],
        ['an object number that is no integer', () => ix.update(1.5, [0, 0, 1, 1]), R],
        ['an object number as a string', () => ix.update('1', [0, 0, 1, 1]), T],
        ['a box of three values', () => ix.update(1, [0, 0, 1]), T],
        ['a box off the plane', () => ix.update(1, [0, 0, 40000, 1]), R, 'x2 >= -32768 && x2 <= 32767'],
        ['a box with swapped corners', () => ix.update(1, [5, 0, 1, 1]), R, 'dx >= 0 && dy >= 0'],
        ['a corner that is not a number', () => ix.update(1, [0, null, 1, 1]), T],
        ['keys not an Int32Array', () => ix.updateMany([1], new Int16Array(4)), T],
        ['boxes as a Float64Array', () => ix.updateMany(new Int32Array(1), new Float64Array(4)), T],
        ['boxes of the wrong length', () => ix.updateMany(new Int32Array(2), new Int16Array(4)), T],
        ['a negative id in a batch', () => ix.updateMany(new Int32Array([5, -1]), new Int16Array(8)), R, 'ind >= 0'],
        ['a batch row off the plane', () => ix.updateMany(new Int32Array([5, 6]), new Int32Array([0, 0, 1, 1, 0, 0, 1, 32768])), R],
        ['a batch row with swapped corners', () => ix.updateMany(new Int32Array([5]), new Int16Array([3, 0, 1, 1])), R, 'dx >= 0 && dy >= 0'],
        ['a window of five values', () => ix.find([0, 0, 1, 1, 1]), T],
        ['a window with swapped corners', () => ix.find([2, 0, 1, 1]), R],
        ['a window corner that is NaN', () => ix.find([0, 0, NaN, 1]), R],
        ['options not an object', () => ix.find([0, 0, 1, 1], 'sort'), T],
        ['windows as a plain array', () => ix.findMany([0, 0, 1, 1]), T],
        ['windows of six values', () => ix.findMany(new Int32Array(6)), T],
        ['a batch window with swapped corners', () => ix.findMany(new Int32Array([0, 0, 1, 1, 0, 9, 1, 1])), R],
        ['a batch window that is NaN', () => ix.findMany(new Float64Array([0, 0, 1, NaN])), R],
        ['nearestMany targets of six values', () => ix.nearestMany(new Float64Array(6)), T],
        ['nearestMany with a filter', () => ix.nearestMany(new Float64Array(4), 1, { filter: () => true }), T],
        ['a pick at a string', () => ix.pick('a', 0), T],
        ['locate with swapped corners', () => ix.locate([2, 0, 1, 1]), R],
        ['locate of three values', () => ix.locate([0, 0, 1]), T],
        ['locate with options not an object', () => ix.locate([0, 0, 1, 1], 1), T],
        ['a target of one value', () => ix.nearest([0]), T],
        ['a negative k', () => ix.nearest([0, 0], -1), R],
        ['a target with swapped corners', () => ix.nearest([0, 0, -1, 0]), R],
        ['a target that is NaN', () => ix.nearest([NaN, 0]), R],
        ['a metric that is no word of the set', () => ix.nearest([0, 0], 1, { metric: 'manhattan' }), T],
        ['a negative maxDistance', () => ix.nearest([0, 0], 1, { maxDistance: -1 }), R],
        ['a filter that is no function', () => ix.nearest([0, 0], 1, { filter: 3 }), T],
        ['a predicate that is no word of the set', () => ix.find([0, 0, 1, 1], { predicate: 'overlaps' }), T],
        ['a box of an int16 index that is no integer', () => ix.update(1, [0, 0, 1.5, 1]), R],
        ['coords that is no word of the set', () => new Index({ coords: 'int64' }), T],
        ['keys that is no word of the set', () => new Index({ keys: 'sparse' }), T],
        ['a frame for int16', () => new Index({ frame: [0, 0, 1, 1] }), T],
        ['a frame that is flat', () => new Index({ coords: 'float', frame: [0, 0, 0, 1] }), R],
        ['a frame that is infinite', () => new Index({ coords: 'float', frame: [0, 0, Infinity, 1] }), R],
        ['box(-1)', () => ix.box(-1), R, 'ind >= 0'],
        ['has(-1)', () => ix.has(-1), R, 'ind >= 0'],
        ['remove(-1)', () => ix.remove(-1), R, 'ind >= 0'],
        ['removeMany of a plain array', () => ix.removeMany([1]), T],
        ['removeMany with a negative id', () => ix.removeMany(new Int32Array([0, -2])), R, 'ind >= 0'],
      ];
      for (const [what, fn, Kind, condition] of table) {
        const e = throwsLike(fn, Kind, condition, what);
        check(e.status === 11001 && typeof e.condition === 'string' && e.message.startsWith('Index.'), `${what}: status, condition and message`);
      }
      // Refused batches change nothing.
      check(ix.size === 1 && ix.has(0) && !ix.has(5), 'nothing stored or removed by a refused call');
      ix.dispose();
    }],

    ['hostile arguments: each read once, the true length, only checked values stored', () => {
      // Typed arrays that report more rows than they hold, objects that only
      // look like typed arrays, and getters that change a value after it was
      // read: refused with a TypeError, or stored exactly as first read.
      class Longer extends Int32Array {
        get length() {
          return super.length + 400;
        }
      }
      class Longer16 extends Int16Array {
        get length() {
          return 4 * 100;
        }
      }
      const ownLength = (a, n) => Object.defineProperty(a, 'length', { value: n });
      const detached = () => {
        const a = new Int32Array(8);
        structuredClone(a.buffer, { transfer: [a.buffer] });
        return a;
      };
      // A plain box that answers the first read of each corner with the
      // checked value and every later one with a value off the plane.
      const shifty = (first, later) => {
        const reads = [0, 0, 0, 0];
        const box = { length: 4, reads };
        for (let i = 0; i < 4; i++)
          Object.defineProperty(box, i, { get: () => (reads[i]++ === 0 ? first[i] : later[i]) });
        return box;
      };
      const T = TypeError;
      const ix = new Index();
      ix.update(0, [0, 0, 10, 10]);
      const two = new Int32Array([1, 2]);
      const eight = new Int16Array([0, 0, 1, 1, 2, 2, 3, 3]);
      const table = [
        ['updateMany: keys a subclass with a longer length', () => ix.updateMany(new Longer([1, 2]), eight), T, 'keys.length == 2'],
        ['updateMany: boxes a subclass with a longer length', () => ix.updateMany(Int32Array.from({ length: 100 }, (_, i) => i), new Longer16(eight)), T, 'boxes.length == 8'],
        ['updateMany: ids with an own length', () => ix.updateMany(ownLength(new Int32Array([1, 2]), 50), eight), T],
        ['updateMany: boxes with an own length', () => ix.updateMany(two, ownLength(new Int16Array(eight), 4 * 50)), T],
        ['updateMany: keys a Proxy of an Int32Array', () => ix.updateMany(new Proxy(two, {}), eight), T, 'keys instanceof Int32Array'],
        ['updateMany: ids an object made on Int32Array.prototype', () => ix.updateMany(Object.create(Int32Array.prototype, { length: { value: 2 } }), eight), T],
        ['updateMany: a length getter that throws', () => ix.updateMany(Object.defineProperty(new Int32Array(2), 'length', { get() { throw new Error('no'); } }), eight), T],
        ['findMany: windows a subclass with a longer length', () => ix.findMany(new Longer([0, 0, 5, 5])), T, 'windows.length == 4'],
        ['findMany: windows with an own length', () => ix.findMany(ownLength(new Int16Array([0, 0, 5, 5]), 4000)), T],
        ['findMany: windows a Proxy', () => ix.findMany(new Proxy(new Int32Array(4), {})), T],
        ['removeMany: keys a subclass with a longer length', () => ix.removeMany(new Longer([0])), T, 'keys.length == 1'],
        ['removeMany: ids with an own length', () => ix.removeMany(ownLength(new Int32Array([0]), 1000)), T],
        ['update: a box whose length says 4 of no values', () => ix.update(3, { get length() { return 4; } }), T],
        ['find: a Proxy whose length says 4 of 2 values', () => ix.find(new Proxy([0, 0], { get: (t, k) => (k === 'length' ? 4 : t[k]) })), T],
      ];
      for (const [what, fn, Kind, condition] of table) throwsLike(fn, Kind, condition, what);
      check(ix.size === 1 && ix.has(0) && !ix.has(1) && !ix.has(3), 'a refused call stored or removed nothing');

      // A detached buffer holds no values: an empty batch, nothing read.
      ix.updateMany(detached(), detached());
      check(ix.size === 1, 'updateMany of detached batches');
      same(ix.findMany(detached()).offsets, [0], 'findMany of a detached batch');
      check(ix.removeMany(detached()) === 0 && ix.has(0), 'removeMany of a detached batch');
      // Views at an offset into a larger buffer are read where they lie.
      const buf = new Int32Array([99, 99, 5, 6, 99]);
      const rowsBuf = new Int16Array([-7, -7, -7, -7, 20, 20, 30, 30, 40, 40, 50, 50, -7]);
      ix.updateMany(buf.subarray(2, 4), rowsBuf.subarray(4, 12));
      same(ix.box(5), [20, 20, 30, 30], 'a view at an offset, row 0');
      same(ix.box(6), [40, 40, 50, 50], 'a view at an offset, row 1');
      same(ix.findMany(rowsBuf.subarray(4, 8), { sort: true }).hits, [5], 'findMany of a view at an offset');

      // Each corner read once; the values checked are the values stored.
      const b = shifty([0, 0, 5, 5], [-25536, 0, 5, 5]);
      ix.update(7, b);
      same(ix.box(7), [0, 0, 5, 5], 'update stores what it checked');
      same(b.reads, [1, 1, 1, 1], 'update reads each corner once');
      const swap = shifty([0, 0, 5, 5], [9, 9, 1, 1]);
      ix.update(8, swap);
      same(ix.box(8), [0, 0, 5, 5], 'no swapped corners get through');
      const w = shifty([0, 0, 5, 5], [6, 6, -1e9, -1e9]);
      same(ix.find(w, { sort: true }), [0, 7, 8], 'find answers the window it checked');
      same(w.reads, [1, 1, 1, 1], 'find reads each corner once');
      const t = shifty([100, 100, 100, 100], [0.5, 0.5, -1, -1]);
      same(ix.nearest(t, 1).ids, [6], 'nearest answers the target it checked');
      same(t.reads, [1, 1, 1, 1], 'nearest reads each corner once');
      // A typed array's length getter that grows after the first read.
      let calls = 0;
      const growing = Object.defineProperty(new Int32Array([0]), 'length', { get: () => (calls++ === 0 ? 1 : 500) });
      check(ix.removeMany(growing) === 1 && !ix.has(0) && calls === 1, 'removeMany read the length once');
      ix.dispose();
    }],

    ['a failure of the library carries its status and condition', () => {
      const ix = new Index();
      for (let i = 0; i < 100; i++) ix.update(i, [i, 0, i + 1, 1]);
      vz._testing.failAt(1); // the full build's first request
      const e = throwsLike(() => ix.build(), vz.StatusError, undefined, 'a build without memory');
      vz._testing.failAt(0);
      check(e.status === 11001 && /> 1000|!= /.test(e.condition ?? ''), `status ${e.status}, condition ${e.condition}`);
      check(e.message.includes('code/gen/gen_2d'), `the report's place in the message: ${e.message}`);
      same(ix.find([10, 0, 10, 0], { sort: true }), [9, 10], 'the index answers as before');
      ix.build();
      check(ix.info().builds === 1, 'built on the second try');
      throwsLike(() => ix.update(2 ** 31 - 1, [0, 0, 1, 1]), vz.StatusError, undefined, 'an object number too large for memory');
      check(ix.size === 100, 'nothing stored');
      ix.dispose();
    }],

    ['windows off the plane are clipped', () => {
      const ix = new Index();
      ix.update(1, [32760, -32768, 32767, -32760]);
      ix.update(2, [-32768, 32760, -32760, 32767]);
      same(ix.find([32000, -40000, 40000, -32000]), [1], 'partly off');
      same(ix.find([-1e9, -1e9, 1e9, 1e9], { sort: true }), [1, 2], 'every edge');
      same(ix.find([40000, 0, 50000, 10]), [], 'wholly off');
      same(ix.pick(-32768, 32767), [2], 'a pick on the corner');
      same(ix.pick(-32769, 32767), [], 'a pick just off the edge');
      same(ix.nearest([-40000, 0], 2).ids, [2, 1], 'nearest to a point off the plane');
      same(ix.nearest([-40000, 0, -32768, 0], 2).ids, [2, 1], 'nearest to a target partly off it');
      ix.dispose();
    }],

    ['after dispose() every call throws DisposedError', () => {
      const ix = new Index();
      ix.update(0, [0, 0, 1, 1]);
      ix.dispose();
      ix.dispose();
      const calls = [
        () => ix.update(0, [0, 0, 1, 1]), () => ix.updateMany(new Int32Array(0), new Int16Array(0)),
        () => ix.remove(0), () => ix.removeMany(new Int32Array(0)), () => ix.build(),
        () => ix.find([0, 0, 1, 1]), () => ix.findMany(new Int16Array(0)), () => ix.pick(0, 0),
        () => ix.nearest([0, 0]), () => ix.box(0), () => ix.size, () => ix.has(0), () => ix.bounds,
        () => ix.info(), () => ix.memory(), () => ix.copy(), () => ix.clear(), () => ix.locate([0, 0, 1, 1]),
        () => ix.toBytes(), () => ix.nearestMany(new Float64Array(4)), () => ix.coords, () => ix.keys, () => ix.frame,
      ];
      for (const call of calls) {
        const e = throwsLike(call, vz.DisposedError, 'indx->busy', String(call));
        check(/disposed/.test(e.message), e.message);
      }
    }],

    ['memory is returned: 1,000 create/fill/dispose rounds', () => {
      const r = random(7);
      const n = 300;
      const idList = new Int32Array(n);
      const boxes = new Int16Array(4 * n);
      for (let i = 0; i < n; i++) {
        idList[i] = i;
        boxes.set(randomBox(r), 4 * i);
      }
      const round = () => {
        const ix = new Index();
        ix.updateMany(idList, boxes);
        ix.find([0, 0, 500, 500]);
        ix.build();
        ix.findMany(boxes.subarray(0, 400));
        ix.nearest([0, 0], 5);
        const c = ix.copy();
        c.update(2000, [1, 1, 2, 2]);
        c.dispose();
        ix.dispose();
      };
      round();
      const before = vz.moduleMemory();
      for (let i = 0; i < 1000; i++) {
        round();
        const now = vz.moduleMemory();
        check(now.used === before.used, `round ${i}: ${now.used} bytes in use, ${before.used} before`);
      }
      check(vz.moduleMemory().size === before.size, 'the module grew');
    }],

    ['memory(), info() and bounds follow the stored boxes', () => {
      const ix = new Index();
      ix.update(999, [-5, -6, 7, 8]);
      const m = ix.memory();
      check(m.boxes >= 8 * 1000 && m.held >= m.used && m.used > 0, JSON.stringify(m));
      ix.update(3, [100, 100, 200, 200]);
      same(ix.bounds, [-5, -6, 200, 200], 'grown');
      ix.update(3, [0, 0, 1, 1]);
      same(ix.bounds, [-5, -6, 7, 8], 'shrunk with the move');
      ix.remove(999);
      same(ix.bounds, [0, 0, 1, 1], 'after the removal');
      check(ix.info().pending === 3, `pending ${ix.info().pending}`);
      ix.dispose();
    }],
  ];
}
