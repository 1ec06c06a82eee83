// SPDX-License-Identifier: MIT
// Registry: slot allocation and growth, create/delete/delete2/legal_id,
// failure reports and allocation failures. Each case runs in a fresh process
// under ctest, so the registry starts empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/log_capture.h"

namespace {

// Drives the registry of 2D index records through its public calls and, where a state is hard to
// reach that way, by writing the global table directly. An id is a slot number plus 10000, and the
// cases follow slots through create, failure, delete and reuse, comparing the ids, the table
// globals and the captured log. The Registry cases share process-wide state: setup demands an
// empty registry, and teardown deletes whatever is still live and then counts memory blocks. The
// Checks cases exercise the check macros alone and touch no slots.
int32_t create_default() {
  uint32_t id = 0;
  EXPECT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 0);
  return static_cast<int32_t>(id);
}

// Compares raw bytes, padding included, so it holds only if the whole record was cleared as one
// block and not merely field by field.
bool record_is_zero(const indx_rec &r) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&r);
  for (size_t i = 0; i < sizeof r; i++)
    if (p[i])
      return false;
  return true;
}

class Registry : public ::testing::Test {
protected:
  // A fatal failure here makes gtest skip the test body, so no case runs against slots left by
  // another one.
  void SetUp() override {
    ASSERT_EQ(indx_obj_num, 0) << "needs a fresh process (run through ctest)";
  }
  void TearDown() override {
    // Free slots below indx_obj_num are skipped because deleting a record that is not busy is
    // refused with 11001. The table itself outlives its records, which is why one block may remain
    // once it has been allocated.
    for (int32_t s = 0; s < indx_obj_num; s++)
      if (indx_obj[s].busy)
        gen__2d_delete(s + 10000);
    EXPECT_EQ(gen__mem_live_blocks(), indx_obj ? 1 : 0)
        << "only the registry table may stay allocated";
  }
};

TEST_F(Registry, GrowsTo20Then60AndHandsOutIdsFrom10000) {
  EXPECT_EQ(create_default(), 10000);
  EXPECT_EQ(indx_obj_alloc, 20);
  for (int i = 1; i < 20; i++)
    EXPECT_EQ(create_default(), 10000 + i);
  EXPECT_EQ(indx_obj_alloc, 20);
  // Slots 0 to 19 are all busy, so this 21st create has to grow the table from 20 to 60 records
  // before it can return slot 20.
  EXPECT_EQ(create_default(), 10020);
  EXPECT_EQ(indx_obj_alloc, 60);
  EXPECT_EQ(indx_obj_num, 21);
}

TEST_F(Registry, GrowthStepsTripleThenAddAMillion) {
  // Drive the growth rule directly through slot allocation.
  std::vector<int32_t> caps;
  int32_t slot = 0;
  while (indx_obj_alloc < 2000000) {
    int32_t before = indx_obj_alloc;
    // Marking the full capacity as live leaves the allocator no free slot, so each pass forces
    // exactly one growth. The slot returned must be the old capacity, the first of the new
    // records; on the first pass that is 0.
    indx_obj_num = indx_obj_alloc; // every slot handed out and live
    for (int32_t i = 0; i < indx_obj_num; i++)
      indx_obj[i].busy = 1;
    ASSERT_EQ(gen2d_alloc_slot(&slot), 0);
    EXPECT_EQ(slot, before);
    caps.push_back(indx_obj_alloc);
  }
  // Tripling holds while it adds less than a million: 393660 becomes 1180980, a step of 787320.
  // Tripling again would add 2361960, so the last step adds 1000000 instead and gives 2180980,
  // which ends the loop.
  std::vector<int32_t> expected = {20,     60,     180,     540,
                                   1620,   4860,   14580,   43740,
                                   131220, 393660, 1180980, 2180980};
  EXPECT_EQ(caps, expected);
  // These records were marked busy by hand and never created, so the marks are removed before
  // teardown would try to delete them.
  for (int32_t i = 0; i < indx_obj_num; i++)
    indx_obj[i].busy = 0;
}

