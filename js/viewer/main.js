// SPDX-License-Identifier: MIT
// The board viewer: one box file in one Index, drawn on a canvas. Every
// frame is one viewport query of the index (find over what the canvas
// shows) drawn by raster.js; the pointer makes a query of its own as it
// moves (the boxes under it, or the nearest ones), a dragged window selects
// (select.js), and dragging a selection moves its boxes in the index as the
// pointer goes. The page's copy of the boxes (doc.boxes) is the document
// the index indexes: every change goes to both, so they always agree.
// Objects go by the page's own numbers (makeDoc); what the page shows and
// what its scripts read go by the file's (doc.keys).

import { Index } from '../package/index.js';
import { parseBoxFile, refusalLines } from './boxfile.js';
import { DISTANCE, formatDistance, nearestTo } from './nearest.js';
import { Board, COLOURS, Raster, styleOf } from './raster.js';
import { clampMove, crossing, within } from './select.js';
import { fitView, panBy, pointerQuery, screenAt, visibleWindow, windowBetween, worldAt, zoomAbout } from './view.js';

const $ = (id) => document.getElementById(id);
const canvas = $('board');
const ctx = canvas.getContext('2d', { alpha: false });
const fmt = new Intl.NumberFormat('en-US');
const SHOWN = 12; // boxes listed by the hover and nearest panels
const OUTLINED = 64; // boxes outlined on the canvas for the hover

const state = {
  doc: null, // { name, index, board, keys, count; boxes, style, selected }
  view: { x: 0, y: 0, s: 1 },
  w: 0,
  h: 0,
  raster: new Raster(),
  hits: new Int32Array(0), // the last viewport answer (candidates)
  inView: 0, // the boxes of the last frame: those drawn
  pointer: null, // [px, py] on the canvas, or null when outside
  hover: { query: null, ids: new Int32Array(0) },
  nearest: { on: false, k: 3, target: null, ids: new Int32Array(0), distances: new Float64Array(0) },
  selection: new Int32Array(0),
  selectedBy: null, // the last window selection: { mode, window, ms, hits }
  drag: null,
  last: { kind: '', ms: 0, hits: 0 },
  frame: { query: 0, raster: 0, paint: 0, total: 0 },
  frames: [], // per frame: { t, query, raster, paint, total, hits } while recording
  recording: false,
  scheduled: false,
  spaceHeld: false,
  errors: null,
};

// Runs one query of the pointer, the selection or a move, and keeps its
// time as the last query's (the viewport's own is the frame's).
function timed(kind, fn) {
  const t0 = performance.now();
  const r = fn();
  const ms = performance.now() - t0;
  state.last = { kind, ms, hits: r && r.length !== undefined ? r.length : (r?.ids?.length ?? 0) };
  return r;
}

// ---- the document ---------------------------------------------------------

// A document from a parsed file. Its boxes get numbers of the page's own,
// 0..n-1 in the order of their lower y: the index answers a window in
// about that order (it walks the y axis), so that the drawing reads the
// boxes, held by that number, nearly in sequence. keys[j] is box j's
// number in the file, the one the page shows. The boxes live in a Board
// of the drawing's memory; the index is filled with one updateMany.
function makeDoc(name, parsed) {
  const n = parsed.count;
  const b = parsed.boxes;
  const start = new Int32Array(65537); // a counting sort by y1, stable
  for (let k = 0; k < n; k++) start[b[4 * k + 1] + 32768 + 1]++;
  for (let v = 1; v <= 65536; v++) start[v] += start[v - 1];
  const keys = new Int32Array(n);
  const board = new Board(n);
  try {
    const boxes = board.boxes;
    const style = board.style;
    for (let k = 0; k < n; k++) {
      const j = start[b[4 * k + 1] + 32768]++;
      keys[j] = parsed.ids[k];
      boxes.set(b.subarray(4 * k, 4 * k + 4), 4 * j);
      style[j] = styleOf(b[4 * k], b[4 * k + 1], b[4 * k + 2], b[4 * k + 3]);
    }
    const index = new Index();
    try {
      index.updateMany(Int32Array.from({ length: n }, (_, j) => j), boxes);
      index.build();
    } catch (e) {
      index.dispose();
      throw e;
    }
    return {
      name,
      index,
      board,
      keys,
      count: n,
      // Views of the drawing's memory, taken afresh at each use.
      get boxes() {
        return board.boxes;
      },
      get style() {
        return board.style;
      },
      get selected() {
        return board.selected;
      },
    };
  } catch (e) {
    board.dispose();
    throw e;
  }
}

