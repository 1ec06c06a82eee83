// SPDX-License-Identifier: MIT
#include "walk.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace bench {

// Models how many entries an index query tests, and separately measures how fast memory can be
// read. The constructor files each box's low coordinate by axis and size group and sorts each
// group; tested relies on that order to count by binary search instead of walking.
WalkModel::WalkModel(const Dataset &ds, const std::vector<uint32_t> &b)
    : bounds(b) {
  for (int axis = 0; axis < 2; axis++) {
    lo[axis].assign(bounds.size(), {});
    for (const Box &x : ds.boxes) {
      uint32_t ext = axis ? uint32_t(x.y2 - x.y1) : uint32_t(x.x2 - x.x1);
      size_t g = 0;
      // Picks the first bound not below the extent, so bounds must ascend. With bounds 10 and 100,
      // extent 10 goes to group 0, 11 to group 1, and 500 also to group 1, the last.
      while (g + 1 < bounds.size() && bounds[g] < ext)
        g++;
      lo[axis][g].push_back(axis ? x.y1 : x.x1);
    }
    for (auto &v : lo[axis])
      std::sort(v.begin(), v.end());
  }
}

uint64_t WalkModel::tested(const Box &w,
                           std::vector<uint64_t> &per_group) const {
  // The axis along which the window is narrower; a square uses y.
  int axis = int32_t(w.x2) - w.x1 >= int32_t(w.y2) - w.y1 ? 1 : 0;
  int32_t key = axis ? w.y2 : w.x2, low = axis ? w.y1 : w.x1;
  uint64_t sum = 0;
  for (size_t g = 0; g < bounds.size(); g++) {
    const std::vector<int16_t> &v = lo[axis][g];
    auto top = std::upper_bound(v.begin(), v.end(), key);
    int64_t end = int64_t(low) - int64_t(bounds[g]);
    // Such an end would not fit the int16_t cast, and no entry lies below it anyway.
    auto bottom = end <= INT16_MIN
                      ? v.begin()
                      : std::lower_bound(v.begin(), v.end(), int16_t(end));
    if (top <= bottom)
      continue; // the walk ends at its first entry, if any
    // The extra one is the entry that stops the walk. For lows 10, 35, 45, 60 with key 55 and end
    // 40, only 45 is in range, and 35 is tested too, giving 2.
    uint64_t n = uint64_t(top - bottom) + (bottom != v.begin() ? 1 : 0);
    per_group[g] += n;
    sum += n;
  }
  return sum;
}

double read_bandwidth() {
  const size_t bytes = size_t(256) << 20;
  const size_t n = bytes / sizeof(uint64_t);
  std::unique_ptr<uint64_t[]> buf(new uint64_t[n]);
  // Touches the whole buffer before timing starts, so page faults are not measured.
  std::memset(buf.get(), 1, bytes);
  double best = 0;
  for (int rep = 0; rep < 4; rep++) {
    auto t0 = Clock::now();
    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    // Four separate sums let the additions overlap instead of each waiting for the last.
    for (size_t i = 0; i < n; i += 4) {
      s0 += buf[i];
      s1 += buf[i + 1];
      s2 += buf[i + 2];
      s3 += buf[i + 3];
    }
    double t = seconds_since(t0);
    keep(s0 + s1 + s2 + s3);
    if (t > 0)
      best = std::max(best, double(bytes) / t);
  }
  return best;
}

} // namespace bench
