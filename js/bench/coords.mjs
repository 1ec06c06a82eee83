// SPDX-License-Identifier: MIT
// The coordinate kinds, measured (./run js bench runs it after bench.mjs):
//   resolution the cost of the plane's 65,536 cells a side: float boxes
//              spread, clustered below a cell, and mostly beyond the
//              frame; hits, candidates and rate of small windows
//   kinds      the same 100,000 boxes (sides 0..40, uniform over the plane)
//              in each kind against int16: int32 as the values times 65,536
//              (the same cells), float as the values in the frame of the
//              plane; build (updateMany, build), picks, 64 x 64 windows,
//              nearest k = 1 and 10
//   peers      the float kind against flatbush and rbush on the shape of
//              their benchmarks: 1,000,000 boxes at random in 100 x 100,
//              sides below 1; the build, 1,000 windows of 10 %, 1 % and
//              0.01 % of the area, 1,000 nearest k = 100 and 10,000 k = 1
//              (flatbush neighbors), inserts one by one (rbush insert;
//              ours update, in a frame of 100 x 100), 1,000 removals
//   bulk       1,000,000 rows more into a queried index of 1,000,000
//              (updateMany folds them in by one build), int16 and float
//   saved      toBytes, then fromBytes against fromBoxes on the same boxes
// Every query set's hit count is compared across the three, and with
// int16 for the kinds; a mismatch fails the run. Times are the best of a
// few runs (one for the largest builds).
//
// usage: node --expose-gc coords.mjs [--quick] [--json]

import Flatbush from 'flatbush';
import RBush from 'rbush';

import { Index } from '../package/index-node.js';
import { random } from '../test/random.mjs';
import { best as bestOf } from './timing.mjs';

const best = (fn, times = runs) => bestOf(fn, times);

const quick = process.argv.includes('--quick');
const json = process.argv.includes('--json');
const runs = quick ? 2 : 3;
const big = quick ? 200_000 : 1_000_000;



const rows = [];
const row = (part, what, values) => rows.push({ part, what, ...values });

// --- the kinds against int16 ---
{
  const n = 100_000;
  const r = random(5);
  const b16 = new Int16Array(4 * n);
  for (let i = 0; i < n; i++) {
    const w = Math.floor(r() * 41);
    const h = Math.floor(r() * 41);
    const x = Math.floor(r() * (65536 - w)) - 32768;
    const y = Math.floor(r() * (65536 - h)) - 32768;
    b16.set([x, y, x + w, y + h], 4 * i);
  }
  const ids = Int32Array.from({ length: n }, (_, i) => i);
  const kinds = {
    int16: { rows: b16, scale: 1, options: {} },
    int32: { rows: Int32Array.from(b16, (v) => v * 65536), scale: 65536, options: { coords: 'int32' } },
    float: { rows: Float64Array.from(b16), scale: 1, options: { coords: 'float', frame: [-32768, -32768, 32767, 32767] } },
  };
  const m = quick ? 20_000 : 100_000;
  const q = random(7);
  const picks = Float64Array.from({ length: 2 * m }, () => Math.floor(q() * 65536) - 32768);
  const wins = Float64Array.from({ length: 2 * m }, () => Math.floor(q() * 65536) - 32768 - 32);
  const nk = quick ? 2_000 : 10_000;
  const results = {};
  for (const [kind, k] of Object.entries(kinds)) {
    const s = k.scale;
    const build = best(() => {
      const ix = new Index(k.options);
      ix.updateMany(ids, k.rows);
      ix.build();
      return ix;
    });
    const ix = build.result;
    const pick = best(() => {
      let hits = 0;
      for (let i = 0; i < m; i++) hits += ix.pick(picks[2 * i] * s, picks[2 * i + 1] * s).length;
      return hits;
    });
    const win = [0, 0, 0, 0];
    const window = best(() => {
      let hits = 0;
      for (let i = 0; i < m; i++) {
        win[0] = wins[2 * i] * s;
        win[1] = wins[2 * i + 1] * s;
        win[2] = (wins[2 * i] + 64) * s;
        win[3] = (wins[2 * i + 1] + 64) * s;
        hits += ix.find(win).length;
      }
      return hits;
    });
    const near = (kk) =>
      best(() => {
        let sum = 0;
        const t = [0, 0];
        for (let i = 0; i < nk; i++) {
          t[0] = picks[2 * i] * s;
          t[1] = picks[2 * i + 1] * s;
          sum += ix.nearest(t, kk).ids.length;
        }
        return sum;
      });
    results[kind] = { build: build.ms, picks: pick, windows: window, near1: near(1), near10: near(10) };
    ix.dispose();
  }
  const base = results.int16;
  for (const [kind, v] of Object.entries(results)) {
    if (v.picks.result !== base.picks.result || v.windows.result !== base.windows.result)
      throw new Error(`kinds: ${kind} found ${v.picks.result} / ${v.windows.result} hits, int16 ${base.picks.result} / ${base.windows.result}`);
    row('kinds', kind, {
      'build (ms)': v.build,
      'picks /s': (m / v.picks.ms) * 1e3,
      '64x64 windows /s': (m / v.windows.ms) * 1e3,
      'nearest k=1 /s': (nk / v.near1.ms) * 1e3,
      'nearest k=10 /s': (nk / v.near10.ms) * 1e3,
    });
  }
}

