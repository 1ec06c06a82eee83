// SPDX-License-Identifier: MIT
// The k boxes nearest a point, as the index ranks them: by the Euclidean
// distance between the point and the box (0 when the box holds the point),
// then by the box's number in its file. The one place that names the
// measure, so that another one changes only this file.

export const DISTANCE = 'Euclidean distance';

/** A distance as the panels show it: whole, or to two places. */
export function formatDistance(d) {
  return Number.isInteger(d) ? String(d) : d.toFixed(2);
}

/**
 * { ids, distances } of the k objects nearest (x, y), nearest first, ties
 * by key: keys[i] is object i's number as the page shows it, which ranks
 * equal distances as the index ranks them by its own numbers. The index is
 * asked for more until the k-th distance is passed, so that no tie at the
 * cut is left out.
 */
export function nearestTo(index, keys, x, y, k) {
  let r = index.nearest([x, y], k);
  if (r.ids.length === k && k > 0) {
    const last = r.distances[k - 1];
    for (let m = 2 * k; ; m *= 2) {
      const more = index.nearest([x, y], m);
      r = more;
      if (more.ids.length < m || more.distances[m - 1] > last) break;
    }
    let n = 0;
    while (n < r.ids.length && r.distances[n] <= last) n++;
    r = { ids: r.ids.subarray(0, n), distances: r.distances.subarray(0, n) };
  }
  const order = Array.from(r.ids, (_, i) => i).sort((a, b) => r.distances[a] - r.distances[b] || keys[r.ids[a]] - keys[r.ids[b]]);
  const ids = Int32Array.from(order.slice(0, k), (i) => r.ids[i]);
  const distances = Float64Array.from(order.slice(0, k), (i) => r.distances[i]);
  return { ids, distances };
}
