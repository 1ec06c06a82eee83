// SPDX-License-Identifier: MIT
// videzurariv/rbush and videzurariv/flatbush against rbush and flatbush
// (./run js bench runs it after coords.mjs), on the shapes of those
// projects' benchmarks as their READMEs give them: 1,000,000 boxes at
// random in 100 x 100, sides below 1.
//   rbush     1,000,000 inserts one by one; 1,000 windows of 10 %, 1 % and
//             0.01 % of the area; 1,000 removals; 1,000 moves (remove,
//             then insert); a bulk load of 1,000,000 more into the tree
//   flatbush  the build (add each, finish); 1,000 windows of 10 % down to
//             0.001 %; 1,000 neighbors k = 100 and 10,000 k = 1
// Hit counts are compared; a mismatch fails the run. Times in ms, the best
// of two runs for the queries, one for the builds.
//
// usage: node --expose-gc dropins.mjs [--quick] [--json]

import Flatbush from 'flatbush';
import RBush from 'rbush';

import OurFlatbush from '../package/flatbush-node.js';
import OurRBush from '../package/rbush-node.js';
import { random } from '../test/random.mjs';
import { best } from './timing.mjs';

const quick = process.argv.includes('--quick');
const json = process.argv.includes('--json');
const n = quick ? 200_000 : 1_000_000;



function items(count, seed) {
  const r = random(seed);
  const out = new Array(count);
  for (let i = 0; i < count; i++) {
    const x = r() * 100;
    const y = r() * 100;
    out[i] = { minX: x, minY: y, maxX: x + r(), maxY: y + r(), id: i };
  }
  return out;
}

function windows(pct, seed) {
  const r = random(seed);
  const side = 100 * Math.sqrt(pct / 100);
  return Array.from({ length: 1000 }, () => {
    const x = r() * (100 - side);
    const y = r() * (100 - side);
    return { minX: x, minY: y, maxX: x + side, maxY: y + side };
  });
}

const rows = [];
const row = (part, what, ours, theirs) => rows.push({ part, what, ours, theirs });

// --- rbush ---
{
  // Each tree its own items: a move changes the item it holds.
  const data = items(n, 1);
  const theirs = data.map((it) => ({ ...it }));
  const more = items(n, 2);
  const a = best(() => {
    const t = new OurRBush();
    for (const it of data) t.insert(it);
    return t;
  });
  const b = best(() => {
    const t = new RBush();
    for (const it of theirs) t.insert(it);
    return t;
  });
  row('rbush', `${n.toLocaleString('en')} inserts one by one`, a.ms, b.ms);
  for (const pct of [10, 1, 0.01]) {
    const ws = windows(pct, 3);
    const x = best(() => ws.reduce((s, w) => s + a.result.search(w).length, 0), 2);
    const y = best(() => ws.reduce((s, w) => s + b.result.search(w).length, 0), 2);
    if (x.result !== y.result) throw new Error(`rbush ${pct} %: ${x.result} hits, rbush ${y.result}`);
    row('rbush', `1,000 windows of ${pct} % (${(x.result / 1000).toFixed(0)} hits)`, x.ms, y.ms);
  }
  row('rbush', '1,000 removals', best(() => data.slice(0, 1000).forEach((it) => a.result.remove(it))).ms, best(() => theirs.slice(0, 1000).forEach((it) => b.result.remove(it))).ms);
  const r = random(4);
  const to = Array.from({ length: 1000 }, () => [r() * 2 - 1, r() * 2 - 1]);
  const move = (t, its) =>
    best(() =>
      its.slice(1000, 2000).forEach((it, i) => {
        t.remove(it);
        it.minX += to[i][0];
        it.maxX += to[i][0];
        it.minY += to[i][1];
        it.maxY += to[i][1];
        t.insert(it);
      }),
    );
  row('rbush', '1,000 moves (remove, insert)', move(a.result, data).ms, move(b.result, theirs).ms);
  row('rbush', `a bulk load of ${n.toLocaleString('en')} more`, best(() => a.result.load(more)).ms, best(() => b.result.load(more.map((it) => ({ ...it })))).ms);
  const all = { minX: -2, minY: -2, maxX: 103, maxY: 103 };
  if (a.result.search(all).length !== b.result.search(all).length) throw new Error('rbush: the trees differ after the changes');
}

// --- flatbush ---
{
  const data = items(n, 5);
  const build = (F) =>
    best(() => {
      const f = new F(n);
      for (const it of data) f.add(it.minX, it.minY, it.maxX, it.maxY);
      f.finish();
      return f;
    });
  const a = build(OurFlatbush);
  const b = build(Flatbush);
  row('flatbush', `build of ${n.toLocaleString('en')} (add each, finish)`, a.ms, b.ms);
  for (const pct of [10, 1, 0.1, 0.01, 0.001]) {
    const ws = windows(pct, 6);
    const x = best(() => ws.reduce((s, w) => s + a.result.search(w.minX, w.minY, w.maxX, w.maxY).length, 0), 2);
    const y = best(() => ws.reduce((s, w) => s + b.result.search(w.minX, w.minY, w.maxX, w.maxY).length, 0), 2);
    if (x.result !== y.result) throw new Error(`flatbush ${pct} %: ${x.result} hits, flatbush ${y.result}`);
    row('flatbush', `1,000 windows of ${pct} % (${(x.result / 1000).toFixed(1)} hits)`, x.ms, y.ms);
  }
  const r = random(7);
  for (const [k, count] of [[100, 1000], [1, quick ? 2000 : 10000]]) {
    const pts = Array.from({ length: count }, () => [r() * 100, r() * 100]);
    const x = best(() => pts.reduce((s, p) => s + a.result.neighbors(p[0], p[1], k).length, 0), 2);
    const y = best(() => pts.reduce((s, p) => s + b.result.neighbors(p[0], p[1], k).length, 0), 2);
    if (x.result !== y.result) throw new Error(`flatbush neighbors k = ${k}: ${x.result} / ${y.result}`);
    row('flatbush', `${count.toLocaleString('en')} neighbors k = ${k}`, x.ms, y.ms);
  }
}

if (json) {
  console.log(JSON.stringify({ node: process.version, quick, rows }, null, 1));
} else {
  console.log(`\nNode ${process.version}${quick ? ', --quick' : ''}; ms (lower is better)`);
  let part = null;
  for (const r of rows) {
    if (r.part !== part) {
      part = r.part;
      console.log(`\n| videzurariv/${part} | ours | ${part} | ${part} / ours |\n|---|---:|---:|---:|`);
    }
    console.log(`| ${r.what} | ${r.ours.toFixed(1)} | ${r.theirs.toFixed(1)} | ${(r.theirs / r.ours).toFixed(2)}× |`);
  }
}
