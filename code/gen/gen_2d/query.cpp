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

#include "gen/gen_2d/search.h"
#include "gen/gen_2d/walk.h"

namespace {

// Groups searched in one batch (see scan_groups).
constexpr int32_t groups_per_batch = 16;
// Entries in a cache line: a narrowed run longer than that gets its first
// entry fetched as well as its last.
constexpr int32_t cache_line_bytes = 64;
constexpr int32_t entries_per_line =
    cache_line_bytes / (int32_t)sizeof(ind_rec);

// What a query needs of the axis it scans.
struct axis_scan {
  int axis;
  const ind_rec *e;
  d_group_rec *g;
  int32_t num_groups, num_index;
  const gen2d_accel *acc; // null: the plain search and walk
  int32_t key, low;       // the window's high and low end on this axis
  int16_t olo, ohi;       // and its ends on the other
};

// Probes the groups k0 .. k0 + n - 1 that need a search through the
// buckets and fetches where each answer lies.
void probe_batch(const axis_scan &s, int32_t k0, int32_t n, gen2d_probe *p) {
  for (int32_t i = 0; i < n; i++) {
    const d_group_rec &d = s.g[k0 + i];
    p[i] = {d.b_ind_start, d.b_ind_num, false};
    if (!s.acc || d.b_ind_num <= 0 || d.last_coord == s.key)
      continue;
    p[i] = gen2d_group_probe(s.acc, s.axis, k0 + i, d.b_ind_start, d.b_ind_num,
                             s.key);
    if (!p[i].narrowed)
      continue;
    // The walk starts at the run's end, or just in front of the run.
    int32_t at = p[i].from + (p[i].len ? p[i].len - 1 : -1);
    if (at >= 0)
      __builtin_prefetch(s.e + at);
    if (p[i].len > entries_per_line)
      __builtin_prefetch(s.e + p[i].from);
  }
}

// Searches group k (through its probe, or its cached answer) and walks it.
int32_t search_and_walk(const hit_sink &sink, const axis_scan &s, int32_t k,
                        const gen2d_probe &p) {
  d_group_rec *d = &s.g[k];
  int32_t start = d->b_ind_start;
  int32_t num = d->b_ind_num;
  if (num <= 0)
    return 0;
  if ((int64_t)start + num > s.num_index)
    return GEN2D_FAIL("start+num <= num_index", GEN_2D_BAD_ARG);
  if (d->last_coord != s.key) {
    d->last_loc = gen2d_probe_search(s.e, start, p, s.key);
    d->last_coord = s.key;
  }
  int32_t max_ext = d->bound;
  if (s.acc)
    if (const gen2d_accel_group *ag =
            gen2d_accel_group_of(s.acc, s.axis, k, start, num))
      max_ext = ag->max_ext;
  return gen2d_walk_group(sink, s.acc, s.axis, max_ext, s.e, start,
                          start + d->last_loc,
                          make_walk_window(s.low, s.olo, s.ohi, d->bound));
}

// Searches and walks the groups of one axis in order. With accelerators
// the groups go a batch at a time: first the buckets of every group of the
// batch are read and the run holding each answer is fetched, then each
// group is searched and walked, so that the groups' memory latencies
// overlap instead of adding up.
int32_t scan_groups(const hit_sink &sink, const axis_scan &s) {
  for (int32_t k0 = 0; k0 < s.num_groups; k0 += groups_per_batch) {
    int32_t n = s.num_groups - k0 < groups_per_batch ? s.num_groups - k0
                                                     : groups_per_batch;
    gen2d_probe probe[groups_per_batch];
    probe_batch(s, k0, n, probe);
    for (int32_t i = 0; i < n; i++)
      if (int32_t status = search_and_walk(sink, s, k0 + i, probe[i]))
        return status;
  }
  return 0;
}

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
  const axis_scan s = {use_y ? 1 : 0,
                       use_y ? indx->b_ind_y : indx->b_ind_x,
                       use_y ? indx->d_group_y : indx->d_group_x,
                       indx->num_d_groups,
                       num_index,
                       gen2d_accel_for_query(indx),
                       use_y ? y2 : x2,
                       use_y ? y1 : x1,
                       use_y ? x1 : y1,
                       use_y ? x2 : y2};
  return scan_groups(gen2d_hit_sink(indx, stamp, ind_list), s);
}

// The pending objects meeting the window, each tested directly, unless
// its entry's marks (gen_2d_int.h) show that it reports nothing.
int32_t scan_pending(indx_rec *indx, uint16_t stamp, sort_ind_list *ind_list,
                     int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  int32_t alloc_b = indx->alloc_b;
  const gen2d_add_fn add = gen_svc().sort_ind_list_add;
  const bool marks = !indx->plain_pending;
  const unsort_rec *list = indx->b_unsort_array;
  const int32_t num = indx->num_b_unsort;
  for (int32_t u = 0; u < num; u++) {
    const unsort_rec &p = list[u];
    int32_t ind = p.ind;
    if (!(ind >= 0 && ind < alloc_b))
      return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
    if (marks && gen2d_pending_misses(p, x1, y1, x2, y2))
      continue;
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
