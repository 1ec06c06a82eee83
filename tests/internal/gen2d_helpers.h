// SPDX-License-Identifier: MIT
// Small helpers shared by the white-box tests of the box index.
#ifndef VIDEZURARIV_TESTS_INTERNAL_GEN2D_HELPERS_H
#define VIDEZURARIV_TESTS_INTERNAL_GEN2D_HELPERS_H

#include <gtest/gtest.h>

#include <vector>

#include "gen/gen_2d/search.h"
#include "support/checker.h"
#include "support/log_capture.h"

// Creates an index with the given table (null: default) and params (null:
// default).
inline int32_t make_index(const std::vector<uint32_t> &bounds = {},
                          const int32_t *params = nullptr) {
  uint32_t id = 0;
  // An empty vector is turned into null explicitly, because data() of an empty vector need not be
  // null.
  int32_t st = gen__2d_create(bounds.empty() ? nullptr : bounds.data(),
                              (int32_t)bounds.size(), params, &id);
  // EXPECT_EQ records a failure but does not stop the test, so the caller still gets an id, 0 if
  // the create stored none.
  EXPECT_EQ(st, 0);
  return (int32_t)id;
}

inline indx_rec &rec(int32_t id) { return *gen2d_rec(id); }

// Coordinates are narrowed to 16 bits: 40000 arrives as -25536. The status is returned unchecked,
// so a test can also expect a failure.
inline int32_t put(int32_t id, int x1, int y1, int x2, int y2, int32_t ind) {
  return gen__2d_update(id, (int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2,
                        ind);
}

// The result of a query as a vector (status checked).
inline std::vector<int32_t> found(int32_t id, int x1, int y1, int x2, int y2,
                                  int32_t sort_flag = 0) {
  ResultList r;
  EXPECT_EQ(gen__2d_find(id, (int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2,
                         sort_flag, r.get()),
            0);
  return r.items();
}

// A comparable copy of an entry without num_ins; the defaulted == lets a test compare whole
// vectors, order included.
struct entry_fields {
  int16_t lo;
  uint16_t ext;
  int16_t other_lo, other_hi;
  int32_t ind;
  bool operator==(const entry_fields &) const = default;
};

inline std::vector<entry_fields> entries_of(const ind_rec *e, int32_t n) {
  std::vector<entry_fields> out;
  for (int32_t i = 0; i < n; i++) {
    // Checked here because the copy drops num_ins, so a comparison of the results could not show a
    // nonzero one.
    EXPECT_EQ(e[i].num_ins, 0);
    out.push_back({e[i].lo, e[i].ext, e[i].other_lo, e[i].other_hi, e[i].ind});
  }
  return out;
}

// GoogleTest prints values through this operator when a comparison fails, instead of dumping their
// bytes.
inline std::ostream &operator<<(std::ostream &o, const entry_fields &e) {
  return o << "{lo " << e.lo << " ext " << e.ext << " other " << e.other_lo
           << ".." << e.other_hi << " ind " << e.ind << "}";
}

struct group_run {
  int32_t start, num;
  bool operator==(const group_run &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, const group_run &g) {
  return o << "(" << g.start << "," << g.num << ")";
}

// The array carries no length, so n must not exceed its size; 0 gives an empty vector.
inline std::vector<group_run> groups_of(const d_group_rec *g, int32_t n) {
  std::vector<group_run> out;
  for (int32_t i = 0; i < n; i++)
    out.push_back({g[i].b_ind_start, g[i].b_ind_num});
  return out;
}

#endif
