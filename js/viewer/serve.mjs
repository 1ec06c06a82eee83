// SPDX-License-Identifier: MIT
// A tiny static server for the viewer, on 127.0.0.1 only: serves the build
// folder (the page in viewer/, the package beside it in package/), with the
// types a browser needs (application/wasm for the module). Run alone it
// prints the page's address and serves until stopped:
//   node serve.mjs [--port N]      (default: a free port)
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.txt': 'text/plain',
  '.gz': 'application/gzip',
};

/** Serves folder root on 127.0.0.1:port (0: any free one); resolves to the server. */
export function serve(root, port = 0) {
  const top = root.endsWith(sep) ? root : root + sep;
  const server = createServer(async (req, res) => {
    let path;
    try {
      path = normalize(join(top, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (!path.startsWith(top) && path + sep !== top) {
      res.writeHead(403).end();
      return;
    }
    // A folder asked for without its slash: its index page, by its own
    // address, so that the page's relative imports resolve.
    if (!path.endsWith(sep) && (await stat(path).catch(() => null))?.isDirectory()) {
      res.writeHead(301, { location: `${new URL(req.url, 'http://x').pathname}/` }).end();
      return;
    }
    if (path.endsWith(sep)) path = join(path, 'index.html');
    try {
      const data = await readFile(path);
      res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream', 'cache-control': 'no-store' }).end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const i = process.argv.indexOf('--port');
  const port = i > 0 ? Number(process.argv[i + 1]) : 0;
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('serve.mjs: --port takes a number 0..65535');
    process.exit(2);
  }
  const root = fileURLToPath(new URL('..', import.meta.url));
  serve(root, port).then(
    (server) => console.log(`the viewer: http://127.0.0.1:${server.address().port}/viewer/  (Ctrl-C stops it)`),
    (e) => {
      console.error(`serve.mjs: ${e.message}`);
      process.exit(1);
    },
  );
}
