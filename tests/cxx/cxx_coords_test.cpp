// SPDX-License-Identifier: MIT
// The coordinate kinds, keys, predicates, metrics, batch folds and saved
// indexes of Index, each against a brute force over the boxes as given,
// after random moves and removals; the saved format against hostile
// buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <system_error>
#include <vector>

#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;
namespace core = videzurariv::core;

namespace {

// Checks Index by running the same random changes on it and on a std::map of key to box, then
// comparing the answers. Generators draw boxes and query windows suited to each coordinate kind,
// and the brute-force helpers scan the map to give the expected keys or neighbours in a fixed
// order. Index and map must be changed in step, since every later comparison relies on the map
// being current. The parameterized test covers the coordinate, key and frame combinations; the
// plain tests pin edge cases with small hand-made boxes: infinities, rounding, key limits, folding
// and altered saved bytes.
constexpr double inf = std::numeric_limits<double>::infinity();

using Truth = std::map<vz::Key, vz::Window>;

// Random boxes of kind c: floats clustered and spread over a frame of
// 0..1000 (some beyond it), int32 over the whole 32-bit range and in one
// cell, int16 over the plane.
vz::Window random_box(std::mt19937_64 &rng, vz::Coords c) {
  // All draws come from the caller's generator, so a fixed seed replays the same boxes. An extra
  // or reordered draw here changes each box that follows.
  std::uniform_real_distribution<double> u(0, 1);
  if (c == vz::Coords::float_) {
    // With the wider span x and y reach from -150 to 1150, otherwise to 850, so boxes fall outside
    // the 0..1000 frame on the low side in both cases.
    const double span = u(rng) < 0.2 ? 1300 : 1000;
    const double x = u(rng) * span - 150, y = u(rng) * span - 150;
    // About a third of the widths and heights are at most 0.01, drawn apart from each other, which
    // gives slivers as well as near-points.
    const double w = u(rng) < 0.3 ? u(rng) * 0.01 : u(rng) * 30;
    const double h = u(rng) < 0.3 ? u(rng) * 0.01 : u(rng) * 30;
    return {x, y, x + w, y + h};
  }
  if (c == vz::Coords::int32) {
    const bool tiny = u(rng) < 0.3; // many boxes inside one plane cell
    // The span of 4,000,000,000 does not fit in 32 bits, so the sums are done in int64_t and
    // turned into doubles, which hold these integers exactly.
    const int64_t span = tiny ? 60000 : 4000000000LL;
    const int64_t base = tiny ? 1000 : -2000000000LL;
    const int64_t x = base + int64_t(rng() % uint64_t(span));
    const int64_t y = base + int64_t(rng() % uint64_t(span));
    const int64_t w = int64_t(rng() % (tiny ? 500 : 90000000));
    const int64_t h = int64_t(rng() % (tiny ? 500 : 90000000));
    return {double(x), double(y), double(std::min<int64_t>(x + w, INT32_MAX)),
            double(std::min<int64_t>(y + h, INT32_MAX))};
  }
  // The corner lies in -30000..29999 and the sides are at most 1999 long; the clamp keeps the far
  // corner within int16 should these numbers grow.
  const int32_t x = int32_t(rng() % 60000) - 30000;
  const int32_t y = int32_t(rng() % 60000) - 30000;
  return {x, y, std::min(x + int32_t(rng() % 2000), 32767),
          std::min(y + int32_t(rng() % 2000), 32767)};
}

// Starts from a random box so that windows land where boxes of that kind live, then widens each
// side by a different share. For int16 with gx 1000, x1 moves down by 370 and x2 up by 500.25.
vz::Window random_window(std::mt19937_64 &rng, vz::Coords c) {
  vz::Window b = random_box(rng, c);
  std::uniform_real_distribution<double> u(0, 1);
  const double grow = c == vz::Coords::float_  ? 80
                      : c == vz::Coords::int32 ? 3e8
                                               : 3000;
  const double gx = u(rng) * grow, gy = u(rng) * grow;
  // Non-integer windows in every kind.
  return {b.x1 - gx * 0.37, b.y1 - gy * 0.61, b.x2 + gx * 0.5 + 0.25,
          b.y2 + gy * 0.4 + 0.75};
}

// Walks the map in key order, so the result is ascending by key; the finds compared with it pass
// true as their last argument to get the same order. It uses the library's own core::test on the
// exact boxes, so a difference points at the search rather than at the predicate.
std::vector<vz::Key> brute_find(const Truth &t, const vz::Window &w,
                                vz::Predicate p) {
  std::vector<vz::Key> out;
  for (const auto &[k, b] : t)
    if (core::test(p, {b.x1, b.y1, b.x2, b.y2}, {w.x1, w.y1, w.x2, w.y2}))
      out.push_back(k);
  return out;
}

std::vector<vz::Neighbour> brute_nearest(const Truth &t, const vz::Window &w,
                                         size_t k, vz::Metric m, double max_d) {
  std::vector<vz::Neighbour> all;
  for (const auto &[key, b] : t) {
    double d =
        core::distance(m, {b.x1, b.y1, b.x2, b.y2}, {w.x1, w.y1, w.x2, w.y2});
    // The limit is inclusive, and with max_d at infinity even infinitely distant boxes are kept.
    if (d <= max_d)
      all.push_back({key, d});
  }
  // Equal distances are ordered by the smaller key. Without this rule overlapping boxes, all at
  // distance 0, would have no single right order and the vectors could not be compared.
  std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
    return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
  });
  // Fewer than k entries come back when fewer boxes lie within the limit; resize only ever shrinks
  // here.
  all.resize(std::min(k, all.size()));
  return all;
}

