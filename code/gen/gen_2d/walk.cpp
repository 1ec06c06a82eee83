// SPDX-License-Identifier: MIT
// The walk of one size group as the query runs it, and the reporting of its
// hits: entry by entry as wide as the CPU allows, or over the accelerators'
// blocks, skipping those that lie wholly below the window.
//
// Each object is reported once per query: a reported object carries the
// query's stamp in flags bits 2..15, so no per-query set is needed.

#include "gen/gen_2d/walk.h"

#include "gen/gen_2d/lanes_sse2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEN2D_WALK_AVX2 1
#endif

int32_t gen2d_report_object(b_rec *b, int32_t ind, uint16_t stamp,
                            sort_ind_list *ind_list) {
  if (!(b->flags & b_present) || (b->flags >> b_stamp_shift) == stamp)
    return 0;
  int32_t status = gen_svc().sort_ind_list_add(ind_list, ind);
  if (status)
    return GEN2D_PASS_UP(status);
  b->flags = (uint16_t)((b->flags & b_state_mask) | (stamp << b_stamp_shift));
  return 0;
}

int32_t gen2d_report_entry(indx_rec *indx, const ind_rec *r, uint16_t stamp,
                           sort_ind_list *ind_list) {
  int32_t ind = r->ind;
  if (!(ind >= 0 && ind < indx->alloc_b))
    return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
  return gen2d_report_object(&indx->b_array[ind], ind, stamp, ind_list);
}

namespace {

#if defined(GEN2D_WALK_AVX2)
bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Walks entries top down to first, as wide as the CPU allows and then one
// at a time; *ended tells whether the end test ended it.
int32_t walk_run(indx_rec *indx, const ind_rec *e, int32_t first, int32_t top,
                 const walk_window &w, uint16_t stamp, sort_ind_list *ind_list,
                 bool *ended) {
  int32_t p = top;
  *ended = false;
#if defined(GEN2D_WALK_AVX2)
  // Its last, masked step reads a full width of entries down from where it
  // is, which the array holds once top is at least the width less one,
  // whatever first is.
  if (top >= gen2d_walk16_width - 1 && have_avx2()) {
    int32_t status =
        gen2d_walk16(indx, e, first, &p, w, stamp, ind_list, ended);
    if (status || *ended)
      return status;
  }
#endif
#if defined(__SSE2__)
  int32_t status =
      walk_lanes<lanes128>(indx, e, first, &p, w, stamp, ind_list, ended);
  if (status || *ended)
    return status;
#endif
  return walk_scalar(indx, e, first, p, w, stamp, ind_list, ended);
}

// The walk over the blocks of the accelerators. A block (or a wide block)
// that starts inside the group and whose reach lies below the window holds
// no hit. Nothing below a block that starts inside the group can hit once
// the lo of its first entry (its fence) lies more than the group's largest
// ext below the window: every entry there misses on its own axis, so the
// walk's remaining entries are all skipped at once (the end test, at most
// the bound below, would only end it among them). Consecutive blocks that
// may hold a hit are walked in one go.
int32_t walk_blocks(indx_rec *indx, const gen2d_accel *acc, int axis,
                    int32_t max_ext, const ind_rec *e, int32_t first,
                    int32_t top, const walk_window &w, uint16_t stamp,
                    sort_ind_list *ind_list) {
  const int16_t *fence = acc->fence[axis], *reach = acc->reach[axis];
  const int16_t *wide = acc->wide_reach[axis];
  auto inside = [&](int32_t b) { return gen2d_block_start(b) >= first; };
  auto skippable = [&](int32_t b) { return inside(b) && reach[b] < w.low32; };
  auto nothing_below = [&](int32_t b) {
    return inside(b) && w.low32 - fence[b] > max_ext;
  };
  int32_t p = top;
  while (p >= first) {
    int32_t b = gen2d_block_of(p);
    int32_t wb = gen2d_wide_first(b);
    if (inside(wb) && wide[gen2d_wide_of(b)] < w.low32) {
      if (nothing_below(wb))
        return 0;
      p = gen2d_block_start(wb) - 1;
      continue;
    }
    if (skippable(b)) {
      if (nothing_below(b))
        return 0;
      p = gen2d_block_start(b) - 1;
      continue;
    }
    while (gen2d_block_start(b) > first && !skippable(b - 1) &&
           !nothing_below(b))
      b--;
    int32_t from = gen2d_block_start(b);
    if (from < first)
      from = first;
    bool ended = false;
    int32_t status = walk_run(indx, e, from, p, w, stamp, ind_list, &ended);
    if (status || ended || nothing_below(b))
      return status;
    p = from - 1;
  }
  return 0;
}

} // namespace

int32_t gen2d_walk_group(indx_rec *indx, const gen2d_accel *acc, int axis,
                         int32_t max_ext, const ind_rec *e, int32_t first,
                         int32_t top, const walk_window &w, uint16_t stamp,
                         sort_ind_list *ind_list) {
  if (acc)
    return walk_blocks(indx, acc, axis, max_ext, e, first, top, w, stamp,
                       ind_list);
  bool ended = false;
  return walk_run(indx, e, first, top, w, stamp, ind_list, &ended);
}
