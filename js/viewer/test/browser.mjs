// SPDX-License-Identifier: MIT
// The viewer in headless Chromium, driven as a person drives it (mouse,
// wheel, keys, the file picker, a drop) and checked against the package's
// own answers: this script keeps its own Index of the same boxes, makes the
// same moves in it, and compares every set the page shows (what is in
// view, under the pointer, selected, nearest) with that index's. The
// screenshots land in screenshots/ beside this file; the selection and the
// hover are checked there by their colours at the places they must be.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

import { Index } from '../../package/index.js';
import { parseBoxFile } from '../boxfile.js';
import { formatDistance } from '../nearest.js';
import { COLOURS, STYLE_PAD, styleOf } from '../raster.js';
import { serve } from '../serve.mjs';
import { launch } from './chromium.mjs';
import { readPng } from './png.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const shots = `${here}screenshots/`;
mkdirSync(shots, { recursive: true });

// The reference: the sample in an Index of this process, and its boxes.
const sample = parseBoxFile(gunzipSync(readFileSync(new URL('../sample-board.txt.gz', import.meta.url))));
const ref = new Index();
ref.updateMany(sample.ids, sample.boxes);
const boxes = Int16Array.from(sample.boxes); // by object number: the sample numbers by position
const boxOf = (i) => Array.from(boxes.subarray(4 * i, 4 * i + 4));
const sorted = (a) => Array.from(a).sort((x, y) => x - y);

let server;
let chromium;
let page;
const pageErrors = [];

before(async () => {
  server = await serve(fileURLToPath(new URL('../..', import.meta.url)));
  chromium = await launch({ width: 1280, height: 800 });
  page = await chromium.browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/viewer/`);
  await page.waitForFunction(() => window.viewer?.ready);
  await page.evaluate(() => window.viewer.ready);
});

after(async () => {
  await chromium?.close();
  server?.close();
  ref.dispose();
});

const snap = async () => {
  await page.evaluate(() => window.viewer.idle());
  return page.evaluate(() => window.viewer.snapshot());
};
// The canvas's place on the page.
const canvasAt = () => page.evaluate(() => {
  const r = document.getElementById('board').getBoundingClientRect();
  return [r.left, r.top];
});
// Moves the mouse to canvas position (x, y) on whole page pixels, as
// events carry them; resolves to the canvas position it went to.
async function mouseTo(x, y, opts) {
  const [cl, ct] = await canvasAt();
  const px = Math.round(cl + x);
  const py = Math.round(ct + y);
  await page.mouse.move(px, py, opts);
  return [px - cl, py - ct];
}
// The view's mapping (view.js): pixel column px shows x + px / s, y up.
const toScreen = (v, wx, wy) => [(wx - v.x) * v.s, (v.y - wy) * v.s];
const worldWindow = (v, ax, ay, bx, by) => [
  Math.floor(v.x + Math.min(ax, bx) / v.s),
  Math.floor(v.y - Math.max(ay, by) / v.s),
  Math.floor(v.x + Math.max(ax, bx) / v.s),
  Math.floor(v.y - Math.min(ay, by) / v.s),
];
// The boxes that cover a pixel of a w x h canvas: those meeting this window.
const visible = (v, w, h) => [Math.ceil(v.x), Math.floor(v.y - h / v.s) + 1, Math.ceil(v.x + w / v.s) - 1, Math.floor(v.y)];
const inside = (b, w) => b[0] >= w[0] && b[1] >= w[1] && b[2] <= w[2] && b[3] <= w[3];
const euclid = (b, x, y) => Math.hypot(Math.max(0, b[0] - x, x - b[2]), Math.max(0, b[1] - y, y - b[3]));

async function screenshot(name) {
  const path = `${shots}${name}.png`;
  await page.screenshot({ path });
  return readPng(readFileSync(path));
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const near = (got, hex, tol = 40) => rgb(hex).every((c, k) => Math.abs(c - got[k]) <= tol);

// A pad of the sample (60 to 900 units a side) whose centre no other box
// covers, well inside the board: its centre pixel shows that box alone.
function lonePad(from = 0) {
  for (let i = from; i < sample.count; i++) {
    const b = boxOf(i);
    const [w, h] = [b[2] - b[0] + 1, b[3] - b[1] + 1];
    if (styleOf(...b) !== STYLE_PAD || Math.min(w, h) < 60 || Math.max(w, h) > 900) continue;
    const cx = (b[0] + b[2]) >> 1;
    const cy = (b[1] + b[3]) >> 1;
    const under = ref.find([cx - 40, cy - 40, cx + 40, cy + 40]);
    if (under.length === 1 && Math.abs(cx) < 25000 && Math.abs(cy) < 15000) return i;
  }
  throw new Error('the sample has no lone pad');
}

// Shows world box b zoomed so that it spans about span pixels, centred.
async function showAround(b, span) {
  await page.evaluate(
    (b, span) => {
      const st = window.viewer.state;
      const s = span / Math.max(b[2] - b[0] + 1, b[3] - b[1] + 1);
      const cx = (b[0] + b[2]) / 2;
      const cy = (b[1] + b[3]) / 2;
      window.viewer.setView({ x: cx - st.w / 2 / s, y: cy + st.h / 2 / s, s });
    },
    b,
    span,
  );
  return snap();
}

test('the sample board loads, fits the canvas, and every box is in view', async () => {
  const s = await snap();
  assert.equal(s.errors, null);
  assert.equal(s.size, sample.count);
  assert.equal(s.inView, ref.find(visible(s.view, ...s.canvas)).length);
  assert.equal(s.inView, sample.count);
  assert.match(s.status, /33,361 boxes · 33,361 in view/);
  assert.match(s.status, /viewport query \d+\.\d\d ms · last query: load \d+\.\d\d ms \(33,361\)/);
  const png = await screenshot('sample');
  const [cl, ct] = await canvasAt();
  // The margin round the board shows the background, its middle shapes.
  assert.ok(near(png.pixelAt(cl + 3, ct + 3), COLOURS.background, 8), 'no background at the corner');
  const b = ref.bounds;
  const [mx, my] = toScreen(s.view, (b[0] + b[2]) / 2, (b[1] + b[3]) / 2);
  let shapes = 0;
  for (let dx = -100; dx <= 100; dx += 10) if (!near(png.pixelAt(cl + mx + dx, ct + my + 150), COLOURS.background, 8)) shapes++;
  assert.ok(shapes > 5, `the board's middle shows ${shapes} shapes of 21 places`);
});

