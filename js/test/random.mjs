// SPDX-License-Identifier: MIT
// Deterministic random numbers for the tests and the benchmarks: the same
// seed gives the same data in Node and in every browser.

/** A function giving numbers in [0, 1) from the seed (mulberry32). */
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
