// SPDX-License-Identifier: MIT
// Runs the suite in headless Chromium: serves a folder on a loopback port,
// opens a page of it and waits for the page to post its results back. Exit
// status 0 when every test passed.
//
// usage: node browser.mjs [ROOT PAGE [WASM]]
//   ROOT  the folder served (default: the build folder, with the staged
//         package and these tests), PAGE the page's path in it (default
//         /test/page.html); WASM "fetched" or "none": whether the page must
//         have fetched a .wasm file (served as application/wasm) or none.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const [rootArg, pageArg, wasmArg] = process.argv.slice(2);
const root = rootArg ? normalize(rootArg + sep) : fileURLToPath(new URL('..', import.meta.url));
const page = pageArg ?? '/test/page.html';
let wasmFetched = 0;
const browser = process.env.CHROMIUM ?? 'chromium';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json' };
const limit = 90_000;

let child = null;
const profile = mkdtempSync(join(tmpdir(), 'videzurariv-chromium-'));

function finish(code, message) {
  if (message) console.log(message);
  if (child && child.exitCode === null) {
    try {
      process.kill(-child.pid, 'SIGKILL'); // the browser and its helpers
    } catch {}
  }
  server.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(code);
}

const server = createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/results') {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.end('ok');
      const { agent, fatal, results } = JSON.parse(body);
      console.log(agent);
      if (fatal) finish(1, `the page failed: ${fatal}`);
      let failed = 0;
      for (const r of results) {
        console.log(`${r.ok ? 'ok    ' : 'FAILED'} ${r.name}${r.ok ? ` (${r.ms.toFixed(0)} ms)` : `\n${r.error}`}`);
        failed += r.ok ? 0 : 1;
      }
      let code = failed || results.length === 0 ? 1 : 0;
      let note = '';
      if (wasmArg === 'fetched' && wasmFetched === 0) (code = 1), (note = '; no .wasm file was fetched');
      if (wasmArg === 'none' && wasmFetched > 0) (code = 1), (note = `; ${wasmFetched} .wasm file(s) fetched`);
      finish(code, `${results.length - failed} of ${results.length} passed${note}`);
    });
    return;
  }
  const path = normalize(join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
  if (!path.startsWith(root.endsWith(sep) ? root : root + sep)) {
    res.writeHead(403).end();
    return;
  }
  try {
    const data = readFileSync(path);
    if (extname(path) === '.wasm') wasmFetched++;
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(data);
  } catch {
    res.writeHead(404).end();
  }
});

server.listen(0, '127.0.0.1', () => {
  const url = `http://127.0.0.1:${server.address().port}${page}`;
  child = spawn(browser, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', '--disable-dev-shm-usage', `--user-data-dir=${profile}`, url], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.on('error', (e) => finish(1, `cannot start ${browser}: ${e.message}`));
  child.on('exit', (code) => setTimeout(() => finish(1, `${browser} ended (${code}) before the page reported:\n${stderr.slice(-3000)}`), 500));
  setTimeout(() => finish(1, `no results after ${limit / 1000} s:\n${stderr.slice(-3000)}`), limit).unref();
});
