// SPDX-License-Identifier: MIT
// The package in browsers and workers: the WebAssembly module is fetched
// from beside this file, by a new URL(..., import.meta.url) that esbuild
// leaves as it is (copy core.wasm beside the bundle) and vite and webpack
// follow (they emit the file and rewrite the URL). inline.js needs no file.
import { useCore } from './api.js';
import createCore from './core.mjs';

const url = new URL('./core.wasm', import.meta.url);
useCore(await createCore({ locateFile: () => url.href }));

export { BoxRangeError, BoxTypeError, DisposedError, Index, StatusError, _testing, moduleMemory } from './api.js';
