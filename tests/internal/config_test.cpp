// SPDX-License-Identifier: MIT
// Whole-index operations: set_init_quant, enable_sort, clear, dup, get_info
// and get_alloc_info, with the order of their tests, on records set up by
// hand. Each case runs in a fresh process under ctest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/log_capture.h"

namespace {

// Checks the operations that act on an index as a whole, using records filled by hand so that
// states such as built with objects still pending need no build. create_default makes the index,
// fill gives it arrays and counts, and image flattens it into bytes, so that a copy can be
// compared with its source. LogCapture shows which condition refused a call and in what order, and
// FailAt makes a chosen allocation fail. After each test the Config fixture deletes the live
// indexes and counts the blocks left over, so counts set without a matching block are put back
// first.
const std::string id_text =
    "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))";
using conds = std::vector<std::string>;

// Zeroed memory from the library's own allocator, because clear and delete later release these
// arrays and the leak check counts them as live blocks.
void *block(int64_t n, size_t size) {
  void *p = gen__mem_calloc((uint64_t)n, size, 1, "test", __LINE__);
  EXPECT_NE(p, nullptr);
  return p;
}

// Null tables select the default bounds and parameters. The id arrives unsigned but the other
// calls take it signed, hence the cast.
int32_t create_default() {
  uint32_t id = 0;
  EXPECT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 0);
  return (int32_t)id;
}

// Gives an index arrays of the given capacities and fills the elements in
// use with a pattern that differs per element.
void fill(int32_t id, int32_t alloc_index, int32_t num_index, int32_t alloc_b,
          int32_t alloc_unsort, int32_t num_unsort) {
  // The pointer holds for the whole of fill, because nothing here creates an index. A creation can
  // move the registry, so callers look the record up again afterwards.
  indx_rec *ix = gen2d_rec(id);
  // A capacity of zero leaves the pointers null, as in a fresh index. The counts in use must not
  // exceed the capacities passed in, since the loops below write that many elements.
  if (alloc_index > 0) {
    ix->b_ind_x = (ind_rec *)block(alloc_index, sizeof(ind_rec));
    ix->b_ind_y = (ind_rec *)block(alloc_index, sizeof(ind_rec));
  }
  ix->alloc_index = alloc_index;
  ix->num_index = num_index;
  for (int32_t i = 0; i < num_index; i++) {
    // The x and y entries differ in the sign of the first field and in the constants, so copying
    // one array over the other would show.
    ix->b_ind_x[i] = {(int16_t)i, 1, 2, 3, i, 0};
    ix->b_ind_y[i] = {(int16_t)-i, 4, 5, 6, i, 0};
  }
  if (alloc_b > 0)
    ix->b_array = (b_rec *)block(alloc_b, sizeof(b_rec));
  ix->alloc_b = alloc_b;
  for (int32_t i = 0; i < alloc_b; i++)
    ix->b_array[i] = {(int16_t)i, (int16_t)(i + 1), 2, 3,
                      (uint16_t)(b_present | (i % 7) << 2)};
  if (alloc_unsort > 0)
    ix->b_unsort_array = (unsort_rec *)block(alloc_unsort, sizeof(unsort_rec));
  ix->alloc_b_unsort = alloc_unsort;
  ix->num_b_unsort = num_unsort;
  for (int32_t i = 0; i < num_unsort; i++)
    ix->b_unsort_array[i].ind = i;
  // Odd values in single groups make the tables differ from freshly reset ones. Index 4 needs a
  // table of at least five groups; the default has nine.
  ix->d_group_x[3].b_ind_start = 7;
  ix->d_group_y[4].b_ind_num = 9;
  ix->d_group_x[0].last_coord = 12;
  ix->d_group_y[0].num_new = 2;
}

