// SPDX-License-Identifier: MIT
// The coordinate kinds, predicates, metrics and keys against a brute force:
// coordSuite(vz) lists [name, fn] pairs as suite() does, run with it.
//
// Each run drives one index of one kind (int16, int32 or float) and one key
// mode (dense or any) through stores, batches, moves, removals, keys stored
// again after their removal and builds, and after each round compares every
// query with a model that keeps the boxes as given: find and findMany with
// each predicate, pick, nearest and nearestMany with each metric, k,
// maxDistance and filter, locate, box, has, size, bounds.

import { random } from './random.mjs';

const PREDICATES = ['intersects', 'within', 'contains'];
const METRICS = ['euclidean', 'gaps'];

function fail(message) {
  throw new Error(message);
}

function check(cond, what) {
  if (!cond) fail(what);
}

const show = (a) => `[${a.slice(0, 12).join(', ')}${a.length > 12 ? ', ...' : ''}] (${a.length})`;

function sameKeys(actual, expected, what) {
  const a = Array.from(actual, String);
  const e = Array.from(expected, String);
  if (a.length !== e.length || a.some((v, i) => v !== e[i])) fail(`${what}: got ${show(a)}, expected ${show(e)}`);
}

const byKey = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const sorted = (keys) => Array.from(keys).sort(byKey);


const gap = (lo, hi, tlo, thi) => (hi < tlo ? tlo - hi : lo > thi ? lo - thi : 0);

export function distance(b, t, metric) {
  const dx = gap(b[0], b[2], t[0], t[2]);
  const dy = gap(b[1], b[3], t[1], t[3]);
  return metric === 'gaps' ? dx + dy : Math.sqrt(dx * dx + dy * dy);
}

export function matches(b, w, predicate) {
  if (predicate === 'within') return w[0] <= b[0] && b[2] <= w[2] && w[1] <= b[1] && b[3] <= w[3];
  if (predicate === 'contains') return b[0] <= w[0] && w[2] <= b[2] && b[1] <= w[1] && w[3] <= b[3];
  return b[0] <= w[2] && b[2] >= w[0] && b[1] <= w[3] && b[3] >= w[1];
}

// The boxes as stored, by key (numbers, or BigInt for keys 'any').
export class Model {
  constructor() {
    this.boxes = new Map();
  }
  find(w, predicate = 'intersects') {
    const out = [];
    for (const [k, b] of this.boxes) if (matches(b, w, predicate)) out.push(k);
    return out.sort(byKey);
  }
  nearest(t, k, metric, maxDistance = Infinity, filter = null) {
    const all = [];
    for (const [key, b] of this.boxes) {
      const d = distance(b, t, metric);
      if (d <= maxDistance && (!filter || filter(key))) all.push([d, key]);
    }
    all.sort((a, b) => a[0] - b[0] || byKey(a[1], b[1]));
    return all.slice(0, k);
  }
}

