// SPDX-License-Identifier: MIT
// fit_size_groups: a valid table (rising, last 65535, at most max_groups),
// cut where the extents cluster, and an index made with it answers like one
// made with the defaults. fit_params: the defaults for small indexes,
// thresholds that grow with the size, and an index made with them finds
// every current box through moves, with fewer merges.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "videzurariv/videzurariv.hpp"

namespace {

using videzurariv::Box;
using videzurariv::fit_size_groups;

void expect_valid(const std::vector<uint32_t> &g, size_t max_groups) {
  ASSERT_FALSE(g.empty());
  EXPECT_LE(g.size(), std::max<size_t>(max_groups, 1));
  EXPECT_EQ(g.back(), 65535u);
  EXPECT_TRUE(std::is_sorted(g.begin(), g.end()) &&
              std::adjacent_find(g.begin(), g.end()) == g.end())
      << "bounds rise";
}

std::vector<Box> clustered(size_t n, uint32_t seed) {
  // Most boxes 0..10 on a side, some 300..320 tall, a few 5000 wide.
  std::mt19937 rng(seed);
  std::vector<Box> b;
  for (size_t i = 0; i < n; i++) {
    int x = int(rng() % 20000) - 10000, y = int(rng() % 20000) - 10000;
    int w = int(rng() % 11), h = int(rng() % 11);
    if (i % 10 == 3)
      h = 300 + int(rng() % 21);
    if (i % 100 == 7)
      w = 5000;
    b.push_back({int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)});
  }
  return b;
}

TEST(FitSizeGroups, EdgeCasesGiveValidTables) {
  struct edge_case {
    const char *name;
    std::vector<Box> boxes;
    size_t max_groups;
  };
  const edge_case cases[] = {
      {"none", {}, 9},
      {"only invalid boxes", {{5, 5, 4, 6}, {0, 9, 1, 8}}, 9},
      {"one point", {Box::point(3, 4)}, 9},
      {"one group allowed", clustered(500, 1), 1},
      {"zero groups counts as one", clustered(500, 2), 0},
      {"two groups", clustered(500, 3), 2},
      {"the whole plane",
       {{-32768, -32768, 32767, 32767}, Box::point(0, 0)},
       9},
  };
  for (const edge_case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_valid(fit_size_groups(c.boxes, c.max_groups), c.max_groups);
  }
  EXPECT_EQ(fit_size_groups({}), std::vector<uint32_t>{65535});
  EXPECT_EQ(fit_size_groups(clustered(100, 4), 1),
            std::vector<uint32_t>{65535});
}

TEST(FitSizeGroups, CutsAtTheClusters) {
  std::vector<uint32_t> g = fit_size_groups(clustered(20000, 5));
  expect_valid(g, 9);
  // The small boxes get a group of their own that ends at 10, and none of
  // the tall ones share it.
  EXPECT_EQ(g.front(), 10u);
  ASSERT_GE(g.size(), 3u);
  EXPECT_TRUE(std::find(g.begin(), g.end(), 320u) != g.end())
      << "the tall boxes end a group";
}

TEST(FitSizeGroups, AnIndexWithTheFittedTableAnswersTheSame) {
  std::vector<Box> boxes = clustered(5000, 6);
  videzurariv::IndexOptions fitted;
  fitted.size_groups = fit_size_groups(boxes);
  videzurariv::Index a, b(fitted);
  for (size_t i = 0; i < boxes.size(); i++) {
    a.update(int32_t(i), boxes[i]);
    b.update(int32_t(i), boxes[i]);
  }
  std::mt19937 rng(7);
  for (int q = 0; q < 300; q++) {
    int x = int(rng() % 22000) - 11000, y = int(rng() % 22000) - 11000;
    int s = q % 3 == 0 ? 0 : int(rng() % 700);
    Box w{int16_t(x), int16_t(y), int16_t(x + s), int16_t(y + s)};
    EXPECT_EQ(a.find(w, true), b.find(w, true));
  }
}