// Everything an index holds that a caller can observe, pointers left out.
std::vector<unsigned char> image(int32_t id) {
  const indx_rec *ix = gen2d_rec(id);
  std::vector<unsigned char> out;
  auto add = [&](const void *p, size_t n) {
    const unsigned char *c = (const unsigned char *)p;
    out.insert(out.end(), c, c + n);
  };
  // Pointers are blanked in a copy of the record because two equal indexes must own different
  // blocks. The remaining fields, counts and capacities included, are compared byte for byte.
  indx_rec r = *ix;
  r.b_ind_x = r.b_ind_y = nullptr;
  r.b_array = nullptr;
  r.d_group_x = r.d_group_y = nullptr;
  r.b_unsort_array = nullptr;
  add(&r, sizeof r);
  // Only entries in use are taken, since spare capacity carries no meaning. The box array below is
  // taken in full because it has no separate count of used elements.
  if (ix->num_index > 0) {
    add(ix->b_ind_x, sizeof(ind_rec) * ix->num_index);
    add(ix->b_ind_y, sizeof(ind_rec) * ix->num_index);
  }
  if (ix->alloc_b > 0)
    add(ix->b_array, sizeof(b_rec) * ix->alloc_b);
  add(ix->d_group_x, sizeof(d_group_rec) * ix->num_d_groups);
  add(ix->d_group_y, sizeof(d_group_rec) * ix->num_d_groups);
  if (ix->num_b_unsort > 0)
    add(ix->b_unsort_array, sizeof(unsort_rec) * ix->num_b_unsort);
  return out;
}

// Deletes each index a test left alive and then looks for leaks. Slot s belongs to id s + 10000,
// and slots already released are skipped because delete refuses them. The registry array is itself
// one block and stays allocated, so one live block is expected once it exists and none before.
class Config : public ::testing::Test {
protected:
  void TearDown() override {
    for (int32_t s = 0; s < indx_obj_num; s++)
      if (indx_obj[s].busy) {
        EXPECT_EQ(gen__2d_delete(s + 10000), 0);
      }
    EXPECT_EQ(gen__mem_live_blocks(), indx_obj ? 1 : 0) << "leak";
  }
};

// The results match (quant + 99) / 100 * 100 with division truncating towards zero: 101 gives 200,
// -198 gives -99 / 100 = 0 and -199 gives -100. INT32_MAX must not overflow in the addition; it
// ends at 2147483600, the highest multiple of 100 that fits.
TEST_F(Config, InitQuantRoundsUpToHundreds) {
  int32_t id = create_default();
  struct {
    int32_t quant, want;
  } cases[] = {{1, 100},  {100, 100},   {101, 200},   {0, 0},
               {-198, 0}, {-199, -100}, {1000, 1000}, {INT32_MAX, 2147483600}};
  for (auto c : cases) {
    EXPECT_EQ(gen__2d_set_init_quant(id, c.quant), 0);
    EXPECT_EQ(gen2d_rec(id)->init_quant, c.want) << c.quant;
    EXPECT_EQ(gen2d_rec(id)->next_b_quant, c.want) << "no box array yet";
  }
}

TEST_F(Config, InitQuantLeavesTheNextStepOnceTheBoxArrayExists) {
  int32_t id = create_default();
  // Fifty box records are enough for the box array to exist. From then on its next growth step is
  // separate from init_quant, which by itself matters again at a clear.
  fill(id, 0, 0, 50, 0, 0);
  gen2d_rec(id)->next_b_quant = 1000;
  EXPECT_EQ(gen__2d_set_init_quant(id, 250), 0);
  EXPECT_EQ(gen2d_rec(id)->init_quant, 300);
  EXPECT_EQ(gen2d_rec(id)->next_b_quant, 1000);
}

// Both setters accept a deleted id, because its slot still lies within the registry; id + 1 is
// beyond the single slot in use. The values stored in the free slot do no harm, as the next
// creation there overwrites them.
TEST_F(Config, InitQuantAndEnableSortTestTheRangeOnly) {
  int32_t id = create_default();
  ASSERT_EQ(gen__2d_delete(id), 0);
  LogCapture log;
  EXPECT_EQ(gen__2d_set_init_quant(id, 5), 0);
  EXPECT_EQ(gen__2d_enable_sort(id, 1), 0);
  EXPECT_TRUE(log.conditions().empty());
  EXPECT_EQ(gen__2d_set_init_quant(id + 1, 5), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_enable_sort(9999, 1), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(), (conds{id_text, id_text}));
  EXPECT_EQ(log.sounds(), 2u);
  // A creation in the slot sets both fields anew.
  EXPECT_EQ(create_default(), id);
  EXPECT_EQ(gen2d_rec(id)->init_quant, 1000);
  EXPECT_EQ(gen2d_rec(id)->auto_sort, 0);
}