test('zoom: the wheel keeps the point under the pointer, + - and Fit; pans by drag and arrows', async () => {
  const [cl, ct] = await canvasAt();
  let s = await snap();
  const fitted = s.view;
  const [px, py] = await mouseTo(300, 200);
  const before = [fitted.x + px / fitted.s, fitted.y - py / fitted.s];
  await page.mouse.wheel({ deltaY: -500 });
  s = await snap();
  assert.ok(s.view.s > 1.5 * fitted.s, `the wheel did not zoom in: ${fitted.s} to ${s.view.s}`);
  const after = [s.view.x + px / s.view.s, s.view.y - py / s.view.s];
  assert.ok(Math.abs(after[0] - before[0]) < 1 && Math.abs(after[1] - before[1]) < 1, 'the point under the pointer moved');
  assert.equal(s.inView, ref.find(visible(s.view, ...s.canvas)).length);
  assert.ok(s.inView < sample.count);
  const zoomed = s.view.s;
  await page.keyboard.press('+');
  s = await snap();
  assert.ok(Math.abs(s.view.s / zoomed - 1.25) < 1e-9);
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  s = await snap();
  assert.ok(Math.abs(s.view.s / zoomed - 0.8) < 1e-9);
  // A drag with the right button moves the picture with the pointer.
  const v0 = s.view;
  await mouseTo(400, 300);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(Math.round(cl + 400) + 60, Math.round(ct + 300) - 40, { steps: 4 });
  await page.mouse.up({ button: 'right' });
  s = await snap();
  assert.ok(Math.abs((v0.x - s.view.x) * v0.s - 60) < 1e-6 && Math.abs((s.view.y - v0.y) * v0.s + 40) < 1e-6, 'the drag did not pan by 60, -40 pixels');
  assert.equal(s.inView, ref.find(visible(s.view, ...s.canvas)).length);
  const v1 = s.view;
  await page.keyboard.press('ArrowRight');
  s = await snap();
  assert.ok(s.view.x > v1.x && s.view.y === v1.y, 'ArrowRight did not pan right');
  // A touchpad's pinch: a wheel with Control, finer steps.
  const v2 = s.view;
  await mouseTo(400, 300);
  await page.keyboard.down('Control');
  await page.mouse.wheel({ deltaY: -50 });
  await page.keyboard.up('Control');
  s = await snap();
  assert.ok(Math.abs(s.view.s / v2.s - Math.exp(0.5)) < 1e-9, `a pinch on a touchpad zoomed by ${s.view.s / v2.s}`);
  // Two fingers: spread from 100 to 200 pixels apart, the midpoint stays.
  await page.click('#fit');
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
  const [qx, qy] = [Math.round(cl + 400), Math.round(ct + 300)];
  const fingers = (d) => [{ x: qx - d, y: qy, id: 0 }, { x: qx + d, y: qy, id: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(50) });
  for (const d of [60, 75, 90, 100]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(d) });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
  await cdp.detach();
  s = await snap();
  assert.ok(Math.abs(s.view.s / fitted.s - 2) < 1e-9, `the pinch zoomed by ${s.view.s / fitted.s}`);
  const mid = qx - cl;
  assert.ok(Math.abs(fitted.x + mid / fitted.s - (s.view.x + mid / s.view.s)) < 1e-6, 'the point between the fingers moved');
  await page.click('#fit');
  s = await snap();
  assert.deepEqual(s.view, fitted);
});

