// SPDX-License-Identifier: MIT
// gen__2d_locate through the public interface. Each case places a few
// objects and probes: a probe is an object far enough away never to be the
// nearest, placed just inside or just outside where the reach window must
// end, so the result shows the window the query ran over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "videzurariv/gen_2d.h"

namespace {

struct obj {
  int32_t ind;
  int16_t x1, y1, x2, y2;
};

struct locate_case {
  const char *name;
  std::vector<obj> objects;
  int16_t x1, y1, x2, y2; // the locate window
  std::vector<int32_t> want;
};

void PrintTo(const locate_case &c, std::ostream *os) { *os << c.name; }

int32_t create_with(const std::vector<obj> &objects) {
  uint32_t id = 0;
  EXPECT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 0);
  for (const obj &o : objects)
    EXPECT_EQ(gen__2d_update((int32_t)id, o.x1, o.y1, o.x2, o.y2, o.ind), 0);
  return (int32_t)id;
}

std::vector<int32_t> locate(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                            int16_t y2) {
  ResultList r;
  EXPECT_EQ(gen__2d_locate(id, x1, y1, x2, y2, 1, r.get()), 0);
  return r.items();
}

// The window is x 0..10, y 0..10 unless a case says otherwise.
const locate_case cases[] = {
    // A (left, distance 15) before B (right, distance 10): x -17..22.
    {"NearerLaterObjectMovesOnlyItsSide",
     {{0, -20, 0, -15, 5},
      {1, 20, 0, 25, 5},
      {2, -30, 0, -30, 0}, // left of -17
      {3, 22, 3, 22, 3},   // on the high x side
      {4, 23, 0, 23, 0}},  // right of 22
     0,
     0,
     10,
     10,
     {0, 1, 3}},
    // B first: A is farther and moves nothing, x -32768..22.
    {"FartherLaterObjectMovesNothing",
     {{0, 20, 0, 25, 5},
      {1, -20, 0, -15, 5},
      {2, -30, 0, -30, 0},
      {3, 22, 3, 22, 3},
      {4, 23, 0, 23, 0}},
     0,
     0,
     10,
     10,
     {0, 1, 2, 3}},
    // Equal distances: the lower object number sets low x = -5, the other
    // changes nothing, so high x stays open.
    {"TieKeepsTheEarlierObject",
     {{0, -10, 0, -5, 5},
      {1, 15, 0, 20, 5},
      {2, 100, 0, 100, 0}, // far right: found, high x is open
      {3, -8, 0, -8, 0}},  // left of -7
     0,
     0,
     10,
     10,
     {0, 1, 2}},
    // Left and above: low x and high y move, x -7..32767, y -32768..22.
    {"DiagonalNeighbourSetsTwoSides",
     {{0, -10, 20, -5, 25},
      {1, 5000, 5, 5000, 5},   // far right
      {2, 5, -5000, 5, -5000}, // far below
      {3, -50, 5, -50, 5},     // left of -7
      {4, 5, 40, 5, 40}},      // above 22
     0,
     0,
     10,
     10,
     {0, 1, 2}},
    // Below and right, as a mirror: y and x sides facing the object.
    {"BelowAndRightSetLowYAndHighX",
     {{0, 15, -20, 18, -12},
      {1, -5000, 5, -5000, 5}, // far left
      {2, 5, 5000, 5, 5000},   // far above
      {3, 50, 5, 50, 5},       // right of 17
      {4, 5, -40, 5, -40}},    // below -14
     0,
     0,
     10,
     10,
     {0, 1, 2}},
    // Touching at an edge or a corner meets the window: no side moves.
    {"TouchingObjectsMoveNoSide",
     {{0, 10, 3, 12, 4},
      {1, -5, -5, 0, 0},
      {2, 30000, 30000, 30000, 30000},
      {3, -30000, -30000, -30000, -30000}},
     0,
     0,
     10,
     10,
     {0, 1, 2, 3}},
    // Nearest right of the window at x 32766: high x cannot widen past
    // 32767 and stays at 32766.
    {"HighSideAtTheRangeEndStays",
     {{0, 32766, 0, 32767, 0}, {1, 32767, 5, 32767, 5}},
     0,
     0,
     10,
     10,
     {0}},
    {"HighYAtTheRangeEndStays",
     {{0, 0, 32766, 0, 32767}, {1, 5, 32767, 5, 32767}},
     0,
     0,
     10,
     10,
     {0}},
    // Widened by 2 into the nearest object's box.
    {"SideReachesTwoIntoTheNearest",
     {{0, 20, 0, 30, 0}, {1, 22, 9, 22, 9}, {2, 23, 9, 23, 9}},
     0,
     0,
     10,
     10,
     {0, 1}},
    // The reach window starts at the range's ends: objects meeting a
    // locate window only at -32768 are reported on either axis.
    {"ObjectOnlyAtTheLowestXIsFound",
     {{0, -32768, 0, -32768, 0}, {1, -32767, 0, -32767, 0}},
     -32768,
     0,
     0,
     10,
     {0, 1}},
    {"ObjectOnlyAtTheLowestYIsFound",
     {{0, 0, -32768, 0, -32768}, {1, 3, -32767, 3, -32767}},
     0,
     -32768,
     10,
     0,
     {0, 1}},
    // The only object, nearest at distance 5, lies at y -32768: the reach
    // window's low y stays at the range's end and reaches it.
    {"NearestAtTheLowestYIsFound",
     {{0, 10, -32768, 10, -32768}},
     0,
     -32768,
     5,
     0,
     {0}},
    {"NearestAtTheLowestXIsFound",
     {{0, -32768, 10, -32768, 10}},
     -32768,
     0,
     0,
     5,
     {0}},
};

