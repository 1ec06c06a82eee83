// SPDX-License-Identifier: MIT
// videzurariv/flatbush in browsers and workers (see flatbush-impl.js).
import './index.js';

export { default } from './flatbush-impl.js';