// The page's numbers of the boxes with file numbers keys (for scripts).
function numbersOf(doc, keys) {
  doc.numberOf ??= new Map(Array.from(doc.keys, (key, j) => [key, j]));
  return keys.map((key) => doc.numberOf.get(key) ?? -1);
}

function showErrors(title, lines) {
  state.errors = { title, lines };
  $('errors-title').textContent = title;
  $('errors-lines').textContent = lines.join('\n');
  $('errors').hidden = false;
}

function hideErrors() {
  state.errors = null;
  $('errors').hidden = true;
}

/** Reads a box file; a refused one leaves the board as it was. */
function loadBytes(name, bytes) {
  const t0 = performance.now();
  const parsed = parseBoxFile(bytes);
  if (parsed.refused) {
    showErrors(`${name}: not loaded`, refusalLines(parsed));
    return false;
  }
  let doc;
  try {
    doc = makeDoc(name, parsed);
  } catch (e) {
    showErrors(`${name}: not loaded`, [String(e.message ?? e)]);
    return false;
  }
  hideErrors();
  state.doc?.index.dispose();
  state.doc?.board.dispose();
  state.doc = doc;
  state.selection = new Int32Array(0);
  state.drag = null;
  state.hover = { query: null, ids: new Int32Array(0) };
  state.nearest.ids = new Int32Array(0);
  state.last = { kind: 'load', ms: performance.now() - t0, hits: doc.count };
  fit();
  return true;
}

async function gunzip(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

async function loadUrl(url, name) {
  try {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`${res.status} ${res.statusText}`);
    let bytes = new Uint8Array(await res.arrayBuffer());
    if (url.endsWith('.gz')) bytes = await gunzip(bytes);
    return loadBytes(name, bytes);
  } catch (e) {
    showErrors(`${name}: not loaded`, [`cannot read it: ${e.message ?? e}`]);
    return false;
  }
}

async function loadFile(file) {
  try {
    return loadBytes(file.name, new Uint8Array(await file.arrayBuffer()));
  } catch (e) {
    showErrors(`${file.name}: not loaded`, [`cannot read it: ${e.message ?? e}`]);
    return false;
  }
}

const loadSample = () => loadUrl('sample-board.txt.gz', 'sample board (gen2d demo)');

// ---- the view ---------------------------------------------------------------

function resize() {
  const dpr = window.devicePixelRatio || 1;
  const r = canvas.getBoundingClientRect();
  const w = Math.max(1, Math.round(r.width * dpr));
  const h = Math.max(1, Math.round(r.height * dpr));
  if (w === state.w && h === state.h) return;
  canvas.width = w;
  canvas.height = h;
  state.w = w;
  state.h = h;
  state.raster.resize(w, h);
  schedule();
}

function setView(v) {
  state.view = v;
  schedule();
}

function fit() {
  const b = state.doc?.index.size ? state.doc.index.bounds : [-32768, -32768, 32767, 32767];
  setView(fitView(b, state.w, state.h));
}

function zoom(f, px = state.w / 2, py = state.h / 2) {
  setView(zoomAbout(state.view, f, px, py));
}

function pan(dx, dy) {
  setView(panBy(state.view, dx, dy));
}

// ---- what the pointer shows -----------------------------------------------

function updatePointer() {
  const doc = state.doc;
  const p = state.pointer;
  if (!doc || !p || state.drag) {
    state.hover = { query: null, ids: new Int32Array(0) };
    state.nearest.ids = new Int32Array(0);
    state.nearest.target = null;
    return;
  }
  const q = pointerQuery(state.view, p[0], p[1]);
  const ids = q.kind === 'pick' ? timed('pick', () => doc.index.pick(q.point[0], q.point[1])) : timed('pick', () => doc.index.find(q.window));
  state.hover = { query: q, ids };
  if (state.nearest.on) {
    // The plane's point nearest the pointer.
    const target = [Math.round(state.view.x + p[0] / state.view.s), Math.round(state.view.y - p[1] / state.view.s)];
    const r = timed('nearest', () => nearestTo(doc.index, doc.keys, target[0], target[1], state.nearest.k));
    state.nearest.target = target;
    state.nearest.ids = r.ids;
    state.nearest.distances = r.distances;
  }
}