// The data of each kind: boxes and windows as the caller gives them.
const kinds = {
  // Integer boxes crowded round the origin, a few on the plane's edges.
  int16: {
    box(r) {
      if (r() < 0.03) {
        const x = r() < 0.5 ? -32768 : 32767 - Math.floor(r() * 20);
        const y = Math.floor(r() * 65500) - 32768;
        return [x, y, Math.min(x + Math.floor(r() * 20), 32767), y + Math.floor(r() * 20)];
      }
      const x = Math.floor(r() * 4000) - 2000;
      const y = Math.floor(r() * 4000) - 2000;
      return [x, y, x + Math.floor(r() * (r() < 0.9 ? 60 : 700)), y + Math.floor(r() * (r() < 0.9 ? 60 : 700))];
    },
    span: 2500,
    Rows: Int16Array,
  },
  // 32-bit boxes many to a cell of the plane (65,536 units), some huge, a
  // few on the edges of the 32-bit range.
  int32: {
    box(r) {
      const e = 2 ** 31;
      if (r() < 0.03) {
        const x = r() < 0.5 ? -e : e - 1 - Math.floor(r() * 1e5);
        const y = Math.floor(r() * 4e9) - 2e9;
        return [x, y, Math.min(x + Math.floor(r() * 1e5), e - 1), y + Math.floor(r() * 1e5)];
      }
      const x = Math.floor(r() * 2e7) - 1e7;
      const y = Math.floor(r() * 2e7) - 1e7;
      const s = r() < 0.9 ? 3e5 : 4e6;
      return [x, y, x + Math.floor(r() * s), y + Math.floor(r() * s)];
    },
    span: 1.2e7,
    Rows: Int32Array,
  },
  // Floating-point boxes with fractions, some empty (a point), some past
  // the frame, some reaching to an infinity.
  float: {
    box(r) {
      const u = r();
      if (u < 0.02) return [-Infinity, r() * 100, r() * 10 - 20, 100 + r() * 100];
      if (u < 0.04) return [r() * 100, r() * 100, Infinity, 150 + r()];
      if (u < 0.08) return [5000 + r() * 100, -9000 - r(), 5000 + 100 + r(), -9000 + r()];
      const x = r() * 2000 - 1000;
      const y = r() * 2000 - 1000;
      if (u < 0.15) return [x, y, x, y];
      const s = r() < 0.9 ? 0.05 + r() * 30 : r() * 400;
      return [x, y, x + r() * s, y + r() * s];
    },
    span: 1200,
    Rows: Float64Array,
  },
};

function randomWindow(r, kind) {
  const s = kinds[kind].span;
  const u = r();
  if (u < 0.1) return [-Infinity, -Infinity, Infinity, Infinity].map((v) => (kind === 'float' ? v : v > 0 ? 1e300 : -1e300));
  if (u < 0.15) {
    // around a stored-looking box: contains and within find something
    const x = (r() * 2 - 1) * s * 0.8;
    const y = (r() * 2 - 1) * s * 0.8;
    return [x, y, x + r() * s * 0.01, y + r() * s * 0.01];
  }
  const x = (r() * 2 - 1) * s;
  const y = (r() * 2 - 1) * s;
  const w = r() * s * (r() < 0.5 ? 0.05 : 0.4);
  const h = r() * s * (r() < 0.5 ? 0.05 : 0.4);
  return [x, y, x + w, y + h];
}

const keyOf = (mode, n) => (mode === 'any' ? (n % 3 === 0 ? BigInt(n) * 1000000000007n - 4611686018427387904n : BigInt(n * 7919 - 5e6)) : n);
const asInput = (mode, k) => (mode === 'any' && typeof k === 'bigint' && k >= -(2n ** 53n) + 1n && k <= 2n ** 53n - 1n ? Number(k) : k);

function keyArray(mode, keys) {
  return mode === 'any' ? BigInt64Array.from(keys) : Int32Array.from(keys);
}

function closeTo(a, b) {
  return a === b || Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b));
}