let pad; // the lone pad of the hover, then selected and moved

test('hover: the boxes under the pointer are the index\'s pick there, listed with their numbers and outlined', async () => {
  pad = lonePad(1000);
  const b = boxOf(pad);
  // A pixel a unit: zoomed in (as far as the pad fits), the pointer picks.
  let s = await showAround(b, Math.max(b[2] - b[0] + 1, b[3] - b[1] + 1));
  const [cl, ct] = await canvasAt();
  const [sx, sy] = await mouseTo(...toScreen(s.view, (b[0] + b[2]) / 2, (b[1] + b[3]) / 2));
  s = await snap();
  assert.equal(s.hover.query.kind, 'pick', 'zoomed in, the pointer picks');
  const expected = s.hover.query.kind === 'pick' ? ref.pick(...s.hover.query.point) : ref.find(s.hover.query.window);
  assert.deepEqual(sorted(s.hover.ids), sorted(expected));
  assert.ok(s.hover.ids.includes(pad), `pad ${pad} is not under the pointer at its centre`);
  // The query is the point under the pointer: within a unit of it.
  if (s.hover.query.kind === 'pick') {
    const [wx, wy] = s.hover.query.point;
    assert.ok(Math.abs(wx - (s.view.x + sx / s.view.s)) <= 0.5 && Math.abs(wy - (s.view.y - sy / s.view.s)) <= 0.5);
  }
  assert.equal(s.last.kind, 'pick');
  assert.match(await page.$eval('#hover', (e) => e.textContent), new RegExp(`#${pad}\\s+\\[${b.join(' ')}\\]`));
  assert.match(s.status, new RegExp(`${s.hover.ids.length} under the pointer`));
  const png = await screenshot('hover');
  const [x1s, y1s] = toScreen(s.view, b[0], b[3]);
  const [, y2s] = toScreen(s.view, b[2], b[1]);
  const edge = png.pixelAt(cl + Math.floor(x1s) - 2, ct + (y1s + y2s) / 2);
  assert.ok(near(edge, COLOURS.hover), `no hover outline left of the pad: ${edge}`);
  assert.ok(near(png.pixelAt(cl + sx, ct + sy), COLOURS.pad), 'the pad is not drawn in its colour under the pointer');
});

let selected;

