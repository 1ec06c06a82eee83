// SPDX-License-Identifier: MIT
// The package in Node: the WebAssembly module is read from this folder and
// handed to the loader, whose fetch does not take a file path in Node.
import { readFile } from 'node:fs/promises';

import { useCore } from './api.js';
import createCore from './core.mjs';

useCore(await createCore({ wasmBinary: await readFile(new URL('./core.wasm', import.meta.url)) }));

export { BoxRangeError, BoxTypeError, DisposedError, Index, StatusError, _testing, moduleMemory } from './api.js';
