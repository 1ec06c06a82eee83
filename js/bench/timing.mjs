// SPDX-License-Identifier: MIT
// The benchmarks' clock: the best of several runs of a function, each after
// a collection where Node was started with --expose-gc.

/** { ms, result }: the shortest of `times` runs of fn, and its last result. */
export function best(fn, times = 1) {
  let t = Infinity;
  let result;
  for (let i = 0; i < times; i++) {
    globalThis.gc?.();
    const t0 = performance.now();
    result = fn();
    t = Math.min(t, performance.now() - t0);
  }
  return { ms: t, result };
}