function setNearest(on, k = state.nearest.k) {
  state.nearest.on = on;
  state.nearest.k = Math.min(10, Math.max(1, k | 0));
  $('k').value = String(state.nearest.k);
  $('nearest').checked = on;
  updatePointer();
  schedule();
}

// ---- selection and moves ----------------------------------------------------

// The selection is the list of its objects and a flag per object number.
function select(ids, add) {
  const flags = state.doc.selected;
  const kept = add ? Array.from(state.selection) : [];
  if (!add) for (const i of state.selection) flags[i] = 0;
  for (const i of ids)
    if (!flags[i]) {
      flags[i] = 1;
      kept.push(i);
    }
  state.selection = Int32Array.from(kept);
  schedule();
}

/** Selects by the window between two canvas positions; returns the window. */
function selectWindow(a, b, add = false) {
  const doc = state.doc;
  const w = windowBetween(state.view, a[0], a[1], b[0], b[1]);
  const leftToRight = b[0] >= a[0];
  const mode = leftToRight ? 'within' : 'crossing';
  const ids = timed(mode, () => (leftToRight ? within(doc.index, w) : crossing(doc.index, w)));
  select(ids, add);
  state.selectedBy = { mode, window: w, ms: state.last.ms, hits: ids.length };
  return state.selectedBy;
}

function startMove(at) {
  const doc = state.doc;
  const ids = state.selection;
  const orig = new Int16Array(4 * ids.length);
  const u = [32767, 32767, -32768, -32768];
  const boxes = doc.boxes;
  for (let k = 0; k < ids.length; k++) {
    const b = boxes.subarray(4 * ids[k], 4 * ids[k] + 4);
    orig.set(b, 4 * k);
    u[0] = Math.min(u[0], b[0]);
    u[1] = Math.min(u[1], b[1]);
    u[2] = Math.max(u[2], b[2]);
    u[3] = Math.max(u[3], b[3]);
  }
  state.drag = { mode: 'move', from: at, ids, orig, union: u, moved: [0, 0], rows: new Int16Array(orig.length) };
}

/** Moves the dragged selection to (dx, dy) units from where it started. */
function moveTo(dx, dy) {
  const d = state.drag;
  const [mx, my] = clampMove(d.union, dx, dy);
  if (mx === d.moved[0] && my === d.moved[1]) return;
  const rows = d.rows;
  for (let k = 0; k < d.orig.length; k += 4) {
    rows[k] = d.orig[k] + mx;
    rows[k + 1] = d.orig[k + 1] + my;
    rows[k + 2] = d.orig[k + 2] + mx;
    rows[k + 3] = d.orig[k + 3] + my;
  }
  const doc = state.doc;
  timed('move', () => doc.index.updateMany(d.ids, rows));
  const boxes = doc.boxes;
  for (let k = 0; k < d.ids.length; k++) boxes.set(rows.subarray(4 * k, 4 * k + 4), 4 * d.ids[k]);
  d.moved = [mx, my];
  schedule();
}

// ---- drawing ----------------------------------------------------------------

function schedule() {
  if (state.scheduled) return;
  state.scheduled = true;
  requestAnimationFrame(render);
}

function strokeBox(i, colour, width) {
  const b = state.doc.boxes;
  const [x1, y1] = screenAt(state.view, b[4 * i], b[4 * i + 3]);
  const [x2, y2] = screenAt(state.view, b[4 * i + 2], b[4 * i + 1]);
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.strokeRect(Math.floor(x1) - 1.5, Math.floor(y1) - 1.5, Math.floor(x2) - Math.floor(x1) + 3, Math.floor(y2) - Math.floor(y1) + 3);
  return [x1, y1, x2, y2];
}