// Every query against the model on the index as it is.
function compare(vz, ix, model, r, kind, mode, label) {
  check(ix.size === model.boxes.size, `${label}: size ${ix.size}, expected ${model.boxes.size}`);
  const windows = [];
  for (let q = 0; q < 10; q++) windows.push(randomWindow(r, kind));
  for (const predicate of PREDICATES) {
    for (const w of windows) {
      const want = model.find(w, predicate);
      sameKeys(ix.find(w, { predicate, sort: true }), want, `${label}: find(${w}, ${predicate}) sorted`);
      sameKeys(sorted(ix.find(w, { predicate })), want, `${label}: find(${w}, ${predicate})`);
    }
    const { offsets, hits } = ix.findMany(Float64Array.from(windows.flat()), { predicate, sort: true });
    check(offsets.length === windows.length + 1 && offsets[0] === 0 && offsets[windows.length] === hits.length, `${label}: findMany offsets`);
    windows.forEach((w, i) => sameKeys(hits.subarray(offsets[i], offsets[i + 1]), model.find(w, predicate), `${label}: findMany row ${i} ${predicate}`));
  }
  for (let q = 0; q < 4; q++) {
    const w = randomWindow(r, kind);
    const x = w[0];
    const y = w[1];
    sameKeys(ix.pick(x, y, { sort: true }), model.find([x, y, x, y]), `${label}: pick(${x}, ${y})`);
  }
  const targets = [];
  for (let q = 0; q < 4; q++) {
    const w = randomWindow(r, kind).map((v) => Math.max(-1e12, Math.min(1e12, v)));
    targets.push(q % 2 ? [w[0], w[1], w[0], w[1]] : w);
  }
  for (const metric of METRICS) {
    for (const k of [1, 4, 25]) {
      for (const t of targets) {
        const want = model.nearest(t, k, metric);
        const got = ix.nearest(t.slice(0, t[0] === t[2] && t[1] === t[3] ? 2 : 4), k, { metric });
        sameKeys(got.ids, want.map((e) => e[1]), `${label}: nearest(${t}, ${k}, ${metric}) keys`);
        check(got.distances.length === want.length && want.every((e, i) => closeTo(got.distances[i], e[0])), `${label}: nearest(${t}, ${k}, ${metric}) distances ${Array.from(got.distances)} vs ${want.map((e) => e[0])}`);
        const mid = Math.floor(want.length / 2);
        // A bound between two distances, clear of either (the module's
        // hypot and the model's square root may differ in the last bit).
        if (want.length > 1 && want[mid][0] - want[mid - 1][0] > 1e-6 * Math.max(1, want[mid][0])) {
          const md = (want[mid - 1][0] + want[mid][0]) / 2;
          const within = model.nearest(t, k, metric, md);
          sameKeys(ix.nearest(t, k, { metric, maxDistance: md }).ids, within.map((e) => e[1]), `${label}: nearest maxDistance ${md}`);
        }
      }
      const even = (key) => BigInt(key) % 2n === 0n;
      const t = targets[0];
      sameKeys(ix.nearest(t, k, { metric, filter: even }).ids, model.nearest(t, k, metric, Infinity, even).map((e) => e[1]), `${label}: nearest with a filter`);
      const many = ix.nearestMany(Float64Array.from(targets.flat()), k, { metric });
      check(many.offsets.length === targets.length + 1 && many.offsets[targets.length] === many.ids.length, `${label}: nearestMany offsets`);
      targets.forEach((tt, i) => sameKeys(many.ids.subarray(many.offsets[i], many.offsets[i + 1]), model.nearest(tt, k, metric).map((e) => e[1]), `${label}: nearestMany row ${i}`));
    }
  }
  const deflt = ix.nearest(targets[0], 5);
  sameKeys(deflt.ids, ix.nearest(targets[0], 5, { metric: 'euclidean' }).ids, `${label}: the default metric is euclidean`);
  for (const w of windows.slice(0, 3)) {
    const l = ix.locate(w);
    const inside = new Set(model.find(w).map(String));
    check(l.nearest === null || !inside.has(String(l.nearest)), `${label}: locate(${w}).nearest meets the window`);
    check([...inside].every((k) => Array.from(l.hits, String).includes(k)), `${label}: locate(${w}) lost a hit`);
  }
  let probes = 0;
  for (const [key, b] of model.boxes) {
    if (probes++ > 25) break;
    const got = ix.box(asInput(mode, key));
    check(got !== null && got.every((v, i) => v === b[i]), `${label}: box(${key}) ${got} expected ${b}`);
    check(ix.has(asInput(mode, key)), `${label}: has(${key})`);
  }
  let u = null;
  for (const b of model.boxes.values())
    u = u ? [Math.min(u[0], b[0]), Math.min(u[1], b[1]), Math.max(u[2], b[2]), Math.max(u[3], b[3])] : b.slice();
  if (u === null) check(ix.bounds === null, `${label}: bounds of nothing`);
  else check(ix.bounds.every((v, i) => v === u[i]), `${label}: bounds ${ix.bounds}, expected ${u}`);
}