TEST_F(Registry, ReusesLowestFreeSlotWithoutGrowing) {
  int32_t a = create_default(), b = create_default(), c = create_default();
  EXPECT_EQ(b, 10001);
  // Slot 1 is released before slot 0, so an allocator that reused slots in order of release would
  // return 10001 first. The lowest-slot rule gives 10000, then 10001.
  EXPECT_EQ(gen__2d_delete(b), 0);
  EXPECT_EQ(gen__2d_delete(a), 0);
  EXPECT_EQ(create_default(), 10000);
  EXPECT_EQ(create_default(), 10001);
  EXPECT_EQ(indx_obj_num, 3);
  EXPECT_EQ(indx_obj_alloc, 20);
  EXPECT_EQ(c, 10002);
}

TEST_F(Registry, FreshRecordHoldsDefaultsAndGroups) {
  int32_t id = create_default();
  const indx_rec &r = *gen2d_rec(id);
  EXPECT_EQ(r.busy, 1);
  EXPECT_EQ(r.sorted, 0);
  EXPECT_EQ(r.auto_sort, 0);
  EXPECT_EQ(r.build_thresh, 200);
  EXPECT_EQ(r.merge_thresh, 200);
  EXPECT_EQ(r.b_quant, 1000);
  EXPECT_EQ(r.index_quant, 200);
  EXPECT_EQ(r.init_quant, 1000);
  EXPECT_EQ(r.next_b_quant, 1000);
  EXPECT_EQ(r.b_array, nullptr);
  EXPECT_EQ(r.b_unsort_array, nullptr);
  ASSERT_EQ(r.num_d_groups, 9);
  const uint16_t bounds[] = {20, 40, 60, 80, 100, 200, 400, 2000, 65535};
  for (int i = 0; i < 9; i++) {
    // Both axes get the same bounds but hold their own group arrays, so each is checked.
    for (const d_group_rec *g : {&r.d_group_x[i], &r.d_group_y[i]}) {
      EXPECT_EQ(g->bound, bounds[i]);
      EXPECT_EQ(g->b_ind_start, 0);
      EXPECT_EQ(g->b_ind_num, 0);
      EXPECT_EQ(g->num_new, 0);
      // As a signed value this is -2147483647, one above INT32_MIN.
      EXPECT_EQ(g->last_coord, static_cast<int32_t>(0x80000001u));
      EXPECT_EQ(g->last_loc, 0);
    }
  }
}

TEST_F(Registry, ParamsAndTableAreTakenAsGiven) {
  const uint32_t table[] = {0x10014, 300, 0xFFFF};
  // The four values go to build_thresh, merge_thresh, b_quant and index_quant in that order, and
  // init_quant follows b_quant. Negative and zero values are stored without being refused.
  const int32_t params[] = {5, 6, -7, 0};
  uint32_t id = 0;
  ASSERT_EQ(gen__2d_create(table, 3, params, &id), 0);
  const indx_rec &r = *gen2d_rec(static_cast<int32_t>(id));
  EXPECT_EQ(r.build_thresh, 5);
  EXPECT_EQ(r.merge_thresh, 6);
  EXPECT_EQ(r.b_quant, -7);
  EXPECT_EQ(r.index_quant, 0);
  EXPECT_EQ(r.init_quant, -7);
  EXPECT_EQ(r.d_group_x[0].bound, 20); // low 16 bits of 0x10014
  EXPECT_EQ(r.d_group_y[1].bound, 300);
  EXPECT_EQ(r.d_group_x[2].bound, 0xFFFF);
}