struct Kind {
  vz::Coords coords;
  vz::Keys keys;
  bool framed;
};

// Test names must be unique within the suite and limited to letters, digits and underscores. The
// suffix is needed because float_ with dense keys is run both with and without a frame.
std::string kind_name(const testing::TestParamInfo<Kind> &i) {
  std::string n = std::string(core::name(i.param.coords)) + "_" +
                  core::name(i.param.keys) + (i.param.framed ? "_framed" : "");
  return n;
}

class CxxCoords : public testing::TestWithParam<Kind> {};

// Keys of the any kind: large, negative, sparse.
vz::Key key_of(vz::Keys k, int64_t i) {
  // Dense keys are the row numbers themselves. The other keys start at -4000000000000 for i = 0
  // and step by 7919, so i = 2999 gives -3999976250919; they rise with i, so both kinds sort
  // alike.
  return k == vz::Keys::dense ? i : i * 7919 - 4000000000000LL;
}

TEST_P(CxxCoords, EveryPredicateAndMetricMatchesABruteForceAfterChurn) {
  const Kind kind = GetParam();
  // The seed leaves out framed, so the two float_ runs with dense keys see the same boxes and
  // windows and differ only in the frame.
  std::mt19937_64 rng(42 + int(kind.coords) * 3 + int(kind.keys));
  vz::IndexOptions o;
  o.coords = kind.coords;
  o.keys = kind.keys;
  if (kind.framed)
    o.frame = vz::Window{0, 0, 1000, 1000};
  vz::Index ix(o);
  Truth truth;
  const int64_t n = 3000;
  std::vector<vz::Key> keys;
  std::vector<vz::Window> boxes;
  for (int64_t i = 0; i < n; i++) {
    keys.push_back(key_of(kind.keys, i));
    boxes.push_back(random_box(rng, kind.coords));
    truth[keys.back()] = boxes.back();
  }
  // The first load is one batch, which is also what an unframed float_ index takes its frame from.
  ix.update_many(keys, boxes);
  for (int round = 0; round < 3; round++) {
    // Queried, then moves, removals and new objects in batches and singly.
    ix.find(vz::Window{0, 0, 1, 1}, vz::Predicate::intersects);
    std::vector<vz::Key> mk;
    std::vector<vz::Window> mb;
    for (int i = 0; i < 400; i++) {
      vz::Key k = key_of(kind.keys, int64_t(rng() % uint64_t(n)));
      // Each key may appear once per batch, so the expected box does not depend on how a batch
      // treats repeats. Skipping happens before the box is drawn, so the batch usually ends a
      // little under 400 rows.
      if (std::find(mk.begin(), mk.end(), k) != mk.end())
        continue;
      mk.push_back(k);
      mb.push_back(random_box(rng, kind.coords));
    }
    ix.update_many(mk, mb);
    for (size_t i = 0; i < mk.size(); i++)
      truth[mk[i]] = mb[i];
    for (int i = 0; i < 150; i++) {
      vz::Key k = key_of(kind.keys, int64_t(rng() % uint64_t(n)));
      // Odd turns remove and even turns update. A key drawn here may already be gone: removing it
      // again must do nothing, and updating it must bring it back, just as the map does.
      if (i % 2) {
        ix.remove(k);
        truth.erase(k);
      } else {
        vz::Window b = random_box(rng, kind.coords);
        ix.update(k, b);
        truth[k] = b;
      }
    }
    ASSERT_EQ(ix.size(), truth.size());
    for (int q = 0; q < 60; q++) {
      vz::Window w = random_window(rng, kind.coords);
      for (vz::Predicate p : {vz::Predicate::intersects, vz::Predicate::within,
                              vz::Predicate::contains}) {
        vz::Window pw = w;
        // A grown random window would seldom fit inside a box, so one is cut from a stored box
        // instead. Box {0, 0, 8, 4} gives the window {2, 2, 4, 3}. The map cannot be empty here:
        // at most 75 of the 3000 keys go in each round.
        if (p == vz::Predicate::contains) { // a small window inside boxes
          const vz::Window &b =
              std::next(truth.begin(), long(rng() % truth.size()))->second;
          pw = {b.x1 + (b.x2 - b.x1) * 0.25, b.y1 + (b.y2 - b.y1) * 0.5,
                b.x1 + (b.x2 - b.x1) * 0.5, b.y1 + (b.y2 - b.y1) * 0.75};
        }
        ASSERT_EQ(ix.find(pw, p, true), brute_find(truth, pw, p))
            << core::name(p) << " round " << round << " query " << q;
      }
      // Alternates between a point target and a whole window, since distance to a box is measured
      // from both.
      const vz::Window t = q % 2 ? vz::Window::point(w.x1, w.y2) : w;
      for (vz::Metric m : {vz::Metric::euclidean, vz::Metric::gaps})
        for (size_t k : {size_t(1), size_t(7)}) {
          ASSERT_EQ(ix.nearest(t, k, m), brute_nearest(truth, t, k, m, inf))
              << core::name(m) << " k " << k;
        }
      // The cap is scaled to the spread of each kind, so that it, and not only the count of 50,
      // can cut the list short.
      const double cap = kind.coords == vz::Coords::float_  ? 12
                         : kind.coords == vz::Coords::int32 ? 5e7
                                                            : 500;
      ASSERT_EQ(ix.nearest(t, 50, vz::Metric::euclidean, cap),
                brute_nearest(truth, t, 50, vz::Metric::euclidean, cap));
    }
    // The batch forms are the loops of the single ones.
    std::vector<vz::Window> ws;
    for (int q = 0; q < 20; q++)
      ws.push_back(random_window(rng, kind.coords));
    vz::FoundKeys f = ix.find_many(ws, vz::Predicate::within, true);
    vz::NearestMany nm = ix.nearest_many(ws, 3);
    // Results of all windows lie in one array, and window i owns the entries from offsets[i] up to
    // offsets[i + 1]. That takes one more offset than windows: 20 windows need 21, and a window
    // without hits has two equal offsets.
    ASSERT_EQ(f.offsets.size(), ws.size() + 1);
    ASSERT_EQ(nm.offsets.size(), ws.size() + 1);
    for (size_t i = 0; i < ws.size(); i++) {
      ASSERT_EQ(std::vector<vz::Key>(f.keys.begin() + f.offsets[i],
                                     f.keys.begin() + f.offsets[i + 1]),
                brute_find(truth, ws[i], vz::Predicate::within));
      auto want = brute_nearest(truth, ws[i], 3, vz::Metric::euclidean, inf);
      ASSERT_EQ(size_t(nm.offsets[i + 1] - nm.offsets[i]), want.size());
      for (size_t j = 0; j < want.size(); j++) {
        ASSERT_EQ(nm.keys[size_t(nm.offsets[i]) + j], want[j].id);
        // Distances are compared as exact doubles, so the index has to reach the same bits as
        // core::distance, not just a close value.
        ASSERT_EQ(nm.distances[size_t(nm.offsets[i]) + j], want[j].distance);
      }
    }
  }
  // Readback of the boxes as given, and a round trip through bytes.
  auto items = ix.items();
  ASSERT_EQ(items.size(), truth.size());
  // Equal sizes were checked first, so only each item's box is left to compare. at() throws on a
  // key the map does not hold, which also fails the test.
  for (const auto &[k, b] : items)
    ASSERT_EQ(truth.at(k), b);
  // A copy answers alike and changes alone.
  vz::Index dup = ix.copy();
  const vz::Key first = items.front().first;
  dup.remove(first);
  EXPECT_TRUE(ix.contains(first));
  EXPECT_FALSE(dup.contains(first));
  for (int q = 0; q < 10; q++) {
    vz::Window w = random_window(rng, kind.coords);
    std::vector<vz::Key> want = brute_find(truth, w, vz::Predicate::within);
    ASSERT_EQ(ix.find(w, vz::Predicate::within, true), want);
    // When the window did not find the removed key, the erased range is empty and both indexes
    // must give the same list.
    want.erase(std::remove(want.begin(), want.end(), first), want.end());
    ASSERT_EQ(dup.find(w, vz::Predicate::within, true), want);
  }
  vz::Index back = vz::Index::from_bytes(ix.to_bytes());
  EXPECT_EQ(back.coords(), kind.coords);
  EXPECT_EQ(back.keys(), kind.keys);
  EXPECT_EQ(back.frame().has_value(), ix.frame().has_value());
  // The frame may be read only when there is one; the integer kinds have none, while an unframed
  // float_ index got one from its first batch.
  if (ix.frame()) {
    EXPECT_EQ(*back.frame(), *ix.frame());
  }
  for (int q = 0; q < 30; q++) {
    vz::Window w = random_window(rng, kind.coords);
    ASSERT_EQ(back.find(w, vz::Predicate::intersects, true),
              brute_find(truth, w, vz::Predicate::intersects));
  }
}

