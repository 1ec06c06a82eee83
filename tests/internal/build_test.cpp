// SPDX-License-Identifier: MIT
// Full build (against the reference order of build_reference.h), the
// reference partition and comparators, the build driver and gen__2d_sort,
// including the failures of a full build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "build_reference.h"
#include "gen2d_helpers.h"

namespace {

// Turns queued boxes into the two entry arrays, one per axis, with their size-group tables, and
// checks the result down to the position of single entries. Tests queue boxes with put, build
// through gen__2d_sort or by reaching the threshold, then read the record through rec. The
// expected order is either worked out by hand or taken from build_reference, which is fed from the
// pending list before the build, because a successful build releases that list. The failure tests
// damage a record or make an allocation fail, check that the objects went back to pending, undo
// the damage and build again.
const std::vector<uint32_t> small_bounds = {3, 6, 10, 0xFFFF};

// Five objects on bounds 3, 6, 10, 0xFFFF, built by gen__2d_sort.
//   obj  box              dx dy
//   0    (4,0)-(5,2)       1  2
//   1    (9,5)-(10,5)      1  0
//   2    (1,1)-(8,9)       7  8
//   3    (5,3)-(12,4)      7  1
//   4    (8,0)-(15,20)     7 20
int32_t fixture_index() {
  int32_t id = make_index(small_bounds);
  // EXPECT is used rather than ASSERT because a function that returns a value cannot contain a
  // fatal gtest assertion.
  EXPECT_EQ(put(id, 4, 0, 5, 2, 0), 0);
  EXPECT_EQ(put(id, 9, 5, 10, 5, 1), 0);
  EXPECT_EQ(put(id, 1, 1, 8, 9, 2), 0);
  EXPECT_EQ(put(id, 5, 3, 12, 4, 3), 0);
  EXPECT_EQ(put(id, 8, 0, 15, 20, 4), 0);
  // Five objects are far below the default build threshold of 200, so the build has to be asked
  // for explicitly.
  EXPECT_EQ(gen__2d_sort(id, 0), 0);
  return id;
}

// The expected rows read low coordinate, extent, low and high on the other axis, object. Object 0
// with box (4,0)-(5,2) is therefore {4, 1, 0, 2, 0} in x and {0, 2, 4, 5, 0} in y.
TEST(FullBuild, FixturePinsArraysAndGroups) {
  int32_t id = fixture_index();
  const indx_rec &r = rec(id);
  EXPECT_EQ(r.sorted, 1);
  EXPECT_EQ(r.built, 1u);
  EXPECT_EQ(r.num_index, 5);
  // The default index_quant of 200 plus the five pending entries; the spare room leaves space for
  // later merges.
  EXPECT_EQ(r.alloc_index, 205);
  EXPECT_EQ(r.b_unsort_array, nullptr);
  EXPECT_EQ(r.num_b_unsort, 0);
  EXPECT_EQ(r.alloc_b_unsort, 0);
  // x: extents 1,1 to group 0; 7,7,7 to group 2; each group by lo.
  std::vector<entry_fields> x = {{4, 1, 0, 2, 0},
                                 {9, 1, 5, 5, 1},
                                 {1, 7, 1, 9, 2},
                                 {5, 7, 3, 4, 3},
                                 {8, 7, 0, 20, 4}};
  EXPECT_EQ(entries_of(r.b_ind_x, 5), x);
  // Each pair is start and count. An empty group still has a start, the place where the next
  // entries begin: group 1 is empty at 2, and group 3 is empty at 5, the end of the array.
  std::vector<group_run> gx = {{0, 2}, {2, 0}, {2, 3}, {5, 0}};
  EXPECT_EQ(groups_of(r.d_group_x, 4), gx);
  // y: extents 0,1,2 to group 0 (by lo: objects 0, 3, 1); 8 to group 2;
  // 20 to group 3.
  std::vector<entry_fields> y = {{0, 2, 4, 5, 0},
                                 {3, 1, 5, 12, 3},
                                 {5, 0, 9, 10, 1},
                                 {1, 8, 1, 8, 2},
                                 {0, 20, 8, 15, 4}};
  EXPECT_EQ(entries_of(r.b_ind_y, 5), y);
  std::vector<group_run> gy = {{0, 3}, {3, 0}, {3, 1}, {4, 1}};
  EXPECT_EQ(groups_of(r.d_group_y, 4), gy);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r.d_group_x[i].last_coord, no_cached_coord);
    EXPECT_EQ(r.d_group_y[i].last_loc, 0);
  }
  // The state mask covers the present and the pending bit, so this also requires that the build
  // switched pending off.
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(r.b_array[i].flags & b_state_mask, b_present) << i;
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

