// SPDX-License-Identifier: MIT
// Window query: group search, overlap rules, axis choice, the cached
// search, stamps and their wipe, sorting, the wrappers and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gen2d_helpers.h"

namespace {

// Builds small indexes through the public calls, queries them and compares the reported object
// numbers with lists worked out by hand. Many cases run twice, once with the objects still in the
// pending list and once after gen__2d_sort has moved them into the axis arrays, since a query must
// answer alike from both. Where the answer alone does not show which path was taken, the tests
// read or alter the index record directly: group caches, stamps in the box flags, and
// plain_pending. Such edits rely on the state left by the calls before them, so the order of puts,
// sorts and queries inside a test matters.
const char *const id_text =
    "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))";

// Only lo is filled in, as the search reads nothing else. The count n limits it to a prefix: with
// key 3, n 3 sees 1, 3, 3 and gives 2, while n 6 sees the third 3 as well and gives 3. A result of
// -1 means that even the first entry lies above the key.
TEST(GroupSearch, LastEntryAtOrBelowTheKey) {
  std::vector<int16_t> lo = {1, 3, 3, 3, 5, 7};
  std::vector<ind_rec> e(lo.size());
  for (size_t i = 0; i < lo.size(); i++)
    e[i].lo = lo[i];
  struct search_case {
    int32_t n, key, want;
  };
  const search_case cases[] = {
      {6, -1, -1},
      {6, 0, -1},
      {6, 1, 0},
      {6, 2, 0},
      {6, 3, 3},
      {6, 4, 3},
      {6, 5, 4},
      {6, 6, 4},
      {6, 7, 5},
      {6, 100, 5},
      {6, INT16_MIN, -1},
      {6, INT16_MAX, 5},
      {1, 0, -1},
      {1, 1, 0},
      {1, 2, 0},
      {2, 2, 0},
      {2, 3, 1},
      {4, 3, 3},
      {3, 3, 2}, // among equal coordinates the
                 // last one
      {5, 4, 3},
      {5, 6, 4},
  };
  for (const search_case &c : cases) {
    EXPECT_EQ(b_ind_search(e.data(), c.n, c.key), c.want)
        << "n " << c.n << " key " << c.key;
  }
  // Every prefix and key agrees with a linear scan.
  for (int32_t n = 1; n <= 6; n++) {
    // The keys run from below the smallest lo, 1, to above the largest, 7, so both ends and the
    // gaps at 2, 4 and 6 are covered for each prefix.
    for (int32_t key = -2; key <= 9; key++) {
      int32_t want = -1;
      for (int32_t i = 0; i < n; i++)
        if (e[i].lo <= key)
          want = i;
      EXPECT_EQ(b_ind_search(e.data(), n, key), want)
          << "n " << n << " key " << key;
    }
  }
}

TEST(IndCmp, AscendingBySignedDifference) {
  int32_t a = 5, b = 9, c = 5;
  EXPECT_LT(ind_cmp(&a, &b), 0);
  EXPECT_GT(ind_cmp(&b, &a), 0);
  EXPECT_EQ(ind_cmp(&a, &c), 0);
  // INT32_MAX minus 0 still fits in int32_t, so the sign of the difference holds at this extreme.
  int32_t big = INT32_MAX, zero = 0;
  EXPECT_GT(ind_cmp(&big, &zero), 0);
}

// Boxes around (100,100) for the overlap cases, built or still pending.
int32_t overlap_index(bool built) {
  int32_t id = make_index();
  EXPECT_EQ(put(id, 100, 100, 110, 105, 0), 0);
  EXPECT_EQ(put(id, 100, 100, 100, 100, 1), 0); // a point
  if (built) {
    EXPECT_EQ(gen__2d_sort(id, 0), 0);
  }
  return id;
}

TEST(Find, ClosedOverlapOnBuiltAndPendingObjects) {
  struct win_case {
    const char *name;
    int x1, y1, x2, y2;
    std::vector<int32_t> want;
  };
  // A box is met when its low edge is <= the window's second coordinate and its high edge >= the
  // first, on both axes. That explains the inverted windows: for x 105..102 object 0 passes with
  // 100 <= 102 and 110 >= 105, while the point fails because 100 < 105. For x 120..111 object 0
  // fails too, as 110 < 120.
  const win_case cases[] = {
      {"edge to edge left", 90, 100, 100, 105, {0, 1}},
      {"edge to edge right", 110, 90, 120, 120, {0}},
      {"corner to corner", 111, 106, 120, 120, {}},
      {"corner touching", 110, 105, 120, 120, {0}},
      {"below by one", 100, 90, 110, 99, {}},
      {"inside", 104, 101, 105, 102, {0}},
      {"containing both", 0, 0, 200, 200, {0, 1}},
      {"point window on the point", 100, 100, 100, 100, {0, 1}},
      {"inverted x still tested unchanged", 105, 100, 102, 100, {0}},
      {"inverted, nothing reaches", 120, 100, 111, 100, {}},
      {"inverted y", 100, 104, 100, 101, {0}},
  };
  for (bool built : {false, true}) {
    int32_t id = overlap_index(built);
    for (const win_case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (built ? " (built)" : " (pending)"));
      // Sorted results let one expected list serve both states, whose scan orders may differ.
      EXPECT_EQ(found(id, c.x1, c.y1, c.x2, c.y2, 1), c.want);
    }
  }
}

