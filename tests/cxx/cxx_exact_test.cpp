// SPDX-License-Identifier: MIT
// Index's exact answers against a brute force over the current boxes, after
// random moves, shrinks and removals that leave the library's own answers
// supersets; nearest-k, locate, clipping, box readback, from_boxes, and the
// guard's name rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <system_error>
#include <vector>

#include "support/log_capture.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;

namespace {

using Truth = std::map<int32_t, vz::Box>; // the current box of every object

// Saturates instead of wrapping, so a sum past the plane stays on its edge: 32760 + 40 gives
// 32767, where a bare cast would give a negative coordinate.
int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(std::min(32767, std::max(-32768, v)));
}

// The corner lies in -span..span - 1 on each axis. About one side in ten is drawn from 0..2999 and
// the rest from 0..39, so a few long boxes mix with many small ones. Extents are never negative
// and clamping keeps order, so x1 <= x2 and y1 <= y2 hold.
vz::Box random_box(std::mt19937 &rng, int32_t span) {
  int32_t x = int32_t(rng() % uint32_t(2 * span)) - span;
  int32_t y = int32_t(rng() % uint32_t(2 * span)) - span;
  int32_t w = rng() % 10 == 0 ? int32_t(rng() % 3000) : int32_t(rng() % 40);
  int32_t h = rng() % 10 == 0 ? int32_t(rng() % 3000) : int32_t(rng() % 40);
  return {clamp16(x), clamp16(y), clamp16(x + w), clamp16(y + h)};
}

int64_t gap(int32_t lo, int32_t hi, int32_t wlo, int32_t whi) {
  return hi < wlo ? wlo - hi : lo > whi ? lo - whi : 0;
}

// The gaps of the two axes are added, not combined as a straight line: 3 apart in x and 4 in y
// gives 7. The nearest-k tests request vz::Metric::gaps to compare with this.
int64_t distance(const vz::Box &b, const vz::Box &t) {
  return gap(b.x1, b.x2, t.x1, t.x2) + gap(b.y1, b.y2, t.y1, t.y2);
}

// The map iterates by ascending number, so the result is already sorted and can be compared
// directly with a sorted find.
std::vector<int32_t> brute(const Truth &t, const vz::Box &w) {
  std::vector<int32_t> out;
  for (const auto &[ind, b] : t)
    if (b.overlaps(w))
      out.push_back(ind);
  return out;
}

std::vector<vz::Neighbour> brute_nearest(const Truth &t, const vz::Box &w,
                                         size_t k) {
  std::vector<vz::Neighbour> all;
  for (const auto &[ind, b] : t)
    all.push_back({ind, double(distance(b, w))});
  // Ties go to the lower number, which makes the order total, so the expected list is unique and
  // can be compared element by element.
  std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
    return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
  });
  // With k above the object count the answer is all objects; a plain resize to k would append
  // made-up neighbours.
  all.resize(std::min(k, all.size()));
  return all;
}

// An index of n objects moved, shrunk and removed at random, with auto
// building on (the first query), and the truth beside it.
struct Churned {
  vz::Index index;
  Truth truth;
};

// Every change goes to the index and to the truth together; a change made to only one of them
// would show up later as a false mismatch. The same seed, n and span replay the same operations.
Churned churned(uint32_t seed, int32_t n, int32_t span) {
  std::mt19937 rng(seed);
  Churned c;
  for (int32_t i = 0; i < n; i++) {
    vz::Box b = random_box(rng, span);
    c.index.update(i, b);
    c.truth[i] = b;
  }
  c.index.find({0, 0, 0, 0}); // immediate building from now on
  for (int32_t step = 0; step < 3 * n; step++) {
    int32_t i = int32_t(rng() % uint32_t(n));
    switch (rng() % 4) {
    // There is no check that i is present, so this case also brings removed objects back with a
    // new box.
    case 0: { // a move
      vz::Box b = random_box(rng, span);
      c.index.update(i, b);
      c.truth[i] = b;
      break;
    }
    case 1: // a shrink: the library keeps the larger box
      if (c.truth.count(i)) {
        vz::Box b = c.truth[i];
        // x2 drops by 1 to 20 but not below x1, and y1 rises by 0 to 19 but not above y2. With x1
        // 10, x2 12 and a draw of 5, 12 - 1 - 5 = 6 is raised to 10. The spans used here keep the
        // int16_t casts far from wrapping.
        b.x2 = std::max(b.x1, int16_t(b.x2 - 1 - int16_t(rng() % 20)));
        b.y1 = std::min(b.y2, int16_t(b.y1 + int16_t(rng() % 20)));
        c.index.update(i, b);
        c.truth[i] = b;
      }
      break;
    case 2: // a removal
      // Object i may already be absent; erasing a missing key from the map does nothing, so both
      // sides still agree.
      c.index.remove(i);
      c.truth.erase(i);
      break;
    default: // a small step
      if (c.truth.count(i)) {
        vz::Box b = c.truth[i];
        int16_t dx = int16_t(int32_t(rng() % 21) - 10);
        // The sum is tested as int, before the narrowing casts, so a step that would leave the
        // plane is skipped rather than wrapped. Only x moves.
        if (b.x1 + dx >= -32768 && b.x2 + dx <= 32767) {
          b.x1 = int16_t(b.x1 + dx), b.x2 = int16_t(b.x2 + dx);
          c.index.update(i, b);
          c.truth[i] = b;
        }
      }
    }
  }
  return c;
}

