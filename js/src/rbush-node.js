// SPDX-License-Identifier: MIT
// videzurariv/rbush in Node (see rbush-impl.js).
import './index-node.js';

export { default } from './rbush-impl.js';
