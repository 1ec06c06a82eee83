// SPDX-License-Identifier: MIT
// videzurariv/rbush and videzurariv/flatbush against a brute force over
// the boxes as given: dropinSuite(RBush, Flatbush) lists [name, fn] pairs
// as suite() does.

import { random } from './random.mjs';

function fail(message) {
  throw new Error(message);
}

function check(cond, what) {
  if (!cond) fail(what);
}


const meets = (b, w) => b.minX <= w.maxX && b.maxX >= w.minX && b.minY <= w.maxY && b.maxY >= w.minY;

// The same items, each once per time it is held, in a stable order.
function sameItems(got, want, what, id = (it) => it.id) {
  const g = got.map(id).sort((a, b) => a - b);
  const w = want.map(id).sort((a, b) => a - b);
  if (g.length !== w.length || g.some((v, i) => v !== w[i]))
    fail(`${what}: got [${g.slice(0, 12)}${g.length > 12 ? ', ...' : ''}] (${g.length}), expected [${w.slice(0, 12)}${w.length > 12 ? ', ...' : ''}] (${w.length})`);
}

// Boxes of every kind rbush users give: small and large, far apart (the
// frame must grow), points, infinite, empty (x1 > x2) and NaN.
function randomItem(r, id) {
  const u = r();
  const scale = u < 0.3 ? 1 : u < 0.6 ? 1000 : u < 0.8 ? 1e6 : 0.001;
  const x = (r() * 2 - 1) * scale;
  const y = (r() * 2 - 1) * scale;
  const s = r() * scale * 0.05;
  if (u > 0.97) return { minX: -Infinity, minY: y, maxX: x, maxY: Infinity, id };
  if (u > 0.95) return { minX: x + 1, minY: y, maxX: x, maxY: y, id }; // empty
  if (u > 0.94) return { minX: NaN, minY: y, maxX: x, maxY: y, id };
  if (u > 0.9) return { minX: x, minY: y, maxX: x, maxY: y, id }; // a point
  return { minX: x, minY: y, maxX: x + s, maxY: y + s, id };
}

function randomWindow(r) {
  const u = r();
  if (u < 0.05) return { minX: -Infinity, minY: -Infinity, maxX: Infinity, maxY: Infinity };
  const scale = u < 0.4 ? 1 : u < 0.7 ? 1000 : 1e6;
  const x = (r() * 2 - 1) * scale;
  const y = (r() * 2 - 1) * scale;
  const s = r() * scale * 0.3;
  return { minX: x, minY: y, maxX: x + s, maxY: y + s };
}

function rbushRun(RBush, seed) {
  const r = random(seed);
  const tree = new RBush(16);
  const held = []; // the model: every item held, duplicates included
  let next = 0;
  const compare = (label) => {
    sameItems(tree.all(), held, `${label}: all()`);
    for (let q = 0; q < 12; q++) {
      const w = randomWindow(r);
      const want = held.filter((it) => meets(it, w));
      sameItems(tree.search(w), want, `${label}: search(${JSON.stringify(w)})`);
      check(tree.collides(w) === want.length > 0, `${label}: collides(${JSON.stringify(w)})`);
    }
  };
  for (let round = 0; round < 20; round++) {
    const op = r();
    if (op < 0.3) {
      for (let i = Math.floor(r() * 40); i > 0; i--) {
        const it = randomItem(r, next++);
        check(tree.insert(it) === tree, 'insert returns the tree');
        held.push(it);
      }
    } else if (op < 0.5) {
      const batch = Array.from({ length: Math.floor(r() * 400) }, () => randomItem(r, next++));
      check(tree.load(batch) === tree, 'load returns the tree');
      held.push(...batch);
    } else if (op < 0.6 && held.length) {
      // The same object again: held twice, removed once at a time.
      const it = held[Math.floor(r() * held.length)];
      tree.insert(it);
      held.push(it);
    } else if (op < 0.8) {
      for (let i = Math.floor(r() * 20); i > 0 && held.length; i--) {
        const j = Math.floor(r() * held.length);
        check(tree.remove(held[j]) === tree, 'remove returns the tree');
        held.splice(j, 1);
      }
      tree.remove({ minX: 0, minY: 0, maxX: 1, maxY: 1, id: -1 }); // never inserted
    } else {
      // By value: a copy of the item and an equalsFn on ids.
      for (let i = Math.floor(r() * 10); i > 0 && held.length; i--) {
        const j = Math.floor(r() * held.length);
        const copy = { ...held[j] };
        const id = copy.id;
        tree.remove(copy, (a, b) => a.id === b.id);
        held.splice(held.findIndex((it) => it.id === id), 1);
      }
    }
    compare(`seed ${seed} round ${round}`);
  }
  // structuredClone, as postMessage: JSON text would turn the infinities into null.
  const back = new RBush().fromJSON(structuredClone(tree.toJSON()));
  const w = { minX: -Infinity, minY: -Infinity, maxX: Infinity, maxY: Infinity };
  sameItems(back.search(w), tree.search(w), 'fromJSON(toJSON()) finds the same items');
  sameItems(back.all(), tree.all(), 'fromJSON(toJSON()) holds the same items');
  check(tree.clear() === tree && tree.all().length === 0 && tree.search(w).length === 0 && !tree.collides(w), 'clear()');
  tree.insert({ minX: 5, minY: 5, maxX: 6, maxY: 6, id: 1 });
  sameItems(tree.search({ minX: 5.5, minY: 5.5, maxX: 5.5, maxY: 5.5 }), [{ id: 1 }], 'a cleared tree takes items again');
}

