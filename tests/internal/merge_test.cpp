// SPDX-License-Identifier: MIT
// The incremental merge on indexes whose arrays and group records are set
// up by hand, so each case states the exact state before and after. Each
// case runs in a fresh process under ctest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/log_capture.h"

namespace {

struct box {
  int32_t ind;
  int16_t x, y;
  uint16_t dx, dy;
};

// What one axis array holds: lo and ind per position.
struct slot_view {
  int16_t lo;
  int32_t ind;
  bool operator==(const slot_view &o) const {
    return lo == o.lo && ind == o.ind;
  }
};

struct group_view {
  int32_t start, num, num_new;
  bool operator==(const group_view &o) const {
    return start == o.start && num == o.num && num_new == o.num_new;
  }
};

void PrintTo(const slot_view &s, std::ostream *os) {
  *os << "{lo " << s.lo << ", ind " << s.ind << "}";
}
void PrintTo(const group_view &g, std::ostream *os) {
  *os << "{start " << g.start << ", num " << g.num << ", new " << g.num_new
      << "}";
}

void *block(int64_t n, size_t size) {
  void *p = gen__mem_calloc((uint64_t)n, size, 1, "test", __LINE__);
  EXPECT_NE(p, nullptr);
  return p;
}

class Merge : public ::testing::Test {
public:
  int32_t id = 0;
  indx_rec *ix = nullptr;

  void TearDown() override {
    if (ix && ix->busy) {
      EXPECT_EQ(gen__2d_delete(id), 0);
    }
    EXPECT_EQ(gen__mem_live_blocks(), indx_obj ? 1 : 0);
  }

  // A sorted index with the given bounds, box array of alloc_b records and
  // arrays of alloc_index entries, all empty.
  void make(std::vector<uint32_t> bounds, int32_t alloc_b,
            int32_t alloc_index) {
    uint32_t uid = 0;
    ASSERT_EQ(
        gen__2d_create(bounds.data(), (int32_t)bounds.size(), nullptr, &uid),
        0);
    id = (int32_t)uid;
    ix = gen2d_rec(id);
    ix->b_array = (b_rec *)block(alloc_b, sizeof(b_rec));
    ix->alloc_b = alloc_b;
    ix->b_ind_x = (ind_rec *)block(alloc_index, sizeof(ind_rec));
    ix->b_ind_y = (ind_rec *)block(alloc_index, sizeof(ind_rec));
    ix->alloc_index = alloc_index;
    ix->sorted = 1;
    ix->built = 1;
  }

  void store(const box &b, uint16_t flags) {
    b_rec &r = ix->b_array[b.ind];
    r.x = b.x;
    r.y = b.y;
    r.dx = b.dx;
    r.dy = b.dy;
    r.flags = flags;
  }

  // Stores the objects as indexed and lays out both arrays from them, each
  // group in ascending lo (ties by list order), as a full build would.
  void index(const std::vector<box> &objs) {
    for (const box &b : objs)
      store(b, b_present);
    for (int axis = 0; axis < 2; axis++) {
      ind_rec *e = axis == 0 ? ix->b_ind_x : ix->b_ind_y;
      d_group_rec *g = axis == 0 ? ix->d_group_x : ix->d_group_y;
      std::vector<std::tuple<int32_t, int16_t, size_t>> order;
      for (size_t i = 0; i < objs.size(); i++) {
        const b_rec &r = ix->b_array[objs[i].ind];
        int32_t nd =
            gen2d_group_of(g, ix->num_d_groups, axis == 0 ? r.dx : r.dy);
        order.emplace_back(nd, axis == 0 ? r.x : r.y, i);
      }
      std::stable_sort(order.begin(), order.end());
      int32_t pos = 0;
      for (int32_t nd = 0; nd < ix->num_d_groups; nd++) {
        g[nd].b_ind_start = pos;
        g[nd].b_ind_num = 0;
        for (auto &[gnd, lo, i] : order)
          if (gnd == nd) {
            e[pos++] =
                gen2d_make_entry(ix->b_array[objs[i].ind], axis, objs[i].ind);
            g[nd].b_ind_num++;
          }
      }
    }
    ix->num_index = (int32_t)objs.size();
  }