TEST(FitParams, DefaultsBelowTenThousandThenGrowingWithTheSize) {
  using videzurariv::fit_params;
  using videzurariv::IndexOptions;
  IndexOptions base;
  base.build_thresh = 77;
  base.size_groups = {10, 65535};
  for (size_t n : {0, 1, 9999}) {
    IndexOptions o = fit_params(n, base);
    EXPECT_EQ(o.merge_thresh, GEN_2D_DEFAULT_MERGE_THRESH) << n;
    EXPECT_EQ(o.index_quant, GEN_2D_DEFAULT_INDEX_QUANT) << n;
    EXPECT_EQ(o.b_quant, GEN_2D_DEFAULT_B_QUANT) << n;
  }
  struct sized {
    size_t n;
    int32_t merge, index, box;
  };
  // 2 sqrt(n) where n / 150 is less, n / 150, then 6 sqrt(n).
  const sized table[] = {{10000, 200, 400, 1000},
                         {50000, 447, 894, 1000},
                         {100000, 666, 1332, 1562},
                         {300000, 2000, 4000, 4687},
                         {1000000, 6000, 12000, 15625},
                         {size_t{1} << 31, 278045, 556090, 33554432}};
  for (const sized &t : table) {
    IndexOptions o = fit_params(t.n, base);
    EXPECT_EQ(o.merge_thresh, t.merge) << t.n;
    EXPECT_EQ(o.index_quant, t.index) << t.n;
    EXPECT_EQ(o.b_quant, t.box) << t.n;
    EXPECT_EQ(o.build_thresh, 77) << "kept";
    EXPECT_EQ(o.size_groups, base.size_groups) << "kept";
  }
}

TEST(FitParams, NoCurrentBoxMissedThroughMovesWithFewerMerges) {
  const size_t n = 40000;
  std::vector<Box> boxes = clustered(n, 8);
  videzurariv::Index a, b(videzurariv::fit_params(n));
  for (size_t i = 0; i < n; i++) {
    a.update(int32_t(i), boxes[i]);
    b.update(int32_t(i), boxes[i]);
  }
  a.build();
  b.build();
  std::mt19937 rng(9);
  for (int m = 0; m < 4000; m++) {
    size_t i = rng() % n;
    Box &bx = boxes[i];
    int dx = int(rng() % 61) - 30, dy = int(rng() % 61) - 30;
    bx = {int16_t(std::clamp(bx.x1 + dx, -12000, 12000)),
          int16_t(std::clamp(bx.y1 + dy, -12000, 12000)),
          int16_t(std::clamp(bx.x2 + dx, -12000, 12000)),
          int16_t(std::clamp(bx.y2 + dy, -12000, 12000))};
    if (bx.x1 > bx.x2 || bx.y1 > bx.y2)
      bx = Box::point(bx.x1, bx.y1);
    a.update(int32_t(i), bx);
    b.update(int32_t(i), bx);
    if (m % 10 == 9) {
      const Box &t = boxes[rng() % n];
      Box w{t.x1, t.y1, int16_t(t.x1 + 40), int16_t(t.y1 + 40)};
      // Both may also report objects through their older entries, which
      // differ with the merges' timing; neither misses a current box.
      std::vector<int32_t> exact, ra = a.find(w, true, false),
                                  rb = b.find(w, true, false);
      for (size_t k = 0; k < n; k++)
        if (boxes[k].x1 <= w.x2 && boxes[k].x2 >= w.x1 && boxes[k].y1 <= w.y2 &&
            boxes[k].y2 >= w.y1)
          exact.push_back(int32_t(k));
      ASSERT_TRUE(
          std::includes(ra.begin(), ra.end(), exact.begin(), exact.end()))
          << "move " << m;
      ASSERT_TRUE(
          std::includes(rb.begin(), rb.end(), exact.begin(), exact.end()))
          << "move " << m;
    }
  }
  // 4000 changes: about 20 merges at the default threshold of 200, 10 at
  // the fitted 400.
  EXPECT_GT(a.info().built, b.info().built);
  EXPECT_GE(b.info().built, 2u) << "the fitted index merged too";
}

} // namespace