// Keeps the corner of a random box but redraws both extents as 0..399. The generator is its own,
// so the windows do not depend on how many draws the churn made.
std::vector<vz::Box> windows(uint32_t seed, size_t m, int32_t span) {
  std::mt19937 rng(seed);
  std::vector<vz::Box> w;
  for (size_t i = 0; i < m; i++) {
    vz::Box b = random_box(rng, span);
    b.x2 = clamp16(b.x1 + int32_t(rng() % 400));
    b.y2 = clamp16(b.y1 + int32_t(rng() % 400));
    w.push_back(b);
  }
  return w;
}

} // namespace

TEST(CxxExact, QueriesEqualBruteForceAfterChurn) {
  struct scenario {
    const char *name;
    int32_t n, span;
  };
  for (const scenario &s : {scenario{"small, pending only", 150, 2000},
                            scenario{"built and merged", 3000, 3000},
                            scenario{"dense", 5000, 600}}) {
    SCOPED_TRACE(s.name);
    Churned c = churned(uint32_t(s.n), s.n, s.span);
    ASSERT_EQ(c.index.size(), c.truth.size());
    // Counts the windows where the unfiltered answer holds more than the current hits. Without
    // such windows the exact filter would have nothing to remove and the comparisons would prove
    // little.
    size_t supersets = 0;
    std::vector<vz::Box> ws = windows(7, 300, s.span);
    for (const vz::Box &w : ws) {
      std::vector<int32_t> want = brute(c.truth, w);
      ASSERT_EQ(c.index.find(w, true), want);
      std::vector<int32_t> scan = c.index.find(w);
      // Sorting removes only the order: an object reported twice would still make the vectors
      // differ.
      std::sort(scan.begin(), scan.end());
      ASSERT_EQ(scan, want);
      // The last argument turns the exact filter off. Extra objects are allowed then, missing ones
      // are not; std::includes needs both ranges sorted, hence the sorted call.
      std::vector<int32_t> lib = c.index.find(w, true, false);
      ASSERT_TRUE(
          std::includes(lib.begin(), lib.end(), want.begin(), want.end()));
      supersets += lib.size() > want.size();
      ASSERT_EQ(c.index.pick(w.x1, w.y2, true),
                brute(c.truth, vz::Box::point(w.x1, w.y2)));
    }
    if (s.n > 1000) {
      EXPECT_GT(supersets, 0u) << "the churn left the library exact";
    }
    // find_many is the loop of find, in both orders and both modes.
    std::vector<vz::Window> wv(ws.begin(), ws.end());
    for (bool sorted : {false, true})
      for (bool exact : {false, true}) {
        vz::FoundMany f = c.index.find_many(wv, sorted, exact);
        // One offset more than windows: the ids of window i lie from offsets[i] up to, not
        // including, offsets[i + 1], so an empty answer has two equal offsets.
        ASSERT_EQ(f.offsets.size(), ws.size() + 1);
        for (size_t i = 0; i < ws.size(); i++)
          ASSERT_EQ(std::vector<int32_t>(f.ids.begin() + f.offsets[i],
                                         f.ids.begin() + f.offsets[i + 1]),
                    c.index.find(ws[i], sorted, exact));
      }
    // Nearest-k: the brute force's first k by (distance, number).
    for (size_t i = 0; i < 60; i++) {
      const vz::Box &w = ws[i];
      // Odd rounds measure from a point, even rounds from a whole window, whose overlapping boxes
      // all tie at distance 0 and are ordered by number.
      vz::Box target = i % 2 ? vz::Box::point(w.x1, w.y1) : w;
      for (size_t k : {size_t(1), size_t(10), size_t(40)})
        ASSERT_EQ(c.index.nearest(target, k, vz::Metric::gaps),
                  brute_nearest(c.truth, target, k))
            << "k " << k << " target " << target.x1 << " " << target.y1;
    }
    // Readback.
    for (int32_t i = 0; i < s.n; i += 7) {
      auto it = c.truth.find(i);
      ASSERT_EQ(c.index.contains(i), it != c.truth.end());
      if (it != c.truth.end())
        ASSERT_EQ(*c.index.box(i), it->second);
      else
        ASSERT_FALSE(c.index.box(i).has_value());
    }
    // The union starts from a real box, since starting from zeros would wrongly pull in the
    // origin. This needs at least one object left after the churn.
    vz::Box u = c.truth.begin()->second;
    for (const auto &[ind, b] : c.truth)
      u = {std::min(u.x1, b.x1), std::min(u.y1, b.y1), std::max(u.x2, b.x2),
           std::max(u.y2, b.y2)};
    EXPECT_EQ(*c.index.bounds(), u);
    auto all = c.index.boxes();
    // Must come before std::equal, which walks the truth for as many steps as boxes() has entries.
    // The pairwise comparison also requires boxes() to be in ascending number order.
    ASSERT_EQ(all.size(), c.truth.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), c.truth.begin(),
                           [](const auto &a, const auto &b) {
                             return a.first == b.first && a.second == b.second;
                           }));
  }
}