function drawOverlay() {
  const hover = state.hover.ids;
  for (let k = 0; k < hover.length && k < OUTLINED; k++) strokeBox(hover[k], COLOURS.hover, 2);
  const n = state.nearest;
  if (n.on && n.target) {
    ctx.font = '12px sans-serif';
    ctx.textBaseline = 'bottom';
    // Labels above their boxes, each moved up past the ones placed before.
    const placed = [];
    for (let k = 0; k < n.ids.length; k++) {
      const [x1, y1] = strokeBox(n.ids[k], COLOURS.nearest, 2);
      const label = `${k + 1}: #${state.doc.keys[n.ids[k]]} d=${formatDistance(n.distances[k])}`;
      const lw = ctx.measureText(label).width + 6;
      const lx = Math.floor(x1) - 2;
      let ly = Math.floor(y1) - 18;
      while (placed.some(([px, py, pw]) => lx < px + pw && px < lx + lw && ly < py + 15 && py < ly + 15)) ly -= 15;
      placed.push([lx, ly, lw]);
      ctx.fillStyle = 'rgba(0,0,0,0.75)';
      ctx.fillRect(lx, ly, lw, 15);
      ctx.fillStyle = COLOURS.nearest;
      ctx.fillText(label, lx + 3, ly + 14);
    }
    const [tx, ty] = screenAt(state.view, n.target[0], n.target[1]);
    ctx.strokeStyle = COLOURS.nearest;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(tx, ty, 5, 0, 2 * Math.PI);
    ctx.stroke();
  }
  const d = state.drag;
  if (d?.mode === 'select') {
    const [ax, ay] = d.from;
    const [bx, by] = d.to;
    const ltr = bx >= ax;
    ctx.setLineDash(ltr ? [] : [6, 4]);
    ctx.strokeStyle = ltr ? '#60a5fa' : '#4ade80';
    ctx.fillStyle = ltr ? 'rgba(96,165,250,0.12)' : 'rgba(74,222,128,0.12)';
    ctx.lineWidth = 1;
    const x = Math.min(ax, bx) + 0.5;
    const y = Math.min(ay, by) + 0.5;
    ctx.fillRect(x, y, Math.abs(bx - ax), Math.abs(by - ay));
    ctx.strokeRect(x, y, Math.abs(bx - ax), Math.abs(by - ay));
    ctx.setLineDash([]);
  }
}

// One frame: the viewport query, the boxes drawn into the pixel buffer,
// the buffer put on the canvas and the overlay drawn over it.
function render() {
  state.scheduled = false;
  resize();
  const doc = state.doc;
  const t0 = performance.now();
  let t1 = t0;
  let t2 = t0;
  if (doc) {
    const win = visibleWindow(state.view, state.w, state.h);
    // The library's candidates, without the package's test of each one's
    // current box: the drawing tests every box against the canvas anyway,
    // at its current place, and counts the ones it draws.
    state.hits = doc.index.find(win, { exact: false });
    t1 = performance.now();
    const image = state.raster.draw(state.view, state.hits, doc.board);
    state.inView = state.raster.drawn;
    t2 = performance.now();
    ctx.putImageData(image, 0, 0);
    drawOverlay();
  } else {
    ctx.fillStyle = COLOURS.background;
    ctx.fillRect(0, 0, state.w, state.h);
  }
  const t3 = performance.now();
  state.frame = { query: t1 - t0, raster: t2 - t1, paint: t3 - t2, total: t3 - t0 };
  if (state.recording) state.frames.push({ t: t0, ...state.frame, hits: state.inView });
  showStatus();
}

function listLine(i, extra = '') {
  const b = state.doc.boxes;
  return `#${state.doc.keys[i]}${extra}  [${b[4 * i]} ${b[4 * i + 1]} ${b[4 * i + 2]} ${b[4 * i + 3]}]`;
}