// Without sorting, a result lists the groups in table order, each walked from its highest low
// coordinate downwards, and then the pending objects in the order they were queued. Changing the
// walk changes these lists even when the set of objects found stays right.
TEST(FullBuild, FixturePinsUnsortedScanOrder) {
  int32_t id = fixture_index();
  // Two pending objects after the build; the first query builds nothing.
  ASSERT_EQ(put(id, 0, 0, 2, 2, 5), 0);
  ASSERT_EQ(put(id, 6, 6, 7, 7, 6), 0);
  struct order_case {
    const char *name;
    int x1, y1, x2, y2;
    std::vector<int32_t> order;
  };
  // The narrower side of the window picks the axis. In "walk ends by bound" the window starts at x
  // 14: group 0 has bound 3, so its highest entry, lo 9, reaches 12 at most and the walk ends. In
  // group 2, bound 10, object 4 spans 8 to 15 and is found, object 3 ends at 12 and is passed
  // over, and object 2 at lo 1 cannot reach beyond 11, which ends the walk.
  const order_case cases[] = {
      // Square: y arrays; group 0 from lo 5 down, then groups 2 and 3,
      // then the pending list.
      {"square window scans y", 0, 0, 20, 20, {1, 3, 0, 2, 4, 5, 6}},
      // Narrow in x: x arrays, key 9.
      {"narrow window scans x", 0, 0, 9, 20, {1, 0, 4, 3, 2, 5, 6}},
      // x 14..15: group 0 walk stops at once, group 2 stops below lo 5.
      {"walk ends by bound", 14, 0, 15, 30, {4}},
      // Object 3 only touches the window at x 12 and y 4.
      {"touching edges", 12, 4, 13, 30, {4, 3}},
  };
  for (const order_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(id, c.x1, c.y1, c.x2, c.y2), c.order);
  }
  // A last argument of 1 asks for the result in ascending object order, so the scan order no
  // longer shows.
  EXPECT_EQ(found(id, 0, 0, 20, 20, 1),
            (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rec(id).num_index, 5) << "no merge below the threshold";
  EXPECT_EQ(gen2d_check::check_index(rec(id)), "");
}

// The two extents of 1 fill group 0. The first 7 exceeds bound 3 and then bound 6, which closes
// group 0 and leaves group 1 empty at 2; group 2 takes all three. Group 3 is never reached by the
// pass and gets its start of 5 from the loop after it.
TEST(GroupPartition, ExampleWithEmptyGroups) {
  // Extents 1, 1, 7, 7, 7 on bounds 3, 6, 10, 0xFFFF.
  d_group_rec g[4] = {};
  const uint16_t bounds[] = {3, 6, 10, 0xFFFF};
  for (int i = 0; i < 4; i++) {
    g[i].bound = bounds[i];
    // Stale values, so that the checks at the end prove a reset and not just untouched zeros.
    g[i].last_coord = 5;
    g[i].last_loc = 7;
  }
  ind_rec e[5] = {};
  const uint16_t ext[] = {1, 1, 7, 7, 7};
  const int16_t lo[] = {9, 2, 8, -3, 0};
  for (int i = 0; i < 5; i++) {
    e[i].ext = ext[i];
    e[i].lo = lo[i];
    e[i].ind = i;
  }
  ASSERT_EQ(build_reference::group_partition(e, g, 4, 5), 0);
  EXPECT_EQ(groups_of(g, 4),
            (std::vector<group_run>{{0, 2}, {2, 0}, {2, 3}, {5, 0}}));
  // Sorted within each group and not across them: 9, 2 becomes 2, 9 and 8, -3, 0 becomes -3, 0, 8.
  const int16_t want_lo[] = {2, 9, -3, 0, 8};
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(e[i].lo, want_lo[i]) << i;
  for (const d_group_rec &d : g) {
    EXPECT_EQ(d.last_coord, no_cached_coord);
    EXPECT_EQ(d.last_loc, 0);
  }
}

