// SPDX-License-Identifier: MIT
// videzurariv_strtree_batch BOXES WINDOWS [REPEAT]
//
// The bulk query of a packed STR tree, as shapely 2's STRtree.query answers
// an array of windows (the pairs of window and tree positions whose
// envelopes meet), on GEOS's TemplateSTRtree: the stand-in against which
// python/bench/find_many_bench.py sets find_many where shapely 2 is not
// installed. BOXES and WINDOWS hold little-endian int16 rows x1 y1 x2 y2.
// Prints the best time of REPEAT runs (default 5) in seconds, the number of
// pairs and an order-free checksum of them, one a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef USE_UNSTABLE_GEOS_CPP_API
#define USE_UNSTABLE_GEOS_CPP_API
#endif
#include <geos/geom/Envelope.h>
#include <geos/index/strtree/TemplateSTRtree.h>

#include "common.h"

namespace {

std::vector<bench::Box> read_boxes(const char *path) {
  std::vector<bench::Box> v;
  std::FILE *f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(2);
  }
  int16_t row[4];
  while (std::fread(row, sizeof row, 1, f) == 1)
    v.push_back({row[0], row[1], row[2], row[3]});
  std::fclose(f);
  return v;
}

geos::geom::Envelope envelope(const bench::Box &b) {
  return {double(b.x1), double(b.x2), double(b.y1), double(b.y2)};
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s BOXES WINDOWS [REPEAT]\n", argv[0]);
    return 2;
  }
  const std::vector<bench::Box> boxes = read_boxes(argv[1]);
  const std::vector<bench::Box> windows = read_boxes(argv[2]);
  const int repeat = argc == 4 ? std::atoi(argv[3]) : 5;
  geos::index::strtree::TemplateSTRtree<int32_t> tree(10, boxes.size());
  for (size_t i = 0; i < boxes.size(); i++)
    tree.insert(envelope(boxes[i]), int32_t(i));
  tree.build();
  std::vector<int64_t> in, hit; // shapely's two rows of indices
  double best = 0;
  for (int r = 0; r < repeat; r++) {
    in.clear();
    hit.clear();
    auto t0 = bench::Clock::now();
    for (size_t w = 0; w < windows.size(); w++)
      tree.query(envelope(windows[w]), [&](const int32_t &id) {
        in.push_back(int64_t(w));
        hit.push_back(id);
      });
    double s = bench::seconds_since(t0);
    best = r == 0 || s < best ? s : best;
  }
  // The same pairs in any order give the same sum.
  uint64_t sum = 0;
  for (size_t k = 0; k < in.size(); k++)
    sum +=
        (uint64_t(in[k]) * 1000003u + uint64_t(hit[k])) * 0x9e3779b97f4a7c15ULL;
  std::printf("%.6f\n%zu\n%llu\n", best, in.size(), (unsigned long long)sum);
  return 0;
}