TEST_F(Config, EnableSortStoresTheValue) {
  int32_t id = create_default();
  // The value 7 shows that the byte is stored as given and not reduced to 0 or 1.
  for (uint8_t v : {1, 0, 7}) {
    EXPECT_EQ(gen__2d_enable_sort(id, v), 0);
    EXPECT_EQ(gen2d_rec(id)->auto_sort, v);
  }
}

// Clear does not just empty arrays: with the default init_quant it also gives an index that had no
// box array 1000 zeroed records.
TEST_F(Config, ClearOfAFreshIndexMakesAZeroedBoxArray) {
  int32_t id = create_default();
  ASSERT_EQ(gen__2d_clear(id), 0);
  const indx_rec *ix = gen2d_rec(id);
  ASSERT_EQ(ix->alloc_b, 1000);
  ASSERT_NE(ix->b_array, nullptr);
  for (int32_t i = 0; i < ix->alloc_b; i++)
    ASSERT_EQ(ix->b_array[i].flags | ix->b_array[i].x | ix->b_array[i].dx, 0);
  EXPECT_EQ(ix->next_b_quant, ix->b_quant);
}

TEST_F(Config, ClearEmptiesABuiltIndexAndKeepsItsConfiguration) {
  // Four different values, so that the checks below can tell the build threshold, merge threshold,
  // box step and index_quant apart.
  int32_t params[] = {10, 20, 30, 40};
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, params, &uid), 0);
  int32_t id = (int32_t)uid;
  indx_rec *ix = gen2d_rec(id);
  // Every capacity and count is nonzero here, so each part that clear should reset starts out
  // different from its cleared state.
  fill(id, 60, 40, 500, 30, 25);
  ix->sorted = 1;
  ix->auto_sort = 1;
  ix->built = 4;
  ix->build_time = 77;
  ix->query_stamp = 9;
  ix->init_quant = 200;
  ix->next_b_quant = 5;
  ind_rec *bx = ix->b_ind_x;

  ASSERT_EQ(gen__2d_clear(id), 0);
  EXPECT_EQ(ix->num_index, 0);
  EXPECT_EQ(ix->alloc_index, 60);
  // The capacity stays with the kept arrays, while the pending list is released and its capacity
  // goes to 0.
  EXPECT_EQ(ix->b_ind_x, bx) << "the axis arrays are kept";
  EXPECT_EQ(ix->num_b_unsort, 0);
  EXPECT_EQ(ix->alloc_b_unsort, 0);
  EXPECT_EQ(ix->b_unsort_array, nullptr);
  EXPECT_EQ(ix->sorted, 0);
  // Clearing switches automatic building off again, as in a new index, but the build count, build
  // time and query stamp below carry on.
  EXPECT_EQ(ix->auto_sort, 0);
  EXPECT_EQ(ix->built, 4u);
  EXPECT_EQ(ix->build_time, 77u);
  EXPECT_EQ(ix->query_stamp, 9);
  // The 500 box records are replaced by init_quant, 200, and the next growth step returns to
  // b_quant, 30.
  EXPECT_EQ(ix->alloc_b, 200);
  EXPECT_EQ(ix->next_b_quant, 30);
  EXPECT_EQ(ix->build_thresh, 10);
  EXPECT_EQ(ix->merge_thresh, 20);
  EXPECT_EQ(ix->index_quant, 40);
  for (int32_t i = 0; i < ix->alloc_b; i++)
    ASSERT_EQ(ix->b_array[i].flags, 0) << i;
  for (const d_group_rec *g : {ix->d_group_x, ix->d_group_y}) {
    // The bounds are configuration and survive; positions, counts and cached values in the same
    // records are reset.
    EXPECT_EQ(g[0].bound, 20);
    EXPECT_EQ(g[8].bound, 0xFFFF);
    for (int32_t i = 0; i < 9; i++) {
      EXPECT_EQ(g[i].b_ind_start, 0);
      EXPECT_EQ(g[i].b_ind_num, 0);
      EXPECT_EQ(g[i].num_new, 0);
      EXPECT_EQ(g[i].last_coord, no_cached_coord);
      EXPECT_EQ(g[i].last_loc, 0);
    }
  }
}

