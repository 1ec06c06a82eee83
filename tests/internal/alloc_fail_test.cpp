// SPDX-License-Identifier: MIT
// Allocation failures injected at every allocation that update, the builds
// and the query reach: the status of that allocation, no leak, an index
// that passes the checker, matches the model, answers like it and is fully
// built by a later sort.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen2d_helpers.h"

namespace {

using gen2d_model::Box;
using gen2d_model::Model;

struct scenario {
  const char *name;
  std::vector<int32_t> params; // build, merge, b_quant, index_quant
  // Brings index and model to the state before the operation.
  std::function<void(int32_t, Model &)> setup;
  // The operation; returns its status.
  std::function<int32_t(int32_t, sort_ind_list *)> op;
  // Status when allocation k (1-based) of the operation fails: 11001 or
  // 11002 for the product's own blocks (reported with the pointer rule),
  // list_full for the result list (passed up, reported by position only).
  std::vector<int32_t> statuses;
  // What the model must look like after allocation k failed.
  std::function<void(Model &, size_t k)> effect;
};

void fill(int32_t id, Model &m, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; i++) {
    Box b{i % 30, i % 17, i % 30 + 2, i % 17 + 3};
    ASSERT_EQ(put(id, b.x1, b.y1, b.x2, b.y2, i), 0);
    m.update(b, i);
  }
}

const Box new_box{3, 4, 9, 9};
constexpr int32_t list_full = -GEN_SERVICES_NO_MEMORY;

std::vector<scenario> scenarios() {
  std::vector<scenario> s;
  s.push_back(
      {"update of a new object grows both arrays",
       {},
       [](int32_t, Model &) {},
       [](int32_t id, sort_ind_list *) { return put(id, 3, 4, 9, 9, 5); },
       {11002, 11002},
       [](Model &, size_t) {}}); // neither failure stores the box
  // auto_sort on, build_thresh 3, index_quant 2: the third update grows
  // b_array (object 1500), the pending list (2 -> 6) and makes the build.
  s.push_back(
      {"update that triggers the full build",
       {3, 3, 1000, 2},
       [](int32_t id, Model &m) {
         ASSERT_EQ(gen__2d_enable_sort(id, 1), 0);
         m.enable_sort(true);
         fill(id, m, 0, 2);
       },
       [](int32_t id, sort_ind_list *) { return put(id, 3, 4, 9, 9, 1500); },
       {11002, 11002, 11001, 11001},
       [](Model &m, size_t k) {
         if (k >= 3) { // k 2: no room to queue, the box is not stored
           m.store(new_box, 1500);
           m.enqueue(1500); // queued, the build undone
         }
       }});
  // auto_sort on, thresholds 3, index_quant 1: the full build leaves room
  // for one more entry, so the merge that the sixth update triggers must
  // grow both arrays (4 -> 9).
  s.push_back(
      {"update that triggers a merge that grows the arrays",
       {3, 3, 1000, 1},
       [](int32_t id, Model &m) {
         ASSERT_EQ(gen__2d_enable_sort(id, 1), 0);
         m.enable_sort(true);
         fill(id, m, 0, 5);
         ASSERT_EQ(rec(id).alloc_index, 4);
       },
       [](int32_t id, sort_ind_list *) { return put(id, 3, 4, 9, 9, 5); },
       {11002, 11002},
       [](Model &m, size_t) {
         m.store(new_box, 5);
         m.enqueue(5); // queued, nothing merged
       }});
  // The first query builds 200 objects, then the list grows 32 ... 256.
  s.push_back({"first query builds and fills the result list",
               {},
               [](int32_t id, Model &m) { fill(id, m, 0, 200); },
               [](int32_t id, sort_ind_list *list) {
                 return gen__2d_find(id, -100, -100, 100, 100, 1, list);
               },
               {11001, 11001, list_full, list_full, list_full, list_full},
               [](Model &m, size_t k) {
                 if (k <= 2)
                   m.enable_sort(true); // auto_sort stays on, nothing built
                 else
                   m.start_query();
               }});
  // After a clear the arrays keep their 210 entries; the build shrinks them
  // to 203.
  s.push_back({"sort after a clear",
               {},
               [](int32_t id, Model &m) {
                 fill(id, m, 0, 10);
                 ASSERT_EQ(gen__2d_sort(id, 0), 0);
                 m.sort();
                 ASSERT_EQ(gen__2d_clear(id), 0);
                 m.clear();
                 fill(id, m, 20, 23);
               },
               [](int32_t id, sort_ind_list *) { return gen__2d_sort(id, 0); },
               {11001, 11001},
               [](Model &, size_t) {}});
  s.push_back({"query of a built index with pending objects",
               {},
               [](int32_t id, Model &m) {
                 fill(id, m, 0, 30);
                 ASSERT_EQ(gen__2d_sort(id, 0), 0);
                 m.sort();
                 fill(id, m, 100, 130);
                 m.find({0, 0, 0, 0}); // auto_sort on, below the threshold
                 ResultList warm;
                 ASSERT_EQ(gen__2d_find(id, 0, 0, 0, 0, 0, warm.get()), 0);
               },
               [](int32_t id, sort_ind_list *list) {
                 return gen__2d_find(id, 0, 0, 40, 40, 0, list);
               },
               {list_full, list_full},
               [](Model &, size_t) {}});
  return s;
}