TEST(CxxExact, AFewMovesAmongManyObjects) {
  // Few moved objects: the filter looks only at the marked ones.
  std::mt19937 rng(5);
  vz::Index ix;
  Truth truth;
  for (int32_t i = 0; i < 6000; i++) {
    vz::Box b = random_box(rng, 800);
    ix.update(i, b);
    truth[i] = b;
  }
  ix.build();
  // The 120 rounds split evenly into 40 removals with a return, 40 shrinks and 40 plain moves.
  for (int32_t k = 0; k < 120; k++) {
    int32_t i = int32_t(rng() % 6000);
    vz::Box b = random_box(rng, 800);
    if (k % 3 == 0) { // removed, then back elsewhere: older entries stay
      ix.remove(i);
      ix.update(i, b);
    } else if (k % 3 == 1) { // shrunk
      // Drops the box drawn above and collapses the current one to its left edge, so windows
      // touching only the old right part must no longer report it.
      b = truth[i];
      b.x2 = b.x1;
    }
    // Shared by all three kinds; after a removal and return it repeats the same box, which must
    // not change the answers.
    ix.update(i, b);
    truth[i] = b;
  }
  size_t supersets = 0;
  for (const vz::Box &w : windows(9, 400, 800)) {
    std::vector<int32_t> want = brute(truth, w);
    ASSERT_EQ(ix.find(w, true), want);
    supersets += ix.find(w, true, false).size() > want.size();
    ASSERT_EQ(ix.pick(w.x2, w.y1, true),
              brute(truth, vz::Box::point(w.x2, w.y1)));
  }
  EXPECT_GT(supersets, 0u);
}

