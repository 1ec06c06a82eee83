// SPDX-License-Identifier: MIT
// Storing and removing boxes: errors, growth of the box array and the
// pending list, the containment shortcut, states and the 32-bit entry points.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen2d_helpers.h"

namespace {

// Drives the box-storing and box-removing calls of a 2D index and compares the status, the logged
// condition and the raw index record with hand-worked values. A stored box lands in the record
// array at its object number and is queued on a pending list, which a sort later moves into the
// index. The tests therefore follow three things together: the sizes of both arrays, the present
// and pending bits, and the query stamp held above them. Thresholds and step sizes come from the
// creation parameters or are written straight into the record. The constant below is the condition
// logged for an id outside the table.
const char *const id_text =
    "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))";

// A deleted id still passes the range check and is stopped by the busy check, which is why the two
// cases expect different conditions.
TEST(UpdateErrors, RefusedCallsChangeNothing) {
  int32_t id = make_index();
  int32_t gone = make_index();
  ASSERT_EQ(gen__2d_delete(gone), 0);
  // Gives the index a known state to compare against: the array grows to 3 + 1000 = 1003 records
  // and one entry is pending.
  ASSERT_EQ(put(id, 0, 0, 1, 1, 3), 0);
  struct err_case {
    const char *name;
    std::function<int32_t()> call;
    const char *condition;
  };
  // The swapped-corner cases use object 2000, past the 1003 records, so growing the array before
  // checking the box would show in alloc_b. With x from 32767 to -32768 the width is -65535, which
  // cut to 16 bits would be 1, so the sign has to be tested at full width. For removal, 1003 is
  // the first number out of range.
  const err_case cases[] = {
      {"update, id below", [] { return put(9999, 0, 0, 1, 1, 0); }, id_text},
      {"update, id above", [&] { return put(id + 2, 0, 0, 1, 1, 0); }, id_text},
      {"update, deleted", [&] { return put(gone, 0, 0, 1, 1, 0); },
       "indx->busy"},
      {"update, x2 < x1", [&] { return put(id, 5, 0, 4, 1, 2000); },
       "dx >= 0 && dy >= 0"},
      {"update, y2 < y1", [&] { return put(id, 0, 5, 1, 4, 2000); },
       "dx >= 0 && dy >= 0"},
      {"update, corners swapped at the range ends",
       [&] { return put(id, 32767, 0, -32768, 0, 0); }, "dx >= 0 && dy >= 0"},
      {"update, negative ind", [&] { return put(id, 0, 0, 1, 1, -1); },
       "ind >= 0"},
      {"update, INT32_MIN ind", [&] { return put(id, 0, 0, 1, 1, INT32_MIN); },
       "ind >= 0"},
      {"remove, id", [] { return gen__2d_remove(9999, 0); }, id_text},
      {"remove, deleted", [&] { return gen__2d_remove(gone, 0); },
       "indx->busy"},
      {"remove, negative", [&] { return gen__2d_remove(id, -1); },
       "ind >= 0 && ind < indx->alloc_b"},
      {"remove, alloc_b", [&] { return gen__2d_remove(id, 1003); },
       "ind >= 0 && ind < indx->alloc_b"},
  };
  const indx_rec &r = rec(id);
  for (const err_case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    int64_t requests = gen__mem_request_count();
    EXPECT_EQ(c.call(), 11001);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{c.condition});
    EXPECT_EQ(log.sounds(), 1u);
    EXPECT_EQ(gen__mem_request_count(), requests) << "nothing allocated";
    EXPECT_EQ(r.alloc_b, 1003);
    EXPECT_EQ(r.num_b_unsort, 1);
    EXPECT_EQ(r.b_array[3].flags, b_present | b_pending);
    // Several refused calls name object 0, so its record must still be blank.
    EXPECT_EQ(r.b_array[0].flags, 0);
  }
}