class Locate : public ::testing::TestWithParam<locate_case> {
protected:
  void TearDown() override { EXPECT_EQ(gen__mem_live_blocks(), 1); }
};

TEST_P(Locate, FindsTheObjectsOfTheReachWindow) {
  const locate_case &c = GetParam();
  int32_t id = create_with(c.objects);
  EXPECT_EQ(locate(id, c.x1, c.y1, c.x2, c.y2), c.want);
  // Built or pending makes no difference.
  ASSERT_EQ(gen__2d_sort(id, 1), 0);
  EXPECT_EQ(locate(id, c.x1, c.y1, c.x2, c.y2), c.want);
  EXPECT_EQ(gen__2d_delete(id), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Locate, ::testing::ValuesIn(cases),
                         [](const auto &info) { return info.param.name; });

TEST(LocateIndex, EmptyIndexQueriesTheWholeRange) {
  uint32_t id = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &id), 0);
  ResultList r;
  r.list.num_ind = 3; // emptied by the query
  EXPECT_EQ(gen__2d_locate((int32_t)id, 0, 0, 10, 10, 0, r.get()), 0);
  EXPECT_TRUE(r.items().empty());
  ASSERT_EQ(gen__2d_update((int32_t)id, -32768, -32768, -32767, -32767, 4), 0);
  EXPECT_EQ(
      gen__2d_locate((int32_t)id, -32768, -32768, -32768, -32768, 0, r.get()),
      0);
  EXPECT_EQ(r.items(), std::vector<int32_t>{4});
  EXPECT_EQ(gen__2d_delete((int32_t)id), 0);
}

// Every object meets the whole plane: locate over it lists what find lists,
// the range's corners and edges included.
TEST(LocateIndex, FullPlaneListsWhatFindLists) {
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &uid), 0);
  int32_t id = (int32_t)uid;
  const obj objects[] = {
      {0, 10, -32768, 10, -32768},      {1, -32768, -32768, -32768, -32768},
      {2, -32768, 5, -32768, 5},        {3, 32767, 32767, 32767, 32767},
      {4, -32768, 32767, 32767, 32767}, {5, -3, -3, 3, 3}};
  for (const obj &o : objects)
    ASSERT_EQ(gen__2d_update(id, o.x1, o.y1, o.x2, o.y2, o.ind), 0);
  const std::vector<int32_t> all = {0, 1, 2, 3, 4, 5};
  for (bool built : {false, true}) {
    if (built) {
      ASSERT_EQ(gen__2d_sort(id, 1), 0);
    }
    ResultList f, l;
    ASSERT_EQ(gen__2d_find(id, -32768, -32768, 32767, 32767, 1, f.get()), 0);
    ASSERT_EQ(gen__2d_locate(id, -32768, -32768, 32767, 32767, 1, l.get()), 0);
    EXPECT_EQ(f.items(), all) << (built ? "built" : "pending");
    EXPECT_EQ(l.items(), all) << (built ? "built" : "pending");
  }
  EXPECT_EQ(gen__2d_delete(id), 0);
}