TEST(CxxExact, NearestOnTheEdgesAndSmallIndexes) {
  vz::Index empty;
  EXPECT_TRUE(empty.nearest({0, 0, 0, 0}, 3).empty());
  EXPECT_EQ(empty.locate({0, 0, 5, 5}).nearest, -1);
  EXPECT_FALSE(empty.bounds().has_value());

  vz::Index ix;
  ix.update(4, {10, -32768, 10, -32768});
  ix.update(2, {-32768, 0, -32768, 0});
  ix.update(9, {32767, 32767, 32767, 32767});
  // From (0, 10): 2 is 32768 + 10 away, 4 is 10 + 32778, 9 32767 + 32757.
  auto n = ix.nearest(vz::Window::point(0, 10), 5, vz::Metric::gaps);
  // Asking for 5 of 3 objects returns the 3 there are.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0], (vz::Neighbour{2, 32778}));
  EXPECT_EQ(n[1], (vz::Neighbour{4, 32788}));
  EXPECT_EQ(n[2], (vz::Neighbour{9, 32767 + 32757}));
  EXPECT_TRUE(ix.nearest({0, 0, 0, 0}, 0).empty());
  // A target reaching past the plane, or wholly off it, measures as given.
  EXPECT_EQ(ix.nearest({-40000, -40000, -32768, -32760}, 1, vz::Metric::gaps),
            (std::vector<vz::Neighbour>{{2, 32760}}));
  // Object 9 is 40000 - 32767 = 7233 away in x and 32767 in y, 40000 in all. Clipping the target
  // to the plane first would lose the 7233.
  EXPECT_EQ(ix.nearest({40000, 0, 50000, 0}, 1, vz::Metric::gaps),
            (std::vector<vz::Neighbour>{{9, 7233 + 32767}}));
  // Equal distances: the lower number first.
  vz::Index tie;
  // Every object is 100 from the origin, odd ones right and even ones left, and they are inserted
  // from 600 down, so neither insertion order nor side can produce the expected 1, 2, 3, 4.
  for (int32_t i = 600; i > 0; i--) // larger than the scanned size
    tie.update(
        i, {int16_t(i % 2 ? 100 : -100), 0, int16_t(i % 2 ? 100 : -100), 0});
  auto t = tie.nearest(vz::Window::point(0, 0), 4, vz::Metric::gaps);
  EXPECT_EQ(
      t, (std::vector<vz::Neighbour>{{1, 100}, {2, 100}, {3, 100}, {4, 100}}));
}

TEST(CxxExact, LocateMarksTheNearestByTheCurrentBoxes) {
  vz::Index ix;
  // Object i spans 10i..10i + 5 in x, leaving gaps between neighbours where a window meets
  // nothing.
  for (int32_t i = 0; i < 2000; i++)
    ix.update(i, {int16_t(i * 10), 0, int16_t(i * 10 + 5), 5});
  ix.build();
  // Object 3 (30..35) shrinks to 30..31: the library keeps 30..35.
  ix.update(3, {30, 0, 31, 5});
  // At its old place, 50..55, object 5 would meet the 36..52 window used below.
  ix.update(5, {2000, 2000, 2001, 2001}); // moved far away
  vz::Located l = ix.locate({38, 0, 39, 5}, true);
  EXPECT_EQ(l.nearest, 4); // 40 is 1 away; 3 is 7 away now
  // The nearest object is listed among the hits although it lies outside the window.
  EXPECT_EQ(l.hits, (std::vector<int32_t>{4}));
  vz::Located lib = ix.locate({38, 0, 39, 5}, true, false);
  // Even by its old box, 30..35, object 3 is 3 away from 38, so 4 at distance 1 wins with or
  // without the filter.
  EXPECT_EQ(lib.nearest, 4);
  EXPECT_TRUE(std::is_sorted(lib.hits.begin(), lib.hits.end()));
  // Objects in the window are listed, the nearest outside it after them.
  l = ix.locate({36, 0, 52, 5});
  EXPECT_EQ(l.nearest, 3); // 3 ends at 31 now: 5 away; 6 starts 8 away
  EXPECT_EQ(l.hits, (std::vector<int32_t>{4, 3}));
}