TEST(UpdateErrors, BoxArrayBeyondInt32IsRefusedWith11002) {
  // Two thresholds, then b_quant and index_quant. The two sets differ just in b_quant, the step
  // added to the object number when the box array grows.
  const int32_t b1[] = {200, 200, 1, 200};
  const int32_t b1000[] = {200, 200, 1000, 200};
  struct big_case {
    const int32_t *params;
    int32_t ind;
  };
  const big_case cases[] = {
      {b1000, INT32_MAX - 999}, // ind + 1000 = 2^31
      {b1000, INT32_MAX},
      {b1, INT32_MAX}, // even a step of 1 needs 2^31 records
  };
  for (const big_case &c : cases) {
    SCOPED_TRACE(c.ind);
    int32_t id = make_index({}, c.params);
    ASSERT_EQ(put(id, 0, 0, 1, 1, 5), 0);
    LogCapture log;
    int64_t requests = gen__mem_request_count();
    EXPECT_EQ(put(id, 0, 0, 1, 1, c.ind), 11002);
    // The refusal is logged as a failed allocation although the request count stays the same: the
    // size is rejected before memory is asked for.
    EXPECT_EQ(log.conditions(),
              std::vector<std::string>{"((ullong)(_new_buf) > 1000)"});
    EXPECT_EQ(gen__mem_request_count(), requests) << "never asked";
    // The earlier array survives with its size from object 5: 1005 records with step 1000, 6 with
    // step 1.
    EXPECT_EQ(rec(id).alloc_b, 5 + c.params[2]);
    EXPECT_EQ(rec(id).num_b_unsort, 1);
  }
}

// A pending list that cannot grow leaves the box as it was, so the object
// stays findable where it was and retrying the same update queues it.
TEST(UpdateErrors, PendingListFailureStoresNothingAndARetryQueues) {
  int32_t id = make_index();
  {
    LogCapture log;
    FailAt fail(2); // the box array grows, the pending list does not
    EXPECT_EQ(put(id, 10, 10, 20, 20, 3), 11002);
  }
  // The box array keeps its growth after the failure, so the retry needs memory for the pending
  // list alone.
  EXPECT_EQ(rec(id).alloc_b, 1003);
  EXPECT_EQ(rec(id).b_array[3].flags, 0) << "no half-stored object";
  EXPECT_EQ(rec(id).num_b_unsort, 0);
  ASSERT_EQ(put(id, 10, 10, 20, 20, 3), 0);
  EXPECT_EQ(found(id, 15, 15, 15, 15), std::vector<int32_t>{3});

  ASSERT_EQ(gen__2d_sort(id, 1), 0); // indexed; the pending list released
  {
    LogCapture log;
    // Record 3 already exists, so the first allocation of this update is the pending list.
    FailAt fail(1);
    // The new box lies outside the stored one; a box inside it would take the containment shortcut
    // and need no list entry.
    EXPECT_EQ(put(id, 100, 100, 120, 120, 3), 11002);
  }
  EXPECT_EQ(rec(id).b_array[3].x, 10) << "the old box stays";
  // Masked to the state bits because the find above may have left a stamp in the upper ones.
  EXPECT_EQ(rec(id).b_array[3].flags & b_state_mask, b_present);
  EXPECT_EQ(found(id, 15, 15, 15, 15), std::vector<int32_t>{3});
  ASSERT_EQ(put(id, 100, 100, 120, 120, 3), 0);
  EXPECT_EQ(rec(id).num_b_unsort, 1);
  EXPECT_EQ(found(id, 110, 110, 110, 110), std::vector<int32_t>{3});
}

