// Differential test: long seeded random sequences of operations on a real
// index and on the reference model, with the integrity checker after every
// operation and every query and locate result compared with the model's.
// Now and then the index is duplicated and the sequence goes on with the
// copy, while the source must stay as it was.
//
// Coordinates stay in a small range, so overlaps, ties and touching edges
// are common and the 16-bit wrap of other_hi never arises.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "gen2d_helpers.h"

namespace {

using gen2d_model::Box;
using gen2d_model::Model;

struct config {
  const char *name;
  std::vector<uint32_t> bounds; // empty: the default table
  std::vector<int32_t> params;  // empty: the defaults
  int32_t max_ind;              // object numbers 0..max_ind-1 (mostly)
  int32_t ops;
};

const config configs[] = {
    {"small thresholds", {2, 5, 9, 0xFFFF}, {5, 3, 7, 2}, 40, 2500},
    {"thresholds of one", {0, 3, 0xFFFF}, {1, 1, 1, 0}, 25, 1500},
    {"zero and negative steps", {}, {3, 2, 0, -1}, 30, 2000},
    {"defaults", {}, {}, 300, 4000},
};

class Differential
    : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

struct harness {
  const config &cfg;
  std::mt19937 rng;
  int32_t id = 0;
  Model model;
  int64_t queries = 0;
  // After a dup the sequence goes on with the copy; the source and its
  // model stay behind and must not change.
  int32_t source_id = 0;
  Model source_model{gen2d_model::Params{}};
  int32_t dups = 0;

  harness(const config &c, uint32_t seed)
      : cfg(c), rng(seed), model(model_params(c)) {
    id = make_index(c.bounds, c.params.empty() ? nullptr : c.params.data());
  }

  static gen2d_model::Params model_params(const config &c) {
    gen2d_model::Params p;
    if (!c.params.empty()) {
      p.build_thresh = c.params[0];
      p.merge_thresh = c.params[1];
      p.index_quant = c.params[3];
    }
    return p;
  }

  int rnd(int lo, int hi) { // inclusive
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  Box random_box() {
    int x = rnd(-12, 12), y = rnd(-12, 12);
    // Mostly small boxes; some wide or tall ones reach the upper groups.
    int wmax = rnd(0, 9) == 0 ? 40 : 6;
    int hmax = rnd(0, 9) == 0 ? 40 : 6;
    return {x, y, x + rnd(0, wmax), y + rnd(0, hmax)};
  }

  Box random_window() {
    Box w = random_box();
    if (rnd(0, 15) == 0)
      std::swap(w.x1, w.x2); // inverted windows are tested unchanged
    if (rnd(0, 15) == 0)
      std::swap(w.y1, w.y2);
    return w;
  }

  int32_t random_ind() {
    if (rnd(0, 50) == 0)
      return cfg.max_ind + rnd(0, 3 * cfg.max_ind); // grows b_array
    return rnd(0, cfg.max_ind - 1);
  }

  void update() {
    int32_t ind = random_ind();
    Box b = random_box();
    const gen2d_model::Object *o = model.object(ind);
    if (o && rnd(0, 3) == 0) {
      // Within (or on) the stored box: the containment shortcut.
      b = o->box;
      b.x1 += rnd(0, (b.x2 - b.x1) / 2);
      b.y2 -= rnd(0, (b.y2 - b.y1) / 2);
    }
    int32_t st = 0;
    switch (rnd(0, 2)) {
    case 0:
      st = put(id, b.x1, b.y1, b.x2, b.y2, ind);
      break;
    case 1: {
      const int32_t box[4] = {GEN_2D_CALLER(b.x1) + rnd(0, 65535),
                              GEN_2D_CALLER(b.y1) + rnd(0, 65535),
                              GEN_2D_CALLER(b.x2) + rnd(0, 65535),
                              GEN_2D_CALLER(b.y2) + rnd(0, 65535)};
      st = gen__2d_update_l(id, box, ind);
      break;
    }
    default: {
      b.x2 = b.x1;
      b.y2 = b.y1;
      const int32_t pt[2] = {GEN_2D_CALLER(b.x1) + rnd(0, 65535),
                             GEN_2D_CALLER(b.y1)};
      st = gen__2d_update_exact_p(id, pt, ind);
    }
    }
    ASSERT_EQ(st, 0);
    model.update(b, ind);
  }

  void remove() {
    int32_t ind = rnd(0, cfg.max_ind - 1);
    if (ind >= rec(id).alloc_b) {
      LogCapture log;
      ASSERT_EQ(gen__2d_remove(id, ind), 11001);
      return;
    }
    ASSERT_EQ(gen__2d_remove(id, ind), 0);
    model.remove(ind);
  }

  void query() {
    Box w = random_window();
    int32_t sort_flag = rnd(0, 1);
    ResultList r;
    int32_t st = 0;
    switch (rnd(0, 4)) {
    case 4:
      st = gen__2d_locate(id, (int16_t)w.x1, (int16_t)w.y1, (int16_t)w.x2,
                          (int16_t)w.y2, sort_flag, r.get());
      w = gen2d_fuzz::locate_window(model, w);
      break;
    case 0:
      st = gen__2d_find(id, (int16_t)w.x1, (int16_t)w.y1, (int16_t)w.x2,
                        (int16_t)w.y2, sort_flag, r.get());
      break;
    case 1: {
      const int32_t box[4] = {GEN_2D_CALLER(w.x1), GEN_2D_CALLER(w.y1),
                              GEN_2D_CALLER(w.x2), GEN_2D_CALLER(w.y2)};
      st = gen__2d_find_l(id, box, sort_flag, r.get());
      break;
    }
    case 2: {
      const int32_t pt[2] = {GEN_2D_CALLER(w.x1), GEN_2D_CALLER(w.y1)};
      st = gen__2d_find_p(id, pt, sort_flag, r.get());
      w = {w.x1 - 1, w.y1 - 1, w.x1 + 1, w.y1 + 1};
      break;
    }
    default: {
      const int32_t pt[2] = {GEN_2D_CALLER(w.x1), GEN_2D_CALLER(w.y1)};
      st = gen__2d_find_exact_p(id, pt, sort_flag, r.get());
      w = {w.x1, w.y1, w.x1, w.y1};
    }
    }
    ASSERT_EQ(st, 0);
    queries++;
    std::vector<int32_t> want = model.find(w);
    std::vector<int32_t> got = r.items();
    if (!sort_flag)
      std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want) << "window " << w.x1 << "," << w.y1 << " " << w.x2
                         << "," << w.y2 << " sort " << sort_flag;
  }