TEST_F(Registry, NullTableUsesDefaultsWhateverTheCount) {
  uint32_t id = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 0);
  EXPECT_EQ(gen2d_rec(static_cast<int32_t>(id))->num_d_groups, 9);
  // The count is ignored when the table is null; with a real table a negative count is refused.
  ASSERT_EQ(gen__2d_create(nullptr, -5, nullptr, &id), 0);
  EXPECT_EQ(gen2d_rec(static_cast<int32_t>(id))->num_d_groups, 9);
}

// The count is kept apart from the vector's size so that a row can pass a count that disagrees
// with its table.
struct bad_create {
  const char *name;
  std::vector<uint32_t> table;
  int32_t num;
  const char *condition;
};

TEST_F(Registry, RefusedTablesLeaveTheSlotFreeForTheNextCreate) {
  // The last row shows that the end marker is compared in full 32 bits: 0x1FFFF has 0xFFFF in its
  // low half and is still refused, although other bounds are simply cut to 16 bits.
  const bad_create cases[] = {
      {"no groups", {0xFFFF}, 0, "num_d_groups > 0"},
      {"negative count", {0xFFFF}, -1, "num_d_groups > 0"},
      {"last not 0xFFFF", {20, 400}, 2, "d_groups[num_d_groups-1] == 0xFFFF"},
      {"last 0x1FFFF", {20, 0x1FFFF}, 2, "d_groups[num_d_groups-1] == 0xFFFF"},
  };
  // Occupies slot 0, so every refused create below lands on slot 1. The first refusal raises
  // indx_obj_num to 2 and the later ones reuse the same slot, so the count stays there.
  int32_t first = create_default();
  for (const bad_create &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    uint32_t id = 12345;
    EXPECT_EQ(gen__2d_create(c.table.data(), c.num, nullptr, &id), 11001);
    EXPECT_EQ(id, 12345u) << "id written on failure";
    EXPECT_EQ(log.conditions(), std::vector<std::string>{c.condition});
    EXPECT_EQ(log.sounds(), 1u);
    EXPECT_EQ(indx_obj_num, 2);
    EXPECT_TRUE(record_is_zero(indx_obj[1]));
    EXPECT_EQ(gen__2d_legal_id(10001), 1) << "range-only check";
  }
  EXPECT_EQ(create_default(), first + 1);
}

// 1000 is the largest pointer value the check refuses. The count staying 0 shows that the pointer
// is checked before a slot is taken, unlike a bad table, which is found afterwards.
TEST_F(Registry, CreateRefusesASmallIdPointer) {
  LogCapture log;
  EXPECT_EQ(gen__2d_create(nullptr, 0, nullptr,
                           reinterpret_cast<uint32_t *>(uintptr_t{1000})),
            11001);
  EXPECT_EQ(log.conditions(),
            std::vector<std::string>{"((ullong)(id_p) > 1000)"});
  EXPECT_EQ(indx_obj_num, 0) << "nothing handed out";
}

TEST_F(Registry, FailureReportNamesFileAndLine) {
  LogCapture log;
  EXPECT_EQ(gen__2d_delete(9999), 11001);
  ASSERT_EQ(log.failures().size(), 1u);
  const std::string t = log.failures()[0];
  const std::string head =
      "((((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))) at "
      "code/gen/gen_2d ";
  // Must be fatal, because substr below throws if the text is shorter than the expected head.
  ASSERT_EQ(t.compare(0, head.size(), head), 0) << t;
  EXPECT_GT(std::stoi(t.substr(head.size())), 0);
  EXPECT_EQ(t.back(), '\n');
  EXPECT_EQ(log.sounds(), 1u);
}