test('a window dragged left to right selects the boxes wholly inside it, right to left every box it touches', async () => {
  const b = boxOf(pad);
  let s = await showAround(b, 60);
  const [cl, ct] = await canvasAt();
  const [cx, cy] = toScreen(s.view, (b[0] + b[2]) / 2, (b[1] + b[3]) / 2);
  // A window round the pad and its neighbourhood, cutting through others.
  // On whole page pixels, as the events carry them.
  const a = [Math.round(cl + cx - 150) - cl, Math.round(ct + cy - 110) - ct];
  const z = [Math.round(cl + cx + 170) - cl, Math.round(ct + cy + 130) - ct];
  const w = worldWindow(s.view, ...a, ...z);
  const touching = sorted(ref.find(w));
  const inWindow = touching.filter((i) => inside(boxOf(i), w));
  const brute = [];
  for (let i = 0; i < sample.count; i++) if (inside(boxOf(i), w)) brute.push(i);
  assert.deepEqual(inWindow, brute);
  assert.ok(inWindow.includes(pad) && inWindow.length < touching.length, 'the window must cut some boxes');

  await mouseTo(...z);
  await page.mouse.down();
  await mouseTo(...a, { steps: 5 });
  await page.mouse.up();
  s = await snap();
  assert.deepEqual(sorted(s.selection), touching);
  assert.deepEqual(s.selectedBy.window, w);
  assert.equal(s.selectedBy.mode, 'crossing');
  await screenshot('select-crossing');

  // Escape drops the selection (a press on a selected box would move it).
  await page.keyboard.press('Escape');
  assert.deepEqual((await snap()).selection, []);
  await mouseTo(...a);
  await page.mouse.down();
  await mouseTo((a[0] + z[0]) / 2, (a[1] + z[1]) / 2, { steps: 3 });
  await screenshot('select-dragging');
  await mouseTo(...z, { steps: 3 });
  await page.mouse.up();
  s = await snap();
  assert.deepEqual(sorted(s.selection), inWindow);
  assert.deepEqual(s.selectedBy.window, w);
  assert.equal(s.selectedBy.mode, 'within');
  assert.match(s.status, new RegExp(`${inWindow.length} selected`));
  selected = inWindow;
  const png = await screenshot('select-within');
  assert.ok(near(png.pixelAt(cl + cx, ct + cy), COLOURS.selected), `the selected pad is not in the selection colour: ${png.pixelAt(cl + cx, ct + cy)}`);
  // A box the window cut is not selected: drawn in its own colour.
  const cut = touching.find((i) => !inWindow.includes(i) && styleOf(...boxOf(i)) === STYLE_PAD);
  if (cut !== undefined) {
    const c = boxOf(cut);
    const [ux, uy] = toScreen(s.view, (c[0] + c[2]) / 2, (c[1] + c[3]) / 2);
    if (ux > 0 && uy > 0 && ux < s.canvas[0] && uy < s.canvas[1]) assert.ok(!near(png.pixelAt(cl + ux, ct + uy), COLOURS.selected, 20));
  }
});