function flatbushRun(Flatbush, seed) {
  const r = random(seed);
  const n = 3000;
  const boxes = [];
  const f = new Flatbush(n, 8, Int16Array);
  for (let i = 0; i < n; i++) {
    const u = r();
    const x = r() * 1000;
    const y = r() * 1000;
    const b = u < 0.05 ? [x, y, x, y] : u < 0.07 ? [-Infinity, y, x, y + 1] : [x, y, x + r() * 20, y + r() * 20];
    boxes.push(b);
    check((u < 0.05 ? f.add(x, y) : f.add(...b)) === i, 'add returns the item number');
  }
  let e = null;
  try {
    f.search(0, 0, 1, 1);
  } catch (x) {
    e = x;
  }
  check(e !== null && /finish/.test(e.message), `search before finish(): ${e?.message}`);
  f.finish();
  const b = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  for (const x of boxes) (b.minX = Math.min(b.minX, x[0])), (b.minY = Math.min(b.minY, x[1])), (b.maxX = Math.max(b.maxX, x[2])), (b.maxY = Math.max(b.maxY, x[3]));
  check(f.minX === b.minX && f.minY === b.minY && f.maxX === b.maxX && f.maxY === b.maxY, 'the bounds');
  const g = Flatbush.from(f.data);
  check(g.numItems === n, 'Flatbush.from: numItems');
  const gap = (lo, hi, v) => (v < lo ? lo - v : v > hi ? v - hi : 0);
  const dist = (i, x, y) => Math.hypot(gap(boxes[i][0], boxes[i][2], x), gap(boxes[i][1], boxes[i][3], y));
  const even = (i) => i % 2 === 0;
  for (let q = 0; q < 30; q++) {
    const x = r() * 1100 - 50;
    const y = r() * 1100 - 50;
    const w = [x, y, x + r() * 100, y + r() * 100];
    const want = boxes.map((bb, i) => i).filter((i) => boxes[i][0] <= w[2] && boxes[i][2] >= w[0] && boxes[i][1] <= w[3] && boxes[i][3] >= w[1]);
    for (const ix of [f, g]) {
      sameItems(ix.search(...w), want, `search(${w})`, (i) => i);
      sameItems(ix.search(...w, even), want.filter(even), `search(${w}) with a filterFn`, (i) => i);
    }
    for (const [k, maxD, filter] of [[1, Infinity, undefined], [10, Infinity, undefined], [Infinity, 30, undefined], [5, Infinity, even], [Infinity, Infinity, undefined]]) {
      const all = boxes.map((bb, i) => [dist(i, x, y), i]).filter(([d, i]) => d <= maxD && (!filter || filter(i)));
      all.sort((a, c) => a[0] - c[0] || a[1] - c[1]);
      const got = g.neighbors(x, y, k, maxD, filter);
      const wantD = all.slice(0, Math.min(k, all.length)).map((a) => a[0]);
      check(got.length === wantD.length, `neighbors(${x}, ${y}, ${k}, ${maxD}): ${got.length} items, expected ${wantD.length}`);
      got.forEach((i, j) => check(Math.abs(dist(i, x, y) - wantD[j]) < 1e-9 && (!filter || filter(i)), `neighbors(${x}, ${y}, ${k}, ${maxD}) item ${j}: ${i} at ${dist(i, x, y)}, expected ${wantD[j]}`));
    }
  }
}

