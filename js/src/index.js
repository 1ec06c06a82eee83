// SPDX-License-Identifier: MIT
// The package in browsers and workers: the WebAssembly module is fetched
// from beside this file, by a new URL(..., import.meta.url) that esbuild
// leaves as it is (copy core.wasm beside the bundle) and vite and webpack
// follow (they emit the file and rewrite the URL). inline.js needs no file.
// Node takes index-node.js through the package's exports; a program that
// imports this file by its path under Node (20.16 or later) gets the bytes
// read through process.getBuiltinModule, which no bundler follows, so that
// nothing here names a node: module.
import { useCore } from './api.js';
import createCore from './core.mjs';

const url = new URL('./core.wasm', import.meta.url);
const builtin = url.protocol === 'file:' ? globalThis.process?.getBuiltinModule : undefined;
useCore(
  await createCore(
    builtin
      ? { wasmBinary: builtin('fs').readFileSync(builtin('url').fileURLToPath(url)) }
      : { locateFile: () => url.href },
  ),
);

export { BoxRangeError, BoxTypeError, DisposedError, Index, StatusError, _testing, moduleMemory } from './api.js';
