// SPDX-License-Identifier: MIT
// Runs the suite in a page and posts the results to the server that served
// it (browser.mjs): by page.html over the staged package, and by the pages
// that bundlers build (bundle.mjs).
import { suite } from './suite.mjs';

export async function runPage(load) {
  const results = [];
  let fatal = null;
  try {
    const vz = await load();
    for (const [name, fn] of suite(vz)) {
      const t0 = performance.now();
      try {
        await fn();
        results.push({ name, ok: true, ms: performance.now() - t0 });
      } catch (e) {
        results.push({ name, ok: false, error: String(e?.stack ?? e) });
      }
    }
  } catch (e) {
    fatal = String(e?.stack ?? e);
  }
  document.getElementById('out').textContent = JSON.stringify({ fatal, results }, null, 1);
  await fetch('/results', { method: 'POST', body: JSON.stringify({ agent: navigator.userAgent, fatal, results }) });
}