TEST(LocateIndex, RemovedObjectsAreIgnoredAndPendingOnesMeasuredAsStored) {
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &uid), 0);
  int32_t id = (int32_t)uid;
  ASSERT_EQ(gen__2d_update(id, 12, 0, 12, 0, 0), 0); // nearest, removed
  ASSERT_EQ(gen__2d_update(id, 40, 0, 40, 0, 1), 0);
  ASSERT_EQ(gen__2d_update(id, 100, 0, 100, 0, 2), 0);
  ASSERT_EQ(gen__2d_sort(id, 1), 0);
  ASSERT_EQ(gen__2d_remove(id, 0), 0);
  // Object 1 reached 40; moved (pending) to 60..70, it is measured there.
  ASSERT_EQ(gen__2d_update(id, 60, 0, 70, 0, 1), 0);
  ResultList r;
  ASSERT_EQ(gen__2d_locate(id, 0, 0, 10, 10, 1, r.get()), 0);
  EXPECT_EQ(r.items(), std::vector<int32_t>{1}) << "x up to 62";
  // Object 3 is nearer and pulls high x to 57: object 1 is still found,
  // through its entry from the build at 40.
  ASSERT_EQ(gen__2d_update(id, 55, 0, 55, 0, 3), 0);
  ASSERT_EQ(gen__2d_locate(id, 0, 0, 10, 10, 1, r.get()), 0);
  EXPECT_EQ(r.items(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(gen__2d_delete(id), 0);
}

TEST(LocateIndex, ResultIsSortedOnRequestAndFollowsTheQueryOtherwise) {
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &uid), 0);
  int32_t id = (int32_t)uid;
  for (int32_t ind : {5, 2, 9, 0})
    ASSERT_EQ(gen__2d_update(id, 1, 1, 2, 2, ind), 0);
  ResultList r;
  ASSERT_EQ(gen__2d_locate(id, 0, 0, 10, 10, 0, r.get()), 0);
  EXPECT_EQ(r.items(), (std::vector<int32_t>{5, 2, 9, 0})) << "pending order";
  ASSERT_EQ(gen__2d_locate(id, 0, 0, 10, 10, 1, r.get()), 0);
  EXPECT_EQ(r.items(), (std::vector<int32_t>{0, 2, 5, 9}));
  EXPECT_EQ(gen__2d_delete(id), 0);
}

TEST(LocateIndex, TestsTheRangeOnly) {
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &uid), 0);
  int32_t id = (int32_t)uid;
  ASSERT_EQ(gen__2d_update(id, 1, 1, 2, 2, 0), 0);
  ASSERT_EQ(gen__2d_delete(id), 0);
  ResultList r;
  LogCapture log;
  EXPECT_EQ(gen__2d_locate(id, 0, 0, 10, 10, 1, r.get()), 0);
  EXPECT_TRUE(r.items().empty());
  EXPECT_EQ(gen__2d_locate(id + 1, 0, 0, 10, 10, 1, r.get()), GEN_2D_BAD_ARG);
  EXPECT_EQ(gen__2d_locate(9999, 0, 0, 10, 10, 1, r.get()), GEN_2D_BAD_ARG);
  const std::string id_text =
      "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))";
  EXPECT_EQ(log.conditions(), (std::vector<std::string>{id_text, id_text}));
  EXPECT_EQ(log.sounds(), 2u);
}

TEST(LocateIndex, PassesUpAFailedQuery) {
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &uid), 0);
  int32_t id = (int32_t)uid;
  ASSERT_EQ(gen__2d_update(id, 1, 1, 2, 2, 0), 0);
  ResultList r;
  LogCapture log;
  {
    FailAt fail(1); // the result list cannot grow
    EXPECT_EQ(gen__2d_locate(id, 0, 0, 10, 10, 1, r.get()), GEN_2D_NO_MEMORY);
  }
  EXPECT_EQ(log.sounds(), 0u) << "passed up, not reported again";
  EXPECT_GE(log.lines().size(), 1u);
  EXPECT_EQ(gen__2d_delete(id), 0);
}

} // namespace
