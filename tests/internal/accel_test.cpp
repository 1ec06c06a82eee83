// SPDX-License-Identifier: MIT
// The search helpers (the accelerators and the per-object table) change
// nothing a caller can see: the same operations on an index with them and
// on one without give the same statuses, log lines, results in the same
// order, records (stamps aside: the table lets a query skip them) and
// allocation failure states, also when the helpers' own memory cannot be
// had, and through merges, dups and clears; the table says single only
// where an object has one entry and is not pending. Their group search agrees
// with b_ind_search on any sorted run. A group that the grids rule out keeps
// its cached search, which then may be older than the plain query's but
// still holds for its key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gen/gen_2d/objtab.h"
#include "gen/gen_2d/scan.h"
#include "gen2d_helpers.h"
#include "support/harness.h"

namespace {

// Accelerators for every built index, or for none.
// Sets tunables through the seam.
template <class F> void tune(F f) {
  gen2d_tunables t = gen2d_tuning();
  f(t);
  gen2d_tuning_seam(t);
}

void accelerate(bool on) {
  tune([on](gen2d_tunables &t) { t.min_entries = on ? 1 : INT32_MAX; });
}

// Each test starts with accelerators that a merge leaves to the first query
// to fill, and leaves the defaults behind.
struct AccelDefault : ::testing::Test {
  gen2d_tunables saved = gen2d_tuning();
  void SetUp() override {
    tune([](gen2d_tunables &t) { t.patience = 0; });
  }
  void TearDown() override { gen2d_tuning_seam(saved); }
};

// Everything of an index that a caller or a later operation can observe,
// pointers aside; the groups' cached searches too unless a has grids
// (check_index then says whether each holds).
std::string records_differ(const indx_rec &a, const indx_rec &b,
                           bool caches = true) {
  auto same = [](const void *x, const void *y, size_t bytes) {
    return bytes == 0 || std::memcmp(x, y, bytes) == 0;
  };
  if (a.busy != b.busy || a.sorted != b.sorted || a.auto_sort != b.auto_sort ||
      a.built != b.built || a.num_index != b.num_index ||
      a.alloc_index != b.alloc_index || a.alloc_b != b.alloc_b ||
      a.num_d_groups != b.num_d_groups || a.num_b_unsort != b.num_b_unsort ||
      a.alloc_b_unsort != b.alloc_b_unsort || a.query_stamp != b.query_stamp ||
      a.next_b_quant != b.next_b_quant || a.init_quant != b.init_quant)
    return "counts";
  // a's objects that its per-object table let a query report without their
  // box records keep an older stamp: a stamp is never ahead of b's.
  for (int32_t i = 0; i < a.alloc_b; i++) {
    const b_rec &ra = a.b_array[i], &rb = b.b_array[i];
    if (ra.x != rb.x || ra.y != rb.y || ra.dx != rb.dx || ra.dy != rb.dy ||
        (ra.flags & b_state_mask) != (rb.flags & b_state_mask) ||
        (ra.flags >> 2) > (rb.flags >> 2))
      return "box record " + std::to_string(i);
  }
  if (!same(a.b_ind_x, b.b_ind_x, (size_t)a.num_index * sizeof(ind_rec)) ||
      !same(a.b_ind_y, b.b_ind_y, (size_t)a.num_index * sizeof(ind_rec)))
    return "index entries";
  for (int32_t k = 0; k < a.num_d_groups; k++)
    for (int axis = 0; axis < 2; axis++) {
      const d_group_rec &ga = (axis ? a.d_group_y : a.d_group_x)[k];
      const d_group_rec &gb = (axis ? b.d_group_y : b.d_group_x)[k];
      if (ga.bound != gb.bound || ga.b_ind_start != gb.b_ind_start ||
          ga.b_ind_num != gb.b_ind_num || ga.num_new != gb.num_new ||
          (caches &&
           (ga.last_coord != gb.last_coord || ga.last_loc != gb.last_loc)))
        return "size group " + std::to_string(k);
    }
  if (!same(a.b_unsort_array, b.b_unsort_array,
            (size_t)a.num_b_unsort * sizeof(unsort_rec)))
    return "pending list";
  return "";
}

// What one operation did, as a caller and the log see it.
struct outcome {
  int32_t status = 0;
  std::vector<int32_t> result;
  std::vector<std::string> log;
  bool operator==(const outcome &) const = default;
};

// One index with accelerators (a) and one without (b), driven by the same
// seeded operations. Each operation runs on b first, then on a, with the
// same allocation armed to fail in both: where it is one of the
// operation's own allocations both fail alike; where b makes fewer
// requests than that, on a it is the accelerators' request.
struct twins {
  std::mt19937 rng;
  int32_t a = 0, b = 0;
  int32_t coord_range, max_ind;
  bool bound_sizes = false;
  bool grids = false;       // a's accelerators have grids and bands
  int64_t with_accel = 0;   // operations after which a had accelerators
  int64_t with_grids = 0;   // and grids
  int64_t accel_denied = 0; // operations where a's extra request failed
  int64_t spec_failed = 0;
  int64_t with_table = 0; // operations after which a had an object table  //
                          // operations where one of b's own requests failed

  twins(uint32_t seed, const int32_t *params, int32_t range, int32_t inds)
      : rng(seed), coord_range(range), max_ind(inds) {
    accelerate(true);
    a = make_index({}, params);
    accelerate(false);
    b = make_index({}, params);
  }