// Only float_ is combined with a frame, because an index of integer coordinates refuses one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CxxCoords,
    testing::Values(Kind{vz::Coords::int16, vz::Keys::dense, false},
                    Kind{vz::Coords::int16, vz::Keys::any, false},
                    Kind{vz::Coords::int32, vz::Keys::dense, false},
                    Kind{vz::Coords::int32, vz::Keys::any, false},
                    Kind{vz::Coords::float_, vz::Keys::dense, false},
                    Kind{vz::Coords::float_, vz::Keys::any, true},
                    Kind{vz::Coords::float_, vz::Keys::dense, true}),
    kind_name);

TEST(CxxCoordsMapping, BoxesBeyondTheFrameInfinitiesAndRefusedValues) {
  vz::Index ix(vz::Coords::float_, vz::Window{0, 0, 1, 1});
  ix.update(vz::Key{1}, vz::Window{-inf, 0.5, -5, 0.5}); // far left
  ix.update(vz::Key{2}, vz::Window{3, 3, inf, inf});     // far up right
  ix.update(vz::Key{3}, vz::Window{0.25, 0.25, 0.25, 0.25});
  ix.update(vz::Key{4}, vz::Window{-inf, -inf, inf, inf}); // everything
  // Beyond the frame the plane clamps, the answer stays exact.
  EXPECT_EQ(
      ix.find(vz::Window{-6, 0, -5.5, 1}, vz::Predicate::intersects, true),
      (std::vector<vz::Key>{1, 4}));
  // Box 1 ends at x = -5, so this window misses it by 0.1 while the previous one, ending at -5.5,
  // met it. Both lie left of the frame, where clamping alone could not tell them apart.
  EXPECT_EQ(
      ix.find(vz::Window{-4.9, 0, -4.5, 1}, vz::Predicate::intersects, true),
      (std::vector<vz::Key>{4}));
  // The window is huge but finite, so boxes with an infinite edge are not within it and only the
  // finite box 3 remains.
  EXPECT_EQ(ix.find(vz::Window{-1e300, -1e300, 1e300, 1e300},
                    vz::Predicate::within, true),
            (std::vector<vz::Key>{3}));
  EXPECT_EQ(
      ix.find(vz::Window{1e9, 1e9, 1e9, 1e9}, vz::Predicate::contains, true),
      (std::vector<vz::Key>{2, 4}));
  auto n = ix.nearest(vz::Window::point(0.25, 0.26), 2);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], (vz::Neighbour{4, 0}));
  EXPECT_EQ(n[1].id, 3);
  // 0.26 - 0.25 is not exactly 0.01 in binary floating point, hence the tolerance here and nowhere
  // else among these distances.
  EXPECT_NEAR(n[1].distance, 0.01, 1e-12);
  // An infinitely distant target: every finite distance is infinite.
  auto far = ix.nearest(vz::Window::point(-inf, -inf), 3, vz::Metric::gaps);
  ASSERT_EQ(far.size(), 3u);
  EXPECT_EQ(far[0], (vz::Neighbour{4, 0}));
  // Box 4 reaches minus infinity on both axes, so its distance is 0 and must not become NaN from
  // subtracting infinities. Box 1 does so only along x and is still infinitely far along y; it
  // ties with 2 and 3 and wins by its smaller key.
  EXPECT_EQ(far[1].id, 1);
  EXPECT_EQ(far[1].distance, inf);

  struct Refused {
    vz::Coords coords;
    vz::Window box;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows cover a NaN in either corner, x1 above x2, fractions in the integer kinds, and values
  // outside the range: 3e9 for int32, an infinity, and 40000 for int16, whose largest value is
  // 32767.
  for (const Refused &r : {
           Refused{vz::Coords::float_, {nan, 0, 1, 1}},
           Refused{vz::Coords::float_, {0, 0, 1, nan}},
           Refused{vz::Coords::float_, {2, 0, 1, 1}},
           Refused{vz::Coords::int32, {0.5, 0, 1, 1}},
           Refused{vz::Coords::int32, {0, 0, 3e9, 1}},
           Refused{vz::Coords::int32, {-inf, 0, 1, 1}},
           Refused{vz::Coords::int16, {0, 0, 40000, 1}},
           Refused{vz::Coords::int16, {0, 0, 1.5, 2}},
       }) {
    vz::Index k(r.coords);
    EXPECT_THROW(k.update(vz::Key{0}, r.box), std::system_error)
        << core::name(r.coords) << " " << r.box.x1;
    // A refused update must leave no trace, not even a key without a box; a new index per row
    // keeps the rows independent.
    EXPECT_EQ(k.size(), 0u);
  }
  EXPECT_THROW(ix.find(vz::Window{nan, 0, 1, 1}, vz::Predicate::within),
               std::system_error);
  EXPECT_THROW(ix.nearest(vz::Window::point(0, nan)), std::system_error);
  EXPECT_THROW(ix.nearest(vz::Window::point(0, 0), 1, vz::Metric::gaps, nan),
               std::system_error);
  // A frame for another kind, or a frame without area.
  EXPECT_THROW(vz::Index(vz::Coords::int32, vz::Window{0, 0, 1, 1}),
               std::system_error);
  EXPECT_THROW(vz::Index(vz::Coords::float_, vz::Window{0, 0, 0, 1}),
               std::system_error);
  EXPECT_THROW(vz::Index(vz::Coords::float_, vz::Window{0, 0, inf, 1}),
               std::system_error);
  // The forms of int16 and dense keys refuse other indexes clearly.
  EXPECT_THROW(ix.find(vz::Window{0, 0, 1, 1}), std::system_error);
}

