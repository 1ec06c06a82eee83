// SPDX-License-Identifier: MIT
// The suite under node --test, against the staged package: its Node entry,
// or the one VIDEZURARIV_ENTRY names (inline.js: the module's bytes inside;
// index.js: the browser entry, by its path), and the drop-ins.
import { test } from 'node:test';

import { suite } from './suite.mjs';

const vz = {
  ...(await import(`../package/${process.env.VIDEZURARIV_ENTRY ?? 'index-node.js'}`)),
  RBush: (await import('../package/rbush-node.js')).default,
  Flatbush: (await import('../package/flatbush-node.js')).default,
};

for (const [name, fn] of suite(vz)) test(name, fn);

// The safety net: an Index dropped without dispose() is released once it is
// collected (needs --expose-gc).
test('an Index that is never disposed is released by the collector', { skip: !globalThis.gc }, async () => {
  const fill = () => {
    const ix = new vz.Index();
    for (let j = 0; j < 200; j++) ix.update(j, [j, j, j + 5, j + 5]);
    return ix;
  };
  // The library's table of indexes grows for 50 at once and stays.
  Array.from({ length: 50 }, fill).forEach((ix) => ix.dispose());
  const before = vz.moduleMemory().used;
  for (let i = 0; i < 50; i++) fill();
  const grown = vz.moduleMemory().used;
  if (grown <= before) throw new Error('the indexes took no memory');
  // Indexes that earlier tests dropped may go too: at most what was in use.
  for (let tries = 0; tries < 100 && vz.moduleMemory().used > before; tries++) {
    globalThis.gc();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  if (vz.moduleMemory().used > before)
    throw new Error(`${vz.moduleMemory().used} bytes in use after collection, ${before} before`);
});
