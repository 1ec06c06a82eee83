// SPDX-License-Identifier: MIT
// Build step: writes the WebAssembly module as an ES module of its base64
// text, for inline.js. usage: node embed_wasm.mjs core.wasm core-wasm.js
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const text = readFileSync(input).toString('base64');
writeFileSync(output, `// The WebAssembly module of the package, base64 (made by the build).\nexport default '${text}';\n`);