TEST(CxxCoordsMapping, TheFrameFitsTheFirstBatchAndInt16WindowsRoundInward) {
  vz::Index ix(vz::Coords::float_);
  EXPECT_FALSE(ix.frame().has_value());
  ix.update_many(std::vector<vz::Key>{0, 1},
                 std::vector<vz::Window>{{10, 20, 11, 21}, {26, 52, 27, 53}});
  ASSERT_TRUE(ix.frame().has_value());
  const vz::Window f = *ix.frame();
  // The comparisons are strict: the fitted frame has to leave room around the boxes, which span
  // 10..27 by 20..53.
  EXPECT_LT(f.x1, 10);
  EXPECT_GT(f.x2, 27);
  EXPECT_LT(f.y1, 20);
  EXPECT_GT(f.y2, 53);
  // Later boxes far outside the fitted frame are still answered exactly.
  ix.update(vz::Key{2}, vz::Window{1e6, 1e6, 1e6 + 1, 1e6 + 1});
  ix.update(vz::Key{3}, vz::Window{1e6 + 2, 1e6, 1e6 + 3, 1e6 + 1});
  // The window starts between the end of box 2 at 1e6 + 1 and the start of box 3 at 1e6 + 2. Both
  // boxes are far beyond the frame, so only their exact coordinates can separate them.
  EXPECT_EQ(ix.find(vz::Window{1e6 + 1.5, 0, 1e7, 1e7},
                    vz::Predicate::intersects, true),
            (std::vector<vz::Key>{3}));

  vz::Index i16;
  i16.update(vz::Key{0}, vz::Window{0, 0, 10, 10});
  i16.update(vz::Key{1}, vz::Window{11, 0, 20, 10});
  // (10.5 .. 10.9) holds no integer: nothing can meet it.
  EXPECT_TRUE(i16.find(vz::Window{10.5, 0, 10.9, 5}, vz::Predicate::intersects)
                  .empty());
  // The integers in 9.5..10.9 are just 10, where box 0 ends. Rounding outward to 9..11 would
  // wrongly add box 1, which starts at 11.
  EXPECT_EQ(i16.find(vz::Window{9.5, 0, 10.9, 5}, vz::Predicate::intersects),
            (std::vector<vz::Key>{0}));
  EXPECT_EQ(i16.find(vz::Window{-0.5, -0.5, 10.5, 10.5}, vz::Predicate::within),
            (std::vector<vz::Key>{0}));
  EXPECT_EQ(i16.find(vz::Window{0.5, 0.5, 9.5, 9.5}, vz::Predicate::contains),
            (std::vector<vz::Key>{0}));
  // The int16 forms take non-integer windows too.
  EXPECT_EQ(i16.find(vz::Window{10.5, 0, 11.2, 5}, true),
            (std::vector<int32_t>{1}));

  // A window inside one unit along both axes holds no integer, yet a box
  // that spans the unit meets it; the boxes that only touch the unit's
  // ends do not.
  vz::Index u16;
  u16.update(vz::Key{0}, vz::Window{30, 0, 40, 10});
  u16.update(vz::Key{1}, vz::Window{36, 0, 36, 10}); // starts at 36
  u16.update(vz::Key{2}, vz::Window{30, 0, 35, 10}); // ends at 35
  u16.update(vz::Key{3}, vz::Window{30, 6, 40, 10}); // starts at y 6
  const vz::Window unit{35.5, 5.5, 35.7, 5.7};
  // Along x only boxes 0 and 3 span the gap from 35 to 36, and box 3 starts at y = 6, above 5.7.
  // Rounding inward would turn 35.5..35.7 into the reversed range 36..35, so this case needs its
  // own handling.
  EXPECT_EQ(u16.find(unit, vz::Predicate::intersects, true),
            (std::vector<vz::Key>{0}));
  EXPECT_EQ(u16.find(unit, true), (std::vector<int32_t>{0}));
  // Here just the x side lies inside one unit; y from 2 to 8 now reaches box 3 as well, while
  // boxes 1 and 2 still only touch the unit's ends.
  EXPECT_EQ(u16.find(vz::Window{35.5, 2, 35.7, 8}, true),
            (std::vector<int32_t>{0, 3}));
  EXPECT_TRUE(u16.find(unit, vz::Predicate::within).empty());
  EXPECT_EQ(u16.find(unit, vz::Predicate::contains, true),
            (std::vector<vz::Key>{0}));
}

