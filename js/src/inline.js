// SPDX-License-Identifier: MIT
// The package with its WebAssembly module inside (videzurariv/inline): one
// JavaScript file for any bundler, browser, worker or Node, nothing
// fetched. The bytes are core-wasm.js's base64 text, made by the build.
import { useCore } from './api.js';
import createCore from './core.mjs';
import base64 from './core-wasm.js';

const text = atob(base64);
const bytes = new Uint8Array(text.length);
for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
useCore(await createCore({ wasmBinary: bytes }));

export { BoxRangeError, BoxTypeError, DisposedError, Index, StatusError, _testing, moduleMemory } from './api.js';
