// SPDX-License-Identifier: MIT
// The window query: gen__2d_find and its wrappers, and ind_cmp.
//
// A query scans the index arrays of one axis, the one along which the window
// is narrower: in each size group the group search (search.h) finds the
// last entry whose lo is at most the window's high end, and a walk
// (walk.h) goes down from there until lo is too far below the window's
// low end for any extent of the group. Then the pending list is tested
// directly against the current boxes. Each object is reported once (its
// stamp, walk.h); the stamps are wiped once every 16383 queries. All
// overlap tests are closed. The query allocates nothing; only the result
// list grows.
//
// Unsorted results come in scan order: groups ascending, each group from the
// found entry down, then the pending list in order.

#include <stdlib.h>

#include "gen/gen_2d/pending.h"
#include "gen/gen_2d/scan.h"

namespace {

#if defined(GEN2D_WALK_AVX2)
// Asked once per query: the scan then runs in the lanes it chose.
inline bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

int16_t widen(int16_t c, int32_t by) {
  int32_t v = (int32_t)c + by;
  if (v < INT16_MIN)
    return INT16_MIN;
  if (v > INT16_MAX)
    return INT16_MAX;
  return (int16_t)v;
}

// The query's stamp, one past the last; when it would overflow, every
// object's stamp is cleared and the count starts again at 1.
uint16_t next_stamp(indx_rec *indx) {
  uint16_t stamp = (uint16_t)(indx->query_stamp + 1);
  if (stamp > max_query_stamp) {
    for (int32_t i = 0; i < indx->alloc_b; i++)
      indx->b_array[i].flags &= b_state_mask;
    stamp = 1;
  }
  indx->query_stamp = stamp;
  return stamp;
}

// The index entries meeting the window: the axis along which the window is
// narrower is scanned (a square window uses y). key/low are the window on
// the scanned axis, olo/ohi on the other.
int32_t scan_index(indx_rec *indx, uint16_t stamp, sort_ind_list *ind_list,
                   int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  int32_t num_index = indx->num_index;
  if (num_index < 1)
    return 0;
  bool use_y = (int32_t)x2 - x1 >= (int32_t)y2 - y1;
  const gen2d_accel *acc = gen2d_accel_for_query(indx);
  const axis_scan s = {use_y ? 1 : 0,
                       use_y ? indx->b_ind_y : indx->b_ind_x,
                       use_y ? indx->d_group_y : indx->d_group_x,
                       indx->num_d_groups,
                       num_index,
                       acc,
                       use_y ? y2 : x2,
                       use_y ? y1 : x1,
                       use_y ? x1 : y1,
                       use_y ? x2 : y2,
                       gen2d_grid_window(acc, use_y ? 1 : 0, x1, y1, x2, y2),
                       gen2d_tuning().band_min_run,
                       gen2d_tuning().band_min_span};
  const hit_sink sink = gen2d_hit_sink(indx, stamp, ind_list);
#if defined(GEN2D_WALK_AVX2)
  if (have_avx2())
    return gen2d_scan16(sink, s);
#endif
#if defined(__SSE2__)
  return scan_lanes(lane_list<lanes128>{}, sink, s);
#else
  return scan_lanes(lane_list<>{}, sink, s);
#endif
}

// The pending objects meeting the window, each tested directly, past the
// entries whose marks show that they report nothing (pending.h).
int32_t scan_pending(indx_rec *indx, uint16_t stamp, sort_ind_list *ind_list,
                     int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  int32_t alloc_b = indx->alloc_b;
  const gen2d_add_fn add = gen_svc().sort_ind_list_add;
  const bool marks = !indx->plain_pending;
  const unsort_rec *list = indx->b_unsort_array;
  const int32_t num = indx->num_b_unsort;
  const pending_window w = {x1, y1, x2, y2};
  for (int32_t u = 0; u < num; u++) {
    if (marks && (u = gen2d_next_pending(list, u, num, alloc_b, w)) == num)
      break;
    int32_t ind = list[u].ind;
    if (!(ind >= 0 && ind < alloc_b))
      return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
    b_rec *b = &indx->b_array[ind];
    if (!(b->flags & b_present))
      continue;
    if (b->x <= x2 && (int32_t)b->x + b->dx >= x1 && b->y <= y2 &&
        (int32_t)b->y + b->dy >= y1) {
      int32_t status = gen2d_report_object(add, b, ind, stamp, ind_list);
      if (status)
        return status;
    }
  }
  return 0;
}

} // namespace

int32_t gen2d_fail_at(int32_t line, const char *cond_text, int32_t status) {
  return gen_report(GEN_2D_FILE, line, cond_text, status);
}

int32_t gen2d_pass_up_at(int32_t line, int32_t status) {
  return gen_pass_up(GEN_2D_FILE, line, status);
}

int ind_cmp(const void *a, const void *b) {
  return (int32_t)(*(const uint32_t *)a - *(const uint32_t *)b);
}

extern "C" {

int32_t gen__2d_find(int32_t id, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                     int32_t sort_flag, sort_ind_list *ind_list) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_lookup(id, &indx))
    return status;
  GEN2D_CHECK(GEN_PTR_OK(ind_list), GEN_2D_BAD_ARG);
  if (!indx->auto_sort) {
    indx->auto_sort = 1;
    int32_t status = gen2d_build_driver(indx);
    if (status)
      return GEN2D_PASS_UP(status);
  }

  uint16_t stamp = next_stamp(indx);
  ind_list->num_ind = 0;
  if (int32_t status = scan_index(indx, stamp, ind_list, x1, y1, x2, y2))
    return status;
  if (int32_t status = scan_pending(indx, stamp, ind_list, x1, y1, x2, y2))
    return status;

  if (ind_list->num_ind >= 2 && sort_flag)
    qsort(ind_list->ind_array, (size_t)ind_list->num_ind, sizeof(int32_t),
          ind_cmp);
  return 0;
}

int32_t gen__2d_find_l(int32_t id, const int32_t *box, int32_t sort_flag,
                       sort_ind_list *ind_list) {
  GEN2D_CHECK(GEN_PTR_OK(box), GEN_2D_BAD_ARG);
  return gen__2d_find(id, GEN_2D_COORD(box[0]), GEN_2D_COORD(box[1]),
                      GEN_2D_COORD(box[2]), GEN_2D_COORD(box[3]), sort_flag,
                      ind_list);
}

// The window reaches 1 unit around the point, clamped to the 16-bit range.
int32_t gen__2d_find_p(int32_t id, const int32_t *pt, int32_t sort_flag,
                       sort_ind_list *ind_list) {
  GEN2D_CHECK(GEN_PTR_OK(pt), GEN_2D_BAD_ARG);
  int16_t x = GEN_2D_COORD(pt[0]);
  int16_t y = GEN_2D_COORD(pt[1]);
  return gen__2d_find(id, widen(x, -1), widen(y, -1), widen(x, 1), widen(y, 1),
                      sort_flag, ind_list);
}

int32_t gen__2d_find_exact_p(int32_t id, const int32_t *pt, int32_t sort_flag,
                             sort_ind_list *ind_list) {
  GEN2D_CHECK(GEN_PTR_OK(pt), GEN_2D_BAD_ARG);
  int16_t x = GEN_2D_COORD(pt[0]);
  int16_t y = GEN_2D_COORD(pt[1]);
  return gen__2d_find(id, x, y, x, y, sort_flag, ind_list);
}

} // extern "C"
