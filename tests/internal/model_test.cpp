// SPDX-License-Identifier: MIT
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
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gen2d_helpers.h"
#include "support/harness.h"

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

// Config, seed, allocation faults.
class Differential
    : public ::testing::TestWithParam<std::tuple<int, uint32_t, bool>> {};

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
  // With faults on, now and then one allocation of an operation fails; the
  // model then takes the effect that this allocation's failure has.
  bool faults = false;
  int64_t failures = 0;
  int64_t requests_before = 0;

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

  // What an operation allocates, in order.
  enum alloc_kind { box_array, pending_list, build_array, result_list };

  // Now and then arms a failure of one of the allocations the operation is
  // about to make; returns its position (1-based) or 0.
  size_t arm(const std::vector<alloc_kind> &allocs) {
    if (!faults || allocs.empty() || rnd(0, 5) != 0)
      return 0;
    size_t k = (size_t)rnd(1, (int)allocs.size());
    requests_before = gen__mem_request_count();
    gen__mem_fail_at((int64_t)k);
    return k;
  }
  // Disarms; true when the armed allocation was reached (and failed).
  bool disarm(size_t k) {
    if (!k)
      return false;
    gen__mem_fail_at(0);
    bool hit = gen__mem_request_count() - requests_before >= (int64_t)k;
    failures += hit;
    return hit;
  }
  // The two arrays a build of model state m resizes: a full build always,
  // a merge only when the arrays lack room for what it takes.
  void add_build(std::vector<alloc_kind> &allocs, const Model &m) const {
    Model::Build b = m.driver_would();
    const indx_rec &r = rec(id);
    if (b == Model::Build::full ||
        (b == Model::Build::merge &&
         (int64_t)r.num_index + m.takes() > r.alloc_index))
      allocs.insert(allocs.end(), {build_array, build_array});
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
    int kind = rnd(0, 2);
    if (kind == 2) {
      b.x2 = b.x1;
      b.y2 = b.y1;
    }
    // The allocations this update reaches: the box array, the pending list,
    // then the arrays of the build it triggers.
    const indx_rec &r = rec(id);
    std::vector<alloc_kind> allocs;
    if (ind >= r.alloc_b)
      allocs.push_back(box_array);
    Model next = model;
    bool queues = next.store(b, ind) == gen2d_model::Stored::queued;
    if (queues) {
      if (r.num_b_unsort >= r.alloc_b_unsort)
        allocs.push_back(pending_list);
      next.enqueue(ind);
      if (next.auto_sort())
        add_build(allocs, next);
    }
    std::optional<LogCapture> quiet;
    size_t armed = arm(allocs);
    if (armed)
      quiet.emplace();
    switch (kind) {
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
      const int32_t pt[2] = {GEN_2D_CALLER(b.x1) + rnd(0, 65535),
                             GEN_2D_CALLER(b.y1)};
      st = gen__2d_update_exact_p(id, pt, ind);
    }
    }
    if (disarm(armed)) {
      switch (allocs[armed - 1]) {
      case box_array:
        ASSERT_EQ(st, 11002) << "box array"; // nothing changed
        break;
      case pending_list:
        ASSERT_EQ(st, 11002) << "pending list"; // the box is not stored
        break;
      default:
        ASSERT_EQ(st, model.sorted() ? 11002 : 11001) << "build";
        model.store(b, ind); // queued, nothing built
        model.enqueue(ind);
      }
      return;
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
    // The first query builds by the thresholds; then the list grows. A
    // locate is never given a fault.
    int kind = rnd(0, 4);
    std::vector<alloc_kind> allocs;
    if (kind != 4) {
      if (!model.auto_sort())
        add_build(allocs, model);
      allocs.push_back(result_list);
    }
    std::optional<LogCapture> quiet;
    size_t armed = arm(allocs);
    if (armed)
      quiet.emplace();
    switch (kind) {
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
    if (disarm(armed)) {
      if (allocs[armed - 1] == build_array) {
        ASSERT_EQ(st, model.sorted() ? 11002 : 11001) << "build";
        model.enable_sort(true); // switched on, nothing built
      } else {
        ASSERT_EQ(st, GEN_SERVICES_NO_MEMORY) << "result list";
        model.start_query(); // built; the result is partial
      }
      return;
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
      // gen__2d_sort builds whatever the thresholds say.
      std::vector<alloc_kind> allocs;
      if (!model.sorted()) {
        if (std::max(model.params().index_quant, 0) +
                (int64_t)model.pending_list().size() >
            0)
          allocs = {build_array, build_array};
      } else if ((int64_t)rec(id).num_index + model.takes() >
                 rec(id).alloc_index) {
        allocs = {build_array, build_array};
      }
      std::optional<LogCapture> quiet;
      size_t armed = arm(allocs);
      if (armed)
        quiet.emplace();
      int32_t st = gen__2d_sort(id, rnd(0, 2));
      if (disarm(armed)) {
        ASSERT_EQ(st, model.sorted() ? 11002 : 11001);
        return; // nothing built
      }
      ASSERT_EQ(st, 0);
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
  make_index(); // the registry table outlives the index below
  const int64_t base = gen__mem_live_blocks();
  const int64_t zero_requests = gen__mem_zero_requests();
  harness h(cfg, seed);
  h.faults = std::get<2>(GetParam());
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
  if (h.faults) {
    EXPECT_GT(h.failures, cfg.ops / 40);
  }
  ASSERT_EQ(gen__2d_delete(h.id), 0);
  if (h.source_id) {
    ASSERT_EQ(gen__2d_delete(h.source_id), 0);
  }
  EXPECT_EQ(gen__mem_live_blocks(), base) << "leak";
  EXPECT_EQ(gen__mem_zero_requests(), zero_requests) << "a request for 0 bytes";
}

std::string param_name(
    const ::testing::TestParamInfo<std::tuple<int, uint32_t, bool>> &info) {
  std::string n = configs[std::get<0>(info.param)].name;
  std::replace(n.begin(), n.end(), ' ', '_');
  return n + "_" + std::to_string(std::get<1>(info.param)) +
         (std::get<2>(info.param) ? "_faults" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, Differential,
    ::testing::Combine(::testing::Range(0, (int)std::size(configs)),
                       ::testing::Values(1u, 2u, 3u, 20261222u),
                       ::testing::Values(false)),
    param_name);

INSTANTIATE_TEST_SUITE_P(
    Faults, Differential,
    ::testing::Combine(::testing::Range(0, (int)std::size(configs)),
                       ::testing::Values(5u, 6u), ::testing::Values(true)),
    param_name);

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