export function coordRun(vz, kind, mode, seed, options = {}) {
  const r = random(seed);
  const K = kinds[kind];
  const ix = new vz.Index({ coords: kind, keys: mode, ...options });
  const model = new Model();
  const label = (round) => `${kind} keys ${mode} seed ${seed} round ${round}`;
  const pool = 900;
  try {
    for (let round = 0; round < 14; round++) {
      const n = r() < 0.3 ? 300 : 40;
      const keys = [];
      const boxes = [];
      for (let i = 0; i < n; i++) {
        const key = keyOf(mode, Math.floor(r() * pool));
        const old = model.boxes.get(key);
        // A shrink inside the stored box now and then.
        const b = old && r() < 0.25 && old[0] < old[2] && Number.isFinite(old[0]) ? [old[0] + (kind === 'float' ? (old[2] - old[0]) / 2 : 1), old[1], old[2], old[3]] : K.box(r);
        keys.push(key);
        boxes.push(b);
        model.boxes.set(key, b);
      }
      if (r() < 0.5) ix.updateMany(keyArray(mode, keys), K.Rows.from(boxes.flat()));
      else keys.forEach((key, i) => ix.update(asInput(mode, key), boxes[i]));
      const gone = [];
      for (let i = Math.floor(r() * 30); i > 0; i--) gone.push(keyOf(mode, Math.floor(r() * pool)));
      if (r() < 0.5) {
        const expected = new Set(gone.filter((key) => model.boxes.has(key)).map(String)).size;
        check(ix.removeMany(keyArray(mode, gone)) === expected, `${label(round)}: removeMany count`);
      } else {
        for (const key of gone) {
          check(ix.remove(asInput(mode, key)) === model.boxes.has(key), `${label(round)}: remove(${key})`);
          model.boxes.delete(key);
        }
      }
      for (const key of gone) model.boxes.delete(key);
      if (r() < 0.2) ix.build();
      compare(vz, ix, model, r, kind, mode, label(round));
    }
  } finally {
    ix.dispose();
  }
}

// The saved format, written here from its description: a 64-byte header
// (magic "VZIX", version 1, header size 64, coords, keys, framed, 0, the
// size-group count, 4 parameters, the frame), the groups, the object count,
// 40 bytes an object (key, x1, y1, x2, y2) and a checksum of every byte
// before it (seal); little-endian.
export function encodeSaved({ coords = 0, keys = 0, frame = null, groups = [], params = [200, 200, 1000, 200], objects = [], version = 1, headerSize = 64, flags = 0 }) {
  const n = 64 + 4 * groups.length + 8 + 40 * objects.length + 8;
  const v = new DataView(new ArrayBuffer(n));
  [0x56, 0x5a, 0x49, 0x58].forEach((b, i) => v.setUint8(i, b));
  v.setUint16(4, version, true);
  v.setUint16(6, headerSize, true);
  v.setUint8(8, coords);
  v.setUint8(9, keys);
  v.setUint8(10, frame ? 1 : 0);
  v.setUint8(11, flags);
  v.setUint32(12, groups.length, true);
  params.forEach((p, i) => v.setInt32(16 + 4 * i, p, true));
  (frame ?? [0, 0, 0, 0]).forEach((f, i) => v.setFloat64(32 + 8 * i, f, true));
  groups.forEach((g, i) => v.setUint32(64 + 4 * i, g, true));
  let at = 64 + 4 * groups.length;
  v.setBigUint64(at, BigInt(objects.length), true);
  at += 8;
  for (const [key, b] of objects) {
    v.setBigInt64(at, BigInt(key), true);
    b.forEach((x, i) => v.setFloat64(at + 8 + 8 * i, x, true));
    at += 40;
  }
  return seal(new Uint8Array(v.buffer));
}

