// SPDX-License-Identifier: MIT
// The package against flatbush and rbush, on the same data through each
// one's public interface, per-call costs included (ours returns a fresh
// Int32Array per query, the others a fresh array):
//   build       ours: new Index, updateMany, build; flatbush: add each,
//               finish (Int16Array coordinates); rbush: load
//   picks       the boxes containing a point, at random places (ours
//               pick(x, y), the others a window of the point alone)
//   64x64       windows of 64 x 64 units at random places
//   viewports   windows of the demo's viewport size (16000 x 11000)
//   moves       a box moved by up to 256 units, on a built index: ours
//               update (also with mergeThresh 1000: fewer merges, a longer
//               pending list for every query), rbush remove + insert
//               (flatbush is static)
// on a synthetic set (100,000 boxes, sides 0..40, uniform over the plane)
// and the demo's board (gen2d demo, seed 1). Rates are the best of a few
// runs; every query set's hit count is compared across the three, and a
// mismatch fails the run. Bytes per object: ours, the module's memory in
// use; flatbush, its ArrayBuffer; rbush, the growth of the JavaScript heap
// (its nodes and the items it holds; run with --expose-gc).
//
// usage: node --expose-gc bench.mjs [--quick] [--json]

import { readFile } from 'node:fs/promises';
import Flatbush from 'flatbush';
import RBush from 'rbush';

import { Index, moduleMemory } from '../package/index-node.js';
import createBoard from './board.mjs';
import { random } from '../test/random.mjs';

const quick = process.argv.includes('--quick');
const json = process.argv.includes('--json');
const runs = quick ? 2 : 5;
const queries = quick ? 20_000 : 100_000;
const moves = quick ? 20_000 : 100_000;

const between = (r, lo, hi) => lo + Math.floor(r() * (hi - lo + 1));

function synthetic(n, seed) {
  const r = random(seed);
  const boxes = new Int16Array(4 * n);
  for (let i = 0; i < n; i++) {
    const w = between(r, 0, 40);
    const h = between(r, 0, 40);
    const x = between(r, -32768, 32767 - w);
    const y = between(r, -32768, 32767 - h);
    boxes.set([x, y, x + w, y + h], 4 * i);
  }
  return { name: `synthetic ${n}`, boxes };
}

async function board(seed) {
  const B = await createBoard({ wasmBinary: await readFile(new URL('./board.wasm', import.meta.url)) });
  const n = B._board_make(seed);
  const at = B._board_shapes() >> 1;
  const boxes = B.HEAP16.slice(at, at + 4 * n);
  const v = B._board_viewport() >> 1;
  return { name: `demo board (${n} shapes)`, boxes, viewport: Array.from(B.HEAP16.slice(v, v + 4)) };
}

function extent(boxes) {
  const e = [32767, 32767, -32768, -32768];
  for (let i = 0; i < boxes.length; i += 4) {
    e[0] = Math.min(e[0], boxes[i]);
    e[1] = Math.min(e[1], boxes[i + 1]);
    e[2] = Math.max(e[2], boxes[i + 2]);
    e[3] = Math.max(e[3], boxes[i + 3]);
  }
  return e;
}

// Windows of w x h at random places over the extent, as rows of 4.
function windows(ext, w, h, m, seed) {
  const r = random(seed);
  const out = new Int32Array(4 * m);
  for (let i = 0; i < m; i++) {
    const x = between(r, ext[0] - w, ext[2]);
    const y = between(r, ext[1] - h, ext[3]);
    out.set([x, y, x + w, y + h], 4 * i);
  }
  return out;
}

function best(fn) {
  let t = Infinity;
  let result;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    result = fn();
    t = Math.min(t, performance.now() - t0);
  }
  return { ms: t, result };
}

const gc = () => globalThis.gc?.();
function heapUsed() {
  gc();
  gc();
  return process.memoryUsage().heapUsed;
}

