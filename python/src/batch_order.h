// SPDX-License-Identifier: MIT
// The order in which find_many answers a batch of windows. On an index far
// larger than the caches, windows in their given (random) order each miss
// in memory wherever they land; answered along a Hilbert curve over their
// centres, neighbouring windows meet the same parts of the index one after
// another. Each window's own answer does not depend on the order, so the
// answers are put back in the given order afterwards.
#ifndef VIDEZURARIV_PYTHON_BATCH_ORDER_H
#define VIDEZURARIV_PYTHON_BATCH_ORDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "videzurariv/videzurariv.hpp"

namespace vz {

// Below these a batch is answered as given: a small batch gains nothing,
// and an index this small stays in the caches.
constexpr size_t reorder_min_windows = 256;
constexpr size_t reorder_min_objects = 400000;

// Position of (x, y) on the Hilbert curve filling 65536 x 65536 cells.
inline uint32_t hilbert_key(uint32_t x, uint32_t y) {
  uint32_t d = 0;
  for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
    const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// The centre of a window on the plane's cells (off the plane: its edge).
inline uint32_t plane_cell(int32_t lo, int32_t hi) {
  const int64_t c = (int64_t(lo) + int64_t(hi)) / 2;
  return uint32_t(std::clamp<int64_t>(c, -32768, 32767) + 32768);
}

// The windows' positions in the order to answer them; empty: as given.
inline std::vector<uint32_t>
answer_order(const std::vector<::videzurariv::Window> &ws, size_t objects) {
  std::vector<uint32_t> order;
  if (ws.size() < reorder_min_windows || objects < reorder_min_objects ||
      ws.size() > UINT32_MAX)
    return order;
  std::vector<uint64_t> keyed(ws.size());
  for (size_t i = 0; i < ws.size(); i++) {
    const ::videzurariv::Window &w = ws[i];
    const uint64_t key =
        hilbert_key(plane_cell(w.x1, w.x2), plane_cell(w.y1, w.y2));
    keyed[i] = key << 32 | i;
  }
  std::sort(keyed.begin(), keyed.end());
  order.resize(ws.size());
  for (size_t k = 0; k < ws.size(); k++)
    order[k] = uint32_t(keyed[k]);
  return order;
}

// The answers f to the windows taken in `order` (f's k-th is window
// order[k]'s), back in the given order.
inline ::videzurariv::FoundMany
in_given_order(const ::videzurariv::FoundMany &f,
               const std::vector<uint32_t> &order) {
  const size_t n = order.size();
  ::videzurariv::FoundMany g;
  g.offsets.assign(n + 1, 0);
  for (size_t k = 0; k < n; k++)
    g.offsets[order[k] + 1] = f.offsets[k + 1] - f.offsets[k];
  for (size_t i = 0; i < n; i++)
    g.offsets[i + 1] += g.offsets[i];
  g.ids.resize(f.ids.size());
  for (size_t k = 0; k < n; k++) {
    const size_t len = size_t(f.offsets[k + 1] - f.offsets[k]);
    if (len)
      std::memcpy(g.ids.data() + g.offsets[order[k]],
                  f.ids.data() + f.offsets[k], len * sizeof(int32_t));
  }
  return g;
}

} // namespace vz

#endif
