// SPDX-License-Identifier: MIT
// The first example of the package's README, run from an installed package.
import { Index } from 'videzurariv';

const ix = new Index();
ix.update(7, [10, 20, 30, 25]); // object 7: x 10..30, y 20..25
ix.update(8, [40, 0, 45, 5]);
console.log(ix.find([0, 0, 15, 22])); // Int32Array(1) [ 7 ]
console.log(ix.pick(42, 5)); // Int32Array(1) [ 8 ]: boxes containing the point
console.log(ix.nearest([35, 22], 2)); // 7 at 5, 8 at 17.72 (Euclidean)
ix.update(7, [100, 100, 120, 110]); // moved: found where it is now
console.log(ix.find([0, 0, 15, 22])); // Int32Array(0) []
ix.dispose();