TEST_F(Config, ClearWithNoInitQuantReleasesTheBoxArray) {
  int32_t id = create_default();
  fill(id, 0, 0, 300, 0, 0);
  // -5 rounds up to 0, so clear has no box array to allocate and just releases the old one.
  ASSERT_EQ(gen__2d_set_init_quant(id, -5), 0);
  int64_t requests = gen__mem_request_count();
  int64_t live = gen__mem_live_blocks();
  LogCapture log;
  ASSERT_EQ(gen__2d_clear(id), 0);
  EXPECT_TRUE(log.conditions().empty());
  EXPECT_EQ(gen__mem_request_count(), requests) << "nothing asked for";
  EXPECT_EQ(gen__mem_live_blocks(), live - 1);
  EXPECT_EQ(gen2d_rec(id)->b_array, nullptr);
  EXPECT_EQ(gen2d_rec(id)->alloc_b, 0);
  EXPECT_EQ(gen2d_rec(id)->next_b_quant, 1000);
}

// The order inside clear matters: the entries and the pending list are already gone when the new
// box array is asked for. If that request fails, the old array stays with its contents, its
// capacity and its growth step, so pointer and capacity still agree.
TEST_F(Config, ClearWithoutMemoryKeepsTheOldBoxArray) {
  int32_t id = create_default();
  fill(id, 20, 10, 300, 30, 20);
  gen2d_rec(id)->sorted = 1;
  gen2d_rec(id)->next_b_quant = 5;
  std::vector<b_rec> boxes(gen2d_rec(id)->b_array,
                           gen2d_rec(id)->b_array + 300);
  LogCapture log;
  // Set up after fill, so the first request to fail is the one made by clear.
  FailAt fail(1);
  EXPECT_EQ(gen__2d_clear(id), GEN_2D_NO_MEMORY);
  EXPECT_EQ(log.conditions(), conds{"((ullong)(_new_buf) > 1000)"});
  const indx_rec *ix = gen2d_rec(id);
  EXPECT_EQ(ix->num_index, 0);
  EXPECT_EQ(ix->num_b_unsort, 0);
  EXPECT_EQ(ix->b_unsort_array, nullptr);
  EXPECT_EQ(ix->sorted, 0);
  EXPECT_EQ(ix->alloc_b, 300);
  EXPECT_EQ(ix->next_b_quant, 5);
  EXPECT_EQ(0, memcmp(ix->b_array, boxes.data(), 300 * sizeof(b_rec)));
}

TEST_F(Config, ClearTestsIdThenBusy) {
  int32_t id = create_default();
  ASSERT_EQ(gen__2d_delete(id), 0);
  LogCapture log;
  // id + 1 lies past the single slot and fails the range test; the deleted id passes it and is
  // stopped by the busy test.
  EXPECT_EQ(gen__2d_clear(id + 1), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_clear(id), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(), (conds{id_text, "indx->busy"}));
}

// States a live index can be in when duplicated.
struct dup_state {
  const char *name;
  int32_t alloc_index, num_index, alloc_b, alloc_unsort, num_unsort;
  int callocs; // arrays of positive capacity
};

// The two group tables are always copied, which gives 2 for a fresh index. Axis arrays add 2, the
// box array 1 and the pending list 1, so built_pending needs all 6. The state built_empty has
// capacity without entries: its axis arrays must be copied although nothing is in them.
const dup_state dup_states[] = {
    {"fresh", 0, 0, 0, 0, 0, 2},
    {"never_built_pending", 0, 0, 1000, 1000, 3, 4},
    {"just_built", 210, 10, 1000, 0, 0, 5},
    {"built_pending", 210, 10, 1000, 3000, 1001, 6},
    {"built_empty", 200, 0, 0, 0, 0, 4},
};

// Deriving from Config brings the cleanup and leak check to the parameterized tests as well.
class Dup : public Config, public ::testing::WithParamInterface<dup_state> {};