TEST(CxxCoordsKeys, NumbersAreReusedAfterRemovalAndMemoryFollowsTheCount) {
  vz::Index ix(vz::Coords::int16, std::nullopt, vz::Keys::any);
  const vz::Key big = int64_t(1) << 60;
  // Each round uses 100 keys not seen before and removes them all again. The limit checked below
  // is 100 * 64 + 4096 = 10496, which would not hold 2,000 boxes even at 8 bytes each, so room
  // must be reused.
  for (int round = 0; round < 20; round++) {
    for (int64_t i = 0; i < 100; i++)
      ix.update(big + round * 1000 + i, vz::Window{i, 0, i + 1, 1});
    for (int64_t i = 0; i < 100; i++)
      ix.remove(big + round * 1000 + i);
  }
  EXPECT_EQ(ix.size(), 0u);
  // 2,000 keys stored over time, never more than 100 at once.
  EXPECT_LE(ix.memory().boxes, 100 * 64u + 4096u);
  // The extreme keys show that the whole int64_t range is accepted and sorted as signed numbers.
  // These boxes take numbers freed by the rounds above.
  ix.update(INT64_MIN, vz::Window{5, 5, 6, 6});
  ix.update(INT64_MAX, vz::Window{5, 5, 7, 7});
  ix.update(-1, vz::Window{100, 100, 101, 101});
  EXPECT_EQ(ix.find(vz::Window{5, 5, 5, 5}, vz::Predicate::intersects, true),
            (std::vector<vz::Key>{INT64_MIN, INT64_MAX}));
  // A reused number's older entries never answer for the new key.
  EXPECT_EQ(ix.find(vz::Window{0, 0, 4, 1}, vz::Predicate::intersects).size(),
            0u);
  EXPECT_TRUE(ix.contains(-1));
  EXPECT_FALSE(ix.contains(big));
  ix.remove(big); // absent: no error
  EXPECT_EQ(ix.nearest(vz::Window::point(100, 99), 1)[0],
            (vz::Neighbour{-1, 1}));
  // Dense keys refuse negative and too large keys.
  vz::Index dense(vz::Coords::float_, vz::Window{0, 0, 1, 1});
  EXPECT_THROW(dense.update(vz::Key{-1}, vz::Window{0, 0, 1, 1}),
               std::system_error);
  // 1 << 31 is one more than the largest int32_t, the type in which the int16 forms return dense
  // keys.
  EXPECT_THROW(dense.update(vz::Key{1} << 31, vz::Window{0, 0, 1, 1}),
               std::system_error);
}