TEST(GroupPartition, NoEntriesLeavesEveryGroupEmptyAtZero) {
  d_group_rec g[3] = {};
  g[0].bound = 5;
  g[1].bound = 9;
  g[2].bound = 0xFFFF;
  // With no entries the null array is never read. Group 0 keeps the start it came in with, here
  // zero from the initializer, while the later groups are given n, also zero. That is why the
  // groups must be empty on entry.
  ASSERT_EQ(build_reference::group_partition(nullptr, g, 3, 0), 0);
  EXPECT_EQ(groups_of(g, 3), (std::vector<group_run>{{0, 0}, {0, 0}, {0, 0}}));
}

// The full build gives exactly the reference order and groups: ties of lo
// and of ext, repeated and removed objects, one entry or none, tables of one
// group and of many.
TEST(FullBuild, OrderAndGroupsMatchTheReference) {
  // The tables written out here end in 0xFFFF, so any 16-bit extent finds a group. The last one
  // starts with bound 0, a group that holds only boxes without extent on that axis.
  const std::vector<std::vector<uint32_t>> tables = {
      {}, small_bounds, {0xFFFF}, {0, 1, 2, 4, 8, 16, 64, 256, 1024, 0xFFFF}};
  // A fixed seed gives the same boxes on each run, so a failing combination can be repeated.
  uint32_t seed = 7;
  auto next = [&](uint32_t m) {
    // Unsigned arithmetic wraps by definition. The low eight bits are dropped because the low bits
    // of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return (int32_t)((seed >> 8) % m);
  };
  for (const std::vector<uint32_t> &table : tables)
    for (int32_t count : {0, 1, 2, 3, 60, 700}) {
      SCOPED_TRACE("groups " + std::to_string(table.size()) + ", count " +
                   std::to_string(count));
      int32_t id = make_index(table);
      for (int32_t i = 0; i < count; i++) {
        // Only 41 different low coordinates for up to 700 objects force many ties of lo.
        int x = next(41) - 20, y = next(41) - 20;
        // About one box in four is large and the rest are 0 to 11 wide, so both ends of the tables
        // fill. The highest corner is 20 + 29999 = 30019, still inside 16 bits.
        int w = next(4) == 0 ? next(30000) : next(12);
        int h = next(4) == 0 ? next(30000) : next(12);
        // Indices from 0 to twice the count let some objects be set more than once and leave gaps
        // between others.
        ASSERT_EQ(put(id, x, y, x + w, y + h, next(2 * count + 1)), 0);
      }
      indx_rec &r = rec(id);
      // Removes 6 objects at count 60, 70 at 700 and none at the small counts. The index may name
      // an object that was never set, and the call must succeed even then.
      for (int32_t i = 0; i < count / 10; i++)
        ASSERT_EQ(gen__2d_remove(id, next(2 * count + 1)), 0);

      // The build's walk: backwards, each present and pending object once.
      std::vector<ind_rec> walk[2];
      std::vector<bool> seen((size_t)r.alloc_b);
      // This has to run before gen__2d_sort, which releases the pending list. The order of the
      // walk does not decide the expected result, since ext_cmp breaks ties of extent by object
      // index; which objects are collected does.
      for (int32_t u = r.num_b_unsort - 1; u >= 0; u--) {
        int32_t ind = r.b_unsort_array[u].ind;
        const b_rec &b = r.b_array[ind];
        // Both state bits must be on. A removed object keeps its pending bit but loses the present
        // bit, and an object queued twice is stopped by seen the second time.
        if (seen[(size_t)ind] || (b.flags & b_state_mask) != b_state_mask)
          continue;
        seen[(size_t)ind] = true;
        for (int axis = 0; axis < 2; axis++)
          walk[axis].push_back(gen2d_make_entry(b, axis, ind));
      }
      ASSERT_EQ(gen__2d_sort(id, 0), 0);
      for (int axis = 0; axis < 2; axis++) {
        SCOPED_TRACE(axis == 0 ? "x" : "y");
        const ind_rec *e = axis == 0 ? r.b_ind_x : r.b_ind_y;
        const d_group_rec *g = axis == 0 ? r.d_group_x : r.d_group_y;
        // build_axis takes just the bounds from the table the library has already filled, and
        // starts its own groups from zero. Within a group the result runs by lo, then extent, then
        // object index.
        build_reference::axis want =
            build_reference::build_axis(walk[axis], g, r.num_d_groups);
        ASSERT_EQ(r.num_index, (int32_t)want.e.size());
        EXPECT_EQ(entries_of(e, r.num_index),
                  entries_of(want.e.data(), (int32_t)want.e.size()));
        EXPECT_EQ(groups_of(g, r.num_d_groups),
                  groups_of(want.g.data(), r.num_d_groups));
      }
      EXPECT_EQ(gen2d_check::check_index(r), "");
      // Each round makes its own index, so it is deleted here before the next combination.
      ASSERT_EQ(gen__2d_delete(id), 0);
    }
}

