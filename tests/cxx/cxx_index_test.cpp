// SPDX-License-Identifier: MIT
// The C++ interface over the box index: ownership, results, errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>
#include <type_traits>

#include "support/log_capture.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;

// The owning types can be moved but not copied, as two owners of one id would both delete it. A
// second, independent index comes from copy().
static_assert(!std::is_copy_constructible_v<vz::Index>);
static_assert(std::is_nothrow_move_constructible_v<vz::Index>);
static_assert(!std::is_copy_constructible_v<vz::ResultList>);
static_assert(!std::is_copy_constructible_v<vz::Guard>);
static_assert(!std::is_copy_constructible_v<vz::WriteLock>);

namespace {

// Takes its argument by value, so the caller's list keeps its order.
std::vector<int32_t> sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A row of 10 x 10 boxes, 20 apart: object i spans x 20i..20i+10.
void fill_row(vz::Index &index, int n) {
  // The x values must fit 16 bits, so n can be at most 1638: object 1637 ends at 32750. Calling
  // again with a larger n updates the earlier objects with the boxes they already have.
  for (int i = 0; i < n; ++i)
    index.update(i, {int16_t(20 * i), 0, int16_t(20 * i + 10), 10});
}

} // namespace

TEST(CxxIndex, QueriesBeforeAndAfterBuilding) {
  vz::Index index;
  fill_row(index, 50); // fewer than the build threshold: answered pending
  // The window 15..45 meets 20..30 and 40..50; object 0 ends at 10 and object 3 starts at 60.
  EXPECT_EQ(index.find({15, 0, 45, 5}, true), (std::vector<int32_t>{1, 2}));
  fill_row(index, 500);
  index.build();
  EXPECT_EQ(index.info().num_pending, 0u);
  // Objects 0 to 49 were given twice, so 500 also shows that a repeated update is not counted
  // twice.
  EXPECT_EQ(index.info().num_index, 500u);
  EXPECT_EQ(index.find({15, 0, 45, 5}, true), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(index.pick(35, 5), (std::vector<int32_t>{}));
  // Boxes include their edges: 30 is the last x of object 1, and 31 below already misses it.
  EXPECT_EQ(index.pick(30, 10), (std::vector<int32_t>{1})); // corner
  EXPECT_EQ(index.pick(31, 5), (std::vector<int32_t>{}));
  index.remove(2);
  EXPECT_EQ(index.find({15, 0, 45, 5}, true), (std::vector<int32_t>{1}));
  // Locate from empty space above the row: the nearest is found too.
  vz::Index sparse;
  sparse.update(3, {0, 0, 10, 10});
  sparse.update(4, {500, 500, 510, 510});
  // Object 3 is 90 + 90 = 180 away, object 4 is 390 + 390 = 780. Nothing overlaps the window, so
  // the only hit is the nearest itself.
  vz::Located near = sparse.locate({100, 100, 110, 110}, true);
  EXPECT_EQ(near.nearest, 3);
  EXPECT_EQ(near.hits, (std::vector<int32_t>{3}));
  near = sparse.locate({100, 100, 110, 110}, true, false); // the library's
  EXPECT_EQ(near.nearest, 3);
  EXPECT_NE(std::find(near.hits.begin(), near.hits.end(), 3), near.hits.end());
}

TEST(CxxIndex, ResultListIsReusedAndMovable) {
  vz::Index index;
  fill_row(index, 300);
  vz::ResultList list;
  index.find({0, 0, 32767, 10}, list);
  EXPECT_EQ(list.size(), 300u);
  index.find({15, 0, 25, 5}, list, true);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], 1);
  const int32_t *storage = list.begin();
  // The new answer replaces the old one: the list holds just object 2 afterwards, not 1 and 2.
  index.find({35, 0, 45, 5}, list);
  EXPECT_EQ(list.begin(), storage); // no new storage for a smaller answer
  vz::ResultList moved = std::move(list);
  EXPECT_EQ(moved.to_vector(), (std::vector<int32_t>{2}));
  EXPECT_TRUE(list.empty());
}