  void dup() {
    uint32_t copy = 0;
    ASSERT_EQ(gen__2d_dup(id, &copy), 0);
    ASSERT_EQ(gen2d_check::check(rec((int32_t)copy), model), "");
    if (source_id) {
      ASSERT_EQ(gen__2d_delete(source_id), 0);
    }
    source_id = id;
    source_model = model;
    id = (int32_t)copy;
    dups++;
  }

  void step() {
    int op = rnd(0, 99);
    if (op < 45) {
      update();
    } else if (op < 55) {
      remove();
    } else if (op < 85) {
      query();
    } else if (op < 89) {
      ASSERT_EQ(gen__2d_sort(id, rnd(0, 2)), 0);
      model.sort();
    } else if (op < 93) {
      bool on = rnd(0, 1);
      ASSERT_EQ(gen__2d_enable_sort(id, on), 0);
      model.enable_sort(on);
    } else if (op < 94) {
      ASSERT_EQ(gen__2d_clear(id), 0);
      model.clear();
    } else if (op < 95) {
      dup();
    } else {
      query();
    }
  }
};

TEST_P(Differential, AgreesWithTheModel) {
  const config &cfg = configs[std::get<0>(GetParam())];
  uint32_t seed = std::get<1>(GetParam());
  harness h(cfg, seed);
  bool built = false, merged = false;
  for (int32_t i = 0; i < cfg.ops; i++) {
    SCOPED_TRACE("op " + std::to_string(i));
    h.step();
    if (::testing::Test::HasFatalFailure())
      return;
    std::string fault = gen2d_check::check(rec(h.id), h.model);
    ASSERT_EQ(fault, "");
    if (h.source_id) {
      ASSERT_EQ(gen2d_check::check(rec(h.source_id), h.source_model), "")
          << "the source of a dup changed";
    }
    built |= h.model.sorted();
    merged |= h.model.built() > 1;
  }
  EXPECT_TRUE(built) << "the sequence never built";
  EXPECT_TRUE(merged) << "the sequence never merged";
  EXPECT_GT(h.dups, 0);
  EXPECT_GT(h.queries, cfg.ops / 5);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, Differential,
    ::testing::Combine(::testing::Range(0, (int)std::size(configs)),
                       ::testing::Values(1u, 2u, 3u, 20261222u)),
    [](const auto &info) {
      std::string n = configs[std::get<0>(info.param)].name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n + "_" + std::to_string(std::get<1>(info.param));
    });

// The stamp wipe in the middle of a random sequence keeps answers exact.
TEST(DifferentialStamps, AnswersStayExactAcrossTheWipe) {
  harness h(configs[0], 77);
  for (int i = 0; i < 300; i++)
    h.update();
  rec(h.id).query_stamp = max_query_stamp - 40;
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE(i);
    h.query();
    if (i % 10 == 0)
      h.update();
    ASSERT_EQ(gen2d_check::check(rec(h.id), h.model), "");
  }
  EXPECT_LT(rec(h.id).query_stamp, 100);
}

} // namespace
