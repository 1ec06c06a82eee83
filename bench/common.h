// SPDX-License-Identifier: MIT
// Shared pieces of the benchmark: boxes, datasets, query sets, a seeded
// generator, the timing harness and heap accounting.
#ifndef VIDEZURARIV_BENCH_COMMON_H
#define VIDEZURARIV_BENCH_COMMON_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A closed box with 16-bit corners, low corner first.
struct Box {
  int16_t x1, y1, x2, y2;
};

struct Pt {
  int16_t x, y;
};

inline bool overlaps(const Box &b, const Box &w) {
  return b.x1 <= w.x2 && b.x2 >= w.x1 && b.y1 <= w.y2 && b.y2 >= w.y1;
}

struct Dataset {
  std::string name;
  std::vector<Box> boxes;
  std::vector<int32_t> inds; // object number of each box
  Box extent{};              // bounding box of all boxes
  // Sets of windows of its own, each window this fraction of the extent's
  // area (and of its shape).
  std::vector<double> window_areas;
};

// splitmix64: small, fast and the same on every platform, so a seed gives
// the same data everywhere.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi], both included.
  int64_t range(int64_t lo, int64_t hi) {
    return lo + int64_t(next() % uint64_t(hi - lo + 1));
  }
  double unit() { return double(next() >> 11) * 0x1.0p-53; }
};

void set_extent(Dataset &ds);
Dataset synthetic(size_t n, uint64_t seed);
// Routing-like boxes: n thin horizontal and vertical wires of widely
// varying length in clusters of varying density, and vias.
Dataset wires(size_t n, uint64_t seed);
// The shape of flatbush's own benchmark: n boxes uniform over the plane,
// each side up to 1% of the plane's, with windows of 1%, 0.1% and 0.01% of
// its area.
Dataset flatbush_shape(size_t n, uint64_t seed);
// The sample layout of `gen2d demo` (its default seed is 1).
Dataset board_layout(uint64_t seed);
// tiles x tiles sample boards (seeds seed, seed + 1, ...) shrunk into the
// extent of one.
Dataset tiled_layout(int tiles, uint64_t seed);
// Boards of the kicad-demos package (file names under kicad_demo_dir, a
// name may repeat) on a grid of cols columns; false with a message when a
// file cannot be read.
extern const char *const kicad_demo_dir;
bool kicad_layout(const std::string &name,
                  const std::vector<std::string> &files, int cols, Dataset &ds,
                  std::string &err);
// Reads a box file: "x1 y1 x2 y2" (object number = box's order from 0) or
// "ind x1 y1 x2 y2" per line; blank lines and # comments. On error returns
// false with a message naming the file and line.
bool load_box_file(const std::string &path, Dataset &ds, std::string &err);

struct Queries {
  std::vector<Pt> picks;               // each inside a random box
  std::vector<Box> windows;            // 64 x 64
  std::vector<Box> viewports;          // a tenth of the extent per side
  std::vector<Pt> locates;             // anywhere in the extent
  std::vector<std::vector<Box>> areas; // one set per Dataset::window_areas
};

struct Sizes {
  size_t picks, windows, viewports, locates, moves;
  int reps;
};

Queries make_queries(const Dataset &ds, const Sizes &sz, uint64_t seed);

// Result sets of many queries, each sorted ascending, stored end to end.
struct HitSets {
  std::vector<int32_t> ids;
  std::vector<size_t> start{0};
  size_t count() const { return start.size() - 1; }
  void add(std::vector<int32_t> &hits) {
    std::sort(hits.begin(), hits.end());
    ids.insert(ids.end(), hits.begin(), hits.end());
    start.push_back(ids.size());
  }
  const int32_t *begin(size_t q) const { return ids.data() + start[q]; }
  const int32_t *end(size_t q) const { return ids.data() + start[q + 1]; }
  size_t size(size_t q) const { return start[q + 1] - start[q]; }
};

// --- timing ---

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Runs setup, body (timed) and teardown `warm` times unrecorded, then
// `reps` times recorded, and returns the median of the recorded seconds. A
// body slower than `long_s` ends the repetitions early once three are in.
double measure(int warm, int reps, const std::function<void()> &setup,
               const std::function<void()> &body,
               const std::function<void()> &teardown, double long_s = 2.0);

// Bytes obtained from the C heap and not released (arena and mmap).
size_t heap_in_use();

// Keeps a value alive so the optimiser cannot drop the work producing it.
template <class T> inline void keep(const T &v) {
  asm volatile("" : : "r,m"(v) : "memory");
}

} // namespace bench

#endif