TEST(UpdateGrowth, DefaultSizes) {
  int32_t id = make_index();
  const indx_rec &r = rec(id);
  ASSERT_EQ(put(id, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(r.alloc_b, 1000);
  EXPECT_EQ(r.alloc_b_unsort, 1000);
  // A jump far past the end sizes the array from the object number: 5000 + 1000 = 6000.
  ASSERT_EQ(put(id, 1, 1, 2, 2, 5000), 0);
  EXPECT_EQ(r.alloc_b, 6000);
  // Records skipped by the jump must read as zero, since zero flags mean that no object is stored
  // there.
  for (int32_t i = 1; i < 6000; i++) {
    if (i == 5000)
      continue;
    const b_rec &b = r.b_array[i];
    ASSERT_TRUE(b.x == 0 && b.y == 0 && b.dx == 0 && b.dy == 0 && b.flags == 0)
        << i;
  }
  ASSERT_EQ(put(id, 1, 1, 2, 2, 6000), 0);
  EXPECT_EQ(r.alloc_b, 7000) << "later growth adds b_quant";
  // The pending list triples: 1000, 3000, 9000.
  for (int32_t i = 1; i <= 997; i++)
    ASSERT_EQ(put(id, 0, 0, 1, 1, i), 0);
  EXPECT_EQ(r.num_b_unsort, 1000);
  EXPECT_EQ(r.alloc_b_unsort, 1000);
  // Objects 0, 5000, 6000 and 1 to 997 filled the list exactly, so this 1001st entry is the one
  // that makes it grow.
  ASSERT_EQ(put(id, 0, 0, 1, 1, 998), 0);
  EXPECT_EQ(r.alloc_b_unsort, 3000);
  // Adds 2000 entries to the 1001 present; the last is number 3001 and forces the step from 3000
  // to 9000.
  for (int32_t i = 999; i <= 2998; i++)
    ASSERT_EQ(put(id, 0, 0, 1, 1, i), 0);
  EXPECT_EQ(r.num_b_unsort, 3001);
  EXPECT_EQ(r.alloc_b_unsort, 9000);
  EXPECT_EQ(gen2d_check::check_index(r), "");
}

TEST(UpdateGrowth, FirstStepIsNextBQuantThenBQuant) {
  int32_t id = make_index();
  indx_rec &r = rec(id);
  r.next_b_quant = 7; // what a changed first size leaves
  r.init_quant = 7;
  ASSERT_EQ(put(id, 0, 0, 0, 0, 10), 0);
  EXPECT_EQ(r.alloc_b, 17);
  EXPECT_EQ(r.alloc_b_unsort, 7) << "an empty list starts with init_quant";
  EXPECT_EQ(r.next_b_quant, 1000);
  // Object 17 is the first past the end, and by now the step is back at b_quant: 17 + 1000 = 1017.
  ASSERT_EQ(put(id, 0, 0, 0, 0, 17), 0);
  EXPECT_EQ(r.alloc_b, 1017);
}

TEST(UpdateGrowth, PendingStepByAutoSortAndListState) {
  struct step_case {
    const char *name;
    bool auto_sort;
    int32_t updates;
    int32_t want_alloc;
  };
  // b_quant 30, index_quant 4, build and merge never reached.
  const step_case cases[] = {
      {"auto_sort off, empty list: init_quant", false, 1, 30},
      {"auto_sort off, 31st: raise to 2 x 30", false, 31, 90},
      {"auto_sort on: index_quant", true, 1, 4},
      {"auto_sort on, 5th: raise to 8", true, 5, 12},
      {"auto_sort on, 13th: raise to 24", true, 13, 36},
  };
  const int32_t params[] = {100000, 100000, 30, 4};
  for (const step_case &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t id = make_index({}, params);
    rec(id).auto_sort = c.auto_sort;
    // Every update names a new object, so each adds one entry. With auto_sort on, the 13th finds
    // 12 places full and adds 24, giving 36.
    for (int32_t i = 0; i < c.updates; i++)
      ASSERT_EQ(put(id, 0, 0, 1, 1, i), 0);
    EXPECT_EQ(rec(id).alloc_b_unsort, c.want_alloc);
  }
}

TEST(UpdateGrowth, StepsBelowOneCountAsOne) {
  struct quant_case {
    int32_t b_quant, index_quant;
    bool auto_sort;
  };
  // The last case asks for steps of one outright and must behave like the zero and negative ones.
  const quant_case cases[] = {
      {0, 0, false}, {-5, 0, false},
      {0, -3, true}, {INT32_MIN, INT32_MIN, true},
      {1, 1, false},
  };
  for (const quant_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.b_quant) + " " +
                 std::to_string(c.index_quant));
    const int32_t params[] = {100000, 100000, c.b_quant, c.index_quant};
    int32_t id = make_index({}, params);
    indx_rec &r = rec(id);
    r.auto_sort = c.auto_sort;
    int64_t zero = gen__mem_zero_requests();
    ASSERT_EQ(put(id, 0, 0, 1, 1, 0), 0);
    EXPECT_EQ(r.alloc_b, 1);
    EXPECT_EQ(r.alloc_b_unsort, 1);
    // Each object number equals the current array size, so every update grows the array by one
    // record.
    for (int32_t i = 1; i < 40; i++) {
      ASSERT_EQ(put(id, i, 0, i + 1, 1, i), 0);
      ASSERT_EQ(r.alloc_b, i + 1);
    }
    EXPECT_EQ(r.num_b_unsort, 40);
    EXPECT_EQ(r.alloc_b_unsort, 81) << "1, then tripling: 3, 9, 27, 81";
    // A step taken as zero could lead to a request for zero bytes, which this counter would
    // reveal.
    EXPECT_EQ(gen__mem_zero_requests(), zero);
    EXPECT_EQ(gen2d_check::check_index(r), "");
  }
}

