// SPDX-License-Identifier: MIT
// The viewer's benchmark (./run js viewer bench): the sample board tiled
// 4 x 4 (each copy shrunk by 4 into its cell of one board's extent, as the
// C++ benchmark tiles its boards), written as a box file and opened by the
// page in headless Chromium (software canvas), then a scripted pan, zoom
// and drag of a selection, one step a frame. Prints the frame times (the
// viewer's work per frame: viewport query, drawing, painting), the time
// between frames and the queries' times. Figures only: nothing is checked
// against a target.
//   node bench.mjs [--tiles N] [--frames N]
import { readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

import { parseBoxFile } from '../boxfile.js';
import { serve } from '../serve.mjs';
import { launch } from '../test/chromium.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const tiles = arg('--tiles', 4);
const frames = arg('--frames', 180);

const here = fileURLToPath(new URL('.', import.meta.url));
const sample = parseBoxFile(gunzipSync(readFileSync(new URL('../sample-board.txt.gz', import.meta.url))));

// tiles x tiles copies of the sample, each shrunk by the tile count about
// the centre of its cell (C++'s truncating division, as the C++ benchmark).
function tiled(n) {
  const cw = Math.trunc(60000 / n);
  const ch = Math.trunc(40000 / n);
  const lines = [`# the gen2d demo sample board tiled ${n} x ${n}: ${n * n * sample.count} boxes`];
  const b = sample.boxes;
  for (let ty = 0; ty < n; ty++)
    for (let tx = 0; tx < n; tx++) {
      const cx = -30000 + tx * cw + Math.trunc(cw / 2);
      const cy = -20000 + ty * ch + Math.trunc(ch / 2);
      const at = (v, c) => Math.min(32767, Math.max(-32768, c + Math.trunc(v / n)));
      for (let k = 0; k < sample.count; k++)
        lines.push(`${at(b[4 * k], cx)} ${at(b[4 * k + 1], cy)} ${at(b[4 * k + 2], cx)} ${at(b[4 * k + 3], cy)}`);
    }
  return lines.join('\n') + '\n';
}

const file = `tiled-${tiles}x${tiles}.txt`;
writeFileSync(here + file, tiled(tiles));

function stats(xs) {
  const s = Float64Array.from(xs).sort();
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return { n: s.length, mean, p50: q(0.5), p95: q(0.95), max: s[s.length - 1] };
}

const fmt = (x) => x.toFixed(2).padStart(7);

const server = await serve(fileURLToPath(new URL('../..', import.meta.url)));
const { browser, close } = await launch({ width: 1280, height: 800 });
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  const t0 = Date.now();
  await page.goto(`http://127.0.0.1:${server.address().port}/viewer/?file=bench/${file}`);
  await page.waitForFunction(() => window.viewer?.ready);
  const loaded = await page.evaluate(async () => {
    await window.viewer.ready;
    await window.viewer.idle();
    return window.viewer.snapshot();
  });
  if (loaded.errors) throw new Error(`the page refused the board: ${JSON.stringify(loaded.errors)}`);
  console.log(`${file}: ${loaded.size} boxes, opened in ${((Date.now() - t0) / 1000).toFixed(1)} s ` +
    `(read, parsed and indexed in the page: ${loaded.last.ms.toFixed(0)} ms); canvas ${loaded.canvas.join(' x ')}`);

  // Each phase: one step a frame, then the viewer's records of its frames
  // and the times between animation frames.
  const phases = await page.evaluate(async (frames) => {
    const v = window.viewer;
    const st = v.state;
    const next = () => new Promise((resolve) => requestAnimationFrame(resolve));
    async function phase(name, step) {
      st.frames = [];
      st.recording = true;
      const stamps = [];
      const queries = [];
      for (let i = 0; i < frames; i++) {
        const q = step(i);
        if (q) queries.push(q);
        stamps.push(await next());
      }
      await next();
      st.recording = false;
      const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
      return { name, frames: st.frames, gaps, queries, elapsed: stamps[stamps.length - 1] - stamps[0] };
    }
    const out = [];
    v.fit();
    await v.idle();
    const w = st.w;
    const h = st.h;
    out.push(await phase('the whole board, redrawn', () => v.pan(0, 0)));
    out.push(await phase('pan, whole board in view', () => v.pan(w / frames, 0)));
    v.fit();
    out.push(await phase('zoom in 60x and out, about the centre', (i) => v.zoom(i < frames / 2 ? 1.047 : 1 / 1.047, w / 2, h / 2)));
    v.fit();
    v.zoom(8);
    await v.idle();
    out.push(await phase('pan at 8x', () => v.pan(-w / frames, h / (2 * frames))));
    // A selection window of a tenth of the canvas, then dragged.
    v.fit();
    v.zoom(3);
    await v.idle();
    v.selectWindow([0.45 * w, 0.45 * h], [0.55 * w, 0.55 * h]);
    const selected = st.selection.length;
    v.startMove([w / 2, h / 2]);
    out.push(
      await phase(`drag a selection of ${selected} boxes`, (i) => {
        v.moveTo(4 * (i + 1), -2 * (i + 1));
        return st.last.ms;
      }),
    );
    v.endMove();
    return out;
  }, frames);

  console.log('\nper frame, ms (the viewer\'s work: viewport query + drawing + painting; between frames: requestAnimationFrame)');
  console.log('phase                                     frames   fps  work p50   p95    max | query p50   p95 | raster p50 | paint p50 | between p50   p95  | in view | over 16.7');
  for (const p of phases) {
    const work = stats(p.frames.map((f) => f.total));
    const q = stats(p.frames.map((f) => f.query));
    const r = stats(p.frames.map((f) => f.raster));
    const pt = stats(p.frames.map((f) => f.paint));
    const g = stats(p.gaps);
    const hits = stats(p.frames.map((f) => f.hits));
    const fps = (p.gaps.length / p.elapsed) * 1000;
    console.log(`${p.name.padEnd(40)} ${String(p.frames.length).padStart(6)} ${fps.toFixed(0).padStart(5)} ${fmt(work.p50)}${fmt(work.p95)}${fmt(work.max)} | ${fmt(q.p50)}${fmt(q.p95)} | ${fmt(r.p50)}    | ${fmt(pt.p50)}   | ${fmt(g.p50)}${fmt(g.p95)} | ${String(Math.round(hits.p50)).padStart(7)} | ${p.frames.filter((f) => f.total > 1000 / 60).length}`);
    if (p.queries.length) {
      const m = stats(p.queries);
      console.log(`${''.padEnd(40)} moving the selection (updateMany): p50 ${m.p50.toFixed(2)} ms, p95 ${m.p95.toFixed(2)} ms`);
    }
  }
} finally {
  await close();
  server.close();
}