TEST(Comparators, OrderAndTies) {
  using build_reference::ext_cmp;
  using build_reference::lo_cmp;
  struct cmp_case {
    uint16_t ext_a, ext_b;
    int16_t lo_a, lo_b;
    int32_t ind_a, ind_b;
    int ext_sign, lo_sign;
  };
  const cmp_case cases[] = {
      {1, 2, 0, 0, 9, 1, -1, 0},              // ext decides before ind
      {5, 5, 0, 0, 3, 8, -1, 0},              // equal ext: by ind
      {5, 5, 7, 7, 8, 8, 0, 0},               // fully equal
      {65535, 0, -32768, 32767, 0, 0, 1, -1}, // extremes, lo signed
      {0, 0, 3, -3, 2, 1, 1, 1},
  };
  // Just the sign of ext_cmp matters to qsort. For equal extents it returns the difference of the
  // indices, so 3 against 8 gives -5, which counts as -1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const cmp_case &c : cases) {
    ind_rec a{}, b{};
    a.ext = c.ext_a;
    b.ext = c.ext_b;
    a.lo = c.lo_a;
    b.lo = c.lo_b;
    a.ind = c.ind_a;
    b.ind = c.ind_b;
    EXPECT_EQ(sign(ext_cmp(&a, &b)), c.ext_sign);
    // Swapping the arguments must flip the sign, or qsort would have no consistent order to work
    // with.
    EXPECT_EQ(sign(ext_cmp(&b, &a)), -c.ext_sign);
    // lo_cmp is checked by value: -32768 against 32767 gives -65535, which fits an int because
    // both sides are widened before subtracting.
    EXPECT_EQ(lo_cmp(&a, &b), c.lo_a - c.lo_b);
  }
}