TEST(CxxIndex, MovedIndexOwnsNothingAndDeletesOnce) {
  // Declared outside the block so that the id is still known once every owner is gone.
  int32_t id;
  {
    vz::Index a;
    id = a.id();
    EXPECT_EQ(gen__2d_legal_id(id), 1);
    vz::Index b = std::move(a);
    // A moved-from index holds id 0, which leaves a single owner to delete the real one.
    EXPECT_EQ(a.id(), 0);
    EXPECT_EQ(b.id(), id);
    vz::Index c;
    c = std::move(b); // c's own index is deleted here
  }
  // Deleted: a further delete is refused by the library.
  LogCapture log;
  // Calls the library directly, since no owning object is left to do it. The log must show the one
  // condition that failed.
  EXPECT_EQ(gen__2d_delete(id), GEN_2D_BAD_ARG);
  EXPECT_EQ(log.conditions(), (std::vector<std::string>{"indx->busy"}));
}

TEST(CxxIndex, StatusesBecomeSystemErrors) {
  LogCapture log;
  vz::Index index;
  try {
    index.update(1, {5, 0, 4, 1});
    FAIL() << "no exception";
  } catch (const std::system_error &e) {
    EXPECT_EQ(e.code(), vz::errc::bad_argument);
    // The wrapper's error value is the library's status unchanged, so callers may compare with
    // either.
    EXPECT_EQ(e.code().value(), GEN_2D_BAD_ARG);
    EXPECT_STREQ(e.code().category().name(), "videzurariv");
    EXPECT_NE(std::string(e.what()).find("gen__2d_update"), std::string::npos);
  }
  vz::IndexOptions bad;
  bad.size_groups = {20, 400}; // must end with 65535
  EXPECT_THROW(vz::Index{bad}, std::system_error);
  {
    FailAt fail(1);
    try {
      // Both the constructor and the update stand inside the try, so the test holds whichever of
      // them meets the failed allocation.
      vz::Index starved;
      starved.update(0, {0, 0, 1, 1});
      FAIL() << "no exception";
    } catch (const std::system_error &e) {
      EXPECT_EQ(e.code(), vz::errc::no_memory);
    }
  }
  EXPECT_EQ(vz::make_error_code(vz::errc::guard_table_full).message(),
            "guard table full");
}

TEST(CxxIndex, OptionsInfoMemoryClearAndDuplicate) {
  vz::IndexOptions o;
  o.size_groups = {10, 100, 65535};
  o.build_thresh = 10;
  vz::Index index(o);
  EXPECT_EQ(index.info().num_d_groups, 3u);
  // Three groups at 48 bytes each on top of 128 make 272, read before any object is stored.
  EXPECT_EQ(index.memory().held, 128u + 48u * 3);
  fill_row(index, 10);
  index.enable_auto_build(true);
  index.update(10, {200, 0, 210, 10}); // the driver builds: 11 pending
  EXPECT_EQ(index.info().built, 1u);
  index.update(11, {220, 0, 230, 10});
  vz::Index copy = index.copy(); // built, and one pending object
  EXPECT_NE(copy.id(), index.id());
  // The two indexes may list the same ids in different orders, so both answers are sorted first.
  EXPECT_EQ(sorted(copy.find({0, 0, 300, 10})),
            sorted(index.find({0, 0, 300, 10})));
  // Checks independence both ways: the copy's new object must not appear in the original, and
  // clearing the original must leave it in the copy.
  copy.update(12, {240, 0, 250, 10});
  EXPECT_EQ(index.find({240, 0, 250, 10}), (std::vector<int32_t>{}));
  index.clear();
  EXPECT_EQ(index.find({0, 0, 300, 10}), (std::vector<int32_t>{}));
  EXPECT_EQ(copy.find({240, 0, 250, 10}), (std::vector<int32_t>{12}));
}