TEST_F(Registry, LegalIdChecksRangeOnly) {
  EXPECT_EQ(gen__2d_legal_id(9999), 0);
  EXPECT_EQ(gen__2d_legal_id(10000), 0);
  EXPECT_EQ(gen__2d_legal_id(INT32_MIN), 0);
  EXPECT_EQ(gen__2d_legal_id(INT32_MAX), 0);
  int32_t id = create_default();
  EXPECT_EQ(gen__2d_legal_id(id), 1);
  EXPECT_EQ(gen__2d_legal_id(id + 1), 0);
  ASSERT_EQ(gen__2d_delete(id), 0);
  // Deleting clears the record but does not lower indx_obj_num, so the id stays in range. Only the
  // busy check in delete tells a dead id from a live one.
  EXPECT_EQ(gen__2d_legal_id(id), 1);
  LogCapture log;
  EXPECT_EQ(gen__2d_delete(id), 11001);
  EXPECT_EQ(log.conditions(), std::vector<std::string>{"indx->busy"});
}

TEST_F(Registry, DeleteZeroesTheRecordAndFreesEveryArray) {
  int32_t id = create_default();
  indx_rec &r = *gen2d_rec(id);
  // Taken after create, so it already counts the two group arrays. Four blocks are added and six
  // released, which leaves base + 4 - 6 = base - 2.
  int64_t base = gen__mem_live_blocks();
  // Give the record all six arrays so delete has each to release.
  r.b_ind_x = static_cast<ind_rec *>(gen__mem_malloc(16, 0, "t", 1));
  r.b_ind_y = static_cast<ind_rec *>(gen__mem_malloc(16, 0, "t", 1));
  r.b_array = static_cast<b_rec *>(gen__mem_malloc(10, 0, "t", 1));
  r.b_unsort_array = static_cast<unsort_rec *>(gen__mem_malloc(20, 0, "t", 1));
  // Nonzero scalars make the later zero check meaningful for fields that a fresh record may
  // already hold as zero.
  r.auto_sort = 1;
  r.built = 3;
  r.query_stamp = 9;
  ASSERT_EQ(gen__2d_delete(id), 0);
  EXPECT_TRUE(record_is_zero(*gen2d_rec(id)));
  EXPECT_EQ(gen__mem_live_blocks(), base - 2);
  EXPECT_EQ(indx_obj_num, 1);
}

TEST_F(Registry, Delete2ZeroesTheVariableInEveryCase) {
  uint32_t var = 0;
  {
    LogCapture log;
    EXPECT_EQ(gen__2d_delete2(&var), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(var, 0u);
  }
  var = static_cast<uint32_t>(create_default());
  EXPECT_EQ(gen__2d_delete2(&var), 0);
  EXPECT_EQ(var, 0u);
  EXPECT_EQ(gen2d_rec(10000)->busy, 0);
  var = 10000; // deleted already: in range, not live
  {
    LogCapture log;
    EXPECT_EQ(gen__2d_delete2(&var), 11001);
    EXPECT_EQ(var, 0u);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{"indx->busy"});
  }
  // An id outside the range counts as nothing to delete and returns 0, whereas the in-range dead
  // id above returns 11001. The variable is cleared in both cases.
  var = 77777;
  EXPECT_EQ(gen__2d_delete2(&var), 0);
  EXPECT_EQ(var, 0u);
  LogCapture log;
  EXPECT_EQ(gen__2d_delete2(reinterpret_cast<uint32_t *>(uintptr_t{8})), 11001);
  EXPECT_EQ(log.conditions(),
            std::vector<std::string>{"((ullong)(id_p) > 1000)"});
}

