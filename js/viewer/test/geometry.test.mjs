// SPDX-License-Identifier: MIT
// The viewer's geometry under Node: the pixels the drawing covers against
// the windows the page queries with (what is in view, what is under the
// pointer), window selection against a scan of every box, and moves kept
// on the plane.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Index } from '../../package/index.js';
import { Board, COLOURS, pixel, Raster, STYLE_PAD } from '../raster.js';
import { clampMove, crossing, within } from '../select.js';
import { pointerQuery, visibleWindow } from '../view.js';

// splitmix-like: the same cases every run.
function rng(seed) {
  let s = seed >>> 0;
  return (lo, hi) => {
    s = (s + 0x9e3779b9) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b) >>> 0;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35) >>> 0;
    z = (z ^ (z >>> 16)) >>> 0;
    return lo + (z % (hi - lo + 1));
  };
}

const meets = (b, w) => b[0] <= w[2] && b[2] >= w[0] && b[1] <= w[3] && b[3] >= w[1];

test('the drawing covers exactly the pixels whose windows meet the box, and only boxes of the visible window', () => {
  const W = 24;
  const H = 18;
  const raster = new Raster();
  raster.resize(W, H);
  const board = new Board(1);
  const background = pixel(COLOURS.background) >>> 0;
  const r = rng(7);
  let covered = 0;
  // Views with a unit smaller and larger than a pixel, at odd offsets.
  for (const s of [1 / 7.3, 1 / 3, 0.61, 1, 1.7, 4.25]) {
    for (let t = 0; t < 150; t++) {
      const view = { x: r(-200, 200) + r(0, 999) / 1000, y: r(-200, 200) + r(0, 999) / 1000, s };
      // Boxes about every edge of the canvas, some a point.
      const spanX = Math.ceil(W / s);
      const spanY = Math.ceil(H / s);
      const wide = r(0, 3) === 0 ? 0 : r(0, 12);
      const high = r(0, 3) === 0 ? 0 : r(0, 12);
      const x1 = Math.floor(view.x) + r(-wide - 3, spanX + 3);
      const y1 = Math.floor(view.y) - r(-3, spanY + high + 3);
      const b = [x1, y1, x1 + wide, y1 + high];
      board.boxes.set(b);
      board.style[0] = STYLE_PAD;
      const img = raster.draw(view, Int32Array.of(0), board);
      const px = new Uint32Array(img.data.buffer, img.data.byteOffset, W * H);
      let any = false;
      for (let py = 0; py < H; py++)
        for (let qx = 0; qx < W; qx++) {
          const on = px[py * W + qx] !== background;
          any ||= on;
          if (s < 1) {
            const q = pointerQuery(view, qx, py);
            assert.equal(q.kind, 'find');
            assert.equal(meets(b, q.window), on, `pixel ${qx},${py} of view ${JSON.stringify(view)}, box ${b}`);
          }
        }
      assert.equal(meets(b, visibleWindow(view, W, H)), any, `view ${JSON.stringify(view)}, box ${b}`);
      assert.equal(raster.drawn, any ? 1 : 0);
      covered += any ? 1 : 0;
    }
  }
  assert.ok(covered > 100, `only ${covered} of the boxes were on the canvas`);
  board.dispose();
});

test('zoomed in, the pointer picks the plane\'s point nearest it', () => {
  const view = { x: 10.25, y: 50.5, s: 4 };
  assert.deepEqual(pointerQuery(view, 0, 0), { kind: 'pick', point: [10, 51] });
  assert.deepEqual(pointerQuery(view, 3, 3), { kind: 'pick', point: [11, 50] });
});

test('a window selects what lies inside it (left to right) or what it touches (right to left), as a scan finds', () => {
  const r = rng(11);
  const n = 3000;
  const boxes = new Int16Array(4 * n);
  for (let i = 0; i < n; i++) {
    const x = r(-2000, 2000);
    const y = r(-2000, 2000);
    boxes.set([x, y, x + r(0, 300), y + r(0, 60)], 4 * i);
  }
  const ix = new Index();
  ix.updateMany(Int32Array.from({ length: n }, (_, i) => i), boxes);
  for (let t = 0; t < 40; t++) {
    const x = r(-2200, 1800);
    const y = r(-2200, 1800);
    const w = [x, y, x + r(0, 900), y + r(0, 900)];
    const inside = [];
    const touching = [];
    for (let i = 0; i < n; i++) {
      const b = boxes.subarray(4 * i, 4 * i + 4);
      if (meets(b, w)) touching.push(i);
      if (b[0] >= w[0] && b[1] >= w[1] && b[2] <= w[2] && b[3] <= w[3]) inside.push(i);
    }
    assert.deepEqual(Array.from(within(ix, w)).sort((a, b) => a - b), inside);
    assert.deepEqual(Array.from(crossing(ix, w)).sort((a, b) => a - b), touching);
  }
  ix.dispose();
});

test('a move is cut so that the selection stays on the plane', () => {
  const cases = [
    // union of the selection, asked move, the move made
    [[0, 0, 10, 10], [5, -7], [5, -7]],
    [[32000, 0, 32700, 10], [100, 0], [67, 0]],
    [[-32768, -32768, 0, 0], [-1, -1], [0, 0]],
    [[-100, 32760, 100, 32767], [-50, 9], [-50, 0]],
    [[-32000, -32000, 32000, 32000], [-1000, 1000], [-768, 767]],
  ];
  for (const [u, [dx, dy], want] of cases) assert.deepEqual(clampMove(u, dx, dy), want, `union ${u}, move ${dx} ${dy}`);
});
