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

// Deterministic random numbers in [0, 1) (mulberry32).
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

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

export function coordSuite(vz) {
  const runs = [];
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
