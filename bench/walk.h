// SPDX-License-Identifier: MIT
// The walk of the box index counted from outside: which entries the plain
// search and walk of a query test, and the machine's single-core read
// bandwidth, so that a query's rate can be set against what memory allows.
#ifndef VIDEZURARIV_BENCH_WALK_H
#define VIDEZURARIV_BENCH_WALK_H

#include <cstdint>
#include <vector>

#include "common.h"

namespace bench {

// The index entries of a dataset as a build lays them out: per axis, per
// size group, the low coordinates in ascending order.
struct WalkModel {
  std::vector<uint32_t> bounds;
  std::vector<std::vector<int16_t>> lo[2]; // [axis][group]

  WalkModel(const Dataset &ds, const std::vector<uint32_t> &bounds);
  // Entries the plain walk of a query over window w tests, added per group
  // into per_group (bounds.size() counters); returns their sum. Each group
  // walks from its last lo <= the window's high end down to its first lo
  // more than the bound below the window's low end, that one included.
  uint64_t tested(const Box &w, std::vector<uint64_t> &per_group) const;
};

// Bytes per second one core reads from a buffer far larger than the caches.
double read_bandwidth();

} // namespace bench

#endif