TEST_P(Dup, CopiesEveryArrayWithItsCapacityAndIsIndependent) {
  const dup_state &st = GetParam();
  int32_t id = create_default();
  fill(id, st.alloc_index, st.num_index, st.alloc_b, st.alloc_unsort,
       st.num_unsort);
  gen2d_rec(id)->built = 3;
  gen2d_rec(id)->query_stamp = 11;
  std::vector<unsigned char> src = image(id);
  int64_t live = gen__mem_live_blocks();

  uint32_t new_id = 0;
  LogCapture log;
  ASSERT_EQ(gen__2d_dup(id, &new_id), 0);
  EXPECT_TRUE(log.conditions().empty());
  // The source is the only index so far, so the copy takes the very next slot.
  EXPECT_EQ(new_id, (uint32_t)id + 1);
  EXPECT_EQ(gen__mem_live_blocks(), live + st.callocs);
  EXPECT_EQ(image((int32_t)new_id), src);
  EXPECT_EQ(image(id), src);

  // Looked up after the duplication, because taking a slot may move the records.
  const indx_rec *a = gen2d_rec(id), *b = gen2d_rec((int32_t)new_id);
  const void *pa[] = {a->b_ind_x,   a->b_ind_y,   a->b_array,
                      a->d_group_x, a->d_group_y, a->b_unsort_array};
  const void *pb[] = {b->b_ind_x,   b->b_ind_y,   b->b_array,
                      b->d_group_x, b->d_group_y, b->b_unsort_array};
  for (int i = 0; i < 6; i++) {
    // An array is null in the copy exactly when it is null in the source, and arrays that exist
    // must be separate blocks, or deleting one index would pull the data from under the other.
    EXPECT_EQ(pa[i] == nullptr, pb[i] == nullptr) << "array " << i;
    if (pb[i]) {
      EXPECT_NE(pa[i], pb[i]) << "array " << i;
    }
  }
  uint32_t ia[7], ib[7];
  ASSERT_EQ(gen__2d_get_info(id, ia), 0);
  ASSERT_EQ(gen__2d_get_info((int32_t)new_id, ib), 0);
  EXPECT_EQ(0, memcmp(ia, ib, sizeof ia));

  // Changing the copy leaves the source alone.
  indx_rec *c = gen2d_rec((int32_t)new_id);
  for (int32_t i = 0; i < c->alloc_b; i++)
    c->b_array[i].flags = 0;
  for (int32_t i = 0; i < c->num_index; i++)
    c->b_ind_x[i].ind = -1;
  c->d_group_x[0].bound = 1;
  EXPECT_EQ(image(id), src);
}

TEST_P(Dup, WithoutMemoryDeletesTheCopyAndLeaksNothing) {
  const dup_state &st = GetParam();
  int32_t id = create_default();
  fill(id, st.alloc_index, st.num_index, st.alloc_b, st.alloc_unsort,
       st.num_unsort);
  std::vector<unsigned char> src = image(id);
  int64_t live = gen__mem_live_blocks();
  // The copy's blocks in the order they are obtained.
  std::vector<std::string> texts;
  if (st.alloc_index > 0) {
    texts.push_back("(new_indx->b_ind_x) != ((void *)0)");
    texts.push_back("(new_indx->b_ind_y) != ((void *)0)");
  }
  if (st.alloc_b > 0)
    texts.push_back("(new_indx->b_array) != ((void *)0)");
  texts.push_back("(new_indx->d_group_x) != ((void *)0)");
  texts.push_back("(new_indx->d_group_y) != ((void *)0)");
  if (st.alloc_unsort > 0)
    texts.push_back("(new_indx->b_unsort_array) != ((void *)0)");
  // Ties the list above to the count in the table, so that a wrong entry in either one is caught.
  ASSERT_EQ((int)texts.size(), st.callocs);

  // The registry starts with room for 20 records, so the second index needs no growth and request
  // 1 is already the first array of the copy. Each failed copy frees its slot again, which is why
  // every round gets the same id.
  for (int k = 1; k <= st.callocs; k++) {
    uint32_t new_id = 0;
    LogCapture log;
    {
      FailAt fail(k);
      EXPECT_EQ(gen__2d_dup(id, &new_id), GEN_2D_NO_MEMORY) << k;
    }
    EXPECT_EQ(log.conditions(), conds{texts[k - 1]}) << k;
    EXPECT_EQ(log.sounds(), 1u);
    // The variable is written even though the call fails, and the id in it is no longer live. The
    // return code, not the variable, tells the caller whether a copy exists.
    EXPECT_EQ(new_id, (uint32_t)id + 1) << "the variable holds the new id";
    EXPECT_EQ(gen2d_rec((int32_t)new_id)->busy, 0) << k;
    EXPECT_EQ(gen__mem_live_blocks(), live) << k;
    EXPECT_EQ(image(id), src) << k;
  }
}