// --- the plane's resolution: 65,536 cells a side over the frame ---
// 100,000 float boxes (sides below 0.2) three ways: spread over a frame of
// 1,000 x 1,000 (a cell is 0.015 units); in 100 clusters each smaller than
// a cell; and spread over 1,000 x 1,000 with a frame of 100 x 100, so that
// nine in ten lie beyond it. Windows of 2 x 2 units where the boxes are:
// the hits, the plane's candidates (exact: false) and the rate.
{
  const n = 100_000;
  const m = quick ? 5_000 : 20_000;
  const shapes = {
    spread: { frame: [0, 0, 1000, 1000], at: (r) => [r() * 1000, r() * 1000], side: 0.2 },
    'clustered below a cell': { frame: [0, 0, 1000, 1000], at: (r, i) => [(i % 100) * 10 + r() * 0.01, Math.floor((i % 100) / 10) * 100 + r() * 0.01], side: 0.002 },
    'nine in ten beyond the frame': { frame: [0, 0, 100, 100], at: (r) => [r() * 1000, r() * 1000], side: 0.2 },
  };
  for (const [name, sh] of Object.entries(shapes)) {
    const r = random(23);
    const boxes = new Float64Array(4 * n);
    for (let i = 0; i < n; i++) {
      const [x, y] = sh.at(r, i);
      boxes.set([x, y, x + r() * sh.side, y + r() * sh.side], 4 * i);
    }
    const ix = Index.fromBoxes(Int32Array.from({ length: n }, (_, i) => i), boxes, { coords: 'float', frame: sh.frame });
    const q = random(29);
    const w = new Float64Array(4 * m);
    for (let i = 0; i < m; i++) {
      const j = Math.floor(q() * n);
      const s = name.startsWith('clustered') ? 0.004 : 2;
      w.set([boxes[4 * j] - s / 2, boxes[4 * j + 1] - s / 2, boxes[4 * j] + s / 2, boxes[4 * j + 1] + s / 2], 4 * i);
    }
    const win = [0, 0, 0, 0];
    const run = (opts) =>
      best(() => {
        let hits = 0;
        for (let i = 0; i < m; i++) {
          win[0] = w[4 * i];
          win[1] = w[4 * i + 1];
          win[2] = w[4 * i + 2];
          win[3] = w[4 * i + 3];
          hits += ix.find(win, opts).length;
        }
        return hits;
      });
    const exact = run(undefined);
    const cand = run({ exact: false });
    row('resolution', name, { 'hits / window': exact.result / m, 'candidates / window': cand.result / m, 'windows /s': (m / exact.ms) * 1e3 });
    ix.dispose();
  }
}