TEST(CxxExact, WindowsPartlyOffThePlaneAreClipped) {
  vz::Index ix;
  ix.update(0, {32000, 0, 32767, 10});
  ix.update(1, {-32768, -32768, -32760, -32760});
  ix.update(2, {0, 0, 5, 5});
  EXPECT_EQ(ix.find({32000, 0, 35000, 10}), (std::vector<int32_t>{0}));
  EXPECT_EQ(ix.find({-100000, -100000, -32768, -32768}),
            (std::vector<int32_t>{1}));
  EXPECT_EQ(ix.find({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, true),
            (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(ix.find({32768, 0, 40000, 10}).empty()); // wholly off
  EXPECT_TRUE(ix.pick(-32769, 0).empty());
  // Clipped, the window is the single corner point: object 1 contains it, and object 2 follows as
  // the nearest outside.
  EXPECT_EQ(ix.locate({-40000, -40000, -32768, -32768}).hits,
            (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ix.locate({40000, 0, 40001, 0}).hits.empty());
  try {
    ix.find({5, 0, 4, 0});
    FAIL() << "no exception";
  } catch (const std::system_error &e) {
    EXPECT_EQ(e.code(), vz::errc::bad_argument);
    EXPECT_NE(std::string(e.what()).find("x1 (5) > x2 (4)"), std::string::npos);
  }
}

TEST(CxxExact, CopyClearBatchesAndFromBoxes) {
  std::mt19937 rng(3);
  std::vector<int32_t> ids;
  std::vector<vz::Box> boxes;
  // Only even numbers are used, so row i holds object 2i; that is why object 2 is compared with
  // boxes[1] below.
  for (int32_t i = 0; i < 3000; i++)
    ids.push_back(i * 2), boxes.push_back(random_box(rng, 5000));
  vz::Index fitted = vz::Index::from_boxes(ids, boxes);
  EXPECT_EQ(fitted.info().num_pending, 0u);
  EXPECT_EQ(fitted.size(), 3000u);
  vz::Index plain;
  plain.update_many(ids, boxes);
  plain.build();
  for (const vz::Box &w : windows(11, 100, 5000))
    ASSERT_EQ(fitted.find(w, true), plain.find(w, true));

  // Changes to the copy must not reach the original, and the other way round.
  vz::Index c = fitted.copy();
  c.remove(0);
  c.update(2, {0, 0, 0, 0});
  EXPECT_EQ(*fitted.box(2), boxes[1]);
  EXPECT_EQ(*c.box(2), vz::Box::point(0, 0));
  EXPECT_EQ(c.size() + 1, fitted.size());
  // The highest number is 5998, so the box array needs at least 5999 slots: 6000 boxes less one of
  // 8 bytes.
  EXPECT_GE(c.memory().boxes, 6000u * sizeof(vz::Box) - 8);
  c.clear();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_FALSE(c.contains(2));
  EXPECT_TRUE(c.find({-32768, -32768, 32767, 32767}).empty());

  // A bad row stores nothing; remove_many removes nothing when refused.
  std::vector<vz::Box> bad = {{0, 0, 1, 1}, {5, 0, 4, 1}};
  // The second row has x1 5 > x2 4; the valid first row, object 100000, must not be stored either.
  EXPECT_THROW(plain.update_many({100000, 100001}, bad), std::system_error);
  EXPECT_FALSE(plain.contains(100000));
  LogCapture log;
  // 50000000 was never stored, so the whole call is refused and 2 and 4 stay.
  EXPECT_THROW(plain.remove_many({2, 4, 50000000}), std::system_error);
  EXPECT_TRUE(plain.contains(2) && plain.contains(4));
  EXPECT_EQ(plain.size(), 3000u);
}

TEST(CxxExact, AFailedUpdateLeavesItsObjectAbsent) {
  vz::Index ix;
  ix.update(0, {0, 0, 1, 1});
  ix.update(1, {0, 0, 1, 1});
  LogCapture log;
  {
    FailAt fail(1); // the box array cannot grow for object 5000
    size_t done = 0;
    std::vector<int32_t> ids = {2, 5000, 3};
    std::vector<vz::Box> b(3, vz::Box{0, 0, 1, 1});
    EXPECT_THROW(ix.update_many(ids, b, &done), std::system_error);
    // Only object 2 was stored before the failure at 5000; object 3, after it, is not tried, as
    // the find below confirms.
    EXPECT_EQ(done, 1u);
  }
  EXPECT_EQ(ix.find({0, 0, 1, 1}, true), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(ix.size(), 3u);
  EXPECT_FALSE(ix.contains(5000));
}

TEST(CxxGuardName, OneRuleForNames) {
  // An empty name, one of 989 bytes, just over the limit, and one with a zero byte inside. The
  // explicit length 3 keeps that byte; without it the string would end at "a", a valid name.
  for (const std::string &bad :
       {std::string(), std::string(989, 'a'), std::string("a\0b", 3)}) {
    try {
      vz::Guard g(bad);
      FAIL() << "accepted a name of " << bad.size() << " bytes";
    } catch (const std::system_error &e) {
      EXPECT_EQ(e.code(), vz::errc::guard_bad);
      EXPECT_NE(std::string(e.what()).find("1 to 988 bytes"),
                std::string::npos);
    }
  }
}