// gtest accepts only letters, digits and underscores in these names, which limits what dup_states
// may use.
INSTANTIATE_TEST_SUITE_P(States, Dup, ::testing::ValuesIn(dup_states),
                         [](const auto &info) { return info.param.name; });

TEST_F(Config, DupRefusesBadArgumentsAndAFreeSourceBeforeTakingASlot) {
  int32_t id = create_default();
  int32_t gone = create_default();
  ASSERT_EQ(gen__2d_delete(gone), 0);
  // The id and the pointer are tested in a single condition, so either mistake gives the same
  // text.
  const std::string both = id_text + " && ((ullong)(new_id_p) > 1000)";
  uint32_t new_id = 77;
  LogCapture log;
  EXPECT_EQ(gen__2d_dup(id + 2, &new_id), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_dup(id, (uint32_t *)1000), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_dup(gone, &new_id), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(), (conds{both, both, "indx->busy"}));
  EXPECT_EQ(log.sounds(), 3u);
  EXPECT_EQ(new_id, 77u);
  // No slot was taken: the registry still counts the source and the deleted index.
  EXPECT_EQ(indx_obj_num, 2);
  EXPECT_EQ(gen2d_rec(gone)->busy, 0);
}

TEST_F(Config, DupPassesUpAFailedSlotAllocation) {
  // Fills the registry to its capacity, so the next slot needs a larger block and that is the
  // request made to fail.
  for (int i = 0; i < 20; i++)
    create_default();
  ASSERT_EQ(indx_obj_alloc, 20);
  uint32_t new_id = 5;
  LogCapture log;
  FailAt fail(1);
  EXPECT_EQ(gen__2d_dup(10003, &new_id), GEN_2D_NO_MEMORY);
  EXPECT_EQ(log.conditions(), conds{"((ullong)(_new_buf) > 1000)"});
  // Here the failure comes before a slot exists, so the variable keeps its value, unlike a failure
  // while the arrays are copied.
  EXPECT_EQ(new_id, 5u);
  EXPECT_EQ(indx_obj_num, 20);
  EXPECT_EQ(indx_obj_alloc, 20);
}

// The duplicate is the 21st index, so taking its slot grows the registry from 20 to 60 records. A
// pointer to the source taken before that would refer to the old block.
TEST_F(Config, DupLooksTheSourceUpAfterTheRegistryMoved) {
  for (int i = 0; i < 20; i++)
    create_default();
  fill(10019, 30, 5, 100, 10, 4);
  std::vector<unsigned char> src = image(10019);
  uint32_t new_id = 0;
  ASSERT_EQ(gen__2d_dup(10019, &new_id), 0);
  EXPECT_EQ(new_id, 10020u);
  EXPECT_EQ(indx_obj_alloc, 60);
  EXPECT_EQ(image(10020), src);
}

TEST_F(Config, GetInfoGivesTheSevenCountsAfterItsTests) {
  int32_t id = create_default();
  fill(id, 210, 10, 1000, 3000, 1001);
  gen2d_rec(id)->built = 3;
  gen2d_rec(id)->build_time = 123456;
  uint32_t info[7];
  ASSERT_EQ(gen__2d_get_info(id, info), 0);
  // In order: entries, their capacity, size groups, pending entries, their capacity, builds and
  // build time.
  EXPECT_EQ(std::vector<uint32_t>(info, info + 7),
            (std::vector<uint32_t>{10, 210, 9, 1001, 3000, 3, 123456}));

  int32_t gone = create_default();
  ASSERT_EQ(gen__2d_delete(gone), 0);
  LogCapture log;
  // Null is passed on purpose: the id and busy texts show that those tests come before the pointer
  // test.
  EXPECT_EQ(gen__2d_get_info(9999, nullptr), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_get_info(gone, nullptr), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_get_info(id, (uint32_t *)1000), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(),
            (conds{id_text, "indx->busy", "((ullong)(info_p) > 1000)"}));
}