  int rnd(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  // Runs op on b, then on a, and checks that both did the same.
  template <class F> void both(const char *what, F op) {
    // Now and then the same request fails in both; now and then only the
    // request that follows all of b's fails, in a.
    int mode = rnd(0, 9);
    int64_t fail_at = mode == 0 ? rnd(1, 4) : 0;
    auto run = [&](int32_t id, bool on, int64_t *requests) {
      accelerate(on);
      tune([&](gen2d_tunables &t) {
        t.grid_min_entries = grids ? 0 : INT32_MAX;
        // With grids, bands too, down to the smallest groups and pieces.
        t.band_min_index = grids ? 0 : INT32_MAX;
        t.band_min_entries = grids ? 1 : INT32_MAX;
        t.band_min_run = grids ? 1 : t.band_min_run;
        t.band_min_span = grids ? 0 : t.band_min_span;
      });
      outcome o;
      ResultList list;
      LogCapture log;
      int64_t before = gen__mem_request_count();
      {
        FailAt fail(fail_at);
        o.status = op(id, list.get());
      }
      *requests = gen__mem_request_count() - before;
      o.result = list.items();
      for (const log_line &l : log.lines())
        o.log.push_back(l.category + "/" + std::to_string(l.severity) + "/" +
                        l.text);
      return o;
    };
    int64_t rb = 0, ra = 0;
    // A merge's accelerators are filled by the first to the fourth query.
    tune([&](gen2d_tunables &t) { t.patience = rnd(0, 3); });
    outcome ob = run(b, false, &rb);
    if (mode == 1)
      fail_at = rb + 1;
    outcome oa = run(a, true, &ra);
    accelerate(false);
    ASSERT_EQ(oa, ob) << what;
    ASSERT_GE(ra, rb) << what << ": the accelerators' requests come last";
    if (fail_at && rb >= fail_at)
      spec_failed++;
    else if (fail_at && ra >= fail_at)
      accel_denied++;
    ASSERT_EQ(records_differ(rec(a), rec(b), !grids), "") << what;
    ASSERT_EQ(gen2d_check::check_index(rec(a)), "") << what;
    with_table += rec(a).objtab != nullptr;
    EXPECT_EQ(gen2d_accel_of(&rec(b)), nullptr);
    const gen2d_accel *acc = gen2d_accel_of(&rec(a));
    with_accel += acc != nullptr;
    with_grids += acc && acc->grid_words && acc->grids_filled;
  }

  gen2d_model::Box random_box() {
    int x = rnd(-coord_range, coord_range), y = rnd(-coord_range, coord_range);
    if (bound_sizes) {
      // Extents equal to the default bounds, so that boxes reach exactly as
      // far as the walk's end test lets a group reach.
      static const int sizes[] = {0, 1, 19, 20, 21, 40, 60, 80, 100, 200, 400};
      int w = sizes[rnd(0, (int)std::size(sizes) - 1)];
      int h = sizes[rnd(0, (int)std::size(sizes) - 1)];
      return {x, y, x + w, y + h};
    }
    int big = rnd(0, 19);
    int w = big == 0 ? rnd(0, 3000) : big < 4 ? rnd(0, 300) : rnd(0, 30);
    int h = big == 1 ? rnd(0, 3000) : big < 4 ? rnd(0, 300) : rnd(0, 30);
    return {x, y, std::min(x + w, 32767), std::min(y + h, 32767)};
  }

  gen2d_model::Box random_window() {
    int kind = rnd(0, 9);
    int x = rnd(-coord_range - 50, coord_range),
        y = rnd(-coord_range - 50, coord_range);
    int w = kind < 4 ? 0 : kind < 8 ? rnd(0, 64) : rnd(0, coord_range);
    int h = kind < 4 ? 0 : kind < 8 ? rnd(0, 64) : rnd(0, coord_range);
    gen2d_model::Box b{x, y, std::min(x + w, 32767), std::min(y + h, 32767)};
    if (rnd(0, 30) == 0)
      std::swap(b.x1, b.x2); // inverted windows are answered unchanged
    return b;
  }

  void step() {
    int op = rnd(0, 199);
    if (op < 90) {
      gen2d_model::Box bx = random_box();
      int32_t ind = rnd(0, max_ind - 1);
      both("update", [&](int32_t id, sort_ind_list *) {
        return put(id, bx.x1, bx.y1, bx.x2, bx.y2, ind);
      });
    } else if (op < 100) {
      int32_t ind = rnd(0, max_ind - 1);
      both("remove", [&](int32_t id, sort_ind_list *) {
        return gen__2d_remove(id, ind);
      });
    } else if (op < 170) {
      gen2d_model::Box w = random_window();
      int32_t sort_flag = rnd(0, 3) == 0;
      int repeat = rnd(0, 3) == 0 ? 2 : 1; // the second one is cached
      for (int i = 0; i < repeat; i++)
        both("find", [&](int32_t id, sort_ind_list *l) {
          return gen__2d_find(id, (int16_t)w.x1, (int16_t)w.y1, (int16_t)w.x2,
                              (int16_t)w.y2, sort_flag, l);
        });
    } else if (op < 180) {
      gen2d_model::Box w = random_window();
      both("locate", [&](int32_t id, sort_ind_list *l) {
        return gen__2d_locate(id, (int16_t)w.x1, (int16_t)w.y1, (int16_t)w.x1,
                              (int16_t)w.y1, 0, l);
      });
    } else if (op < 188) {
      int32_t free_unsort = rnd(0, 2);
      both("sort", [&](int32_t id, sort_ind_list *) {
        return gen__2d_sort(id, free_unsort);
      });
    } else if (op < 192) {
      uint8_t on = (uint8_t)rnd(0, 1);
      both("enable_sort", [&](int32_t id, sort_ind_list *) {
        return gen__2d_enable_sort(id, on);
      });
    } else if (op < 195) {
      both("alloc_info", [&](int32_t id, sort_ind_list *l) {
        uint32_t held = 0, used = 0;
        int32_t st = gen__2d_get_alloc_info(id, &held, &used);
        gen__sort_ind_list_add(l, (int32_t)held);
        gen__sort_ind_list_add(l, (int32_t)used);
        return st;
      });
    } else if (op < 196) {
      both("clear",
           [&](int32_t id, sort_ind_list *) { return gen__2d_clear(id); });
    } else {
      // Go on with copies; the originals are deleted.
      uint32_t ca = 0, cb = 0;
      int32_t st = -1;
      both("dup", [&](int32_t id, sort_ind_list *) {
        return st = gen__2d_dup(id, id == a ? &ca : &cb);
      });
      if (st == 0) {
        ASSERT_EQ(gen__2d_delete(a), 0);
        ASSERT_EQ(gen__2d_delete(b), 0);
        a = (int32_t)ca;
        b = (int32_t)cb;
      }
    }
  }
};

struct twin_config {
  const char *name;
  std::vector<int32_t> params; // build, merge, box step, index step
  int32_t range, max_ind, ops;
  bool bound_sizes; // extents equal to the bounds
};

const twin_config twin_configs[] = {
    // Small and crowded: ties, touching edges, many merges.
    {"crowded", {40, 25, 64, 16}, 200, 600, 4000, false},
    // Boxes exactly as wide as the groups' bounds, on a few coordinates.
    {"bound_sized", {40, 25, 64, 16}, 60, 900, 4000, true},
    // Larger arrays, so that blocks and wide blocks are skipped.
    {"spread", {300, 150, 512, 200}, 8000, 4000, 5000, false},
    // Thresholds of one: a merge after every update.
    {"merge_each_update", {1, 1, 8, 0}, 1000, 400, 2500, false},
};

class Twins : public ::testing::TestWithParam<std::tuple<int, uint32_t, bool>> {
protected:
  gen2d_tunables saved = gen2d_tuning();
  void TearDown() override {
    gen__mem_fail_at(0);
    gen2d_tuning_seam(saved);
  }
};

TEST_P(Twins, SameOutcomesWithAndWithoutAccelerators) {
  const twin_config &c = twin_configs[std::get<0>(GetParam())];
  make_index(); // the registry outlives the twins
  const int64_t base = gen__mem_live_blocks();
  {
    twins t(std::get<1>(GetParam()), c.params.data(), c.range, c.max_ind);
    t.bound_sizes = c.bound_sizes;
    t.grids = std::get<2>(GetParam());
    for (int32_t i = 0; i < c.ops; i++) {
      SCOPED_TRACE("op " + std::to_string(i));
      t.step();
      if (::testing::Test::HasFatalFailure())
        return;
    }
    EXPECT_GT(t.with_accel, c.ops / 5) << "the accelerators were rarely there";
    EXPECT_GT(t.with_table, c.ops / 5) << "the object table was rarely there";
    if (t.grids) {
      EXPECT_GT(t.with_grids, c.ops / 10) << "the grids were rarely there";
    }
    EXPECT_GT(t.accel_denied, 0) << "no accelerator request ever failed";
    EXPECT_GT(t.spec_failed, 0) << "no allocation of an operation failed";
    std::printf("with accelerators %lld of %d; their request failed %lld "
                "times, the operation's own %lld times\n",
                (long long)t.with_accel, c.ops, (long long)t.accel_denied,
                (long long)t.spec_failed);
    ASSERT_EQ(gen__2d_delete(t.a), 0);
    ASSERT_EQ(gen__2d_delete(t.b), 0);
  }
  EXPECT_EQ(gen__mem_live_blocks(), base) << "leak";
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, Twins,
    ::testing::Combine(::testing::Range(0, (int)std::size(twin_configs)),
                       ::testing::Values(1u, 2u, 77u), ::testing::Bool()),
    [](const auto &info) {
      return std::string(twin_configs[std::get<0>(info.param)].name) + "_" +
             std::to_string(std::get<1>(info.param)) +
             (std::get<2>(info.param) ? "_grids" : "");
    });

// The bucket search against b_ind_search in every group, with keys on,
// between and beyond every lo, on groups of one entry, a few, long runs of
// equal lo and a wide spread; a group whose run is not the one the buckets
// were made for is searched plainly.
TEST_F(AccelDefault, GroupSearchAgreesWithTheBinarySearch) {
  accelerate(true);
  int32_t id = make_index();
  std::mt19937 rng(5);
  for (int32_t i = 0; i < 3000; i++) {
    int x = (int)(rng() % 4000) - 2000, y = (int)(rng() % 4000) - 2000;
    int w = (int)(rng() % 25), h = (int)(rng() % 25);
    if (i % 50 == 0)
      w = 500; // a smaller group
    if (i % 7 == 0)
      x = 100; // runs of equal lo
    if (i == 1)
      w = h = 3000; // a group of one
    if (i % 400 == 2)
      x = i % 800 ? -32768 : 32767, w = 50; // a wide spread
    ASSERT_EQ(put(id, x, y, x + w, y + h, i), 0);
  }
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  const gen2d_accel *acc = gen2d_accel_of(&rec(id));
  ASSERT_NE(acc, nullptr);
  int64_t compared = 0;
  for (int axis = 0; axis < 2; axis++) {
    const indx_rec &r = rec(id);
    const ind_rec *e = axis ? r.b_ind_y : r.b_ind_x;
    const d_group_rec *g = axis ? r.d_group_y : r.d_group_x;
    for (int32_t k = 0; k < r.num_d_groups; k++) {
      int32_t start = g[k].b_ind_start, num = g[k].b_ind_num;
      if (num < 1)
        continue;
      std::vector<int32_t> keys = {INT16_MIN, INT16_MAX};
      for (int32_t i = start; i < start + num; i++)
        keys.insert(keys.end(), {e[i].lo - 1, e[i].lo, e[i].lo + 1});
      for (int32_t key : keys) {
        ASSERT_TRUE(gen2d_group_probe(acc, axis, k, start, num, key).narrowed);
        ASSERT_EQ(gen2d_group_search(acc, axis, k, e, start, num, key),
                  b_ind_search(e + start, num, key))
            << "axis " << axis << " group " << k << " key " << key;
        if (num > 1) {
          ASSERT_FALSE(
              gen2d_group_probe(acc, axis, k, start, num - 1, key).narrowed);
          ASSERT_EQ(gen2d_group_search(acc, axis, k, e, start, num - 1, key),
                    b_ind_search(e + start, num - 1, key))
              << "another run";
        }
        compared++;
      }
    }
  }
  EXPECT_GT(compared, 10000);
  ASSERT_EQ(gen__2d_delete(id), 0);
}

// Made by the full build, brought up to date by each merge, rebuilt for a
// dup's copy, gone after clear and delete; an index below the size limit has
// none.
TEST_F(AccelDefault, LifetimeFollowsTheArrays) {
  tune([&](gen2d_tunables &t) { t.min_entries = 100; });
  const int32_t merge_each[4] = {200, 1, 1000, 200};
  int32_t id = make_index({}, merge_each);
  for (int32_t i = 0; i < 99; i++)
    ASSERT_EQ(put(id, i, i, i + 3, i + 3, i), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(gen2d_accel_of(&rec(id)), nullptr) << "99 entries";
  ASSERT_EQ(gen__2d_enable_sort(id, 1), 0);
  ASSERT_EQ(put(id, 500, 500, 501, 501, 99), 0);
  ASSERT_EQ(rec(id).num_index, 100) << "the driver merged";
  // The driver's merge made room; the third query after it fills them.
  tune([&](gen2d_tunables &t) { t.patience = 2; });
  for (int q = 0; q < 2; q++) {
    EXPECT_EQ(gen2d_accel_of(&rec(id)), nullptr) << "query " << q;
    EXPECT_EQ(found(id, 500, 500, 500, 500), std::vector<int32_t>{99});
  }
  EXPECT_EQ(found(id, 500, 500, 500, 500), std::vector<int32_t>{99});
  const gen2d_accel *acc = gen2d_accel_of(&rec(id));
  ASSERT_NE(acc, nullptr) << "the merge reached 100 entries";
  EXPECT_EQ(acc->num_index, 100);
  EXPECT_EQ(acc->reach[1][6], 501); // y entries 96..99 from the 7th block

  // A merge asked for through gen__2d_sort fills them before it returns.
  ASSERT_EQ(gen__2d_enable_sort(id, 0), 0);
  ASSERT_EQ(put(id, -7, -7, -7, -7, 100), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  acc = gen2d_accel_of(&rec(id));
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->num_index, 101);
  EXPECT_EQ(found(id, -7, -7, -7, -7), std::vector<int32_t>{100});
  EXPECT_EQ(acc->reach[0][0], 17) << "the merge put x -7 first, before 0..14";

  uint32_t copy = 0;
  ASSERT_EQ(gen__2d_dup(id, &copy), 0);
  const gen2d_accel *cacc = gen2d_accel_of(&rec((int32_t)copy));
  ASSERT_NE(cacc, nullptr);
  EXPECT_NE(cacc, gen2d_accel_of(&rec(id))) << "the copy has its own";
  EXPECT_EQ(cacc->b_ind[0], rec((int32_t)copy).b_ind_x);

  ASSERT_EQ(gen__2d_clear(id), 0);
  EXPECT_EQ(gen2d_accel_of(&rec(id)), nullptr);
  ASSERT_EQ(gen__2d_delete((int32_t)copy), 0);
  EXPECT_EQ(gen2d_accel_of(&rec((int32_t)copy)), nullptr);
  ASSERT_EQ(gen__2d_delete(id), 0);
}

// A build that ends a call made for it, a full build or gen__2d_sort, leaves
// the helpers and grids filled, so that the first query runs at full speed;
// a merge the driver makes on its own waits for its queries, so that a
// stream of updates and queries does not refill them at every merge.
TEST_F(AccelDefault, HelpersReadyWhenABuildEnds) {
  const struct {
    const char *what;
    bool merge;     // sorted before the build
    bool by_driver; // else gen__2d_sort
    bool ready;
  } cases[] = {{"full build by the driver", false, true, true},
               {"full build by gen__2d_sort", false, false, true},
               {"merge by gen__2d_sort", true, false, true},
               {"merge by the driver", true, true, false}};
  tune([&](gen2d_tunables &t) { t.min_entries = 1; });
  tune([&](gen2d_tunables &t) { t.grid_min_entries = 0; });
  tune([&](gen2d_tunables &t) { t.patience = 5; });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t params[4] = {50, 50, 1000, 200};
    int32_t id = make_index({}, params);
    int32_t n = 0;
    if (c.merge) {
      for (; n < 60; n++) {
        ASSERT_EQ(put(id, n, 0, n + 2, 2, n), 0);
      }
      ASSERT_EQ(gen__2d_sort(id, 0), 0);
    }
    ASSERT_EQ(gen__2d_enable_sort(id, c.by_driver), 0);
    for (int32_t k = 0; k < 50; k++, n++) {
      ASSERT_EQ(put(id, n, 0, n + 2, 2, n), 0);
    }
    if (!c.by_driver) {
      ASSERT_EQ(gen__2d_sort(id, 0), 0);
    }
    ASSERT_EQ(rec(id).num_index, n) << "built";
    const gen2d_accel *acc = gen2d_accel_of(&rec(id));
    if (c.ready) {
      ASSERT_NE(acc, nullptr);
      EXPECT_TRUE(acc->grid_words > 0 && acc->grids_filled);
    } else {
      EXPECT_EQ(acc, nullptr);
      for (int q = 0; q < 5; q++)
        EXPECT_EQ(found(id, 10, 0, 10, 0), (std::vector<int32_t>{10, 9, 8}));
      EXPECT_EQ(gen2d_accel_of(&rec(id)), nullptr) << "five queries";
    }
    EXPECT_EQ(found(id, 10, 0, 10, 0), (std::vector<int32_t>{10, 9, 8}));
    acc = gen2d_accel_of(&rec(id));
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->grids_filled, c.ready) << "the grids wait longer";
    EXPECT_EQ(gen2d_check::check_index(rec(id)), "");
    ASSERT_EQ(gen__2d_delete(id), 0);
  }
}

// The grids, of 25 or 41 rows of one word or 128 rows of two words as the
// index's size chooses: a
// group they rule out for a window holds no entry that meets it, and every
// query answers as a scan of all boxes does. The boxes lie in clusters on
// an empty plane, some of them wide enough to cross a row's words, and the
// windows are points, small and large windows, windows that touch a box
// only at an edge or a corner, windows beside the boxes' extent and
// inverted ones (which the grids leave alone).
TEST_F(AccelDefault, GridsRuleOutOnlyGroupsWithoutHits) {
  struct grid_case {
    int32_t boxes;
    int32_t rows, words;
  };
  for (const grid_case c : {grid_case{12000, 25, 1}, grid_case{20000, 41, 1},
                            grid_case{40000, 128, 2}}) {
    SCOPED_TRACE("boxes " + std::to_string(c.boxes));
    std::mt19937 rng(c.boxes);
    auto rnd = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    int32_t id = make_index();
    std::vector<gen2d_model::Box> boxes;
    for (int32_t i = 0; i < c.boxes; i++) {
      int cx = rnd(0, 5) * 9000 - 25000, cy = rnd(0, 5) * 9000 - 25000;
      int x = cx + rnd(0, 3000), y = cy + rnd(0, 3000);
      int big = rnd(0, 99);
      int w = big == 0 ? rnd(0, 9000) : big < 10 ? rnd(0, 400) : rnd(0, 30);
      int h = big == 1 ? rnd(0, 9000) : big < 10 ? rnd(0, 400) : rnd(0, 30);
      boxes.push_back({x, y, std::min(x + w, 32767), std::min(y + h, 32767)});
      const auto &b = boxes.back();
      ASSERT_EQ(put(id, b.x1, b.y1, b.x2, b.y2, i), 0);
    }
    ASSERT_EQ(gen__2d_sort(id, 1), 0);
    const indx_rec &r = rec(id);
    const gen2d_accel *acc = gen2d_accel_of(&r);
    ASSERT_NE(acc, nullptr);
    ASSERT_EQ(acc->grid_rows, c.rows);
    ASSERT_EQ(acc->grid_words, c.words);

    int64_t ruled_out = 0, windows = 0;
    auto check = [&](gen2d_model::Box w) {
      windows++;
      std::vector<int32_t> want;
      for (int32_t i = 0; i < c.boxes; i++) {
        const auto &b = boxes[(size_t)i];
        if (b.x1 <= w.x2 && b.x2 >= w.x1 && b.y1 <= w.y2 && b.y2 >= w.y1)
          want.push_back(i);
      }
      ASSERT_EQ(found(id, w.x1, w.y1, w.x2, w.y2, 1), want)
          << "window " << w.x1 << " " << w.y1 << " " << w.x2 << " " << w.y2;
      for (int axis = 0; axis < 2; axis++) {
        grid_window g = gen2d_grid_window(acc, axis, w.x1, w.y1, w.x2, w.y2);
        if (w.x1 > w.x2 || w.y1 > w.y2) {
          ASSERT_EQ(g.cells, nullptr) << "an inverted window";
          continue;
        }
        const ind_rec *e = axis ? r.b_ind_y : r.b_ind_x;
        const d_group_rec *d = axis ? r.d_group_y : r.d_group_x;
        int32_t low = axis ? w.y1 : w.x1, key = axis ? w.y2 : w.x2;
        int32_t olo = axis ? w.x1 : w.y1, ohi = axis ? w.x2 : w.y2;
        for (int32_t k = 0; k < r.num_d_groups; k++) {
          if (gen2d_grid_meets(g, k))
            continue;
          ruled_out++;
          for (int32_t i = d[k].b_ind_start;
               i < d[k].b_ind_start + d[k].b_ind_num; i++)
            ASSERT_FALSE(e[i].lo <= key && e[i].lo + e[i].ext >= low &&
                         e[i].other_lo <= ohi && e[i].other_hi >= olo)
                << "axis " << axis << " group " << k << " entry " << i;
        }
      }
    };
    for (int q = 0; q < 300; q++) {
      const auto &b = boxes[(size_t)rnd(0, c.boxes - 1)];
      int x = rnd(-32768, 32767), y = rnd(-32768, 32767);
      int size = q % 3 == 0 ? 0 : q % 3 == 1 ? 64 : 6000;
      check({x, y, std::min(x + size, 32767), std::min(y + size, 32767)});
      check({b.x2, b.y2, std::min(b.x2 + 50, 32767), b.y2}); // a corner
      check({b.x1 - 80, b.y1, b.x1, b.y2});                  // an edge
      check({x, y, x - 5, y + 5});                           // inverted
    }
    for (const gen2d_model::Box w :
         {gen2d_model::Box{-32768, -32768, -32000, -32000},
          gen2d_model::Box{32000, 32000, 32767, 32767},
          gen2d_model::Box{-32768, -32768, 32767, 32767}})
      check(w);
    EXPECT_GT(ruled_out, windows) << "the grids ruled out too little";
    ASSERT_EQ(gen__2d_delete(id), 0);
  }
}

// The bands leave out only entries that miss: on boards of clusters with
// runs of equal other_lo (columns of pads), wires long along the other axis
// (wide entries) and boxes at the plane's edges, every hit's code lies in
// its slab's range or is wide, and the index with bands answers every
// window in the same order as its twin without helpers, sorted or not.
TEST_F(AccelDefault, BandsLeaveOutOnlyEntriesThatMiss) {
  tune([&](gen2d_tunables &t) {
    t.min_entries = 1;
    t.band_min_index = 0;
    t.band_min_entries = 32;
    t.band_min_run = 1;
    t.band_min_span = 0;
  });
  std::mt19937 rng(5);
  auto rnd = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  const int32_t id = make_index();
  std::vector<gen2d_model::Box> boxes;
  for (int32_t i = 0; i < 20000; i++) {
    int kind = rnd(0, 9), x, y, w, h;
    if (kind < 3) { // a column of pads: one x, many y
      x = rnd(0, 40) * 1500 - 30000;
      y = rnd(-30000, 30000);
      w = h = 20;
    } else if (kind == 3) { // a wire along x or y
      x = rnd(-32768, 20000), y = rnd(-32768, 20000);
      bool along_x = rnd(0, 1);
      w = along_x ? rnd(3000, 12000) : 5;
      h = along_x ? 5 : rnd(3000, 12000);
    } else if (kind == 4) { // at an edge of the plane
      x = rnd(0, 1) ? -32768 : 32767 - 30;
      y = rnd(-32768, 32767 - 30);
      w = h = rnd(0, 30);
    } else {
      int cx = rnd(0, 5) * 9000 - 25000, cy = rnd(0, 5) * 9000 - 25000;
      x = cx + rnd(0, 3000), y = cy + rnd(0, 3000);
      w = rnd(0, 40), h = rnd(0, 40);
    }
    boxes.push_back({x, y, std::min(x + w, 32767), std::min(y + h, 32767)});
    const auto &b = boxes.back();
    ASSERT_EQ(put(id, b.x1, b.y1, b.x2, b.y2, i), 0);
  }
  ASSERT_EQ(gen__2d_sort(id, 1), 0);
  accelerate(false);
  const int32_t twin = make_index();
  for (int32_t i = 0; i < (int32_t)boxes.size(); i++)
    ASSERT_EQ(put(twin, boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2, i),
              0);
  ASSERT_EQ(gen__2d_sort(twin, 1), 0);
  ASSERT_EQ(gen2d_accel_of(&rec(twin)), nullptr);
  const indx_rec &r = rec(id);
  const gen2d_accel *acc = gen2d_accel_of(&r);
  ASSERT_NE(acc, nullptr);
  ASSERT_EQ(gen2d_check::check_index(r), "");

  int64_t tested = 0, walked = 0, groups_banded = 0;
  auto check = [&](gen2d_model::Box w) {
    SCOPED_TRACE("window " + std::to_string(w.x1) + " " + std::to_string(w.y1) +
                 " " + std::to_string(w.x2) + " " + std::to_string(w.y2));
    for (int sorted = 0; sorted < 2; sorted++)
      ASSERT_EQ(found(id, w.x1, w.y1, w.x2, w.y2, sorted),
                found(twin, w.x1, w.y1, w.x2, w.y2, sorted));
    const walk_window ww =
        make_walk_window(w.y1, w.y2, (int16_t)w.x1, (int16_t)w.x2);
    for (int axis = 0; axis < 2; axis++) {
      const ind_rec *e = axis ? r.b_ind_y : r.b_ind_x;
      walk_window aw =
          axis ? ww
               : make_walk_window(w.x1, w.x2, (int16_t)w.y1, (int16_t)w.y2);
      for (int32_t k = 0; k < r.num_d_groups; k++) {
        const gen2d_accel_group &ag = acc->groups[axis][k];
        band_view v = gen2d_band_view(acc, axis, &ag, 0, 1, 0);
        if (!v.code)
          continue;
        groups_banded++;
        for (int32_t i = 0; i < ag.num; i++) {
          const int32_t p = ag.start + i;
          band_range(v, i / v.slab, aw);
          const uint8_t c = v.code[p];
          const bool taken =
              v.all || c == gen2d_band_wide || (uint8_t)(c - v.kmin) <= v.span;
          walked++;
          tested += taken;
          const int32_t low = aw.low32, key = axis ? w.y2 : w.x2;
          const bool meets = e[p].lo <= key && e[p].lo + e[p].ext >= low &&
                             e[p].other_lo <= aw.ohi && e[p].other_hi >= aw.olo;
          ASSERT_TRUE(taken || !meets)
              << "axis " << axis << " entry " << p
              << " meets the window in band " << (int)c;
        }
      }
    }
  };
  for (int q = 0; q < 120; q++) {
    int x = rnd(-32768, 32767), y = rnd(-32768, 32767);
    int size = q % 3 == 0 ? 0 : q % 3 == 1 ? 300 : 6000;
    check({x, y, std::min(x + size, 32767), std::min(y + size, 32767)});
    check({x, y, x - 50, y + 50}); // inverted
  }
  for (const gen2d_model::Box w :
       {gen2d_model::Box{-32768, -32768, -32000, 32767},
        gen2d_model::Box{32700, -32768, 32767, 32767},
        gen2d_model::Box{-32768, -32768, 32767, 32767},
        gen2d_model::Box{-30000, -32768, -30000, 32767}}) // one pad column
    check(w);
  EXPECT_GT(groups_banded, 0);
  EXPECT_LT(tested * 2, walked) << "the bands left out too little";
  ASSERT_EQ(gen__2d_delete(twin), 0);
  ASSERT_EQ(gen__2d_delete(id), 0);
}

// The candidates a banded walk takes from the codes, in each lane type this
// build has, are the positions from b down to a whose code lies in the
// range or is wide: pieces of every length and alignment, down to the pad
// in front of the first entry, ranges of one code, of all and of none.
TEST(BandLanes, CandidatesAreTheCodesInTheRange) {
  std::mt19937 rng(3);
  std::vector<uint8_t> block(gen2d_band_pad + 600);
  for (uint8_t &c : block)
    c = (uint8_t)(rng() % 4 == 0 ? gen2d_band_wide : rng() % 12);
  const uint8_t *code = block.data() + gen2d_band_pad;
  struct range {
    uint8_t kmin, span;
  };
  for (const range r : {range{0, 0}, range{3, 4}, range{0, 11}, range{11, 0},
                        range{gen2d_band_wide, 0}, range{5, 250}}) {
    band_view v{};
    v.kmin = r.kmin;
    v.span = r.span;
    for (int32_t a = 0; a < 80; a += 7)
      for (int32_t b = a; b < a + 300; b += 13) {
        std::vector<int32_t> want;
        for (int32_t p = b; p >= a; p--)
          if ((uint8_t)(code[p] - r.kmin) <= r.span ||
              code[p] == gen2d_band_wide)
            want.push_back(p);
        std::vector<int32_t> pos(600 + 8);
        int32_t n = band_candidates<scalar_bands>(code, a, b, v, pos.data());
        ASSERT_EQ(std::vector<int32_t>(pos.begin(), pos.begin() + n), want)
            << "one code at a time, a " << a << " b " << b;
#if defined(__SSE2__)
        n = band_candidates<lanes128>(code, a, b, v, pos.data());
        ASSERT_EQ(std::vector<int32_t>(pos.begin(), pos.begin() + n), want)
            << "SSE2, a " << a << " b " << b;
#endif
      }
  }
}

// Skipped blocks whose first lo lies exactly the group's bound below the
// window do not end the walk: an entry further down with the same lo and an
// extent of the bound still reaches the window. Object 0 (x 0..20) goes in
// by the full build; the merge puts the 40 points of x 0 behind it, filling
// blocks 1 and 2, which hold no hit.
TEST_F(AccelDefault, SkippedBlocksAtTheBoundDoNotEndTheWalk) {
  tune([&](gen2d_tunables &t) { t.min_entries = 1; });
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 20, 0, 0), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  for (int32_t i = 1; i <= 40; i++)
    ASSERT_EQ(put(id, 0, 0, 0, 0, i), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(found(id, 20, -5, 20, 5), std::vector<int32_t>{0}); // fills them
  const gen2d_accel *acc = gen2d_accel_of(&rec(id));
  ASSERT_NE(acc, nullptr);
  ASSERT_EQ(rec(id).b_ind_x[0].ind, 0);
  EXPECT_EQ(acc->reach[0][1], 0);
  EXPECT_EQ(acc->reach[0][2], 0);
  // Narrower in x: the x arrays, low 20, group 0's bound 20.
  EXPECT_EQ(found(id, 20, -5, 20, 5), std::vector<int32_t>{0});
  EXPECT_EQ(found(id, 21, -5, 21, 5), std::vector<int32_t>{});
  ASSERT_EQ(gen__2d_delete(id), 0);
}

// The accelerators cost nothing in the statistics and take no request
// before the operation's own.
TEST_F(AccelDefault, StatisticsAndRequestOrderUnchanged) {
  tune([&](gen2d_tunables &t) { t.min_entries = 1; });
  int32_t id = make_index();
  for (int32_t i = 0; i < 300; i++)
    ASSERT_EQ(put(id, i, -i, i + 9, -i + 9, i), 0);
  // The full build's two array requests fail exactly as without them.
  for (int64_t k : {1, 2}) {
    LogCapture log;
    FailAt fail(k);
    EXPECT_EQ(gen__2d_sort(id, 0), GEN_2D_BAD_ARG);
    EXPECT_EQ(log.conditions(),
              std::vector<std::string>{"((ullong)(_new_buf) > 1000)"});
    EXPECT_EQ(gen2d_accel_of(&rec(id)), nullptr);
  }
  {
    // The third request is the accelerators': the build succeeds silently.
    LogCapture log;
    FailAt fail(3);
    EXPECT_EQ(gen__2d_sort(id, 0), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(log.sounds(), 0u);
  }
  EXPECT_EQ(gen2d_accel_of(&rec(id)), nullptr);
  uint32_t held = 0, used = 0;
  ASSERT_EQ(gen__2d_get_alloc_info(id, &held, &used), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0); // a merge with memory makes them
  EXPECT_EQ(found(id, 0, 0, 0, 0), std::vector<int32_t>{0});
  ASSERT_NE(gen2d_accel_of(&rec(id)), nullptr);
  uint32_t held2 = 0, used2 = 0;
  ASSERT_EQ(gen__2d_get_alloc_info(id, &held2, &used2), 0);
  EXPECT_EQ(held2, held);
  EXPECT_EQ(used2, used);
  ASSERT_EQ(gen__2d_delete(id), 0);
}

// The fuzz harness's own checks hold with the accelerators on, and the same
// program gives the same statuses and results with them off. Failures are
// armed only where they hit one of the operation's own allocations: the
// harness counts every request, so one landing on the accelerators' would
// read to it as a failure that did not happen.
TEST_F(AccelDefault, HarnessProgramsAgreeOnAndOff) {
  using gen2d_fuzz::Kind;
  using gen2d_fuzz::Op;
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto rnd = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    std::vector<Op> prog;
    for (int h = 0; h < 2; h++) {
      Op c;
      c.kind = Kind::create;
      c.ind = h; // the default table, then a table of four groups
      c.arg = h ? (1 << 2 | 1 << 5 | 4 << 14 | 1) : 0;
      prog.push_back(c);
    }
    const Kind kinds[] = {
        Kind::update,       Kind::update,         Kind::update,
        Kind::update_l,     Kind::remove,         Kind::find,
        Kind::find,         Kind::find_l,         Kind::find_p,
        Kind::find_exact_p, Kind::locate,         Kind::sort,
        Kind::dup,          Kind::clear,          Kind::enable_sort,
        Kind::get_info,     Kind::get_alloc_info, Kind::del};
    for (int i = 0; i < 1000; i++) {
      Op o;
      o.kind = kinds[rnd(0, (int)std::size(kinds) - 1)];
      if ((o.kind == Kind::clear || o.kind == Kind::del ||
           o.kind == Kind::dup) &&
          rnd(0, 9))
        o.kind = Kind::update;
      o.target = (uint8_t)rnd(0, gen2d_fuzz::num_handles - 1);
      o.x1 = (int16_t)rnd(-300, 300);
      o.y1 = (int16_t)rnd(-300, 300);
      o.x2 = (int16_t)(o.x1 + (rnd(0, 9) ? rnd(0, 20) : rnd(0, 400)));
      o.y2 = (int16_t)(o.y1 + (rnd(0, 9) ? rnd(0, 20) : rnd(0, 400)));
      o.ind = rnd(0, 399);
      o.arg = rnd(0, 2);
      o.fail_at = rnd(0, 9) == 0 ? rnd(1, 3) : 0;
      prog.push_back(o);
      if (rnd(0, 60) == 0) { // a new index in a freed handle
        Op c;
        c.kind = Kind::create;
        c.ind = rnd(0, 3);
        prog.push_back(c);
      }
    }
    struct trace {
      std::vector<std::string> faults;
      std::vector<int32_t> statuses;
      std::vector<bool> triggered;
      std::vector<std::vector<int32_t>> results;
    };
    auto play = [&](bool on) {
      accelerate(on);
      trace t;
      gen2d_fuzz::Harness h;
      for (const Op &o : prog) {
        t.faults.push_back(h.exec(o));
        t.statuses.push_back(h.last_status());
        t.triggered.push_back(h.triggered());
        t.results.push_back(h.last_result());
      }
      t.faults.push_back(h.finish());
      accelerate(false);
      return t;
    };
    trace first = play(false);
    for (size_t i = 0; i < prog.size(); i++)
      if (!first.triggered[i])
        prog[i].fail_at = 0;
    trace off = play(false);
    trace on = play(true);
    for (size_t i = 0; i < off.faults.size(); i++)
      ASSERT_EQ(on.faults[i], "") << "op " << i;
    EXPECT_EQ(on.faults, off.faults);
    EXPECT_EQ(on.statuses, off.statuses);
    EXPECT_EQ(on.triggered, off.triggered);
    EXPECT_EQ(on.results, off.results);
    EXPECT_EQ(off.triggered, first.triggered);
  }
}

} // namespace