function showStatus() {
  const doc = state.doc;
  if (!doc) return;
  const v = state.view;
  const parts = [
    `${doc.name}: ${fmt.format(doc.index.size)} boxes`,
    `${fmt.format(state.inView)} in view`,
    `${fmt.format(state.selection.length)} selected`,
    `${fmt.format(state.hover.ids.length)} under the pointer`,
    `viewport query ${state.frame.query.toFixed(2)} ms`,
    `last query: ${state.last.kind} ${state.last.ms.toFixed(2)} ms (${fmt.format(state.last.hits)})`,
    `frame ${state.frame.total.toFixed(1)} ms`,
    `zoom ${v.s >= 1 ? v.s.toFixed(1) + ' px/unit' : (1 / v.s).toFixed(1) + ' units/px'}`,
  ];
  if (state.pointer) {
    const [x, y] = worldAt(v, state.pointer[0], state.pointer[1]);
    parts.push(`pointer ${x} ${y}`);
  }
  $('status').textContent = parts.join(' · ');
  const hov = state.hover.ids;
  const lines = [];
  for (let k = 0; k < hov.length && k < SHOWN; k++) lines.push(listLine(hov[k]));
  if (hov.length > SHOWN) lines.push(`and ${fmt.format(hov.length - SHOWN)} more`);
  $('hover').textContent = hov.length ? `Under the pointer (${fmt.format(hov.length)}):\n${lines.join('\n')}` : 'Nothing under the pointer.';
  const n = state.nearest;
  if (n.on && n.target) {
    const rows = Array.from(n.ids, (i, k) => `${k + 1}. ${listLine(i, `  d=${formatDistance(n.distances[k])}`)}`);
    $('near').textContent = `Nearest ${n.k} to ${n.target[0]} ${n.target[1]} (${DISTANCE}):\n${rows.join('\n')}`;
  } else {
    $('near').textContent = n.on ? 'Nearest: move the pointer over the board.' : "Nearest: press 'n'.";
  }
}

// ---- input ------------------------------------------------------------------

function canvasPos(e) {
  const r = canvas.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  return [(e.clientX - r.left) * dpr, (e.clientY - r.top) * dpr];
}

const touches = new Map();

canvas.addEventListener('pointerdown', (e) => {
  if (!state.doc) return;
  canvas.setPointerCapture(e.pointerId);
  const at = canvasPos(e);
  if (e.pointerType === 'touch') {
    touches.set(e.pointerId, at);
    state.drag = { mode: 'touch', from: at };
    return;
  }
  if (e.button === 1 || e.button === 2 || (e.button === 0 && state.spaceHeld)) {
    state.drag = { mode: 'pan', from: at };
  } else if (e.button === 0) {
    const under = state.hover.ids;
    const flags = state.doc.selected;
    if (under.some((i) => flags[i] !== 0)) startMove(at);
    else state.drag = { mode: 'select', from: at, to: at, add: e.shiftKey };
  }
  updatePointer();
  schedule();
});

canvas.addEventListener('pointermove', (e) => {
  const at = canvasPos(e);
  state.pointer = at;
  const d = state.drag;
  if (d?.mode === 'touch') {
    const before = touches.get(e.pointerId);
    if (!before) return;
    if (touches.size === 2) {
      const [other] = [...touches].filter(([id]) => id !== e.pointerId).map(([, p]) => p);
      const d0 = Math.hypot(before[0] - other[0], before[1] - other[1]);
      const d1 = Math.hypot(at[0] - other[0], at[1] - other[1]);
      const mid = [(at[0] + other[0]) / 2, (at[1] + other[1]) / 2];
      const v = panBy(state.view, (at[0] - before[0]) / 2, (at[1] - before[1]) / 2);
      setView(d0 > 0 ? zoomAbout(v, d1 / d0, mid[0], mid[1]) : v);
    } else {
      pan(at[0] - before[0], at[1] - before[1]);
    }
    touches.set(e.pointerId, at);
    return;
  }
  if (d?.mode === 'pan') {
    pan(at[0] - d.from[0], at[1] - d.from[1]);
    d.from = at;
  } else if (d?.mode === 'select') {
    d.to = at;
    schedule();
  } else if (d?.mode === 'move') {
    const s = state.view.s;
    moveTo(Math.round((at[0] - d.from[0]) / s), -Math.round((at[1] - d.from[1]) / s));
  } else {
    updatePointer();
    schedule();
  }
});

function endDrag(e) {
  const d = state.drag;
  touches.delete(e.pointerId);
  if (d?.mode === 'touch' && touches.size > 0) return;
  state.drag = null;
  if (d?.mode === 'select') {
    const to = canvasPos(e);
    if (Math.abs(to[0] - d.from[0]) < 3 && Math.abs(to[1] - d.from[1]) < 3) {
      // A click: the boxes under the pointer, or nothing on empty board.
      updatePointer();
      select(state.hover.ids, d.add);
    } else {
      selectWindow(d.from, to, d.add);
    }
  }
  updatePointer();
  schedule();
}