TEST_F(Config, AllocInfoFormulas) {
  int32_t id = create_default();
  uint32_t held = 1, used = 1;
  ASSERT_EQ(gen__2d_get_alloc_info(id, &held, &used), 0);
  // An index without arrays holds the 128-byte record and nine groups on two axes at 24 bytes
  // each: 128 + 48 * 9 = 560.
  EXPECT_EQ(held, 560u);
  EXPECT_EQ(used, 560u);

  fill(id, 210, 10, 1000, 3000, 1001);
  ASSERT_EQ(gen__2d_get_alloc_info(id, &held, &used), 0);
  // An entry costs 32 bytes over both axes, a box 10 and a pending entry 20. Held uses the
  // capacities and used the counts in use, but the box array counts in full in both: 77280 against
  // 30900 bytes.
  EXPECT_EQ(held, 128u + 32 * 210 + 10 * 1000 + 48 * 9 + 20 * 3000);
  EXPECT_EQ(used, 128u + 32 * 10 + 10 * 1000 + 48 * 9 + 20 * 1001);
}

TEST_F(Config, AllocInfoSaturatesInsteadOfWrapping) {
  int32_t id = create_default();
  indx_rec *ix = gen2d_rec(id);
  // 10 * 400000000 + 32 * 100000000 is 7200000000, beyond 32 bits, so both results stop at the
  // highest value instead of wrapping to a small one.
  ix->alloc_b = 400000000; // counts only; no block is read
  ix->alloc_index = 100000000;
  ix->num_index = 100000000;
  uint32_t held = 0, used = 0;
  ASSERT_EQ(gen__2d_get_alloc_info(id, &held, &used), 0);
  EXPECT_EQ(held, 4294967295u);
  EXPECT_EQ(used, 4294967295u);
  ix->alloc_index = 0;
  ix->alloc_b = 429496000; // 4294960000 + 128 + 432 stays below the top
  ASSERT_EQ(gen__2d_get_alloc_info(id, &held, &used), 0);
  EXPECT_EQ(held, 4294960560u);
  EXPECT_EQ(used, 4294960560u);
  // The counts were set without any blocks behind them, so they go back to zero before the fixture
  // deletes the index.
  ix->alloc_b = 0;
  ix->num_index = 0;
}

TEST_F(Config, AllocInfoTestsItsOutputsFirstThenZeroesThem) {
  int32_t id = create_default();
  int32_t gone = create_default();
  ASSERT_EQ(gen__2d_delete(gone), 0);
  uint32_t held = 9, used = 9;
  LogCapture log;
  EXPECT_EQ(gen__2d_get_alloc_info(id, (uint32_t *)1000, &used),
            GEN_2D_BAD_ARG);
  // Both the id and the second pointer are bad, and the pointer text is the one reported. The
  // outputs are zeroed only once both pointers have passed, so they still hold 9 here.
  EXPECT_EQ(gen__2d_get_alloc_info(9999, &held, nullptr), GEN_2D_BAD_ARG);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(held, 9u);
  // With good pointers the outputs are zeroed before the id is looked at, so a caller who ignores
  // the error reads 0 and not an old value.
  EXPECT_EQ(gen__2d_get_alloc_info(9999, &held, &used), GEN_2D_BAD_ARG);
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(used, 0u);
  // Set again so that the zeros after the busy refusal come from this call and not from the one
  // before.
  held = used = 9;
  EXPECT_EQ(gen__2d_get_alloc_info(gone, &held, &used), GEN_2D_BAD_ARG);
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(used, 0u);
  const std::string ptrs =
      "((ullong)(mem_alloc_p) > 1000) && ((ullong)(mem_used_p) > 1000)";
  EXPECT_EQ(log.conditions(), (conds{ptrs, ptrs, id_text, "indx->busy"}));
}

} // namespace