// Every allocation create makes, failed in turn: the status and report, no
// leak, and the next create gets the id the failed one would have had.
TEST_F(Registry, EveryAllocationOfCreateMayFail) {
  struct step {
    int64_t nth;
    bool first_create;
    const char *condition;
  };
  // The order matters: the first row needs a registry without a table. Once the table exists with
  // room to spare, allocation 1 is the x group array and allocation 2 the y group array.
  const step steps[] = {
      {1, true, "((ullong)(_new_buf) > 1000)"}, // registry table
      {1, false, "((ullong)(indx->d_group_x) > 1000)"},
      {2, false, "((ullong)(indx->d_group_y) > 1000)"},
  };
  for (const step &st : steps) {
    SCOPED_TRACE(st.condition);
    if (!st.first_create && indx_obj_num == 0)
      create_default(); // table exists: the failing request is a group block
    int32_t expected_id = 10000 + (st.first_create ? 0 : indx_obj_num);
    int64_t live = gen__mem_live_blocks();
    int32_t num = indx_obj_num, alloc = indx_obj_alloc;
    {
      LogCapture log;
      // Confined to this block so that the create after it can allocate again.
      FailAt fail(st.nth);
      uint32_t id = 4242;
      EXPECT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 11002);
      EXPECT_EQ(id, 4242u);
      std::vector<std::string> conds = log.conditions();
      // Fatal because conds[0] would be undefined on an empty vector. Only the first report is
      // compared, so further ones may follow.
      ASSERT_FALSE(conds.empty());
      EXPECT_EQ(conds[0], st.condition);
    }
    // For the y group row this means the x array, already allocated, has been released again.
    EXPECT_EQ(gen__mem_live_blocks(), live);
    EXPECT_EQ(indx_obj_alloc, alloc);
    // A failed group allocation may leave its new slot counted but free, so the count is pinned
    // only for the table failure. The next id is checked for all rows.
    if (st.first_create) {
      EXPECT_EQ(indx_obj_num, num);
    }
    EXPECT_EQ(create_default(), expected_id);
  }
}

// The ids handed out through creates (successful and failed), dups,
// deletes and delete2 are those of the plain rule: the lowest free slot,
// else a new one at the end.
TEST_F(Registry, IdSequenceFollowsTheLowestFreeSlotRule) {
  std::vector<bool> live; // the rule's own view of the slots
  // Returns live.size() when no slot is free, which is the slot a create would append.
  auto lowest_free = [&] {
    size_t s = 0;
    while (s < live.size() && live[s])
      s++;
    return (int32_t)s;
  };
  auto take = [&](int32_t slot) {
    if ((size_t)slot == live.size())
      live.push_back(false);
    live[(size_t)slot] = true;
  };
  auto some_live = [&](uint32_t r) {
    std::vector<int32_t> ids;
    for (size_t s = 0; s < live.size(); s++)
      if (live[s])
        ids.push_back((int32_t)s + 10000);
    return ids.empty() ? -1 : ids[r % ids.size()];
  };
  uint32_t seed = 12345;
  auto next = [&] {
    // Unsigned wrap-around is intended. The low bits of such a generator repeat quickly, so they
    // are shifted out before r % 8 picks the operation. The fixed seed makes a failing op number
    // reproducible.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const uint32_t bad_table[] = {5, 7}; // last bound not 0xFFFF
  for (int op = 0; op < 4000; op++) {
    uint32_t r = next();
    int32_t want = lowest_free() + 10000;
    uint32_t id = 0;
    switch (r % 8) {
    case 0:
    case 1:
    case 2: // create
      ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 0);
      ASSERT_EQ((int32_t)id, want) << "op " << op;
      take(want - 10000);
      break;
    case 3: { // a failed create hands the slot out and leaves it free
      LogCapture quiet;
      ASSERT_EQ(gen__2d_create(bad_table, 2, nullptr, &id), 11001);
      // A refused create still appends its slot when none was free, so the model grows by a free
      // entry to keep its size equal to indx_obj_num.
      if ((size_t)(want - 10000) == live.size())
        live.push_back(false);
      break;
    }
    case 4: { // dup of a live index
      int32_t src = some_live(next());
      if (src < 0)
        break;
      ASSERT_EQ(gen__2d_dup(src, &id), 0);
      ASSERT_EQ((int32_t)id, want) << "op " << op;
      take(want - 10000);
      break;
    }
    case 5:
    case 6: { // delete
      int32_t victim = some_live(next());
      if (victim < 0)
        break;
      ASSERT_EQ(gen__2d_delete(victim), 0);
      live[(size_t)(victim - 10000)] = false;
      break;
    }
    default: { // delete2
      // With nothing live, -1 passes through the unsigned variable and comes back negative in the
      // test below.
      uint32_t var = (uint32_t)some_live(next());
      if ((int32_t)var < 0)
        break;
      // Saved first, since delete2 overwrites var with 0.
      int32_t victim = (int32_t)var;
      ASSERT_EQ(gen__2d_delete2(&var), 0);
      EXPECT_EQ(var, 0u);
      live[(size_t)(victim - 10000)] = false;
      break;
    }
    }
    ASSERT_EQ(indx_obj_num, (int32_t)live.size()) << "op " << op;
  }
  // More than 180 slots means the table has grown through 20, 60 and 180 to 540.
  EXPECT_GT(indx_obj_num, 180) << "the run reaches several table sizes";
}

