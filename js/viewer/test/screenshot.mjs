// SPDX-License-Identifier: MIT
// The picture of the documentation: the sample board zoomed in, one part
// selected by a window, the pointer on a pad with its nearest boxes shown.
//   node screenshot.mjs OUT.png
import { fileURLToPath } from 'node:url';

import { serve } from '../serve.mjs';
import { launch } from './chromium.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node screenshot.mjs OUT.png');
  process.exit(2);
}
const server = await serve(fileURLToPath(new URL('../..', import.meta.url)));
const { browser, close } = await launch({ width: 1100, height: 640 });
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/viewer/`);
  await page.waitForFunction(() => window.viewer?.ready);
  await page.evaluate(() => window.viewer.ready);
  const [cl, ct] = await page.evaluate(() => {
    const r = document.getElementById('board').getBoundingClientRect();
    return [r.left, r.top];
  });
  // A view of a quarter of the board's width, about its middle.
  await page.evaluate(() => {
    const v = window.viewer;
    v.fit();
    v.zoom(4, v.state.w * 0.62, v.state.h * 0.42);
  });
  await page.mouse.move(cl + 225, ct + 235);
  await page.mouse.down();
  await page.mouse.move(cl + 420, ct + 400, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.press('n');
  await page.keyboard.press('4');
  await page.mouse.move(cl + 545, ct + 330);
  await page.evaluate(() => window.viewer.idle());
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await close();
  server.close();
}