TEST(Find, WrappersConvertCallerCoordinates) {
  for (bool built : {false, true}) {
    SCOPED_TRACE(built ? "built" : "pending");
    int32_t id = overlap_index(built);
    ResultList r;
    // A caller unit is 1/65536 of an index unit and the fraction is dropped. The left edge 110 *
    // 65536 + 65535 therefore becomes 110 and still touches object 0; rounded up to 111 it would
    // miss.
    const int32_t box[4] = {110 * 65536 + 65535, 105 * 65536, 120 * 65536,
                            120 * 65536};
    ASSERT_EQ(gen__2d_find_l(id, box, 1, r.get()), 0);
    EXPECT_EQ(r.items(), std::vector<int32_t>{0});
    // find_exact_p: boxes containing the point, edges included.
    const int32_t on_edge[2] = {110 * 65536 + 7, 103 * 65536};
    ASSERT_EQ(gen__2d_find_exact_p(id, on_edge, 1, r.get()), 0);
    EXPECT_EQ(r.items(), std::vector<int32_t>{0});
    // The same point is used for two calls. At x 111 it lies one unit outside object 0, so the
    // exact call finds nothing, while find_p widens it to 110..112 and touches the edge.
    const int32_t outside[2] = {111 * 65536, 103 * 65536};
    ASSERT_EQ(gen__2d_find_exact_p(id, outside, 1, r.get()), 0);
    EXPECT_TRUE(r.items().empty());
    // find_p: within 1 unit on both axes.
    ASSERT_EQ(gen__2d_find_p(id, outside, 1, r.get()), 0);
    EXPECT_EQ(r.items(), std::vector<int32_t>{0});
    // Widened, this is 98..100 on both axes, which just reaches the shared corner at 100,100. The
    // next point has x 98, widened to 97..99, and misses by one.
    const int32_t near_point[2] = {99 * 65536, 99 * 65536};
    ASSERT_EQ(gen__2d_find_p(id, near_point, 1, r.get()), 0);
    EXPECT_EQ(r.items(), (std::vector<int32_t>{0, 1}));
    const int32_t two_off[2] = {98 * 65536, 100 * 65536};
    ASSERT_EQ(gen__2d_find_p(id, two_off, 1, r.get()), 0);
    EXPECT_TRUE(r.items().empty());
  }
}