canvas.addEventListener('pointerup', endDrag);
canvas.addEventListener('pointercancel', endDrag);
canvas.addEventListener('pointerleave', () => {
  if (state.drag) return;
  state.pointer = null;
  updatePointer();
  schedule();
});
canvas.addEventListener('contextmenu', (e) => e.preventDefault());

canvas.addEventListener(
  'wheel',
  (e) => {
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    // A pinch on a touchpad comes as a wheel with ctrlKey and small steps.
    const rate = e.ctrlKey ? 0.01 : 0.002;
    const [px, py] = canvasPos(e);
    zoom(Math.exp(-e.deltaY * unit * rate), px, py);
    updatePointer();
  },
  { passive: false },
);

window.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement && e.target.type === 'number') return;
  if (!state.doc) return;
  const step = (e.shiftKey ? 0.5 : 0.125) * Math.min(state.w, state.h);
  const keys = {
    ArrowLeft: () => pan(step, 0),
    ArrowRight: () => pan(-step, 0),
    ArrowUp: () => pan(0, step),
    ArrowDown: () => pan(0, -step),
    '+': () => zoom(1.25),
    '=': () => zoom(1.25),
    '-': () => zoom(0.8),
    f: () => fit(),
    n: () => setNearest(!state.nearest.on),
    Escape: () => {
      if (state.drag?.mode === 'move') moveTo(0, 0);
      if (state.drag) state.drag = null;
      else select([], false);
      schedule();
    },
    ' ': () => (state.spaceHeld = true),
  };
  if (/^[0-9]$/.test(e.key)) setNearest(true, e.key === '0' ? 10 : Number(e.key));
  else if (keys[e.key]) keys[e.key]();
  else return;
  e.preventDefault();
  updatePointer();
});
window.addEventListener('keyup', (e) => {
  if (e.key === ' ') state.spaceHeld = false;
});

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', async () => {
  const f = $('file').files[0];
  if (f) await loadFile(f);
  $('file').value = '';
});
$('sample').addEventListener('click', loadSample);
$('fit').addEventListener('click', fit);
$('zoom-in').addEventListener('click', () => zoom(1.25));
$('zoom-out').addEventListener('click', () => zoom(0.8));
$('nearest').addEventListener('change', () => setNearest($('nearest').checked));
$('k').addEventListener('change', () => setNearest(state.nearest.on, Number($('k').value) || 1));
$('errors-close').addEventListener('click', hideErrors);
window.addEventListener('dragover', (e) => {
  e.preventDefault();
  document.body.classList.add('dropping');
});
window.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
window.addEventListener('drop', async (e) => {
  e.preventDefault();
  document.body.classList.remove('dropping');
  const f = e.dataTransfer?.files?.[0];
  if (f) await loadFile(f);
});
new ResizeObserver(() => resize()).observe(canvas);

// ---- the page's face for scripts (its tests and benchmark) ----------------

const keysOf = (ids) => Array.from(ids, (j) => state.doc.keys[j]);
const idle = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

window.viewer = {
  state,
  loadBytes,
  loadUrl,
  loadSample,
  fit,
  zoom,
  pan,
  setView,
  setNearest,
  selectWindow,
  startMove,
  moveTo,
  endMove: () => {
    state.drag = null;
    schedule();
  },
  idle,
  /** The index's answer for window w, as file numbers. */
  find: (w) => keysOf(state.doc.index.find(w)),
  /** The index's box of the object with file number key, or null. */
  box: (key) => {
    const [j] = numbersOf(state.doc, [key]);
    return j < 0 ? null : state.doc.index.box(j);
  },
  /** What the page shows now, as plain data; objects by their file numbers. */
  snapshot: () => ({
    name: state.doc?.name ?? null,
    size: state.doc?.index.size ?? 0,
    view: { ...state.view },
    canvas: [state.w, state.h],
    inView: state.inView,
    selection: keysOf(state.selection),
    selectedBy: state.selectedBy,
    hover: { query: state.hover.query, ids: keysOf(state.hover.ids) },
    nearest: { on: state.nearest.on, k: state.nearest.k, target: state.nearest.target, ids: keysOf(state.nearest.ids), distances: Array.from(state.nearest.distances) },
    last: { ...state.last },
    errors: state.errors,
    status: $('status').textContent,
  }),
};

resize();
const param = new URLSearchParams(location.search).get('file');
window.viewer.ready = param ? loadUrl(param, param.split('/').pop()) : loadSample();