namespace {

bool single(int32_t id, int32_t ind) {
  return gen2d_obj_is_single(rec(id).objtab, ind);
}

// The per-object table through the operations that change what a query may
// meet twice: single exactly where an object has one entry and is not
// pending, copied by dup, gone after clear, and made again from the arrays
// by the next build when its own request failed.
TEST_F(AccelDefault, ObjectTableFollowsTheEntries) {
  accelerate(true);
  int32_t id = make_index();
  for (int32_t i = 0; i < 300; i++)
    ASSERT_EQ(put(id, i * 10, 0, i * 10 + 5, 5, i), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  ASSERT_NE(rec(id).objtab, nullptr);
  EXPECT_EQ(rec(id).objtab->cap, rec(id).alloc_b);
  for (int32_t i = 0; i < 300; i++)
    ASSERT_TRUE(single(id, i)) << i;
  EXPECT_FALSE(single(id, 300)) << "never stored";

  ASSERT_EQ(put(id, 3000, 100, 3005, 105, 7), 0); // moved: queued
  ASSERT_EQ(put(id, 20, 0, 24, 4, 2), 0);         // within its box: kept
  ASSERT_EQ(put(id, 5000, 0, 5001, 1, 400), 0);   // new
  ASSERT_EQ(gen__2d_remove(id, 12), 0);
  EXPECT_FALSE(single(id, 7));
  EXPECT_TRUE(single(id, 2));
  EXPECT_FALSE(single(id, 12));
  EXPECT_EQ(found(id, 70, 0, 75, 5), std::vector<int32_t>{7}) << "old entry";
  EXPECT_EQ(found(id, 3000, 100, 3000, 100), std::vector<int32_t>{7});
  EXPECT_EQ(found(id, 120, 0, 125, 5), std::vector<int32_t>{});
  EXPECT_EQ(gen2d_check::check_index(rec(id)), "");

  ASSERT_EQ(gen__2d_sort(id, 0), 0); // merge
  EXPECT_FALSE(single(id, 7)) << "two entries";
  EXPECT_TRUE(single(id, 400)) << "its first entry";
  EXPECT_FALSE(single(id, 12)) << "removed";
  ASSERT_EQ(put(id, 120, 0, 125, 5, 12), 0); // back, same box
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_FALSE(single(id, 12)) << "its old entry and a new one";
  EXPECT_EQ(found(id, 120, 0, 125, 5), std::vector<int32_t>{12});
  EXPECT_EQ(gen2d_check::check_index(rec(id)), "");

  // dup (which needs a pending entry) copies the table.
  ASSERT_EQ(put(id, 9000, 9000, 9001, 9001, 401), 0);
  uint32_t copy = 0;
  ASSERT_EQ(gen__2d_dup(id, &copy), 0);
  const gen2d_objtab *ta = rec(id).objtab, *tb = rec(int32_t(copy)).objtab;
  ASSERT_NE(tb, nullptr);
  ASSERT_NE(ta, tb);
  ASSERT_EQ(ta->cap, tb->cap);
  for (int32_t i = 0; i < ta->cap; i++)
    ASSERT_EQ(single(id, i), single(int32_t(copy), i)) << i;
  ASSERT_EQ(gen__2d_delete(int32_t(copy)), 0);

  // Object 2000 grows the box array beyond the table; the merge's first
  // request is the table's larger block, and it fails: no table, the same
  // answers, and the next build makes it from the arrays.
  ASSERT_EQ(put(id, 7000, 7000, 7001, 7001, 2000), 0);
  {
    FailAt fail(1);
    ASSERT_EQ(gen__2d_sort(id, 0), 0);
  }
  EXPECT_EQ(rec(id).objtab, nullptr);
  EXPECT_EQ(found(id, 7000, 7000, 9000, 9000),
            (std::vector<int32_t>{401, 2000}));
  EXPECT_EQ(found(id, 70, 0, 75, 5), std::vector<int32_t>{7});
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  ASSERT_NE(rec(id).objtab, nullptr);
  EXPECT_EQ(rec(id).objtab->cap, rec(id).alloc_b);
  EXPECT_TRUE(single(id, 2000));
  EXPECT_TRUE(single(id, 0));
  EXPECT_FALSE(single(id, 7));
  EXPECT_FALSE(single(id, 12));
  EXPECT_EQ(gen2d_check::check_index(rec(id)), "");

  ASSERT_EQ(gen__2d_clear(id), 0);
  EXPECT_EQ(rec(id).objtab, nullptr);
  ASSERT_EQ(gen__2d_delete(id), 0);
}

// A merge that stops on a broken invariant may have placed objects that the
// table does not know of: the merge itself drops the table, whoever called it.
TEST_F(AccelDefault, AFailedMergeDropsTheTableItself) {
  accelerate(true);
  int32_t id = make_index();
  for (int32_t i = 0; i < 300; i++)
    ASSERT_EQ(put(id, i * 10, 0, i * 10 + 5, 5, i), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  ASSERT_NE(rec(id).objtab, nullptr);
  ASSERT_EQ(put(id, 20, 20, 25, 25, 301), 0);
  ASSERT_EQ(put(id, 30, 30, 35, 35, 302), 0);
  rec(id).b_unsort_array[0].ind = rec(id).alloc_b; // placed after 302
  LogCapture log;
  EXPECT_EQ(gen2d_merge(&rec(id)), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(rec(id).objtab, nullptr);
  ASSERT_EQ(gen__2d_delete(id), 0);
}

} // namespace