TEST(CxxCoordsFold, ABatchIntoAQueriedIndexIsFoldedOnce) {
  // Before: every 200 rows of a batch made a merge once the index had been
  // queried.
  std::mt19937_64 rng(3);
  std::vector<vz::Key> keys;
  std::vector<vz::Window> boxes;
  for (int64_t i = 0; i < 20000; i++) {
    keys.push_back(i);
    boxes.push_back(random_box(rng, vz::Coords::int16));
  }
  vz::Index ix = vz::Index::from_boxes(keys, boxes);
  // The query comes first because folding behaves differently once an index has been queried;
  // without it the batch below would not exercise that path.
  ix.find(vz::Window{0, 0, 1, 1}, vz::Predicate::intersects);
  const uint32_t before = ix.info().built;
  std::vector<vz::Key> more;
  std::vector<vz::Window> mb;
  for (int64_t i = 0; i < 3000; i++) { // a merge: small beside the index
    more.push_back(20000 + i);
    mb.push_back(random_box(rng, vz::Coords::int16));
  }
  ix.update_many(more, mb);
  // The 3000 rows must cost a single build step on top of the 20000 stored, with nothing left
  // pending.
  EXPECT_EQ(ix.info().built, before + 1);
  EXPECT_EQ(ix.info().num_pending, 0u);
  // A batch as large as the index: one full build, no stale entries.
  for (auto &b : boxes)
    b = random_box(rng, vz::Coords::int16);
  ix.update_many(keys, boxes);
  // Replacing 20000 of the 23000 boxes starts the count over at 1, where a merge would have raised
  // it. The entry count of 23000 shows that the old positions of moved boxes are gone.
  EXPECT_EQ(ix.info().built, 1u);
  EXPECT_EQ(ix.info().num_index, 23000u);
  for (int q = 0; q < 50; q++) {
    vz::Window w = random_window(rng, vz::Coords::int16);
    // Keys 0..19999 take their second set of boxes and 20000..22999 keep those from the merge, so
    // an entry left from the first load would show up as a false hit.
    Truth t;
    for (size_t i = 0; i < keys.size(); i++)
      t[keys[i]] = boxes[i];
    for (size_t i = 0; i < more.size(); i++)
      t[more[i]] = mb[i];
    ASSERT_EQ(ix.find(w, vz::Predicate::intersects, true),
              brute_find(t, w, vz::Predicate::intersects));
    if (q > 3)
      break;
  }
  // Immediate building is on again afterwards.
  for (int64_t i = 0; i < 600; i++)
    ix.update(vz::Key{30000 + i}, random_box(rng, vz::Coords::int16));
  // Had single updates only piled up, all 600 would be pending; fewer means that a build ran on
  // the way.
  EXPECT_LT(ix.info().num_pending, 600u);
  EXPECT_TRUE(core::fold_by_full_build(0, 10, 1));
  // This call and the next differ only in the third argument: 1000 stays with a merge, 600000 tips
  // over to a full build.
  EXPECT_FALSE(core::fold_by_full_build(1000000, 1000000, 1000));
  EXPECT_TRUE(core::fold_by_full_build(1000000, 1000000, 600000));
}