// --- the float kind against flatbush and rbush on their shape ---
{
  const n = big;
  const r = random(11);
  const boxes = new Float64Array(4 * n);
  const items = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = r() * 100;
    const y = r() * 100;
    const b = [x, y, x + r(), y + r()];
    boxes.set(b, 4 * i);
    items[i] = { minX: b[0], minY: b[1], maxX: b[2], maxY: b[3], id: i };
  }
  const ids = Int32Array.from({ length: n }, (_, i) => i);
  // Two builds each, the first of ours growing the module's memory.
  let spare = null;
  const ours = best(() => {
    spare?.dispose();
    spare = Index.fromBoxes(ids, boxes, { coords: 'float' });
    return spare;
  }, 2);
  const flat = best(() => {
    const f = new Flatbush(n);
    for (let i = 0; i < n; i++) f.add(boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]);
    f.finish();
    return f;
  }, 2);
  const rb = best(() => new RBush().load(items.map((it) => ({ ...it }))), 2);
  row('peers', 'build (ms)', { ours: ours.ms, flatbush: flat.ms, rbush: rb.ms, note: 'ours fromBoxes, flatbush add + finish, rbush load' });
  const ix = ours.result;
  const f = flat.result;
  const t = rb.result;
  const q = random(13);
  for (const pct of [10, 1, 0.01]) {
    const side = 100 * Math.sqrt(pct / 100);
    const w = Float64Array.from({ length: 4000 }, (_, i) => (i % 4 < 2 ? q() * (100 - side) : 0));
    for (let i = 0; i < 1000; i++) (w[4 * i + 2] = w[4 * i] + side), (w[4 * i + 3] = w[4 * i + 1] + side);
    const a = best(() => {
      let hits = 0;
      const win = [0, 0, 0, 0];
      for (let i = 0; i < 1000; i++) {
        win[0] = w[4 * i];
        win[1] = w[4 * i + 1];
        win[2] = w[4 * i + 2];
        win[3] = w[4 * i + 3];
        hits += ix.find(win).length;
      }
      return hits;
    });
    const b = best(() => {
      let hits = 0;
      for (let i = 0; i < 1000; i++) hits += f.search(w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]).length;
      return hits;
    });
    const c = best(() => {
      let hits = 0;
      const win = { minX: 0, minY: 0, maxX: 0, maxY: 0 };
      for (let i = 0; i < 1000; i++) {
        win.minX = w[4 * i];
        win.minY = w[4 * i + 1];
        win.maxX = w[4 * i + 2];
        win.maxY = w[4 * i + 3];
        hits += t.search(win).length;
      }
      return hits;
    });
    if (a.result !== b.result || a.result !== c.result)
      throw new Error(`peers ${pct} %: hits differ: ours ${a.result}, flatbush ${b.result}, rbush ${c.result}`);
    row('peers', `1,000 windows of ${pct} % (ms)`, { ours: a.ms, flatbush: b.ms, rbush: c.ms, note: `${(a.result / 1000).toFixed(1)} hits a window` });
  }
  for (const [k, count] of [[100, 1000], [1, quick ? 2000 : 10000]]) {
    const pts = Float64Array.from({ length: 2 * count }, () => q() * 100);
    // The k-th distance, compared (the keys of equal distances may differ).
    const a = best(() => {
      let s = 0;
      const p = [0, 0];
      for (let i = 0; i < count; i++) {
        p[0] = pts[2 * i];
        p[1] = pts[2 * i + 1];
        s += ix.nearest(p, k).distances[k - 1];
      }
      return s;
    });
    const gap = (lo, hi, v) => (v < lo ? lo - v : v > hi ? v - hi : 0);
    const b = best(() => {
      let s = 0;
      for (let i = 0; i < count; i++) {
        const j = f.neighbors(pts[2 * i], pts[2 * i + 1], k)[k - 1];
        s += Math.hypot(gap(boxes[4 * j], boxes[4 * j + 2], pts[2 * i]), gap(boxes[4 * j + 1], boxes[4 * j + 3], pts[2 * i + 1]));
      }
      return s;
    });
    row('peers', `${count.toLocaleString('en')} nearest k = ${k} (ms)`, { ours: a.ms, flatbush: b.ms, rbush: NaN, note: Math.abs(a.result - b.result) <= 1e-9 * Math.max(1, a.result) ? 'the same k-th distances' : `k-th distances differ: sums ${a.result} / ${b.result}` });
  }
  const ins = quick ? 100_000 : big;
  const oneByOne = best(() => {
    const x = new Index({ coords: 'float', frame: [0, 0, 100, 100] });
    const bx = [0, 0, 0, 0];
    for (let i = 0; i < ins; i++) {
      bx[0] = boxes[4 * i];
      bx[1] = boxes[4 * i + 1];
      bx[2] = boxes[4 * i + 2];
      bx[3] = boxes[4 * i + 3];
      x.update(i, bx);
    }
    x.build();
    return x;
  }, 1);
  const rbIns = best(() => {
    const x = new RBush();
    for (let i = 0; i < ins; i++) x.insert(items[i]);
    return x;
  }, 1);
  row('peers', `${ins.toLocaleString('en')} inserts one by one (ms)`, { ours: oneByOne.ms, flatbush: NaN, rbush: rbIns.ms, note: 'ours update in a frame of 100 x 100, then build' });
  const gone = Int32Array.from({ length: 1000 }, (_, i) => i * 997);
  const rem = best(() => {
    let c = 0;
    for (const i of gone) c += oneByOne.result.remove(i) ? 1 : 0;
    return c;
  }, 1);
  const rbRem = best(() => {
    for (const i of gone) rbIns.result.remove(items[i]);
    return 1000;
  }, 1);
  row('peers', '1,000 removals (ms)', { ours: rem.ms, flatbush: NaN, rbush: rbRem.ms, note: '' });
  oneByOne.result.dispose();
  ix.dispose();
}