// The bytes with their checksum made right again: FNV-1a 64 over the
// little-endian 64-bit words of every byte before it, the last word padded
// with zero bytes.
export function seal(bytes) {
  const n = bytes.length - 8;
  const padded = new Uint8Array(Math.ceil(n / 8) * 8);
  padded.set(bytes.subarray(0, n));
  const words = new DataView(padded.buffer);
  let h = 0xcbf29ce484222325n;
  for (let i = 0; i < padded.length; i += 8) h = BigInt.asUintN(64, (h ^ words.getBigUint64(i, true)) * 0x100000001b3n);
  new DataView(bytes.buffer, bytes.byteOffset).setBigUint64(n, h, true);
  return bytes;
}

function throwsRange(fn, what, text) {
  let error = null;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  check(error !== null, `${what}: nothing thrown`);
  check(error instanceof RangeError || error instanceof TypeError, `${what}: ${error?.name}: ${error?.message}`);
  check(error.status === 11001 && /^Index\.fromBytes: /.test(error.message), `${what}: ${error.message}`);
  if (text) check(error.message.includes(text), `${what}: "${error.message}" does not say "${text}"`);
  return error;
}

function explicitTests(vz) {
  const { Index } = vz;
  return [
    ['int16: windows and points narrower than a unit meet the boxes they lie in', () => {
      const ix = new Index();
      ix.update(1, [0, 0, 10, 10]);
      ix.update(2, [3, 3, 3, 3]);
      sameKeys(ix.pick(2.5, 3.5), [1], 'a point between the integers');
      sameKeys(ix.find([2.2, 2.2, 2.8, 2.8], { sort: true }), [1], 'a window between the integers');
      sameKeys(ix.find([2.5, 2.5, 3.5, 3.5], { sort: true }), [1, 2], 'a window round an integer');
      sameKeys(ix.find([2.5, 2.5, 3.5, 3.5], { predicate: 'within' }), [2], 'within a window round an integer');
      sameKeys(ix.find([2.2, 2.2, 2.8, 2.8], { predicate: 'within' }), [], 'nothing lies within a window between the integers');
      sameKeys(ix.find([2.2, 2.2, 2.8, 2.8], { predicate: 'contains' }), [1], 'contains a window between the integers');
      sameKeys(ix.find([-0.5, 0, 3, 3], { predicate: 'contains' }), [], 'a box does not contain a window reaching past it');
      sameKeys(ix.find([32767.5, 0, 1e9, 10]), [], 'wholly off the plane');
      ix.dispose();
    }],

    ['keys any: numbers reused after removal answer for their new key only', () => {
      const ix = new Index({ keys: 'any' });
      ix.update(50_000_000, [0, 0, 10, 10]);
      ix.update(-7n, [100, 100, 110, 110]);
      ix.update(2n ** 62n, [200, 200, 210, 210]);
      check(ix.memory().boxes < 100_000, `memory follows the count: ${JSON.stringify(ix.memory())}`);
      sameKeys(ix.find([0, 0, 300, 300], { sort: true }), [-7n, 50_000_000n, 2n ** 62n], 'keys of every kind, sorted');
      check(ix.find([0, 0, 1, 1]) instanceof BigInt64Array, 'keys any answer in a BigInt64Array');
      check(ix.remove(50_000_000) && !ix.has(50_000_000) && ix.box(50_000_000) === null, 'removed');
      ix.update(9n, [0, 0, 10, 10]); // takes the number 50,000,000 had
      sameKeys(ix.find([5, 5, 6, 6]), [9n], 'the new key where the old one was');
      ix.update(50_000_000n, [300, 300, 301, 301]);
      sameKeys(ix.find([5, 5, 6, 6]), [9n], 'the old key back elsewhere');
      sameKeys(ix.find([300, 300, 300, 300]), [50_000_000n], 'the old key where it is now');
      check(ix.size === 4, 'size');
      sameKeys(ix.nearest([0, 0], 2).ids, [9n, -7n], 'nearest keys');
      const c = ix.copy();
      ix.remove(9n);
      sameKeys(c.find([5, 5, 6, 6]), [9n], 'a copy keeps its keys');
      c.dispose();
      for (const bad of [2 ** 53, 1.5, 2n ** 63n, -(2n ** 63n) - 1n, '5'])
        check((() => { try { ix.update(bad, [0, 0, 1, 1]); } catch (e) { return e.status === 11001; } })(), `key ${bad} refused`);
      let e = null;
      try {
        ix.updateMany(new Float64Array([1, 2.5]), new Int16Array(8));
      } catch (x) {
        e = x;
      }
      check(e instanceof RangeError && /keys row 1/.test(e.message), `a batch key that is no safe integer: ${e?.message}`);
      ix.dispose();
    }],

    ['float: a frame fitted to the first load, values beyond it and infinities stay exact', () => {
      const ix = new Index({ coords: 'float' });
      check(ix.frame === null && ix.coords === 'float' && ix.keys === 'dense', 'no frame before the first load');
      ix.updateMany(new Int32Array([0, 1]), new Float64Array([0, 0, 1, 1, 15, 15, 16, 16]));
      const f = ix.frame;
      check(f[0] === -1 && f[1] === -1 && f[2] === 17 && f[3] === 17, `the frame: bounds and a sixteenth: ${f}`);
      ix.update(2, [1e9, 1e9, 1e9 + 1, 1e9 + 1]);
      ix.update(3, [-Infinity, 0.5, -1e9, 0.5]);
      ix.update(4, [0.25, 0.25, 0.25, 0.25]);
      sameKeys(ix.find([1e9 + 0.5, 1e9 + 0.5, 2e9, 2e9]), [2], 'beyond the frame');
      sameKeys(ix.find([1e9 + 1.5, 1e9, 2e9, 2e9]), [], 'beside it, beyond the frame');
      sameKeys(ix.find([-Infinity, 0, -2e9, 1]), [3], 'toward an infinity');
      sameKeys(ix.find([0.2, 0.2, 0.3, 0.3], { predicate: 'within', sort: true }), [4], 'within, below one cell');
      sameKeys(ix.find([0.2, 0.2, 0.3, 0.3], { sort: true }), [0, 4], 'intersects, below one cell');
      const n = ix.nearest([1e9 + 3, 1e9 + 5], 1);
      check(n.ids[0] === 2 && Math.abs(n.distances[0] - Math.hypot(2, 4)) < 1e-6, `nearest beyond the frame ${n.ids} ${n.distances}`);
      check(ix.bounds[0] === -Infinity && ix.bounds[2] === 1e9 + 1, `bounds ${ix.bounds}`);
      let e = null;
      try {
        ix.updateMany(new Int32Array([5]), new Float64Array([0, NaN, 1, 1]));
      } catch (x) {
        e = x;
      }
      check(e instanceof RangeError && /NaN/.test(e.message) && !ix.has(5), `NaN in a batch: ${e?.message}`);
      ix.dispose();
    }],

    ['a batch into a queried index is folded in by one build', () => {
      const r = random(31);
      const n = 3000;
      const rows = (seed) => {
        const rr = random(seed);
        return Int16Array.from({ length: 4 * n }, (_, i) => (i % 4 < 2 ? Math.floor(rr() * 60000) - 30000 : 0)).map((v, i, a) => (i % 4 < 2 ? v : a[i - 2] + Math.floor(r() * 50)));
      };
      const ix = Index.fromBoxes(Int32Array.from({ length: n }, (_, i) => i), rows(1));
      ix.pick(0, 0); // immediate building on
      const before = ix.info();
      ix.updateMany(Int32Array.from({ length: n }, (_, i) => n + i), rows(2));
      const after = ix.info();
      check(after.pending === 0, `pending ${after.pending} after the batch`);
      check(after.builds <= before.builds + 1, `builds ${before.builds} -> ${after.builds}: more than one for the batch`);
      check(ix.size === 2 * n, 'size');
      ix.dispose();
    }],

    ['toBytes() and fromBytes() keep every kind, key mode, frame, option and box', () => {
      const r = random(41);
      for (const kind of ['int16', 'int32', 'float'])
        for (const mode of ['dense', 'any']) {
          const options = { coords: kind, keys: mode, mergeThresh: 77, groups: [40, 400, 65535], ...(kind === 'float' ? { frame: [-1500, -1500, 1500, 1500] } : {}) };
          const ix = new vz.Index(options);
          const model = new Model();
          for (let i = 0; i < 300; i++) {
            const key = keyOf(mode, Math.floor(r() * 500));
            const b = kinds[kind].box(r);
            ix.update(asInput(mode, key), b);
            model.boxes.set(key, b);
          }
          for (let i = 0; i < 40; i++) {
            const key = keyOf(mode, Math.floor(r() * 500));
            ix.remove(asInput(mode, key));
            model.boxes.delete(key);
          }
          const bytes = ix.toBytes();
          check(bytes instanceof Uint8Array && bytes.length === 64 + 12 + 8 + 40 * model.boxes.size + 8, `${kind} ${mode}: ${bytes.length} bytes`);
          const back = Index.fromBytes(bytes.buffer);
          check(back.coords === kind && back.keys === mode && back.size === model.boxes.size, `${kind} ${mode}: kind, keys, size`);
          check(JSON.stringify(back.frame) === JSON.stringify(ix.frame), `${kind} ${mode}: frame ${back.frame}`);
          check(back.info().groups === 3, `${kind} ${mode}: groups`);
          for (let q = 0; q < 20; q++) {
            const w = randomWindow(r, kind);
            for (const predicate of PREDICATES)
              sameKeys(back.find(w, { predicate, sort: true }), model.find(w, predicate), `${kind} ${mode}: find(${w}, ${predicate}) after fromBytes`);
          }
          sameKeys(back.toBytes(), bytes, `${kind} ${mode}: saved again, the same bytes`);
          // A view at an offset into a larger buffer, and a DataView.
          const big = new Uint8Array(bytes.length + 11);
          big.set(bytes, 5);
          check(Index.fromBytes(big.subarray(5, 5 + bytes.length)).size === model.boxes.size, 'a view at an offset');
          check(Index.fromBytes(new DataView(big.buffer, 5, bytes.length)).size === model.boxes.size, 'a DataView');
          ix.dispose();
          back.dispose();
        }
    }],

    ['toBytes() writes the saved format byte for byte', () => {
      const ix = new Index({ coords: 'float', keys: 'any', frame: [-10, -20, 30, 40], buildThresh: 5, groups: [16, 300, 65535] });
      ix.update(-3n, [0.5, 1.5, 2.5, 3.5]);
      ix.update(2n ** 40n, [-Infinity, 0, 1, Infinity]);
      const want = encodeSaved({ coords: 2, keys: 1, frame: [-10, -20, 30, 40], groups: [16, 300, 65535], params: [5, 200, 1000, 200], objects: [[-3n, [0.5, 1.5, 2.5, 3.5]], [2n ** 40n, [-Infinity, 0, 1, Infinity]]] });
      sameKeys(ix.toBytes(), want, 'the bytes');
      ix.dispose();
      const dense = Index.fromBytes(encodeSaved({ objects: [[5, [1, 2, 3, 4]], [0, [-32768, -32768, 32767, 32767]]] }));
      sameKeys(dense.find([3, 4, 3, 4], { sort: true }), [0, 5], 'a dense int16 index written here');
      dense.dispose();
    }],

    ['fromBytes() refuses foreign, truncated and damaged buffers with a clear error', () => {
      const good = encodeSaved({ coords: 1, keys: 1, objects: [[1, [0, 0, 65536, 65536]], [2, [-5, -5, 5, 5]]] });
      const edit = (f) => {
        const b = Uint8Array.from(good);
        f(new DataView(b.buffer), b);
        return b;
      };
      const before = vz.moduleMemory().used;
      const table = [
        ['an empty buffer', new Uint8Array(0), 'not a saved index'],
        ['three bytes of the magic', good.subarray(0, 3), 'not a saved index'],
        ['a PNG header', Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), 'not a saved index'],
        ['the header alone', good.subarray(0, 64), 'truncated'],
        ['one byte more', Uint8Array.from([...good, 0]), 'damaged'],
        ['the checksum changed', edit((v, b) => (b[b.length - 1] ^= 1)), 'checksum'],
        ['a box value changed', edit((v, b) => (b[64 + 8 + 8 + 3] ^= 0x40)), 'checksum'],
        ['version 2', seal(edit((v) => v.setUint16(4, 2, true))), 'newer version'],
        ['version 0', seal(edit((v) => v.setUint16(4, 0, true))), 'unknown version'],
        ['a header size of 63', seal(edit((v) => v.setUint16(6, 63, true))), 'header size'],
        ['70,000 size groups', seal(edit((v) => v.setUint32(12, 70000, true))), 'size-group count'],
        ['a count of 2^40 objects', seal(edit((v) => v.setBigUint64(64, 2n ** 40n, true))), 'truncated'],
        ['a count of one object fewer', seal(edit((v) => v.setBigUint64(64, 1n, true))), 'longer'],
        ['coords 3', seal(edit((v) => v.setUint8(8, 3))), 'unknown coordinate kind'],
        ['keys 2', seal(edit((v) => v.setUint8(9, 2))), 'unknown coordinate kind'],
        ['a flag byte set', seal(edit((v) => v.setUint8(11, 1))), 'flags'],
        ['an int32 box that is no integer', seal(edit((v) => v.setFloat64(64 + 8 + 8, 0.5, true))), 'box'],
        ['a box with NaN', seal(edit((v) => v.setFloat64(64 + 8 + 16, NaN, true))), 'box'],
        ['a box with swapped corners', seal(edit((v) => v.setFloat64(64 + 8 + 8, 1e6, true))), 'box'],
        ['a key twice', seal(edit((v) => v.setBigInt64(64 + 8 + 40, 1n, true))), 'twice'],
        ['a dense key that is negative', encodeSaved({ objects: [[-1, [0, 0, 1, 1]]] }), 'object number'],
        ['an int16 box off the plane', encodeSaved({ objects: [[1, [0, 0, 40000, 1]]] }), 'box'],
        ['a float index with objects and no frame', encodeSaved({ coords: 2, objects: [[1, [0, 0, 1, 1]]] }), 'without a frame'],
        ['a flat frame', encodeSaved({ coords: 2, frame: [0, 0, 0, 1] }), 'frame'],
        ['size groups that do not end at 65535', encodeSaved({ groups: [10, 20] }), 'size groups or parameters'],
      ];
      // Every truncation of a small buffer.
      for (let n = 0; n < good.length; n += 7) table.push([`cut to ${n} bytes`, good.subarray(0, n), '']);
      for (const [what, bytes, text] of table) throwsRange(() => Index.fromBytes(bytes), what, text);
      for (const [what, value] of [['a string', 'VZIX'], ['a number', 64], ['null', null], ['a plain array', [0x56, 0x5a, 0x49, 0x58]], ['a Proxy of a Uint8Array', new Proxy(good, {})]])
        throwsRange(() => Index.fromBytes(value), what);
      check(vz.moduleMemory().used === before, 'a refused buffer keeps nothing');
      const ok = Index.fromBytes(good);
      sameKeys(ok.find([65536, 65536, 65536, 65536]), [1n], 'the buffer itself loads');
      ok.dispose();
    }],
  ];
}

export function coordSuite(vz) {
  const runs = [...explicitTests(vz)];
  let seed = 100;
  for (const kind of ['int16', 'int32', 'float'])
    for (const mode of ['dense', 'any']) {
      const s = seed++;
      runs.push([`${kind} boxes, keys ${mode}, against a brute force`, () => coordRun(vz, kind, mode, s)]);
    }
  runs.push(['float boxes in a frame of their own, against a brute force', () => coordRun(vz, 'float', 'dense', 200, { frame: [-50, -50, 50, 50] })]);
  runs.push(['int16 boxes, every change built at once, against a brute force', () => coordRun(vz, 'int16', 'any', 201, { buildThresh: 1, mergeThresh: 1 })]);
  return runs;
}
