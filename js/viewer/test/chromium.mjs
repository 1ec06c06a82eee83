// SPDX-License-Identifier: MIT
// Starts the machine's Chromium headless under puppeteer-core, with a new
// empty profile that close() removes. The browser is $CHROMIUM, else the
// first chromium or chromium-browser on PATH; --no-sandbox only for root,
// where Chromium refuses to start with its sandbox.
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

import puppeteer from 'puppeteer-core';

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir || '.', name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {}
    }
  throw new Error('no chromium on PATH: install it (Debian: chromium) or set CHROMIUM to its path');
}

/** { browser, close } with a page size of width x height. */
export async function launch({ width = 1280, height = 800 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'videzurariv-viewer-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, `--window-size=${width},${height}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: findChromium(), ignoreDefaultArgs: true, args, pipe: true,
      defaultViewport: { width, height }, protocolTimeout: 120_000 });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  const close = async () => {
    try {
      await browser.close();
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  };
  return { browser, close };
}