// --- bulk loads into a queried index ---
for (const kind of ['int16', 'float']) {
  const n = big;
  const r = random(17);
  const make = (seed) => {
    const rr = random(seed);
    const a = kind === 'float' ? new Float64Array(4 * n) : new Int16Array(4 * n);
    for (let i = 0; i < n; i++) {
      const x = Math.floor(rr() * 65000) - 32768;
      const y = Math.floor(rr() * 65000) - 32768;
      a.set([x, y, x + Math.floor(r() * 40), y + Math.floor(r() * 40)], 4 * i);
    }
    return a;
  };
  const first = make(1);
  const more = make(2);
  const opts = kind === 'float' ? { coords: 'float', frame: [-32768, -32768, 32767, 32767] } : {};
  const ix = Index.fromBoxes(Int32Array.from({ length: n }, (_, i) => i), first, opts);
  ix.pick(0, 0);
  const t = best(() => ix.updateMany(Int32Array.from({ length: n }, (_, i) => n + i), more), 1);
  const info = ix.info();
  row('bulk', `${kind}: ${n.toLocaleString('en')} rows into a queried index of ${n.toLocaleString('en')}`, { 'updateMany (ms)': t.ms, 'builds since the last full build': String(info.builds), 'pending after': String(info.pending) });
  ix.dispose();
}

// --- saved indexes ---
for (const kind of ['int16', 'float']) {
  const n = big;
  const r = random(19);
  const boxes = kind === 'float' ? new Float64Array(4 * n) : new Int16Array(4 * n);
  for (let i = 0; i < n; i++) {
    const x = Math.floor(r() * 65000) - 32768;
    const y = Math.floor(r() * 65000) - 32768;
    boxes.set([x, y, x + Math.floor(r() * 40), y + Math.floor(r() * 40)], 4 * i);
  }
  const ids = Int32Array.from({ length: n }, (_, i) => i);
  const opts = kind === 'float' ? { coords: 'float' } : {};
  const fb = best(() => {
    const ix = Index.fromBoxes(ids, boxes, opts);
    ix.pick(0, 0);
    return ix;
  });
  const save = best(() => fb.result.toBytes());
  const load = best(() => {
    const ix = Index.fromBytes(save.result);
    ix.pick(0, 0);
    return ix;
  });
  if (load.result.find([-1e9, -1e9, 1e9, 1e9]).length !== n) throw new Error('saved: fromBytes lost objects');
  row('saved', `${kind}, ${n.toLocaleString('en')} boxes`, { 'fromBoxes (ms)': fb.ms, 'toBytes (ms)': save.ms, 'fromBytes (ms)': load.ms, 'MB': save.result.length / 1e6 });
  fb.result.dispose();
  load.result.dispose();
}

if (json) {
  console.log(JSON.stringify({ node: process.version, quick, rows }, null, 1));
} else {
  const fmt = (v) => (typeof v === 'string' ? v : !Number.isFinite(v) ? '–' : v >= 1e6 ? `${(v / 1e6).toFixed(2)} M` : v >= 1e4 ? `${(v / 1e3).toFixed(0)} k` : v >= 100 ? v.toFixed(0) : v.toFixed(2));
  console.log(`\nNode ${process.version}${quick ? ', --quick' : ''}; best of ${runs} runs (one for the builds of ${big.toLocaleString('en')})`);
  let part = null;
  for (const r of rows) {
    const keys = Object.keys(r).filter((k) => k !== 'part' && k !== 'what');
    if (r.part !== part) {
      part = r.part;
      console.log(`\n| ${part} | ${keys.join(' | ')} |\n|---|${keys.map(() => '---:').join('|')}|`);
    }
    console.log(`| ${r.what} | ${keys.map((k) => fmt(r[k])).join(' | ')} |`);
  }
}