// A bound belongs to its group: extent 20 stays in group 0 and 21 moves to group 1. The full
// 16-bit span from -32768 to 32767 is 65535 and lands in group 8, the last.
TEST(FullBuild, SizeGroupsAtTheDefaultBounds) {
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 20, 100, 0), 0);          // width 20: x group 0
  ASSERT_EQ(put(id, 0, 0, 21, 0, 1), 0);            // width 21: x group 1
  ASSERT_EQ(put(id, 5, 5, 5, 5, 2), 0);             // point: group 0 on both
  ASSERT_EQ(put(id, -32768, 0, 32767, 2000, 3), 0); // 65535 and 2000
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  const indx_rec &r = rec(id);
  // Looks the object up inside the group ranges, not just in the array, so an entry that no range
  // covers gives -1 and fails the comparison.
  auto group_of = [&](const ind_rec *e, const d_group_rec *g, int32_t ind) {
    for (int k = 0; k < r.num_d_groups; k++)
      for (int p = g[k].b_ind_start; p < g[k].b_ind_start + g[k].b_ind_num; p++)
        if (e[p].ind == ind)
          return k;
    return -1;
  };
  EXPECT_EQ(group_of(r.b_ind_x, r.d_group_x, 0), 0);
  EXPECT_EQ(group_of(r.b_ind_y, r.d_group_y, 0), 4);
  EXPECT_EQ(group_of(r.b_ind_x, r.d_group_x, 1), 1);
  EXPECT_EQ(group_of(r.b_ind_y, r.d_group_y, 1), 0);
  EXPECT_EQ(group_of(r.b_ind_x, r.d_group_x, 2), 0);
  EXPECT_EQ(group_of(r.b_ind_y, r.d_group_y, 2), 0);
  EXPECT_EQ(group_of(r.b_ind_x, r.d_group_x, 3), 8);
  EXPECT_EQ(group_of(r.b_ind_y, r.d_group_y, 3), 7);
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(FullBuild, QueuedTwiceGivesOneEntryQueuedThenRemovedNone) {
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 1, 1, 4), 0);
  ASSERT_EQ(put(id, 10, 10, 30, 12, 4), 0); // beyond: queued again
  ASSERT_EQ(put(id, 3, 3, 4, 4, 6), 0);
  ASSERT_EQ(gen__2d_remove(id, 6), 0);
  // Two entries for object 4 and one for object 6: removal does not take an object off the pending
  // list, so the build has to sort these cases out itself.
  ASSERT_EQ(rec(id).num_b_unsort, 3);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  const indx_rec &r = rec(id);
  ASSERT_EQ(r.num_index, 1);
  EXPECT_EQ(entries_of(r.b_ind_x, 1),
            (std::vector<entry_fields>{{10, 20, 10, 12, 4}}));
  EXPECT_EQ(entries_of(r.b_ind_y, 1),
            (std::vector<entry_fields>{{10, 2, 10, 30, 4}}));
  EXPECT_EQ(r.b_array[6].flags & b_state_mask, b_pending)
      << "removed object keeps its pending bit";
  EXPECT_EQ(r.alloc_index, 203) << "index_quant + pending entries";
}

// The box is written straight into the record because no valid pair of corners can produce this
// sum: 32000 + 1000 = 33000, stored in 16 bits as 33000 - 65536 = -32536.
TEST(FullBuild, OtherHiWrapsAt16Bits) {
  // Corners given through update cannot wrap; a record holding y 32000 and
  // dy 1000 makes the x entry's other_hi wrap to -32536.
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
  rec(id).b_array[0].y = 32000;
  rec(id).b_array[0].dy = 1000;
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(rec(id).b_ind_x[0].other_hi, -32536);
  EXPECT_EQ(rec(id).b_ind_y[0].lo, 32000);
  EXPECT_EQ(rec(id).b_ind_y[0].other_hi, 1);
  // Left as it is: a scan of the x array sees the entry end at y -32536,
  // while the pending test of the same box (32-bit sums) reaches y 33000.
  EXPECT_TRUE(found(id, 0, 32100, 1, 32700).empty());
  ASSERT_EQ(put(id, 0, 0, 2, 2, 0), 0); // grown: pending again
  rec(id).b_array[0].y = 32000;
  rec(id).b_array[0].dy = 1000;
  rec(id).plain_pending = 1; // the pending entry's copy of the box is stale
  EXPECT_EQ(found(id, 0, 32100, 1, 32700), std::vector<int32_t>{0});
}

TEST(Driver, Threshold199BuildsNothing200Builds) {
  int32_t id = make_index();
  // Without auto_sort an update just queues its object. Setting it by hand makes each put run the
  // build driver without needing a query first.
  rec(id).auto_sort = 1;
  for (int i = 0; i < 199; i++)
    ASSERT_EQ(put(id, i, 0, i + 1, 1, i), 0);
  EXPECT_EQ(rec(id).sorted, 0);
  EXPECT_EQ(rec(id).num_b_unsort, 199);
  ASSERT_EQ(put(id, 500, 0, 501, 1, 199), 0);
  EXPECT_EQ(rec(id).sorted, 1);
  EXPECT_EQ(rec(id).num_index, 200);
  // index_quant 200 plus the 200 entries pending when the build started.
  EXPECT_EQ(rec(id).alloc_index, 400);
  EXPECT_EQ(rec(id).b_unsort_array, nullptr);
  EXPECT_EQ(rec(id).alloc_b_unsort, 0);
  EXPECT_EQ(gen2d_check::check_index(rec(id)), "");
}

