// SPDX-License-Identifier: MIT
// videzurariv/rbush in browsers and workers (see rbush-impl.js).
import './index.js';

export { default } from './rbush-impl.js';
