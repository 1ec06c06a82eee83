// SPDX-License-Identifier: MIT
// Pointer arguments of the box index: every one follows the pointer rule. A
// value of 1000 or less is refused with 11001 and a text naming the
// argument, before anything is read or changed; for create's tables null
// still means the defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/log_capture.h"

namespace {

std::vector<unsigned char> bytes_of(const void *p, size_t n) {
  const unsigned char *c = static_cast<const unsigned char *>(p);
  return std::vector<unsigned char>(c, c + n);
}

// Everything a refused call could touch: the registry, the record, its box
// array and pending list, and the memory in use.
struct snapshot {
  int32_t num, alloc;
  int64_t blocks;
  std::vector<unsigned char> record, boxes, pending;
  bool operator==(const snapshot &) const = default;
};

snapshot take(int32_t id) {
  const indx_rec &r = *gen2d_rec(id);
  return {
      indx_obj_num,
      indx_obj_alloc,
      gen__mem_live_blocks(),
      bytes_of(&r, sizeof r),
      bytes_of(r.b_array, (size_t)r.alloc_b * sizeof(b_rec)),
      bytes_of(r.b_unsort_array, (size_t)r.num_b_unsort * sizeof(unsort_rec))};
}

const int32_t box[4] = {0, 0, 40 << 16, 40 << 16};
const int32_t pt[2] = {5 << 16, 5 << 16};
const uint32_t bounds[] = {10, 0xFFFF};
const int32_t params[] = {1, 1, 100, 10};

template <class T> const T *as(const void *p) {
  return static_cast<const T *>(p);
}

struct pointer_case {
  const char *function;
  const char *text;
  bool null_is_default; // null stands for a default table, not refused
  // Calls the function on index id with p in place of one pointer argument
  // and valid values everywhere else.
  std::function<int32_t(int32_t id, const void *p, sort_ind_list *list)> call;
};

const pointer_case cases[] = {
    {"update_l", "((ullong)(box) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_update_l(id, as<int32_t>(p), 3);
     }},
    {"update_exact_p", "((ullong)(pt) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_update_exact_p(id, as<int32_t>(p), 3);
     }},
    {"find", "((ullong)(ind_list) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_find(id, 0, 0, 50, 50, 1, (sort_ind_list *)p);
     }},
    {"find_l box", "((ullong)(box) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *list) {
       return gen__2d_find_l(id, as<int32_t>(p), 1, list);
     }},
    {"find_l ind_list", "((ullong)(ind_list) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_find_l(id, box, 1, (sort_ind_list *)p);
     }},
    {"find_p pt", "((ullong)(pt) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *list) {
       return gen__2d_find_p(id, as<int32_t>(p), 1, list);
     }},
    {"find_p ind_list", "((ullong)(ind_list) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_find_p(id, pt, 1, (sort_ind_list *)p);
     }},
    {"find_exact_p pt", "((ullong)(pt) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *list) {
       return gen__2d_find_exact_p(id, as<int32_t>(p), 1, list);
     }},
    {"find_exact_p ind_list", "((ullong)(ind_list) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_find_exact_p(id, pt, 1, (sort_ind_list *)p);
     }},
    {"locate", "((ullong)(ind_list) > 1000)", false,
     [](int32_t id, const void *p, sort_ind_list *) {
       return gen__2d_locate(id, 0, 0, 50, 50, 1, (sort_ind_list *)p);
     }},
    {"create d_groups", "((ullong)(d_groups) > 1000)", true,
     [](int32_t, const void *p, sort_ind_list *) {
       uint32_t new_id = 7;
       int32_t st = gen__2d_create(as<uint32_t>(p), 2, nullptr, &new_id);
       EXPECT_EQ(new_id, 7u) << "id variable written on refusal";
       return st;
     }},
    {"create params", "((ullong)(params) > 1000)", true,
     [](int32_t, const void *p, sort_ind_list *) {
       uint32_t new_id = 7;
       int32_t st = gen__2d_create(nullptr, 0, as<int32_t>(p), &new_id);
       EXPECT_EQ(new_id, 7u) << "id variable written on refusal";
       return st;
     }},
};

const void *const bad_pointers[] = {nullptr, (const void *)8,
                                    (const void *)1000};

TEST(PointerRule, EveryPointerArgumentIsCheckedAndNothingChanges) {
  uint32_t uid = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &uid), 0);
  int32_t id = (int32_t)uid;
  // Pending objects and auto_sort 0: a query that went ahead would switch
  // building on, stamp objects and empty the result list.
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(gen__2d_update(id, (int16_t)i, (int16_t)i, (int16_t)(i + 4),
                             (int16_t)(i + 4), i),
              0);
  ResultList list;
  ASSERT_EQ(gen__sort_ind_list_add(list.get(), 77), 0);

  for (const pointer_case &c : cases)
    for (const void *p : bad_pointers) {
      if (!p && c.null_is_default)
        continue; // the last test below
      SCOPED_TRACE(std::string(c.function) + " with " +
                   std::to_string((uintptr_t)p));
      snapshot before = take(id);
      LogCapture log;
      EXPECT_EQ(c.call(id, p, list.get()), 11001);
      EXPECT_EQ(log.conditions(), std::vector<std::string>{c.text});
      EXPECT_TRUE(take(id) == before) << "state changed on refusal";
      EXPECT_EQ(list.items(), std::vector<int32_t>{77});
    }
  EXPECT_EQ(gen2d_rec(id)->auto_sort, 0);
}

// A bad id is still reported first by the functions that check it before
// their pointers.
TEST(PointerRule, IdCheckComesBeforeTheResultList) {
  LogCapture log;
  EXPECT_EQ(gen__2d_find(12345, 0, 0, 1, 1, 0, nullptr), 11001);
  EXPECT_EQ(gen__2d_locate(12345, 0, 0, 1, 1, 0, nullptr), 11001);
  const std::string id_text =
      "(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))";
  EXPECT_EQ(log.conditions(), (std::vector<std::string>{id_text, id_text}));
}

TEST(PointerRule, CreateTakesNullAsTheDefaultsAndRealTablesAsGiven) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(gen__2d_create(nullptr, 0, nullptr, &a), 0);
  EXPECT_EQ(gen2d_rec((int32_t)a)->num_d_groups, 9);
  EXPECT_EQ(gen2d_rec((int32_t)a)->build_thresh, 200);
  ASSERT_EQ(gen__2d_create(bounds, 2, params, &b), 0);
  const indx_rec &r = *gen2d_rec((int32_t)b);
  EXPECT_EQ(r.num_d_groups, 2);
  EXPECT_EQ(r.d_group_y[0].bound, 10);
  EXPECT_EQ(r.build_thresh, 1);
  EXPECT_EQ(r.index_quant, 10);
}

} // namespace
