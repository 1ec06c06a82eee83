// SPDX-License-Identifier: MIT
// The k boxes nearest a point, as the index ranks them: by the sum of the
// two axis gaps between the point and the box (0 when the box holds the
// point), then by object number. The one place that names the measure, so
// that another one changes only this file.

export const DISTANCE = 'sum of the axis gaps';

/** { ids, distances } of the k objects nearest (x, y), nearest first. */
export function nearestTo(index, x, y, k) {
  return index.nearest([x, y], k);
}