  // Stores the objects and queues them, in list order.
  void queue(const std::vector<box> &objs) {
    for (const box &b : objs) {
      store(b, b_present | b_pending);
      queue_ind(b.ind);
    }
  }

  void queue_ind(int32_t ind) {
    if (ix->num_b_unsort >= ix->alloc_b_unsort) {
      int32_t cap = ix->alloc_b_unsort + 16;
      void *p = gen__mem_realloc(ix->b_unsort_array, cap * sizeof(unsort_rec),
                                 1, "test", __LINE__);
      ASSERT_NE(p, nullptr);
      ix->b_unsort_array = (unsort_rec *)p;
      ix->alloc_b_unsort = cap;
    }
    ix->b_unsort_array[ix->num_b_unsort++].ind = ind;
  }

  std::vector<slot_view> slots(int axis) const {
    const ind_rec *e = axis == 0 ? ix->b_ind_x : ix->b_ind_y;
    std::vector<slot_view> out;
    for (int32_t i = 0; i < ix->num_index; i++)
      out.push_back({e[i].lo, e[i].ind});
    return out;
  }

  std::vector<group_view> groups(int axis) const {
    const d_group_rec *g = axis == 0 ? ix->d_group_x : ix->d_group_y;
    std::vector<group_view> out;
    for (int32_t i = 0; i < ix->num_d_groups; i++)
      out.push_back({g[i].b_ind_start, g[i].b_ind_num, g[i].num_new});
    return out;
  }