TEST(UpdateBoxes, StoredFieldsAndExtremes) {
  int32_t id = make_index();
  const indx_rec &r = rec(id);
  struct box_case {
    int x1, y1, x2, y2;
    int16_t x, y;
    uint16_t dx, dy;
  };
  // The full-range box has a width of 32767 + 32768 = 65535, which fits the unsigned 16-bit dx but
  // not a signed one.
  const box_case cases[] = {
      {10, 20, 30, 25, 10, 20, 20, 5},
      {7, 7, 7, 7, 7, 7, 0, 0}, // a point
      {-32768, -32768, 32767, 32767, -32768, -32768, 65535, 65535},
      {-5, 3, -1, 3, -5, 3, 4, 0}, // a segment
  };
  int32_t ind = 0;
  for (const box_case &c : cases) {
    ASSERT_EQ(put(id, c.x1, c.y1, c.x2, c.y2, ind), 0);
    const b_rec &b = r.b_array[ind];
    EXPECT_EQ(b.x, c.x);
    EXPECT_EQ(b.y, c.y);
    EXPECT_EQ(b.dx, c.dx);
    EXPECT_EQ(b.dy, c.dy);
    EXPECT_EQ(b.flags, b_present | b_pending);
    // One entry is appended per case, so list position and object number coincide here.
    EXPECT_EQ(r.b_unsort_array[ind].ind, ind);
    ind++;
  }
}

TEST(UpdateBoxes, ContainmentShortcut) {
  struct contain_case {
    const char *name;
    int x1, y1, x2, y2;
    bool queued;
  };
  // Stored box (10,10)-(20,20), indexed.
  const contain_case cases[] = {
      {"same box", 10, 10, 20, 20, false},
      {"strictly inside", 12, 13, 18, 19, false},
      {"a point on the edge", 20, 10, 20, 10, false},
      {"one beyond left", 9, 10, 20, 20, true},
      {"one beyond right", 10, 10, 21, 20, true},
      {"one beyond bottom", 10, 9, 20, 20, true},
      {"one beyond top", 10, 10, 20, 21, true},
      {"smaller but shifted", 15, 15, 21, 16, true},
  };
  for (bool auto_sort : {false, true}) {
    for (const contain_case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (auto_sort ? ", auto" : ""));
      int32_t id = make_index();
      ASSERT_EQ(put(id, 10, 10, 20, 20, 4), 0);
      // The sort clears the pending bit, so a later pending bit can come only from the update
      // under test.
      ASSERT_EQ(gen__2d_sort(id, 0), 0);
      indx_rec &r = rec(id);
      r.auto_sort = auto_sort;
      // Plants stamp 9 above the two state bits, so an update that rewrote the whole flags word
      // would be caught.
      r.query_stamp = 9;
      r.b_array[4].flags |= 9 << 2;
      ASSERT_EQ(put(id, c.x1, c.y1, c.x2, c.y2, 4), 0);
      const b_rec &b = r.b_array[4];
      EXPECT_EQ(r.num_b_unsort, c.queued ? 1 : 0);
      EXPECT_EQ(b.flags & b_state_mask,
                c.queued ? b_present | b_pending : b_present);
      EXPECT_EQ(b.flags >> 2, 9) << "stamp kept";
      // A contained box leaves the larger stored one in place: after an update to (12,13)-(18,19)
      // the record still spans (10,10)-(20,20).
      int want_x1 = c.queued ? c.x1 : 10, want_x2 = c.queued ? c.x2 : 20;
      int want_y1 = c.queued ? c.y1 : 10, want_y2 = c.queued ? c.y2 : 20;
      EXPECT_EQ(b.x, want_x1);
      EXPECT_EQ(b.x + b.dx, want_x2);
      EXPECT_EQ(b.y, want_y1);
      EXPECT_EQ(b.y + b.dy, want_y2);
    }
  }
}