test('dragging a selection moves its boxes in the index as the pointer goes', async () => {
  const b = boxOf(pad);
  let s = await snap();
  const [cl, ct] = await canvasAt();
  const [cx, cy] = await mouseTo(...toScreen(s.view, (b[0] + b[2]) / 2, (b[1] + b[3]) / 2));
  const orig = new Map(selected.map((i) => [i, boxOf(i)]));
  await page.mouse.down();
  await mouseTo(cx + 40, cy + 20, { steps: 4 });
  // Half way: the index holds the boxes where the pointer took them.
  const mid = await page.evaluate((id) => window.viewer.box(id), pad);
  const d1 = [Math.round(40 / s.view.s), -Math.round(20 / s.view.s)];
  assert.deepEqual(mid, [b[0] + d1[0], b[1] + d1[1], b[2] + d1[0], b[3] + d1[1]]);
  await mouseTo(cx + 90, cy + 60, { steps: 6 });
  await page.mouse.up();
  const d = [Math.round(90 / s.view.s), -Math.round(60 / s.view.s)];
  const moved = await page.evaluate((ids) => ids.map((i) => window.viewer.box(i)), selected);
  selected.forEach((i, k) => {
    const o = orig.get(i);
    assert.deepEqual(moved[k], [o[0] + d[0], o[1] + d[1], o[2] + d[0], o[3] + d[1]], `object ${i}`);
  });
  // The same move in the reference: every answer of the page agrees.
  const ids = Int32Array.from(selected);
  const rows = new Int16Array(4 * ids.length);
  selected.forEach((i, k) => {
    const o = orig.get(i);
    rows.set([o[0] + d[0], o[1] + d[1], o[2] + d[0], o[3] + d[1]], 4 * k);
    boxes.set(rows.subarray(4 * k, 4 * k + 4), 4 * i);
  });
  ref.updateMany(ids, rows);
  s = await snap();
  const win = visible(s.view, ...s.canvas);
  assert.equal(s.inView, ref.find(win).length);
  const pageFind = await page.evaluate((w) => window.viewer.find(w), win);
  assert.deepEqual(sorted(pageFind), sorted(ref.find(win)));
  // The pad is found where it went, and no more where it was.
  const nb = boxOf(pad);
  assert.ok(ref.pick((nb[0] + nb[2]) >> 1, (nb[1] + nb[3]) >> 1).includes(pad));
  assert.ok(!ref.pick((b[0] + b[2]) >> 1, (b[1] + b[3]) >> 1).includes(pad));
  await mouseTo(cx + 90, cy + 60);
  s = await snap();
  assert.ok(s.hover.ids.includes(pad), 'the moved pad is not under the pointer that moved it');
  assert.deepEqual(sorted(s.hover.ids), sorted(s.hover.query.kind === 'pick' ? ref.pick(...s.hover.query.point) : ref.find(s.hover.query.window)));
  await mouseTo(5, 5);
  const png = await screenshot('moved');
  assert.ok(near(png.pixelAt(cl + cx + 90, ct + cy + 60), COLOURS.selected), 'the moved pad is not drawn selected where it went');
  assert.ok(!near(png.pixelAt(cl + cx, ct + cy), COLOURS.selected, 20), 'the selection colour stayed where the pad was');
});

test('nearest: n shows the k nearest boxes to the pointer with the index\'s distances; digits set k', async () => {
  let s = await snap();
  const [px, py] = await mouseTo(200, 150);
  await page.keyboard.press('n');
  await page.keyboard.press('5');
  s = await snap();
  assert.equal(s.nearest.on, true);
  assert.equal(s.nearest.k, 5);
  const [tx, ty] = s.nearest.target;
  assert.ok(Math.abs(tx - (s.view.x + px / s.view.s)) <= 0.5 && Math.abs(ty - (s.view.y - py / s.view.s)) <= 0.5);
  const r = ref.nearest([tx, ty], 5);
  assert.deepEqual(s.nearest.ids, Array.from(r.ids));
  assert.deepEqual(s.nearest.distances, Array.from(r.distances));
  assert.equal(s.nearest.ids.length, 5);
  // The distance shown is the Euclidean distance to the box.
  s.nearest.ids.forEach((i, k) => assert.ok(Math.abs(s.nearest.distances[k] - euclid(boxOf(i), tx, ty)) < 1e-9));
  const panel = await page.$eval('#near', (e) => e.textContent);
  assert.match(panel, new RegExp(`1\\. #${s.nearest.ids[0]}  d=${formatDistance(s.nearest.distances[0])}`));
  await screenshot('nearest');
  await page.keyboard.press('0');
  s = await snap();
  assert.equal(s.nearest.k, 10);
  assert.deepEqual(s.nearest.ids, Array.from(ref.nearest(s.nearest.target, 10).ids));
  // Ties at the cut: a point inside several boxes (all at distance 0), k
  // fewer than them; the page ranks ties by the file's numbers, as the
  // index does. The point is one where that is not the order of the boxes'
  // lower y, by which the page numbers them for itself.
  let at = null;
  for (let i = 0; i < sample.count && !at; i++) {
    const b = boxOf(i);
    const p = [(b[0] + b[2]) >> 1, (b[1] + b[3]) >> 1];
    const under = sorted(ref.pick(...p));
    const byY = [...under].sort((u, w) => boxOf(u)[1] - boxOf(w)[1] || u - w);
    if (under.length >= 3 && (under[0] !== byY[0] || under[1] !== byY[1])) at = p;
  }
  assert.ok(at, 'no point of the sample for the test of ties');
  const v = await showAround([at[0] - 100, at[1] - 100, at[0] + 100, at[1] + 100], 400);
  await mouseTo(...toScreen(v.view, ...at));
  await page.keyboard.press('2');
  s = await snap();
  assert.deepEqual(s.nearest.target, at);
  assert.deepEqual(s.nearest.distances, [0, 0]);
  assert.deepEqual(s.nearest.ids, Array.from(ref.nearest(at, 2).ids));
  assert.deepEqual(s.nearest.ids, sorted(ref.pick(...at)).slice(0, 2));
  await page.keyboard.press('n');
  s = await snap();
  assert.equal(s.nearest.on, false);
});