  // What must hold after every successful merge: entries made from the
  // boxes, each group ascending in lo and holding only its extents, no
  // counts left over, caches reset and the pending list released.
  void expect_merged_state() {
    for (int axis = 0; axis < 2; axis++) {
      const ind_rec *e = axis == 0 ? ix->b_ind_x : ix->b_ind_y;
      const d_group_rec *g = axis == 0 ? ix->d_group_x : ix->d_group_y;
      int32_t pos = 0;
      for (int32_t nd = 0; nd < ix->num_d_groups; nd++) {
        EXPECT_EQ(g[nd].b_ind_start, pos) << "axis " << axis << " group " << nd;
        EXPECT_EQ(g[nd].last_coord, no_cached_coord);
        EXPECT_EQ(g[nd].last_loc, 0);
        for (int32_t i = pos; i < pos + g[nd].b_ind_num; i++) {
          EXPECT_LE(e[i].ext, g[nd].bound);
          if (nd > 0) {
            EXPECT_GT(e[i].ext, g[nd - 1].bound);
          }
          if (i > pos) {
            EXPECT_LE(e[i - 1].lo, e[i].lo) << "axis " << axis << " at " << i;
          }
        }
        pos += g[nd].b_ind_num;
      }
      EXPECT_EQ(pos, ix->num_index);
      for (int32_t i = 0; i < ix->num_index; i++)
        EXPECT_EQ(e[i].num_ins, 0) << "axis " << axis << " at " << i;
    }
    EXPECT_EQ(ix->b_unsort_array, nullptr);
    EXPECT_EQ(ix->num_b_unsort, 0);
    EXPECT_EQ(ix->alloc_b_unsort, 0);
  }
};

const std::vector<uint32_t> example_bounds = {3, 6, 10, 0xFFFF};

// Objects 0..4 with x lo 4, 9, 1, 5, 8 (x groups 0, 0, 2, 2, 2) and y lo
// 10..50 (all y group 0), arrays of 7 entries.
void example_before(Merge &m) {
  m.make(example_bounds, 20, 7);
  m.index({{0, 4, 10, 2, 0},
           {1, 9, 20, 3, 0},
           {2, 1, 30, 7, 0},
           {3, 5, 40, 10, 0},
           {4, 8, 50, 8, 0}});
}

TEST_F(Merge, WorkedExampleGivesTheArraysAndGroupsShown) {
  example_before(*this);
  ASSERT_EQ(groups(0), (std::vector<group_view>{
                           {0, 2, 0}, {2, 0, 0}, {2, 3, 0}, {5, 0, 0}}));
  queue({{5, 5, 25, 7, 0}, {6, 20, 5, 2, 4}, {7, 0, 60, 50, 20}});

  LogCapture log;
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_TRUE(log.conditions().empty());

  EXPECT_EQ(
      slots(0),
      (std::vector<slot_view>{
          {4, 0}, {9, 1}, {20, 6}, {1, 2}, {5, 3}, {5, 5}, {8, 4}, {0, 7}}));
  EXPECT_EQ(groups(0), (std::vector<group_view>{
                           {0, 3, 1}, {3, 0, 0}, {3, 4, 1}, {7, 1, 1}}));
  // y: object 5 goes behind lo 20 in group 0; 6 (height 4) and 7 (height
  // 20) open empty groups 1 and 3 at the end.
  EXPECT_EQ(slots(1), (std::vector<slot_view>{{10, 0},
                                              {20, 1},
                                              {25, 5},
                                              {30, 2},
                                              {40, 3},
                                              {50, 4},
                                              {5, 6},
                                              {60, 7}}));
  EXPECT_EQ(groups(1), (std::vector<group_view>{
                           {0, 6, 1}, {6, 1, 1}, {7, 0, 0}, {7, 1, 1}}));
  EXPECT_EQ(ix->num_index, 8);
  EXPECT_EQ(ix->alloc_index, 11);
  EXPECT_EQ(ix->built, 2u);
  EXPECT_EQ(ix->sorted, 1);
  for (int32_t ind = 5; ind <= 7; ind++)
    EXPECT_EQ(ix->b_array[ind].flags, b_present) << ind;

  // The new entries carry the whole box.
  const ind_rec &e7 = ix->b_ind_x[7];
  EXPECT_EQ(e7.ext, 50);
  EXPECT_EQ(e7.other_lo, 60);
  EXPECT_EQ(e7.other_hi, 80);
  const ind_rec &y6 = ix->b_ind_y[6];
  EXPECT_EQ(y6.ext, 4);
  EXPECT_EQ(y6.other_lo, 20);
  EXPECT_EQ(y6.other_hi, 22);
  expect_merged_state();
}

TEST_F(Merge, NothingPendingChangesOnlyCountsAndCaches) {
  example_before(*this);
  ix->d_group_x[2].num_new = 5;
  ix->d_group_y[0].last_coord = 42;
  ix->d_group_y[0].last_loc = 3;
  std::vector<slot_view> x = slots(0), y = slots(1);
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(slots(0), x);
  EXPECT_EQ(slots(1), y);
  EXPECT_EQ(groups(0), (std::vector<group_view>{
                           {0, 2, 0}, {2, 0, 0}, {2, 3, 0}, {5, 0, 0}}));
  EXPECT_EQ(ix->alloc_index, 7);
  EXPECT_EQ(ix->built, 2u);
  expect_merged_state();
}

TEST_F(Merge, NewEntriesGoBehindEqualLoAndInFrontOfSmallerOnes) {
  // One group on each axis matters: every box is a point.
  make({0xFFFF}, 20, 10);
  index({{0, 5, 5, 0, 0}, {1, 5, 5, 0, 0}, {2, 9, 9, 0, 0}});
  queue({{3, 5, 9, 0, 0}, {4, -3, -3, 0, 0}, {5, 9, 5, 0, 0}});
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(slots(0), (std::vector<slot_view>{
                          {-3, 4}, {5, 0}, {5, 1}, {5, 3}, {9, 2}, {9, 5}}));
  EXPECT_EQ(slots(1), (std::vector<slot_view>{
                          {-3, 4}, {5, 0}, {5, 1}, {5, 5}, {9, 2}, {9, 3}}));
  expect_merged_state();
}

TEST_F(Merge, SeveralNewEntriesInOneGapAscendByLo) {
  make({0xFFFF}, 20, 10);
  index({{0, 0, 0, 0, 0}, {1, 100, 100, 0, 0}});
  queue({{2, 70, 70, 0, 0}, {3, 10, 10, 0, 0}, {4, 40, 40, 0, 0}});
  ASSERT_EQ(gen2d_merge(ix), 0);
  std::vector<slot_view> want = {{0, 0}, {10, 3}, {40, 4}, {70, 2}, {100, 1}};
  EXPECT_EQ(slots(0), want);
  EXPECT_EQ(slots(1), want);
  expect_merged_state();
}

TEST_F(Merge, MovedObjectGetsAnEntryInItsNewGroupAndKeepsTheOld) {
  make(example_bounds, 20, 10);
  index({{0, 0, 0, 1, 1}, {1, 10, 10, 1, 1}, {2, 20, 20, 8, 8}});
  // Object 1 grows from width 1 to width 40: x group 0 to x group 3.
  queue({{1, 10, 10, 40, 1}});
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(slots(0),
            (std::vector<slot_view>{{0, 0}, {10, 1}, {20, 2}, {10, 1}}));
  EXPECT_EQ(groups(0), (std::vector<group_view>{
                           {0, 2, 0}, {2, 0, 0}, {2, 1, 0}, {3, 1, 1}}));
  EXPECT_EQ(ix->b_ind_x[1].ext, 1);
  EXPECT_EQ(ix->b_ind_x[3].ext, 40);
  // On y it stays in group 0, behind its own old entry of equal lo.
  EXPECT_EQ(slots(1),
            (std::vector<slot_view>{{0, 0}, {10, 1}, {10, 1}, {20, 2}}));
  expect_merged_state();
}

TEST_F(Merge, EmptyGroupsBetweenAndAfterFilledOnes) {
  // x groups 0 and 2 hold entries, 1 and 3 are empty; so are y 1..3.
  make({3, 6, 10, 20, 0xFFFF}, 20, 10);
  index({{0, 0, 0, 1, 0}, {1, 50, 1, 9, 0}});
  // Object 2 goes to empty x group 1 (between), 3 to x group 4 and 4 to x
  // group 3 (both after the last filled one, appended in group order).
  queue({{2, 30, 2, 5, 5}, {3, -5, 3, 100, 15}, {4, 7, 4, 15, 100}});
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(slots(0), (std::vector<slot_view>{
                          {0, 0}, {30, 2}, {50, 1}, {7, 4}, {-5, 3}}));
  EXPECT_EQ(groups(0),
            (std::vector<group_view>{
                {0, 1, 0}, {1, 1, 1}, {2, 1, 0}, {3, 1, 1}, {4, 1, 1}}));
  EXPECT_EQ(slots(1),
            (std::vector<slot_view>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(groups(1),
            (std::vector<group_view>{
                {0, 2, 0}, {2, 1, 1}, {3, 0, 0}, {3, 1, 1}, {4, 1, 1}}));
  expect_merged_state();
}

TEST_F(Merge, OnlyTheLastEntryOfAnObjectCountsAndRemovedOnesAddNothing) {
  make({0xFFFF}, 20, 10);
  index({{0, 0, 0, 0, 0}});
  queue({{1, 1, 1, 0, 0}, {2, 2, 2, 0, 0}, {1, 3, 3, 0, 0}});
  ix->b_array[2].flags &= (uint16_t)~b_present; // removed after queuing
  ASSERT_EQ(ix->b_array[2].flags, b_pending);
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(slots(0), (std::vector<slot_view>{{0, 0}, {3, 1}}));
  EXPECT_EQ(ix->num_index, 2);
  EXPECT_EQ(ix->b_array[1].flags, b_present);
  EXPECT_EQ(ix->b_array[2].flags, b_pending) << "a removed object keeps it";
  expect_merged_state();
}

struct growth_case {
  int32_t taken;
  int32_t alloc_after;
};

class MergeGrowth : public Merge,
                    public ::testing::WithParamInterface<growth_case> {};

TEST_P(MergeGrowth, GrowsToNumIndexPlusTwiceTakenOnlyWhenFull) {
  make({0xFFFF}, 40, 12);
  std::vector<box> old, fresh;
  for (int32_t i = 0; i < 10; i++)
    old.push_back({i, (int16_t)(2 * i), (int16_t)(2 * i), 0, 0});
  index(old);
  for (int32_t i = 0; i < GetParam().taken; i++)
    fresh.push_back({10 + i, (int16_t)(2 * i + 1), 0, 0, 0});
  queue(fresh);
  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(ix->alloc_index, GetParam().alloc_after);
  EXPECT_EQ(ix->num_index, 10 + GetParam().taken);
  expect_merged_state();
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeGrowth,
                         ::testing::Values(growth_case{5, 20},
                                           growth_case{2, 12},
                                           growth_case{3, 16}));

// A byte image of everything the index owns, to show a failed merge
// changed nothing.
std::vector<unsigned char> image(const indx_rec *ix) {
  std::vector<unsigned char> out;
  auto add = [&](const void *p, size_t n) {
    const unsigned char *c = (const unsigned char *)p;
    out.insert(out.end(), c, c + n);
  };
  indx_rec r = *ix;
  r.b_ind_x = r.b_ind_y = nullptr; // blocks may move, contents may not
  add(&r, sizeof r);
  add(ix->b_ind_x, sizeof(ind_rec) * ix->alloc_index);
  add(ix->b_ind_y, sizeof(ind_rec) * ix->alloc_index);
  add(ix->b_array, sizeof(b_rec) * ix->alloc_b);
  add(ix->d_group_x, sizeof(d_group_rec) * ix->num_d_groups);
  add(ix->d_group_y, sizeof(d_group_rec) * ix->num_d_groups);
  for (int32_t i = 0; i < ix->num_b_unsort; i++)
    add(&ix->b_unsort_array[i].ind, sizeof(int32_t));
  return out;
}

class MergeNoMemory : public Merge,
                      public ::testing::WithParamInterface<int> {};

TEST_P(MergeNoMemory, LeavesTheIndexAsItWasAndALaterMergeTakesAllIn) {
  example_before(*this);
  ix->d_group_x[1].num_new = 9; // left by an earlier merge
  queue({{5, 5, 25, 7, 0},
         {6, 20, 5, 2, 4},
         {7, 0, 60, 50, 20},
         {6, 20, 5, 2, 4}});
  std::vector<unsigned char> before = image(ix);
  {
    LogCapture log;
    FailAt fail(GetParam()); // 1: the x array, 2: the y array
    EXPECT_EQ(gen2d_merge(ix), GEN_2D_NO_MEMORY);
    EXPECT_EQ(log.conditions(),
              std::vector<std::string>{"((ullong)(_new_buf) > 1000)"});
    EXPECT_EQ(log.sounds(), 1u);
  }
  EXPECT_EQ(image(ix), before);

  ASSERT_EQ(gen2d_merge(ix), 0);
  EXPECT_EQ(
      slots(0),
      (std::vector<slot_view>{
          {4, 0}, {9, 1}, {20, 6}, {1, 2}, {5, 3}, {5, 5}, {8, 4}, {0, 7}}));
  expect_merged_state();
}

INSTANTIATE_TEST_SUITE_P(EitherArray, MergeNoMemory, ::testing::Values(1, 2));

TEST_F(Merge, RefusesAnUnsortedIndexAndBadObjectNumbers) {
  example_before(*this);
  ix->sorted = 0;
  {
    LogCapture log;
    EXPECT_EQ(gen2d_merge(ix), GEN_2D_BAD_ARG);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{"indx->sorted"});
  }
  ix->sorted = 1;
  queue_ind(20); // alloc_b is 20
  LogCapture log;
  EXPECT_EQ(gen2d_merge(ix), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(),
            std::vector<std::string>{"ind >= 0 && ind < indx->alloc_b"});
}

TEST_F(Merge, RefusesAGroupReachingPastTheEntries) {
  example_before(*this);
  ix->d_group_x[2].b_ind_num = 4; // 2 + 4 > 5 entries
  queue({{5, 5, 25, 7, 0}});
  LogCapture log;
  EXPECT_EQ(gen2d_merge(ix), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(),
            std::vector<std::string>{"start+num <= indx->num_index"});
}

} // namespace
