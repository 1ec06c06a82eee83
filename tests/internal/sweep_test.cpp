// SPDX-License-Identifier: MIT
// Allocation-failure sweep over every operation of the box index: for each
// allocation an operation makes, a fresh run fails exactly that one. The
// runner checks the status of that failure, the index against the model and
// the integrity checker; afterwards the index must go on answering like the
// model, build everything queued on a sort, and leak nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/harness.h"

namespace {

using gen2d_fuzz::Harness;
using gen2d_fuzz::Kind;
using gen2d_fuzz::Op;

Op op(Kind k, int x1 = 0, int y1 = 0, int x2 = 0, int y2 = 0, int32_t ind = 0,
      int32_t arg = 0, uint8_t target = 0) {
  Op o;
  o.kind = k;
  o.target = target;
  o.x1 = (int16_t)x1;
  o.y1 = (int16_t)y1;
  o.x2 = (int16_t)x2;
  o.y2 = (int16_t)y2;
  o.ind = ind;
  o.arg = arg;
  return o;
}

// A creation with thresholds, box-array step and spare entries (1..8,
// 1..8, 1..64, 0..8); without arguments the defaults.
Op create(int build = 0, int merge = 0, int b_quant = 0, int index_quant = 0) {
  if (!build)
    return op(Kind::create);
  return op(Kind::create, 0, 0, 0, 0, 0,
            1 | (build - 1) << 2 | (merge - 1) << 5 | (b_quant - 1) << 8 |
                index_quant << 14);
}

Op put(int x, int y, int32_t ind, Kind k = Kind::update) {
  return op(k, x, y, x + 3, y + 2, ind);
}

struct scenario {
  const char *name;
  std::vector<Op> setup;
  Op target;
  std::vector<int32_t> statuses; // when allocation 1, 2, ... fails
};

void PrintTo(const scenario &s, std::ostream *os) { *os << s.name; }

std::vector<Op> filled(Op c, int n, int32_t first = 0) {
  std::vector<Op> v{c};
  for (int i = 0; i < n; i++)
    v.push_back(put(i * 2, i, first + i));
  return v;
}

std::vector<Op> plus(std::vector<Op> v, std::initializer_list<Op> more) {
  v.insert(v.end(), more);
  return v;
}

const Op sort_now = op(Kind::sort, 0, 0, 0, 0, 0, 0);
const Op auto_on = op(Kind::enable_sort, 0, 0, 0, 0, 0, 1);
const Op auto_off = op(Kind::enable_sort, 0, 0, 0, 0, 0, 0);
const Op find_all = op(Kind::find, -100, -100, 100, 100, 0, 1);

std::vector<scenario> scenarios() {
  const int32_t mem = GEN_2D_NO_MEMORY, bad = GEN_2D_BAD_ARG;
  std::vector<scenario> s = {
      {"create", {create()}, create(), {mem, mem}},
      {"dup_fresh", {create()}, op(Kind::dup), {mem, mem}},
      {"dup_built_with_pending",
       plus(filled(create(8, 8, 10, 4), 6), {sort_now, put(1, 1, 20)}),
       op(Kind::dup),
       {mem, mem, mem, mem, mem, mem}},
      {"clear", filled(create(), 3), op(Kind::clear), {mem}},
      {"update", {create()}, put(0, 0, 5), {mem, mem}},
      // The third update grows both arrays and makes the full build.
      {"update_l_full_build",
       plus({create(3, 3, 10, 2), auto_on}, {put(0, 0, 0), put(1, 1, 1)}),
       put(2, 2, 40, Kind::update_l),
       {mem, mem, bad, bad}},
      // No spare entries: the merge that the update runs must grow.
      {"update_exact_p_merge",
       plus({create(2, 2, 10, 0), auto_on},
            {put(0, 0, 0), put(1, 1, 1), put(2, 2, 2)}),
       put(3, 3, 3, Kind::update_exact_p),
       {mem, mem, mem}},
      {"sort_full_build", filled(create(), 3), sort_now, {bad, bad}},
      {"sort_merge",
       plus(filled(create(8, 8, 10, 0), 3),
            {sort_now, put(9, 9, 7), put(-9, 9, 8)}),
       sort_now,
       {mem, mem}},
      {"find_full_build",
       filled(create(3, 3, 10, 1), 3),
       find_all,
       {bad, bad, mem}},
      {"find_l_merge",
       plus(filled(create(2, 2, 10, 0), 2),
            {find_all, auto_off, put(5, 5, 5), put(6, 6, 6)}),
       op(Kind::find_l, -100, -100, 100, 100),
       {mem, mem, mem}},
      {"find_p", filled(create(), 3), op(Kind::find_p, 2, 1), {mem}},
      {"find_exact_p",
       filled(create(), 3),
       op(Kind::find_exact_p, 2, 1),
       {mem}},
      {"locate", filled(create(), 3), op(Kind::locate, 50, 50, 60, 60), {mem}},
  };
  // Operations that allocate nothing.
  for (Kind k :
       {Kind::del, Kind::del2, Kind::legal_id, Kind::set_init_quant,
        Kind::enable_sort, Kind::get_info, Kind::get_alloc_info, Kind::remove})
    s.push_back(
        {"no_allocation", filled(create(), 3), op(k, 0, 0, 0, 0, 1), {}});
  return s;
}

class Sweep : public ::testing::TestWithParam<scenario> {};

TEST_P(Sweep, EveryAllocationOfTheOperationFailsCleanly) {
  const scenario &sc = GetParam();
  std::vector<int32_t> statuses;
  for (int32_t k = 1;; k++) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    Harness h;
    for (const Op &o : sc.setup)
      ASSERT_EQ(h.exec(o), "");
    Op t = sc.target;
    t.fail_at = k;
    ASSERT_EQ(h.exec(t), "");
    if (!h.triggered()) {
      EXPECT_EQ(h.last_status(), t.kind == Kind::legal_id ? 1 : 0);
      break;
    }
    statuses.push_back(h.last_status());
    // The index goes on like the model, and a sort takes everything in.
    for (int round = 0; round < 2; round++) {
      for (const Op &q : {find_all, op(Kind::find, 2, 1, 2, 1),
                          op(Kind::locate, 300, 300, 301, 301)})
        ASSERT_EQ(h.exec(q), "");
      if (h.live(0)) {
        ASSERT_EQ(h.exec(sort_now), "");
      }
    }
    ASSERT_EQ(h.finish(), "");
  }
  EXPECT_EQ(statuses, sc.statuses);
}

INSTANTIATE_TEST_SUITE_P(Operations, Sweep, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.index);
                         });

} // namespace