TEST(Find, FindPClampsTheWidenedPointToThe16BitRange) {
  for (bool built : {false, true}) {
    SCOPED_TRACE(built ? "built" : "pending");
    // The objects sit at the ends of the range, so a bound that wrapped would lose the match or
    // pick up an object from the opposite end. For the point -32768,32767 the clamped window is x
    // -32768..-32767 and y 32766..32767, which meets object 2 only.
    int32_t id = make_index();
    ASSERT_EQ(put(id, 32767, 32767, 32767, 32767, 0), 0);
    ASSERT_EQ(put(id, -32768, -32768, -32768, -32768, 1), 0);
    ASSERT_EQ(put(id, -32768, 32766, -32768, 32766, 2), 0);
    if (built) {
      ASSERT_EQ(gen__2d_sort(id, 0), 0);
    }
    struct p_case {
      int32_t x, y;
      std::vector<int32_t> want;
    };
    // Without the clamp X+1 of 32767 would wrap to -32768 and the window
    // would be inverted on that axis.
    const p_case cases[] = {
        {32767, 32767, {0}},
        {-32768, -32768, {1}},
        {-32768, 32767, {2}},
        {32766, 32766, {0}},
    };
    for (const p_case &c : cases) {
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
      ResultList r;
      const int32_t pt[2] = {GEN_2D_CALLER(c.x), GEN_2D_CALLER(c.y)};
      ASSERT_EQ(gen__2d_find_p(id, pt, 1, r.get()), 0);
      EXPECT_EQ(r.items(), c.want);
    }
  }
}

TEST(Find, NarrowerAxisIsScannedSquareUsesY) {
  int32_t id = overlap_index(true);
  const indx_rec &r = rec(id);
  struct axis_case {
    int x1, y1, x2, y2;
    bool y_axis;
  };
  // The last window is 65535 wide, more than int16_t can hold. Taken as a wrapped -1 the width
  // would seem smaller than the height of 1 and the wrong axis would be chosen.
  const axis_case cases[] = {
      {0, 0, 300, 200, true},  // wider than high: y arrays
      {0, 0, 200, 300, false}, // higher than wide: x arrays
      {0, 0, 250, 250, true},  // square: y arrays
      {-32768, 0, 32767, 1, true},
  };
  for (const axis_case &c : cases) {
    // Coordinates cached by the previous case would otherwise make its axis look scanned in this
    // one.
    gen2d_reset_group_caches(&rec(id));
    found(id, c.x1, c.y1, c.x2, c.y2);
    bool x_cached = false, y_cached = false;
    for (int k = 0; k < r.num_d_groups; k++) {
      x_cached |= r.d_group_x[k].last_coord != no_cached_coord;
      y_cached |= r.d_group_y[k].last_coord != no_cached_coord;
    }
    EXPECT_EQ(y_cached, c.y_axis);
    EXPECT_EQ(x_cached, !c.y_axis);
    // The search key is the window's high coordinate on the scanned axis, and the group keeps it
    // as last_coord. Group 0 has an entry on either axis, since the point's extents are 0.
    int32_t key = c.y_axis ? c.y2 : c.x2;
    EXPECT_EQ((c.y_axis ? r.d_group_y : r.d_group_x)[0].last_coord, key);
  }
}