export function dropinSuite(RBush, Flatbush) {
  return [
    ['rbush: inserts, loads, duplicates, removals by reference and by equalsFn against a brute force', () => {
      rbushRun(RBush, 1);
      rbushRun(RBush, 2);
    }],

    ['rbush: an item format of its own through toBBox, compareMinX and compareMinY', () => {
      class Tuples extends RBush {
        toBBox([x1, y1, x2, y2]) {
          return { minX: x1, minY: y1, maxX: x2, maxY: y2 };
        }
        compareMinX(a, b) {
          return a[0] - b[0];
        }
        compareMinY(a, b) {
          return a[1] - b[1];
        }
      }
      const t = new Tuples();
      const items = Array.from({ length: 100 }, (_, i) => [i, i, i + 0.5, i + 0.5]);
      t.load(items);
      t.insert([1e9, 1e9, 1e9 + 1, 1e9 + 1]);
      check(t.search({ minX: 10.2, minY: 10.2, maxX: 12.1, maxY: 12.1 }).map((it) => it[0]).sort((a, b) => a - b).join() === '10,11,12', 'found in the format of their own');
      check(t.search({ minX: 1e9, minY: 1e9, maxX: 2e9, maxY: 2e9 })[0][0] === 1e9, 'the frame grew to the far item');
      t.remove([50, 50, 50.5, 50.5], (a, b) => a[0] === b[0]);
      check(!t.collides({ minX: 50.1, minY: 50.1, maxX: 50.2, maxY: 50.2 }) && t.all().length === 100, 'removed by value');
      check(t.search({ minX: 99, minY: 99, maxX: 99, maxY: 99 })[0] === items[99], 'items kept as given');
    }],

    ['rbush: empty, infinite and NaN boxes are taken, tested as rbush tests them, removable', () => {
      const t = new RBush();
      const empty = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
      const inf = { minX: -Infinity, minY: -Infinity, maxX: Infinity, maxY: Infinity };
      const nan = { minX: NaN, minY: 0, maxX: 1, maxY: 1 };
      t.insert(empty).insert(inf).insert(nan);
      check(t.all().length === 3, 'all three held');
      const everything = { minX: -Infinity, minY: -Infinity, maxX: Infinity, maxY: Infinity };
      // minX <= maxX' && maxX >= minX' && ...: the empty box meets only the
      // window that reaches to the infinities, the NaN box nothing.
      check(t.search(everything).length === 2 && t.search(everything).includes(inf) && t.search(everything).includes(empty), 'the infinite and the empty box meet the window over everything');
      check(t.search({ minX: -1e300, minY: -1e300, maxX: 1e300, maxY: 1e300 }).length === 1, 'the empty box meets no finite window');
      check(t.collides({ minX: 1e300, minY: -1e300, maxX: 1e300, maxY: -1e300 }), 'the infinite box meets a far window');
      check(t.search(empty).length === 0 && !t.collides(empty), 'an empty window finds nothing');
      t.remove(empty).remove(nan);
      check(t.all().length === 1, 'the empty and the NaN box removed');
    }],

    ['flatbush: add, finish, search and neighbors against a brute force, and Flatbush.from(data)', () => flatbushRun(Flatbush, 3)],

    ['flatbush: the counts of add() and finish() are checked', () => {
      const f = new Flatbush(2);
      f.add(0, 0, 1, 1);
      let e = null;
      try {
        f.finish();
      } catch (x) {
        e = x;
      }
      check(e && /Added 1 items when expected 2/.test(e.message), `finish() too early: ${e?.message}`);
      f.add(2, 2);
      e = null;
      try {
        f.add(3, 3);
      } catch (x) {
        e = x;
      }
      check(e && /more items than expected/.test(e.message), `one add() too many: ${e?.message}`);
      f.finish();
      check(f.search(2, 2, 2, 2).join() === '1' && f.neighbors(10, 10, 1).join() === '1', 'a point added as (x, y)');
      const none = new Flatbush(0);
      none.finish();
      check(none.search(-1, -1, 1, 1).length === 0 && none.neighbors(0, 0).length === 0, 'an index of no items');
      e = null;
      try {
        Flatbush.from(new Uint8Array(16).buffer);
      } catch (x) {
        e = x;
      }
      check(e instanceof RangeError, `Flatbush.from of bytes that are no saved index: ${e?.message}`);
    }],
  ];
}
