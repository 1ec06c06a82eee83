// SPDX-License-Identifier: MIT
// Locate: a window query that also reaches the object nearest the window.
//
// One pass over the box array measures each present object's distance to
// the locate window (the sum of the two edge-to-edge gaps; touching is 0 and
// counts as meeting it). Whenever an object is strictly nearer than every
// earlier one, the sides of the reach window that face it are pulled in to
// its facing edges; other sides keep what earlier objects set. The reach
// window starts as the whole 16-bit range, so every object meeting the
// locate window and the nearest one always meet it; widened by 2 where the
// range allows, it is then queried.

#include "gen/gen_2d/gen_2d_int.h"

namespace {

constexpr int32_t reach_min = INT16_MIN;
constexpr int32_t reach_max = INT16_MAX;
constexpr int32_t widen = 2;

struct reach {
  int32_t lo_x = reach_min, lo_y = reach_min;
  int32_t hi_x = reach_max, hi_y = reach_max;
};

void measure(const b_rec *b_array, int32_t alloc_b, int32_t x1, int32_t y1,
             int32_t x2, int32_t y2, reach &r) {
  int32_t best = INT32_MAX;
  for (int32_t i = 0; i < alloc_b; i++) {
    const b_rec &b = b_array[i];
    if (!(b.flags & b_present))
      continue;
    int32_t x = b.x, y = b.y;
    int32_t right = x + b.dx, top = y + b.dy;
    enum { across, before, after } h = across, v = across;
    int32_t gap_h = 0, gap_v = 0;
    if (right < x1) {
      h = before; // left of the window
      gap_h = x1 - right;
    } else if (x > x2) {
      h = after; // right of it
      gap_h = x - x2;
    }
    if (y > y2) {
      v = after; // above it
      gap_v = y - y2;
    } else if (top < y1) {
      v = before; // below it
      gap_v = y1 - top;
    }
    if (h == across && v == across)
      continue;
    int32_t dist = gap_h + gap_v;
    if (dist >= best)
      continue;
    best = dist;
    if (h == before)
      r.lo_x = right;
    else if (h == after)
      r.hi_x = x;
    if (v == after)
      r.hi_y = y;
    else if (v == before)
      r.lo_y = top;
  }
}

inline int16_t widen_low(int32_t v) {
  return (int16_t)(v - widen >= INT16_MIN ? v - widen : v);
}
inline int16_t widen_high(int32_t v) {
  return (int16_t)(v + widen <= INT16_MAX ? v + widen : v);
}

} // namespace

extern "C" int32_t gen__2d_locate(int32_t id, int16_t x1, int16_t y1,
                                  int16_t x2, int16_t y2, int32_t sort_flag,
                                  sort_ind_list *ind_list) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_lookup(id, &indx))
    return status;
  GEN2D_CHECK(GEN_PTR_OK(ind_list), GEN_2D_BAD_ARG);
  reach r;
  measure(indx->b_array, indx->alloc_b, x1, y1, x2, y2, r);
  int32_t status =
      gen__2d_find(id, widen_low(r.lo_x), widen_low(r.lo_y), widen_high(r.hi_x),
                   widen_high(r.hi_y), sort_flag, ind_list);
  if (status)
    return GEN2D_PASS_UP(status);
  return 0;
}