function measure(ds) {
  const { boxes } = ds;
  const n = boxes.length / 4;
  const ids = Int32Array.from({ length: n }, (_, i) => i);
  const ext = extent(boxes);
  const vp = ds.viewport ?? [0, 0, 16000, 11000];
  const sets = {
    picks: windows(ext, 0, 0, queries, 11),
    '64x64': windows(ext, 64, 64, queries, 12),
    viewports: windows(ext, vp[2] - vp[0], vp[3] - vp[1], Math.max(200, queries / 200), 13),
  };
  const items = [];
  for (let i = 0; i < n; i++)
    items.push({ minX: boxes[4 * i], minY: boxes[4 * i + 1], maxX: boxes[4 * i + 2], maxY: boxes[4 * i + 3], id: i });
  const row = { data: ds.name, n };

  // Build.
  const ours = best(() => {
    const ix = new Index();
    ix.updateMany(ids, boxes);
    ix.build();
    return ix;
  });
  const flat = best(() => {
    const f = new Flatbush(n, 16, Int16Array);
    for (let i = 0; i < n; i++) f.add(boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]);
    f.finish();
    return f;
  });
  const rb = best(() => new RBush().load(items));
  row.build = { ours: ours.ms, flatbush: flat.ms, rbush: rb.ms };

  // Bytes per object.
  const m0 = moduleMemory().used;
  const ix = new Index();
  ix.updateMany(ids, boxes);
  ix.build();
  const oursBytes = (moduleMemory().used - m0) / n;
  const h0 = heapUsed();
  let tree = new RBush().load(items.map((it) => ({ ...it })));
  const rbBytes = (heapUsed() - h0) / n;
  tree = null;
  row.bytes = { ours: oursBytes, flatbush: flat.result.data.byteLength / n, rbush: globalThis.gc ? rbBytes : NaN };
  const f = flat.result;
  const rt = rb.result;

  // Queries: ours pick(x, y) for the point set, find for the others.
  for (const [name, w] of Object.entries(sets)) {
    const m = w.length / 4;
    const point = name === 'picks';
    const o = best(() => {
      let hits = 0;
      const q = [0, 0, 0, 0];
      if (point) for (let i = 0; i < m; i++) hits += ix.pick(w[4 * i], w[4 * i + 1]).length;
      else
        for (let i = 0; i < m; i++) {
          q[0] = w[4 * i];
          q[1] = w[4 * i + 1];
          q[2] = w[4 * i + 2];
          q[3] = w[4 * i + 3];
          hits += ix.find(q).length;
        }
      return hits;
    });
    const fl = best(() => {
      let hits = 0;
      for (let i = 0; i < m; i++) hits += f.search(w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]).length;
      return hits;
    });
    const r = best(() => {
      let hits = 0;
      const q = { minX: 0, minY: 0, maxX: 0, maxY: 0 };
      for (let i = 0; i < m; i++) {
        q.minX = w[4 * i];
        q.minY = w[4 * i + 1];
        q.maxX = w[4 * i + 2];
        q.maxY = w[4 * i + 3];
        hits += rt.search(q).length;
      }
      return hits;
    });
    if (o.result !== fl.result || o.result !== r.result)
      throw new Error(`${ds.name} ${name}: hits differ: ours ${o.result}, flatbush ${fl.result}, rbush ${r.result}`);
    row[name] = { ours: (m / o.ms) * 1e3, flatbush: (m / fl.ms) * 1e3, rbush: (m / r.ms) * 1e3, hitsPerQuery: o.result / m };
  }

  // Moves, on copies of the built indexes, the same moves for both.
  const rnd = random(21);
  const mv = new Int32Array(moves);
  const to = new Int16Array(4 * moves);
  const cur = Int16Array.from(boxes);
  for (let k = 0; k < moves; k++) {
    const i = between(rnd, 0, n - 1);
    const dx = between(rnd, -256, 256);
    const dy = between(rnd, -256, 256);
    const b = cur.subarray(4 * i, 4 * i + 4);
    const sx = Math.max(-32768 - b[0], Math.min(dx, 32767 - b[2]));
    const sy = Math.max(-32768 - b[1], Math.min(dy, 32767 - b[3]));
    b[0] += sx, b[2] += sx, b[1] += sy, b[3] += sy;
    mv[k] = i;
    to.set(b, 4 * k);
  }
  const moveRate = (options) => {
    const times = [];
    for (let run = 0; run < runs; run++) {
      const c = new Index(options);
      c.updateMany(ids, boxes);
      c.build();
      c.pick(0, 0); // queries have switched immediate building on
      const q = [0, 0, 0, 0];
      const t0 = performance.now();
      for (let k = 0; k < moves; k++) {
        q[0] = to[4 * k];
        q[1] = to[4 * k + 1];
        q[2] = to[4 * k + 2];
        q[3] = to[4 * k + 3];
        c.update(mv[k], q);
      }
      times.push(performance.now() - t0);
      c.dispose();
    }
    return (moves / Math.min(...times)) * 1e3;
  };
  const rbMoves = [];
  for (let run = 0; run < runs; run++) {
    const its = items.map((it) => ({ ...it }));
    const t = new RBush().load(its);
    const t0 = performance.now();
    for (let k = 0; k < moves; k++) {
      const it = its[mv[k]];
      t.remove(it);
      it.minX = to[4 * k];
      it.minY = to[4 * k + 1];
      it.maxX = to[4 * k + 2];
      it.maxY = to[4 * k + 3];
      t.insert(it);
    }
    rbMoves.push(performance.now() - t0);
  }
  row.moves = { ours: moveRate(), oursMerge1000: moveRate({ mergeThresh: 1000 }), rbush: (moves / Math.min(...rbMoves)) * 1e3 };
  ix.dispose();
  ours.result.dispose();
  return row;
}