// The query itself switches auto_sort on and runs the driver, so with 200 pending objects it
// builds and with 199 it does not. The answer must be the same either way.
TEST(Driver, FirstQueryBuildsAtTheThreshold) {
  for (int n : {199, 200}) {
    SCOPED_TRACE(n);
    int32_t id = make_index();
    for (int i = 0; i < n; i++)
      ASSERT_EQ(put(id, i, i, i, i, i), 0);
    EXPECT_EQ(rec(id).sorted, 0) << "auto_sort off: updates never build";
    EXPECT_EQ(found(id, 0, 0, 2, 2, 1), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(rec(id).auto_sort, 1);
    EXPECT_EQ(rec(id).sorted, n >= 200 ? 1 : 0);
  }
}

TEST(Sort, BuildsAtAnyCountAndEmptyIndexWithSpareRoom) {
  int32_t id = make_index();
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  const indx_rec &r = rec(id);
  EXPECT_EQ(r.sorted, 1);
  EXPECT_EQ(r.built, 1u);
  EXPECT_EQ(r.num_index, 0);
  // Nothing is pending, so the capacity is index_quant alone. The index still counts as sorted and
  // built.
  EXPECT_EQ(r.alloc_index, 200);
  EXPECT_EQ(r.auto_sort, 0) << "sort neither reads nor sets auto_sort";
  for (int k = 0; k < r.num_d_groups; k++) {
    EXPECT_EQ(r.d_group_x[k].b_ind_start, 0);
    EXPECT_EQ(r.d_group_y[k].b_ind_num, 0);
  }
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(Sort, ZeroQuantAndNothingQueuedChangesNothing) {
  // In order: build threshold, merge threshold, step of the box array and index_quant.
  const int32_t params[] = {200, 200, 1000, 0};
  int32_t id = make_index({}, params);
  // Room for 0 + 0 entries is wanted, so the sort has nothing to allocate. It returns 0 all the
  // same, and the index stays unsorted; callers cannot take success to mean that an index was
  // built.
  int64_t zero = gen__mem_zero_requests();
  int64_t requests = gen__mem_request_count();
  ASSERT_EQ(gen__2d_sort(id, 1), 0);
  EXPECT_EQ(rec(id).sorted, 0);
  EXPECT_EQ(rec(id).built, 0u);
  EXPECT_EQ(rec(id).b_ind_x, nullptr);
  EXPECT_EQ(gen__mem_request_count(), requests);
  EXPECT_EQ(gen__mem_zero_requests(), zero);
}

TEST(Sort, NegativeIndexQuantStillTakesEveryObject) {
  const int32_t params[] = {200, 200, 1000, -50};
  int32_t id = make_index({}, params);
  for (int i = 0; i < 10; i++)
    ASSERT_EQ(put(id, i, i, i + 2, i + 2, i), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(rec(id).num_index, 10);
  // A quantum of -50 plus 10 pending would give -40. The capacity never falls below the number of
  // pending entries, so all ten fit.
  EXPECT_EQ(rec(id).alloc_index, 10);
  EXPECT_EQ(gen2d_check::check_index(rec(id)), "");
}

TEST(Sort, Errors) {
  int32_t id = make_index();
  int32_t gone = make_index();
  ASSERT_EQ(gen__2d_delete(gone), 0);
  struct err_case {
    int32_t id;
    const char *condition;
  };
  // The first two ids fall outside the slots in use, one below and one above. The deleted index
  // still has a slot inside the range, so it passes that test and is stopped by the busy test.
  const err_case cases[] = {
      {9999, "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))"},
      {id + 5, "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))"},
      {gone, "indx->busy"},
  };
  for (const err_case &c : cases) {
    SCOPED_TRACE(c.condition);
    LogCapture log;
    EXPECT_EQ(gen__2d_sort(c.id, 1), 11001);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{c.condition});
    EXPECT_EQ(log.sounds(), 1u);
  }
  EXPECT_EQ(rec(id).sorted, 0);
}

TEST(FullBuild, RefusesASortedIndex) {
  int32_t id = make_index();
  // Sorting an empty index is enough to mark it sorted, which breaks the precondition of
  // gen2d_full_build. The second call goes to that function directly with the record.
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  LogCapture log;
  EXPECT_EQ(gen2d_full_build(&rec(id)), 11001);
  EXPECT_EQ(log.conditions(), std::vector<std::string>{"!indx->sorted"});
}

// Reads the elapsed values from the timing lines, checking their form.
std::vector<long> timing_values(const LogCapture &log,
                                const std::string &head) {
  std::vector<long> out;
  for (const log_line &l : log.lines()) {
    // Lines of other severities, such as reported errors, carry no timing and are passed over.
    if (l.severity != 0)
      continue;
    EXPECT_EQ(l.text.compare(0, head.size(), head), 0) << l.text;
    EXPECT_EQ(l.text.back(), '\n');
    // The elapsed time is the last field, after the last space; strtol stops at the newline that
    // ends the line.
    size_t last = l.text.rfind(' ');
    out.push_back(std::strtol(l.text.c_str() + last + 1, nullptr, 10));
  }
  return out;
}

TEST(Driver, TimingLineOnlyWithDebugOn) {
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
  {
    LogCapture log;
    // The result is not needed. The query is there to run the driver once with debug off and to
    // leave auto_sort on for the updates below.
    found(id, 0, 0, 1, 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(rec(id).build_time, 0u);
  }
  gen__log_set_debug("gen_2d", 1);
  {
    LogCapture log;
    ASSERT_EQ(put(id, 5, 5, 6, 6, 1), 0); // auto_sort on now: driver runs
    std::vector<long> t = timing_values(log, "GEN_2D (build): 00000 00002 ");
    ASSERT_EQ(t.size(), 1u);
    // Nothing had been added to build_time before, so after one driver run the total equals the
    // single printed value.
    EXPECT_EQ((uint32_t)t[0], rec(id).build_time);
  }
  {
    uint32_t before = rec(id).build_time;
    LogCapture log;
    for (int i = 2; i < 200; i++)
      ASSERT_EQ(put(id, i, i, i + 1, i + 1, i), 0);
    std::vector<long> t = timing_values(log, "GEN_2D (build): ");
    // Objects 2 to 199 make 198 updates, and each prints a line even when nothing is built. The
    // last one brings the pending count to 200, so its line shows 200 indexed and 0 pending.
    ASSERT_EQ(t.size(), 198u);
    std::string last = log.lines().back().text;
    EXPECT_EQ(last.compare(0, 28, "GEN_2D (build): 00200 00000 "), 0) << last;
    long sum = 0;
    for (long v : t)
      sum += v;
    // build_time accumulates over driver runs, including those that build nothing, so its growth
    // must equal the sum of the printed values.
    EXPECT_EQ(rec(id).build_time - before, (uint32_t)sum);
  }
  // The debug switch is not tied to an index, so it would stay on for whatever runs next in the
  // same process.
  gen__log_set_debug("gen_2d", 0);
}

TEST(Driver, TimingLineAfterAMergeHasPrefixRe) {
  // Both thresholds are 2: the second object triggers the full build, and two more pending objects
  // trigger the merge.
  const int32_t params[] = {2, 2, 1000, 10};
  int32_t id = make_index({}, params);
  ASSERT_EQ(gen__2d_enable_sort(id, 1), 0);
  ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
  ASSERT_EQ(put(id, 0, 0, 1, 1, 1), 0); // full build
  gen__log_set_debug("gen_2d", 1);
  // Starts after the full build, so only the two updates below are captured.
  LogCapture log;
  ASSERT_EQ(put(id, 0, 0, 1, 1, 2), 0); // 1 pending: nothing
  ASSERT_EQ(put(id, 0, 0, 1, 1, 3), 0); // merge
  gen__log_set_debug("gen_2d", 0);
  std::vector<log_line> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.compare(0, 28, "GEN_2D (build): 00002 00001 "), 0)
      << lines[0].text;
  EXPECT_EQ(lines[1].text.compare(0, 30, "GEN_2D (rebuild): 00004 00000 "), 0)
      << lines[1].text;
  // The full build and the merge each count once.
  EXPECT_EQ(rec(id).built, 2u);
}

// --- failures of the full build: the index stays usable -------------------

// Every queued object is pending again and nothing is indexed.
void expect_rolled_back(const indx_rec &r, const std::vector<int32_t> &objs) {
  EXPECT_EQ(r.sorted, 0);
  EXPECT_EQ(r.num_index, 0);
  // Both bits are needed: a later build takes only objects that are present and pending, so a lost
  // pending bit would drop the object from the index for good.
  for (int32_t i : objs)
    EXPECT_EQ(r.b_array[i].flags & b_state_mask, b_state_mask) << i;
  for (int k = 0; k < r.num_d_groups; k++) {
    EXPECT_EQ(r.d_group_x[k].b_ind_num, 0);
    EXPECT_EQ(r.d_group_y[k].b_ind_num, 0);
  }
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(FullBuildFailure, BadPendingEntryGivesPendingBitsBack) {
  int32_t id = make_index();
  for (int i = 0; i < 4; i++)
    ASSERT_EQ(put(id, i, i, i + 3, i + 3, i), 0);
  indx_rec &r = rec(id);
  // alloc_b is one past the last valid index. The walk runs backwards, so objects 3 and 2 have
  // already been taken when it fails, and their pending bits must be restored; object 0 has not
  // been reached yet.
  r.b_unsort_array[1].ind = r.alloc_b; // walked after objects 3 and 2
  {
    LogCapture log;
    EXPECT_EQ(gen__2d_sort(id, 0), 11001);
    std::vector<std::string> want = {"ind >= 0 && ind < alloc_b"};
    EXPECT_EQ(log.conditions(), want);
  }
  // The damaged entry is repaired before the checks, which look at the record as a whole, and so
  // that the second build can succeed.
  r.b_unsort_array[1].ind = 1;
  expect_rolled_back(r, {0, 1, 2, 3});
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(r.num_index, 4) << "a later build takes every object";
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(FullBuildFailure, PartitionFailureGivesPendingBitsBack) {
  int32_t id = make_index(small_bounds);
  ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
  ASSERT_EQ(put(id, 0, 0, 50, 1, 1), 0);
  indx_rec &r = rec(id);
  r.d_group_y[3].bound = 10; // breaks the 0xFFFF rule on y only
  // An extent of 40 exceeds the y bounds 3, 6, 10 and the damaged 10, so the partition runs out of
  // groups. On x the extent 50 still fits under 0xFFFF, which makes this a failure on one axis
  // alone.
  r.b_array[1].dy = 40;
  r.plain_pending = 1; // the pending entry's copy of the box is stale
  {
    LogCapture log;
    EXPECT_EQ(gen__2d_sort(id, 0), 11001);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{"nd < num_d_groups"});
  }
  r.d_group_y[3].bound = 0xFFFF;
  expect_rolled_back(r, {0, 1});
  EXPECT_EQ(found(id, 0, 0, 60, 60, 1), (std::vector<int32_t>{0, 1}))
      << "pending objects still answer";
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(r.num_index, 2);
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(FullBuildFailure, SecondArrayFailingKeepsAllocIndexWithinBothBlocks) {
  // An index that was built with more room and then emptied: both arrays
  // hold 500 entries while nothing is indexed.
  int32_t id = make_index();
  indx_rec &r = rec(id);
  // The blocks come from the library's allocator, because the build resizes them with it.
  r.b_ind_x = (ind_rec *)gen__mem_malloc(500 * sizeof(ind_rec), 0, "t", 1);
  r.b_ind_y = (ind_rec *)gen__mem_malloc(500 * sizeof(ind_rec), 0, "t", 1);
  r.alloc_index = 500;
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(put(id, i, i, i + 1, i + 1, i), 0);
  {
    FailAt fail(2); // b_ind_x shrinks to 203, b_ind_y fails
    LogCapture log;
    EXPECT_EQ(gen__2d_sort(id, 0), 11001);
    EXPECT_EQ(log.conditions(),
              std::vector<std::string>{"((ullong)(_new_buf) > 1000)"});
  }
  // The build wants 200 + 3 = 203 entries. When the second resize fails, one array holds 203 and
  // the other still 500, so a capacity above 203 would allow writes past the end of b_ind_x.
  EXPECT_LE(r.alloc_index, 203);
  expect_rolled_back(r, {0, 1, 2});
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(r.num_index, 3);
  EXPECT_EQ(r.alloc_index, 203);
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

} // namespace