class AllocFailure : public ::testing::TestWithParam<size_t> {};

TEST_P(AllocFailure, EveryAllocationOfTheOperation) {
  const scenario sc = scenarios()[GetParam()];
  SCOPED_TRACE(sc.name);
  make_index(); // the registry table outlives every index below
  const int64_t base = gen__mem_live_blocks();
  auto fresh = [&](Model &m) {
    int32_t id = make_index({}, sc.params.empty() ? nullptr : sc.params.data());
    gen2d_model::Params p;
    if (!sc.params.empty()) {
      p.build_thresh = sc.params[0];
      p.merge_thresh = sc.params[1];
      p.index_quant = sc.params[3];
    }
    m = Model(p);
    sc.setup(id, m);
    return id;
  };

  // Unfailed run: the number of allocations is the length of the table.
  {
    Model m;
    int32_t id = fresh(m);
    ResultList list;
    ASSERT_EQ(gen__sort_ind_list_add(list.get(), -7), 0);
    int64_t before = gen__mem_request_count();
    ASSERT_EQ(sc.op(id, list.get()), 0);
    ASSERT_EQ(gen__mem_request_count() - before, (int64_t)sc.statuses.size());
    ASSERT_EQ(gen__2d_delete(id), 0);
  }
  ASSERT_EQ(gen__mem_live_blocks(), base);

  for (size_t k = 1; k <= sc.statuses.size(); k++) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    Model m;
    int32_t id = fresh(m);
    {
      ResultList list; // holds 16 entries; a query's first growth is to 32
      ASSERT_EQ(gen__sort_ind_list_add(list.get(), -7), 0);
      LogCapture log;
      int32_t want = sc.statuses[k - 1];
      {
        FailAt fail((int64_t)k);
        EXPECT_EQ(sc.op(id, list.get()), want < 0 ? -want : want);
      }
      if (want < 0) {
        EXPECT_TRUE(log.conditions().empty());
        EXPECT_EQ(log.sounds(), 0u);
      } else {
        EXPECT_EQ(log.conditions(),
                  std::vector<std::string>{"((ullong)(_new_buf) > 1000)"});
        EXPECT_EQ(log.sounds(), 1u);
        EXPECT_EQ(list.items(), std::vector<int32_t>{-7}) << "list untouched";
      }
      sc.effect(m, k);
      ASSERT_EQ(gen2d_check::check(rec(id), m), "");
      // Answers like the model, then a sort takes every queued object in.
      const Box windows[] = {{0, 0, 40, 40}, {5, 5, 5, 5}, {-9, 2, 100, 3}};
      for (const Box &w : windows)
        EXPECT_EQ(found(id, w.x1, w.y1, w.x2, w.y2, 1), m.find(w));
      ASSERT_EQ(gen__2d_sort(id, 0), 0);
      m.sort();
      ASSERT_EQ(gen2d_check::check(rec(id), m), "");
      for (const Box &w : windows)
        EXPECT_EQ(found(id, w.x1, w.y1, w.x2, w.y2, 1), m.find(w));
    }
    ASSERT_EQ(gen__2d_delete(id), 0);
    EXPECT_EQ(gen__mem_live_blocks(), base) << "leak";
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AllocFailure,
                         ::testing::Range(size_t{0}, scenarios().size()));

} // namespace