TEST(UpdateStates, UpdateRemoveUpdateLeavesTwoPendingEntries) {
  int32_t id = make_index();
  const indx_rec &r = rec(id);
  ASSERT_EQ(put(id, 0, 0, 5, 5, 8), 0);
  ASSERT_EQ(gen__2d_remove(id, 8), 0);
  EXPECT_EQ(r.b_array[8].flags, b_pending) << "remove keeps pending";
  EXPECT_EQ(r.b_array[8].dx, 5) << "and the box";
  ASSERT_EQ(gen__2d_remove(id, 8), 0) << "removing twice is fine";
  // The shortcut needs a present object. Here the box is stored and queued again although the
  // first entry still waits, so the pending list may hold the same number twice.
  ASSERT_EQ(put(id, 1, 1, 2, 2, 8), 0) << "inside the old box, but removed";
  EXPECT_EQ(r.num_b_unsort, 2);
  EXPECT_EQ(r.b_unsort_array[0].ind, 8);
  EXPECT_EQ(r.b_unsort_array[1].ind, 8);
  EXPECT_EQ(r.b_array[8].flags, b_present | b_pending);
  EXPECT_EQ(r.b_array[8].dx, 1);
}

TEST(UpdateStates, RemoveKeepsStampAndEntries) {
  int32_t id = make_index();
  ASSERT_EQ(put(id, 0, 0, 5, 5, 2), 0);
  ASSERT_EQ(gen__2d_sort(id, 0), 0);
  EXPECT_EQ(found(id, 0, 0, 1, 1), std::vector<int32_t>{2});
  // Read after the find, which may have stamped the record; the removal must then clear the
  // present bit and leave this value.
  uint16_t stamp = rec(id).b_array[2].flags >> 2;
  ASSERT_EQ(gen__2d_remove(id, 2), 0);
  EXPECT_EQ(rec(id).b_array[2].flags, stamp << 2);
  // The index entry outlives the removal, so the find below has to skip it by the record's state.
  EXPECT_EQ(rec(id).num_index, 1);
  EXPECT_TRUE(found(id, 0, 0, 1, 1).empty());
}

TEST(UpdateEntryPoints, CallerCoordinatesUseTheUpper16Bits) {
  int32_t id = make_index();
  const indx_rec &r = rec(id);
  struct l_case {
    int32_t box[4];
    int x1, y1, x2, y2;
  };
  // Taking the upper half rounds down, also below zero: -1 gives -1, 65535 gives 0, and 5 * 65536
  // + 65535 gives 5.
  const l_case cases[] = {
      {{5 * 65536, 7 * 65536, 10 * 65536, 12 * 65536}, 5, 7, 10, 12},
      {{-65536, -1, 5 * 65536 + 65535, 65535}, -1, -1, 5, 0},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
       -32768,
       -32768,
       32767,
       32767},
  };
  int32_t ind = 0;
  for (const l_case &c : cases) {
    ASSERT_EQ(gen__2d_update_l(id, c.box, ind), 0);
    const b_rec &b = r.b_array[ind];
    EXPECT_EQ(b.x, c.x1);
    EXPECT_EQ(b.y, c.y1);
    EXPECT_EQ(b.x + b.dx, c.x2);
    EXPECT_EQ(b.y + b.dy, c.y2);
    ind++;
  }
  const int32_t pt[2] = {3 * 65536, 4 * 65536 + 9};
  // The point form stores a box of zero width and height; the 9 in the lower half of y is dropped.
  ASSERT_EQ(gen__2d_update_exact_p(id, pt, ind), 0);
  const b_rec &b = r.b_array[ind];
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(b.y, 4);
  EXPECT_EQ(b.dx, 0);
  EXPECT_EQ(b.dy, 0);
  // The upper halves give x from 10 to 9, so the corner check also holds for boxes in 32-bit form.
  const int32_t bad[4] = {10 * 65536, 0, 9 * 65536, 0};
  LogCapture log;
  EXPECT_EQ(gen__2d_update_l(id, bad, 50), 11001);
  EXPECT_EQ(log.conditions(), std::vector<std::string>{"dx >= 0 && dy >= 0"});
  EXPECT_EQ(gen__2d_update_exact_p(id, pt, -4), 11001);
}

} // namespace