// The check macros: the logged text is the condition after expansion, and
// the id check subtracts in wrapping 32-bit arithmetic.
int32_t check_twice(int32_t a, int32_t b) {
  GEN2D_CHECK(a > 0, 7);
  // GEN2D_CHECK returns 7 from the function itself, while GEN2D_CHECKED yields 9 and lets it
  // continue. The added 100 proves that: a failing b gives 109, and a failing a stops before b is
  // looked at.
  int32_t status = GEN2D_CHECKED(b > 0, 9);
  return status ? status + 100 : 0;
}

TEST(Checks, TextsAreTheExpandedConditions) {
  EXPECT_STREQ(GEN_STRINGIFY(GEN_PTR_OK(box)), "((ullong)(box) > 1000)");
  EXPECT_STREQ(GEN_STRINGIFY(GEN_PTR_OK(indx->d_group_x)),
               "((ullong)(indx->d_group_x) > 1000)");
  EXPECT_STREQ(GEN_STRINGIFY(GEN2D_ID_OK(id)),
               "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))");
}

TEST(Checks, StatementReturnsExpressionYieldsAndEachReportsOnce) {
  struct row {
    int32_t a, b, status;
    std::vector<std::string> conds;
  };
  const row rows[] = {{1, 1, 0, {}},
                      {0, 1, 7, {"a > 0"}},
                      {1, 0, 109, {"b > 0"}},
                      {0, 0, 7, {"a > 0"}}};
  for (const row &r : rows) {
    LogCapture log;
    EXPECT_EQ(check_twice(r.a, r.b), r.status);
    EXPECT_EQ(log.conditions(), r.conds);
    // These conditions contain no parentheses of their own, so the first closing one ends the
    // logged condition and the location must follow directly.
    for (const log_line &l : log.lines())
      EXPECT_EQ(l.text.find(" at code/gen/gen_2d "), l.text.find(')') + 1)
          << l.text;
  }
}

TEST(Checks, PointerRuleRefusesUpTo1000) {
  EXPECT_FALSE(GEN_PTR_OK((const void *)nullptr));
  EXPECT_FALSE(GEN_PTR_OK((const void *)1000));
  EXPECT_TRUE(GEN_PTR_OK((const void *)1001));
}

TEST_F(Registry, IdCheckWrapsAt32Bits) {
  create_default();
  create_default();
  struct row {
    int32_t id;
    bool ok;
  };
  // With two slots, only offsets 0 and 1 pass. INT32_MIN - 10000 wraps to 2147473648, which is not
  // negative but fails the upper bound; INT32_MIN + 9999 wraps to INT32_MAX and fails likewise.
  const row rows[] = {{10000, true},
                      {10001, true},
                      {10002, false},
                      {9999, false},
                      {INT32_MIN, false},
                      {INT32_MAX, false},
                      {INT32_MIN + 9999, false}};
  for (const row &r : rows)
    EXPECT_EQ(gen2d_id_in_range(r.id), r.ok) << r.id;
}

} // namespace
