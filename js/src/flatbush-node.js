// SPDX-License-Identifier: MIT
// videzurariv/flatbush in Node (see flatbush-impl.js).
import './index-node.js';

export { default } from './flatbush-impl.js';