std::vector<std::byte> saved_sample() {
  vz::Index ix(vz::Coords::float_, vz::Window{0, 0, 100, 100}, vz::Keys::any);
  ix.update(vz::Key{-5}, vz::Window{1, 1, 2, 2});
  ix.update(vz::Key{7}, vz::Window{3.5, 3, 4, 4});
  return ix.to_bytes();
}

// Rewrites the checksum after a change, so that the later checks are met.
void reseal(std::vector<std::byte> &b) {
  // The checksum covers everything before its own last 8 bytes, which are then written lowest byte
  // first, whatever the byte order of the machine.
  const uint64_t h = core::bytes::checksum(
      reinterpret_cast<const unsigned char *>(b.data()), b.size() - 8);
  for (int i = 0; i < 8; i++)
    b[b.size() - 8 + size_t(i)] = std::byte(h >> (8 * i));
}

TEST(CxxCoordsSaved, HostileBuffersAreRefusedWithAReason) {
  const std::vector<std::byte> good = saved_sample();
  vz::Index back = vz::Index::from_bytes(good);
  EXPECT_EQ(back.find(vz::Window{0, 0, 100, 100}, vz::Predicate::within, true),
            (std::vector<vz::Key>{-5, 7}));
  // Saving a loaded index gives the same bytes again, so nothing is lost or reordered on the way.
  EXPECT_EQ(back.to_bytes(), good);

  struct Case {
    const char *name;
    std::vector<std::byte> bytes;
    const char *reason; // part of what()
  };
  // Changes one byte in a copy of the good buffer. With seal the checksum is made to match, so a
  // later check has to object; without it the checksum, or a check made before it, must.
  auto edit = [&](size_t at, uint8_t v, bool seal) {
    std::vector<std::byte> b = good;
    b[at] = std::byte(v);
    if (seal)
      reseal(b);
    return b;
  };
  // The expected reasons fix the order of the checks. A changed count is reported as truncated
  // although its checksum is wrong too, so the length is compared before the checksum; the last 30
  // bytes alone fail on the missing magic before their length matters.
  std::vector<Case> cases = {
      {"empty", {}, "not a saved index"},
      {"foreign", std::vector<std::byte>(200, std::byte('x')),
       "not a saved index"},
      {"magic only", std::vector<std::byte>(good.begin(), good.begin() + 4),
       "truncated"},
      {"header cut", std::vector<std::byte>(good.begin(), good.begin() + 63),
       "truncated"},
      {"object cut", std::vector<std::byte>(good.end() - 30, good.end()),
       "not a saved index"},
      {"tail cut", std::vector<std::byte>(good.begin(), good.end() - 1),
       "truncated"},
      {"newer version", edit(4, 2, true), "newer version"},
      {"version 0", edit(4, 0, true), "unknown version"},
      {"flipped box byte", edit(good.size() - 20, 0x55, false), "checksum"},
      {"flipped count", edit(64, 99, false), "truncated"},
      {"unknown kind", edit(8, 7, true), "unknown coordinate kind"},
      {"group count huge", edit(14, 0xff, true), "size-group count"},
  };
  {
    std::vector<std::byte> longer = good;
    // The extra byte goes in front of the checksum and the buffer is not resealed, yet the reason
    // must be the length.
    longer.insert(longer.end() - 8, std::byte(0));
    cases.push_back({"longer", longer, "longer"});
  }
  {
    // A NaN corner written and sealed: the values are checked too.
    std::vector<std::byte> b = good;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Counting from the end, 8 bytes are the checksum and the 32 before them the four doubles of
    // the last box, so this overwrites its first coordinate.
    std::memcpy(b.data() + b.size() - 8 - 32, &nan, 8);
    reseal(b);
    cases.push_back({"NaN corner", b, "not valid"});
  }
  {
    // The same key twice.
    std::vector<std::byte> b = good;
    // One object takes 40 bytes, an 8-byte key and 32 bytes of box, so the key of the object
    // before the last is copied over that of the last.
    std::memcpy(b.data() + b.size() - 8 - 40, b.data() + b.size() - 8 - 80, 8);
    reseal(b);
    cases.push_back({"key twice", b, "twice"});
  }
  {
    // A size-group table the library refuses (not rising to 65535).
    vz::IndexOptions o;
    // Starts from a table that is accepted, since a refused one could not be saved, and then
    // lowers its last bound from 65535 to 100 in the bytes. No boxes are needed.
    o.size_groups = {10, 65535};
    vz::Index ix(o);
    std::vector<std::byte> b = ix.to_bytes();
    b[68] = std::byte(100), b[69] = std::byte(0); // last bound 100
    reseal(b);
    cases.push_back({"groups refused", b, "size groups"});
  }
  for (const Case &c : cases) {
    // Caught by hand because the error code and the text both matter; EXPECT_THROW would check
    // only the type.
    try {
      vz::Index::from_bytes(c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::system_error &e) {
      EXPECT_EQ(e.code(), vz::errc::bad_argument) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  // Every cut of a good buffer is refused, none crashes.
  for (size_t n = 0; n < good.size(); n++)
    EXPECT_THROW(vz::Index::from_bytes(good.data(), n), std::system_error) << n;
}

} // namespace