TEST(Find, RepeatedHighCoordinateUsesTheCachedSearch) {
  int32_t id = make_index();
  // All six boxes are 5 wide and share x group 0, with lo 0, 10, 20, 30, 40, 50. The windows below
  // are 100 high and narrower than that, so the x arrays are scanned. For key 35 the last lo not
  // above it is 30, at position 3.
  for (int i = 0; i < 6; i++)
    ASSERT_EQ(put(id, i * 10, 0, i * 10 + 5, 5, i), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  indx_rec &r = rec(id);
  EXPECT_EQ(found(id, 0, 0, 35, 100, 1), (std::vector<int32_t>{0, 1, 2, 3}));
  ASSERT_EQ(r.d_group_x[0].last_coord, 35);
  ASSERT_EQ(r.d_group_x[0].last_loc, 3);
  // Only the low edge moved, so the cached position for key 35 still applies. The walk leaves out
  // object 0, whose high edge 5 is below 12.
  EXPECT_EQ(found(id, 12, 0, 35, 100, 1), (std::vector<int32_t>{1, 2, 3}));
  // Pretend the cached search found less: a query that trusts the cache
  // walks from there; a different key searches afresh.
  r.d_group_x[0].last_loc = 1;
  EXPECT_EQ(found(id, 0, 0, 35, 100, 1), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(found(id, 0, 0, 36, 100, 1), (std::vector<int32_t>{0, 1, 2, 3}));
  // The search for 36 has replaced the altered cache, so the checker runs on a consistent record;
  // it must come after that query.
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(Find, RemovedObjectsAreSkippedThoughTheirEntriesStay) {
  int32_t id = overlap_index(true);
  ASSERT_EQ(gen__2d_remove(id, 0), 0);
  EXPECT_EQ(found(id, 0, 0, 200, 200, 1), std::vector<int32_t>{1});
  // Object 1 now has its old array entry and a pending one, and the removal that follows must hide
  // it from both scans.
  ASSERT_EQ(put(id, 0, 0, 1, 1, 1), 0); // grown beyond: pending as well
  ASSERT_EQ(gen__2d_remove(id, 1), 0);
  EXPECT_TRUE(found(id, 0, 0, 200, 200, 1).empty());
}

TEST(Find, IndexedAndPendingObjectIsReportedOnce) {
  int32_t id = overlap_index(true);
  // Object 0 grows beyond its box: its old entry and its pending entry both
  // meet the window, as does a second pending entry for it.
  ASSERT_EQ(put(id, 100, 100, 111, 105, 0), 0);
  // Each put reaches one unit past the stored box and so appends its own pending entry; a box
  // inside the stored one would not be queued.
  ASSERT_EQ(put(id, 100, 100, 112, 105, 0), 0);
  ASSERT_EQ(rec(id).num_b_unsort, 2);
  // Sorted: objects 0 and 1 share lo 100, so their scan order is open.
  EXPECT_EQ(found(id, 0, 0, 200, 200, 1), (std::vector<int32_t>{0, 1}));
  // Only the current box counts for the pending test: x 112 is reached by
  // the pending box, not by the old entry.
  EXPECT_EQ(found(id, 112, 0, 200, 200), std::vector<int32_t>{0});
  // Removing and storing the same point again must bring it back exactly once, although its old
  // array entry was there all along.
  ASSERT_EQ(gen__2d_remove(id, 1), 0);
  ASSERT_EQ(put(id, 100, 100, 100, 100, 1), 0);
  EXPECT_EQ(found(id, 0, 0, 200, 200, 1), (std::vector<int32_t>{0, 1}));
}

TEST(Find, UnbuiltIndexAnswersInPendingOrder) {
  int32_t id = make_index();
  // Neither ascending nor descending, so the unsorted result can only match if it follows the
  // order of queuing. Any nonzero sort flag sorts, including -5.
  const int32_t order[] = {7, 3, 9, 0};
  for (int32_t ind : order)
    ASSERT_EQ(put(id, ind, 0, ind + 1, 1, ind), 0);
  EXPECT_EQ(found(id, 0, 0, 20, 20), (std::vector<int32_t>{7, 3, 9, 0}));
  EXPECT_EQ(found(id, 0, 0, 20, 20, 1), (std::vector<int32_t>{0, 3, 7, 9}));
  EXPECT_EQ(found(id, 0, 0, 20, 20, -5), (std::vector<int32_t>{0, 3, 7, 9}));
}

TEST(Find, StampsRunTo16383ThenAreWiped) {
  int32_t id = overlap_index(true);
  ASSERT_EQ(put(id, 500, 500, 501, 501, 2), 0); // pending
  const indx_rec &r = rec(id);
  ResultList list;
  // The stamp shares the 16-bit flags with the present and pending bits and has the upper 14, so
  // 2^14 - 1 = 16383 is the largest. Puts and sorts do not advance it: the first query here gets
  // 1.
  for (int q = 1; q <= 16383; q++) {
    // Alternate windows so every object gets stamps now and then.
    if (q % 3 == 0)
      ASSERT_EQ(gen__2d_find(id, 0, 0, 600, 600, 0, list.get()), 0);
    else
      ASSERT_EQ(gen__2d_find(id, 100, 100, 100, 100, 0, list.get()), 0);
    ASSERT_EQ(r.query_stamp, q);
  }
  // Object 2 was last reported by query 16383 (a multiple of 3).
  EXPECT_EQ(r.b_array[2].flags >> 2, 16383);
  // Query 16384 has no stamp left, so all stamps are cleared and it runs as number 1. Object 2
  // lies outside its window and shows the bare wipe, while object 0 already carries the new stamp.
  // An old stamp left in place could equal that of a later query and make the object look already
  // reported.
  EXPECT_EQ(found(id, 100, 100, 100, 100, 1), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(r.query_stamp, 1);
  EXPECT_EQ(r.b_array[2].flags, b_present | b_pending) << "wiped, bits kept";
  EXPECT_EQ(r.b_array[0].flags, b_present | (1 << 2));
  EXPECT_EQ(found(id, 0, 0, 600, 600, 1), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(r.query_stamp, 2);
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(Find, QueryAllocatesNothingItself) {
  int32_t id = make_index();
  for (int i = 0; i < 300; i++)
    ASSERT_EQ(put(id, i, i, i + 3, i + 3, i), 0);
  ResultList list;
  EXPECT_EQ(found(id, 0, 0, 1000, 1000).size(), 300u); // builds once
  // Gives this list its storage before the count starts.
  ASSERT_EQ(gen__2d_find(id, 0, 0, 1000, 1000, 1, list.get()), 0);
  for (int i = 300; i < 310; i++)
    ASSERT_EQ(put(id, i, i, i + 3, i + 3, i), 0);
  // Taken after the ten puts, because queuing may grow the pending list. From here on neither the
  // scan, the pending test nor the sort may request memory, even with 310 objects to report.
  int64_t requests = gen__mem_request_count();
  ASSERT_EQ(gen__2d_find(id, 0, 0, 1000, 1000, 1, list.get()), 0);
  ASSERT_EQ(gen__2d_find(id, 5, 5, 50, 9, 0, list.get()), 0);
  EXPECT_EQ(gen__mem_request_count(), requests);
}

TEST(FindErrors, ReportedConditions) {
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 5, 5, 0), 0);
  ASSERT_EQ(put(id, 0, 0, 5, 5, 1), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  // Stored after the sort, so the index has two array entries and one pending entry, and each kind
  // can be spoiled on its own.
  ASSERT_EQ(put(id, 0, 0, 5, 5, 2), 0);
  indx_rec &r = rec(id);
  struct corrupt_case {
    const char *name;
    // Plain function pointers accept only lambdas without captures, so mend cannot remember what
    // spoil overwrote and has to work out the value from the rest of the record.
    void (*spoil)(indx_rec &);
    void (*mend)(indx_rec &);
    const char *condition;
  };
  // The window 0..9 is square, so the y arrays are scanned and are the ones to spoil. A count of 3
  // fails as 0 + 3 > 2 entries. For the entry, alloc_b is the first number out of range; mend
  // gives it whichever of 0 and 1 the other entry does not name.
  const corrupt_case cases[] = {
      {"group past num_index",
       [](indx_rec &x) { x.d_group_y[0].b_ind_num = 3; },
       [](indx_rec &x) { x.d_group_y[0].b_ind_num = 2; },
       "start+num <= num_index"},
      {"entry names no object",
       [](indx_rec &x) { x.b_ind_y[0].ind = x.alloc_b; },
       [](indx_rec &x) { x.b_ind_y[0].ind = x.b_ind_y[1].ind == 0 ? 1 : 0; },
       "ind >= 0 && ind < alloc_b"},
      {"pending entry names no object",
       [](indx_rec &x) { x.b_unsort_array[0].ind = -1; },
       [](indx_rec &x) { x.b_unsort_array[0].ind = 2; },
       "ind >= 0 && ind < alloc_b"},
  };
  found(id, 0, 0, 9, 9); // auto_sort on
  for (const corrupt_case &c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(r);
    LogCapture log;
    ResultList list;
    EXPECT_EQ(gen__2d_find(id, 0, 0, 9, 9, 1, list.get()), 11001);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{c.condition});
    EXPECT_EQ(log.sounds(), 1u);
    c.mend(r);
    // A failed query must leave nothing behind: once mended, the same index answers in full.
    EXPECT_EQ(found(id, 0, 0, 9, 9, 1), (std::vector<int32_t>{0, 1, 2}));
  }
  LogCapture log;
  ResultList list;
  // The marker 77 shows whether a query touched the list. Id 9999 gives slot -1 and is refused
  // before the list is cleared.
  ASSERT_EQ(gen__sort_ind_list_add(list.get(), 77), 0);
  EXPECT_EQ(gen__2d_find(9999, 0, 0, 1, 1, 0, list.get()), 11001);
  EXPECT_EQ(log.conditions(), std::vector<std::string>{id_text});
  EXPECT_EQ(list.items(), std::vector<int32_t>{77}) << "list untouched";
}

TEST(Find, DeletedIndexGivesAnEmptyResult) {
  int32_t id = overlap_index(true);
  make_index(); // keeps the slot in range
  ASSERT_EQ(gen__2d_delete(id), 0);
  LogCapture log;
  ResultList list;
  ASSERT_EQ(gen__sort_ind_list_add(list.get(), 77), 0);
  // Unlike an id out of range, a deleted index whose slot still exists counts as success: the old
  // content is cleared and nothing is logged.
  EXPECT_EQ(gen__2d_find(id, 0, 0, 200, 200, 1, list.get()), 0);
  EXPECT_TRUE(list.items().empty());
  EXPECT_TRUE(log.failures().empty());
}

// --- the pending list's marks ---------------------------------------------

// The query as it runs without the marks: every pending entry tested by
// its box record.
std::vector<int32_t> found_plain(int32_t id, int x1, int y1, int x2, int y2) {
  indx_rec &r = rec(id);
  // The earlier value is put back rather than 0, since the index may have turned the marks off
  // itself and must then stay that way.
  uint8_t was = r.plain_pending;
  r.plain_pending = 1;
  std::vector<int32_t> out = found(id, x1, y1, x2, y2);
  r.plain_pending = was;
  return out;
}

TEST(PendingMarks, AnswerInTheOrderOfTheBoxRecords) {
  // Few objects, merged every 60 changes: objects queued again and again,
  // moved into and out of the windows, removed and stored again while
  // pending. Unsorted results show the order. The wide range puts boxes
  // and windows (some inverted) at the ends of the 16-bit range, with
  // extents up to 65535.
  struct range_case {
    const char *name;
    int lo, hi, max_ext;
  };
  const range_case ranges[] = {{"small", -5, 65, 8},
                               {"wide", -32768, 32767, 65535}};
  const int32_t params[] = {20, 60, 100, 200};
  for (const range_case &c : ranges)
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(seed));
      std::mt19937 rng(seed);
      auto rnd = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
      };
      // Mostly near the ends of the range, and so at its edges.
      auto coord = [&] {
        // For the small range the span is 70 / 16 = 4, giving -5..-1 or 61..65; for the wide one
        // it is 4095.
        int span = (c.hi - c.lo) / 16;
        return rnd(0, 1) ? rnd(c.lo, c.lo + span) : rnd(c.hi - span, c.hi);
      };
      int32_t id = make_index({}, params);
      // Allocates the box array before the random operations start, as removing a number beyond
      // the array is an error.
      ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
      int64_t marked_queries = 0;
      for (int op = 0; op < 3000; op++) {
        int kind = rnd(0, 9);
        int32_t ind = rnd(0, 30);
        int x = coord(), y = coord();
        if (kind < 6) {
          int x2 = std::min(x + rnd(0, c.max_ext), c.hi);
          int y2 = std::min(y + rnd(0, c.max_ext), c.hi);
          ASSERT_EQ(put(id, x, y, x2, y2, ind), 0);
        } else if (kind < 7) {
          ASSERT_EQ(gen__2d_remove(id, ind), 0);
        } else {
          int x2 = coord(), y2 = coord();
          // Read before the query, which may itself build and release the list. Only queries that
          // find pending entries with the marks still on count here.
          marked_queries += rec(id).num_b_unsort > 0 && !rec(id).plain_pending;
          std::vector<int32_t> got = found(id, x, y, x2, y2);
          ASSERT_EQ(got, found_plain(id, x, y, x2, y2))
              << "window " << x << "," << y << " " << x2 << "," << y2;
        }
        ASSERT_EQ(gen2d_check::check_index(rec(id)), "");
      }
      // About 3 in 10 of the 3000 operations are queries, so some 900 are expected; the bound
      // makes sure the comparison did not run mostly without marks.
      EXPECT_GT(marked_queries, 300);
      gen__2d_delete(id);
    }
}

TEST(PendingMarks, AnEntryNamingNoObjectFailsThoughItsMarksRuleItOut) {
  // Seven pending objects side by side; the window meets object 0 only.
  int32_t id = make_index();
  for (int32_t k = 0; k < 7; k++)
    ASSERT_EQ(put(id, 10 * k, 0, 10 * k + 1, 1, k), 0);
  EXPECT_EQ(found(id, 0, 0, 1, 1), std::vector<int32_t>{0});
  indx_rec &r = rec(id);
  // Position p holds object p because they were queued in that order, which is also why writing p
  // back restores the entry. Position 0 stays intact, so object 0 is reported before the scan
  // reaches the bad entry.
  for (int32_t p = 1; p < 7; p++)
    for (int32_t bad : {-1, r.alloc_b}) {
      SCOPED_TRACE(std::to_string(p) + " " + std::to_string(bad));
      r.b_unsort_array[p].ind = bad;
      LogCapture log;
      ResultList list;
      EXPECT_EQ(gen__2d_find(id, 0, 0, 1, 1, 0, list.get()), 11001);
      EXPECT_EQ(log.conditions(),
                std::vector<std::string>{"ind >= 0 && ind < alloc_b"});
      EXPECT_EQ(list.items(), std::vector<int32_t>{0}) << "found before it";
      r.b_unsort_array[p].ind = p;
    }
  gen__2d_delete(id);
}

TEST(PendingMarks, AFirstEntryTooFarBackTurnsThemOffUntilTheListGoes) {
  struct far_case {
    int32_t between; // entries queued between the object's two updates
    uint8_t plain;
  };
  for (const far_case c : {far_case{16383, 0}, far_case{16384, 1}}) {
    SCOPED_TRACE(c.between);
    // The merge threshold of 100000 keeps the more than 16000 pending entries from being merged
    // before the test looks at them.
    const int32_t params[] = {1, 100000, 1000, 0};
    int32_t id = make_index({}, params);
    ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
    ASSERT_EQ(gen__2d_sort(id, 1), 0);
    ASSERT_EQ(put(id, 10, 10, 11, 11, 0), 0); // first entry of object 0
    for (int32_t i = 1; i <= c.between; i++)
      ASSERT_EQ(put(id, 20, 20, 21, 21, i), 0);
    // The sort emptied the list, so object 0's first entry is at position 0 and this one lands at
    // 16384 or 16385. The nearer still fits the marks; one further sets plain_pending.
    ASSERT_EQ(put(id, 30, 30, 31, 31, 0), 0);
    EXPECT_EQ(rec(id).plain_pending, c.plain);
    EXPECT_EQ(gen2d_check::check_index(rec(id)), "");
    EXPECT_EQ(found(id, 30, 30, 30, 30), std::vector<int32_t>{0});
    // The entry queued for the box at 10,10 is still in the list, but only the object's current
    // box counts, with or without marks.
    EXPECT_TRUE(found(id, 10, 10, 10, 10).empty());
    ASSERT_EQ(gen__2d_sort(id, 1), 0);
    EXPECT_EQ(rec(id).plain_pending, 0) << "the list was released";
    gen__2d_delete(id);
  }
}

TEST(PendingMarks, AMergeThatFailsWhilePlacingTurnsThemOff) {
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
  ASSERT_EQ(gen__2d_sort(id, 1), 0);
  ASSERT_EQ(put(id, 5, 5, 6, 6, 1), 0);
  rec(id).d_group_x[0].b_ind_num = 2; // reaches past the one entry
  {
    LogCapture log;
    EXPECT_EQ(gen__2d_sort(id, 1), GEN_2D_BAD_ARG);
  }
  // The pending list survives the failure, and later queries must test its entries by their box
  // records. A merge that runs out of memory differs: it leaves the whole record as it was.
  EXPECT_EQ(rec(id).plain_pending, 1);
  rec(id).d_group_x[0].b_ind_num = 1;
  gen__2d_delete(id);
}

} // namespace