const fmtRate = (v) => (v >= 1e6 ? `${(v / 1e6).toFixed(2)} M` : `${(v / 1e3).toFixed(0)} k`);
const ratio = (a, b) => `${(a / b).toFixed(1)}×`;

const rows = [];
for (const ds of [synthetic(100_000, 5), await board(1)]) rows.push(measure(ds));
if (json) {
  console.log(JSON.stringify({ node: process.version, quick, rows }, null, 1));
} else {
  console.log(`Node ${process.version}${quick ? ', --quick' : ''}; rates per second, best of ${runs} runs\n`);
  console.log('| data | measure | ours | flatbush | rbush | ours / flatbush | ours / rbush |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows) {
    const b = r.build;
    console.log(`| ${r.data} | build (ms) | ${b.ours.toFixed(1)} | ${b.flatbush.toFixed(1)} | ${b.rbush.toFixed(1)} | ${ratio(b.flatbush, b.ours)} | ${ratio(b.rbush, b.ours)} |`);
    for (const q of ['picks', '64x64', 'viewports']) {
      const v = r[q];
      const label = q === '64x64' ? '64×64 windows' : q;
      console.log(`| | ${label} (${v.hitsPerQuery.toFixed(1)} hits) | ${fmtRate(v.ours)} | ${fmtRate(v.flatbush)} | ${fmtRate(v.rbush)} | ${ratio(v.ours, v.flatbush)} | ${ratio(v.ours, v.rbush)} |`);
    }
    console.log(`| | moves | ${fmtRate(r.moves.ours)} | – | ${fmtRate(r.moves.rbush)} | – | ${ratio(r.moves.ours, r.moves.rbush)} |`);
    console.log(`| | moves, mergeThresh 1000 | ${fmtRate(r.moves.oursMerge1000)} | – | ${fmtRate(r.moves.rbush)} | – | ${ratio(r.moves.oursMerge1000, r.moves.rbush)} |`);
    const y = r.bytes;
    console.log(`| | bytes / object | ${y.ours.toFixed(1)} | ${y.flatbush.toFixed(1)} | ${y.rbush.toFixed(0)} | | |`);
  }
}