test('a damaged file shows its refused lines and leaves the board as it was, and the page usable', async () => {
  const before = await snap();
  const path = `${here}damaged.txt`;
  writeFileSync(path, '0 0 10 10\n20 0 30 10\n5 0 3 10\n1 2 3\n0 0 1 x\n');
  const input = await page.$('#file');
  await input.uploadFile(path);
  await page.waitForFunction(() => !document.getElementById('errors').hidden);
  const s = await snap();
  assert.equal(s.errors.title, 'damaged.txt: not loaded');
  assert.deepEqual(s.errors.lines, [
    'line 3: x1 > x2 (5 > 3)',
    'line 4: expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found 3 words',
    'line 5: "x" is not an integer',
    '3 lines refused; nothing was loaded',
  ]);
  assert.match(await page.$eval('#errors', (e) => e.textContent), /line 3: x1 > x2 \(5 > 3\)/);
  assert.equal(s.name, before.name);
  assert.equal(s.size, before.size);
  assert.deepEqual(s.selection, before.selection);
  await screenshot('damaged');
  // Still usable: fit, zoom, hover.
  await page.keyboard.press('f');
  const fitted = (await snap()).view;
  await page.keyboard.press('+');
  const t = await snap();
  assert.ok(Math.abs(t.view.s / fitted.s - 1.25) < 1e-9, 'the page no longer zooms');
  assert.equal(t.inView, ref.find(visible(t.view, ...t.canvas)).length);
  const b = boxOf(lonePad(5000));
  const v = await showAround(b, 100);
  await mouseTo(...toScreen(v.view, (b[0] + b[2]) / 2, (b[1] + b[3]) / 2));
  assert.ok((await snap()).hover.ids.length > 0);
  await page.click('#errors-close');
  assert.equal((await snap()).errors, null);
});

test('a file dropped on the page loads: numbered lines, commas, a byte-order mark, CRLF', async () => {
  const text = '\ufeff# ind x1 y1 x2 y2\r\n10,0,0,100,50\r\n3,200,0,260,40\r\n7 -100 -80 -20 -10\r\n';
  const s = await page.evaluate(async (text) => {
    const dt = new DataTransfer();
    dt.items.add(new File([text], 'dropped.csv', { type: 'text/csv' }));
    const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    document.getElementById('board').dispatchEvent(drop);
    for (let i = 0; i < 100 && window.viewer.state.doc.name !== 'dropped.csv'; i++) await new Promise((r) => setTimeout(r, 20));
    await window.viewer.idle();
    return { ...window.viewer.snapshot(), all: window.viewer.find([-32768, -32768, 32767, 32767]).sort((a, b) => a - b), box7: window.viewer.box(7) };
  }, text);
  assert.equal(s.name, 'dropped.csv');
  assert.equal(s.size, 3);
  assert.deepEqual(s.all, [3, 7, 10]);
  assert.deepEqual(s.box7, [-100, -80, -20, -10]);
  assert.equal(s.inView, 3);
  assert.deepEqual(s.selection, []);
  // A file of comments only is an empty board, not an error.
  const empty = await page.evaluate(async () => {
    await window.viewer.loadBytes('empty.txt', new TextEncoder().encode('# nothing yet\n'));
    await window.viewer.idle();
    return window.viewer.snapshot();
  });
  assert.deepEqual([empty.name, empty.size, empty.inView, empty.errors], ['empty.txt', 0, 0, null]);
  await page.click('#sample');
  await page.waitForFunction(() => window.viewer.state.doc.name.startsWith('sample'));
  assert.equal((await snap()).size, sample.count);
});

test('the page raised no error', () => {
  assert.deepEqual(pageErrors, []);
});
