// SPDX-License-Identifier: MIT
// The window query: gen__2d_find and its wrappers, the group search and
// ind_cmp.
//
// A query scans the index arrays of one axis, the one along which the window
// is narrower: in each size group a binary search finds the last entry whose
// lo is at most the window's high end, and a walk goes down from there until
// lo is too far below the window's low end for any extent of the group. Then
// the pending list is tested directly against the current boxes. Each object
// is reported once: a reported object carries the query's stamp in flags
// bits 2..15, so no per-query set is needed; the stamps are wiped once every
// 16383 queries. All overlap tests are closed. The query allocates nothing;
// only the result list grows.
//
// Unsorted results come in scan order: groups ascending, each group from the
// found entry down, then the pending list in order.

#include <stdlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gen/gen_2d/walk.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEN2D_WALK_AVX2 1
#endif

namespace {

// Appends ind to the result once per query.
int32_t report_object(b_rec *b, int32_t ind, uint16_t stamp,
                      sort_ind_list *ind_list) {
  if (!(b->flags & b_present) || (b->flags >> 2) == stamp)
    return 0;
  int32_t status = gen_svc().sort_ind_list_add(ind_list, ind);
  if (status)
    return GEN2D_PASS_UP(status);
  b->flags = (uint16_t)((b->flags & b_state_mask) | (stamp << 2));
  return 0;
}

#if defined(__SSE2__)
// Eight entries at a time: lane i holds entry p - i.
struct lanes128 {
  using V = __m128i;
  static constexpr int32_t width = 8;
  static V set1(int16_t v) { return _mm_set1_epi16(v); }
  static V gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  // Unsigned 16-bit a > b: signed after flipping the top bits.
  static V gtu(V a, V b) {
    const V flip = _mm_set1_epi16((int16_t)0x8000);
    return _mm_cmpgt_epi16(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip));
  }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  // Entries r - 2k, r - 2k - 1.
  static V pair(const ind_rec *r, int k) {
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64((const __m128i *)(r - 2 * k)),
        _mm_loadl_epi64((const __m128i *)(r - 2 * k - 1)));
  }
  static unsigned bits(V mask) {
    return (unsigned)_mm_movemask_epi8(_mm_packs_epi16(mask, mask)) & 0xFFu;
  }
};
#endif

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
  // Its last, masked step reads 16 entries down from where it is, which the
  // array holds once top is 15 or more, whatever first is.
  if (top >= 15 && have_avx2()) {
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

// The walk over the blocks of the accelerators. A block (or a run of 16
// blocks) that starts inside the group and whose reach lies below the
// window holds no hit. Nothing below a block that starts inside the group
// can hit once the lo of its first entry (its fence) lies more than the
// group's largest ext below the window: every entry there misses on its own
// axis, so the walk's remaining entries are all skipped at once (the end
// test, at most the bound below, would only end it among them). Consecutive
// blocks that may hold a hit are walked in one go.
int32_t walk_blocks(indx_rec *indx, const gen2d_accel *acc, int axis,
                    int32_t max_ext, const ind_rec *e, int32_t first,
                    int32_t top, const walk_window &w, uint16_t stamp,
                    sort_ind_list *ind_list) {
  constexpr int32_t s = gen2d_accel_shift;
  const int16_t *fence = acc->fence[axis], *reach = acc->reach[axis];
  const int16_t *wide = acc->wide_reach[axis];
  auto skippable = [&](int32_t b) {
    return (b << s) >= first && reach[b] < w.low32;
  };
  auto nothing_below = [&](int32_t b) {
    return (b << s) >= first && w.low32 - fence[b] > max_ext;
  };
  int32_t p = top;
  while (p >= first) {
    int32_t b = p >> s;
    int32_t wb = b >> s << s; // first block of b's run of 16
    if ((wb << s) >= first && wide[b >> s] < w.low32) {
      if (nothing_below(wb))
        return 0;
      p = (wb << s) - 1;
      continue;
    }
    if (skippable(b)) {
      if (nothing_below(b))
        return 0;
      p = (b << s) - 1;
      continue;
    }
    while ((b << s) > first && !skippable(b - 1) && !nothing_below(b))
      b--;
    int32_t from = b << s;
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

// Searches and walks the groups of one axis in order. With accelerators
// the groups go a batch at a time: first the fences of every group of the
// batch are read and the run holding each answer is fetched, then each
// group is searched and walked, so that the groups' memory latencies
// overlap instead of adding up.
int32_t scan_groups(indx_rec *indx, int axis, int32_t key, int32_t low,
                    int16_t olo, int16_t ohi, uint16_t stamp,
                    sort_ind_list *ind_list) {
  constexpr int32_t batch = 16;
  const ind_rec *e = axis ? indx->b_ind_y : indx->b_ind_x;
  d_group_rec *g = axis ? indx->d_group_y : indx->d_group_x;
  const int32_t num_index = indx->num_index;
  const gen2d_accel *acc = gen2d_accel_for_query(indx);
  for (int32_t k0 = 0; k0 < indx->num_d_groups; k0 += batch) {
    int32_t kn =
        indx->num_d_groups - k0 < batch ? indx->num_d_groups - k0 : batch;
    int32_t from[batch], len[batch];
    bool narrowed[batch] = {};
    for (int32_t i = 0; acc && i < kn; i++) {
      const d_group_rec *d = &g[k0 + i];
      if (d->b_ind_num <= 0 || d->last_coord == key)
        continue;
      narrowed[i] = gen2d_accel_narrow(acc, axis, k0 + i, d->b_ind_start,
                                       d->b_ind_num, key, &from[i], &len[i]);
      // The walk starts at the run's end, or just in front of the run.
      int32_t at = narrowed[i] ? from[i] + (len[i] ? len[i] - 1 : -1) : -1;
      if (at >= 0)
        __builtin_prefetch(e + at);
      if (narrowed[i] && len[i] > 4)
        __builtin_prefetch(e + from[i]);
    }
    for (int32_t i = 0; i < kn; i++) {
      d_group_rec *this_d = &g[k0 + i];
      int32_t start = this_d->b_ind_start;
      int32_t num = this_d->b_ind_num;
      if (num <= 0)
        continue;
      if ((int64_t)start + num > num_index)
        return GEN2D_FAIL("start+num <= num_index", GEN_2D_BAD_ARG);
      int32_t loc = 0;
      if (this_d->last_coord == key) {
        loc = this_d->last_loc;
      } else {
        if (narrowed[i]) {
          loc = -1;
          if (len[i])
            b_ind_search(e + from[i], len[i], key, &loc);
          loc += from[i] - start;
        } else {
          int32_t status = b_ind_search(e + start, num, key, &loc);
          if (status)
            return GEN2D_PASS_UP(status);
        }
        this_d->last_loc = loc;
        this_d->last_coord = key;
      }
      walk_window w = make_walk_window(low, olo, ohi, this_d->bound);
      int32_t status = 0;
      if (acc) {
        int32_t max_ext = this_d->bound;
        if (k0 + i < acc->num_groups) {
          const gen2d_accel_group &ag = acc->groups[axis][k0 + i];
          if (ag.start == start && ag.num == num)
            max_ext = ag.max_ext;
        }
        status = walk_blocks(indx, acc, axis, max_ext, e, start, start + loc, w,
                             stamp, ind_list);
      } else {
        bool ended = false;
        status =
            walk_run(indx, e, start, start + loc, w, stamp, ind_list, &ended);
      }
      if (status)
        return status;
    }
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

} // namespace

int32_t gen2d_report_entry(indx_rec *indx, const ind_rec *r, uint16_t stamp,
                           sort_ind_list *ind_list) {
  int32_t ind = r->ind;
  if (!(ind >= 0 && ind < indx->alloc_b))
    return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
  return report_object(&indx->b_array[ind], ind, stamp, ind_list);
}

int ind_cmp(const void *a, const void *b) {
  return (int32_t)(*(const uint32_t *)a - *(const uint32_t *)b);
}

// e[0..n-1] ascends by lo; the result is the last entry with lo <= key, so
// among equal coordinates the last one. Branch-free halving: base[0] always
// has lo <= key once it has moved, and the answer lies in [base - 1, base +
// len - 1]; the loads of one step do not wait on a mispredicted branch.
int32_t b_ind_search(const ind_rec *e, int32_t n, int32_t key, int32_t *loc) {
  const ind_rec *base = e;
  int32_t len = n;
  while (len > 1) {
    int32_t half = len / 2;
    // Both places the next step may look at, fetched while this one waits.
    __builtin_prefetch(&base[half / 2]);
    __builtin_prefetch(&base[half + half / 2]);
    base = base[half].lo <= key ? base + half : base;
    len -= half;
  }
  *loc = (int32_t)(base - e) + (base->lo <= key) - 1;
  return 0;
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

  uint16_t stamp = (uint16_t)(indx->query_stamp + 1);
  if (stamp > max_query_stamp) {
    for (int32_t i = 0; i < indx->alloc_b; i++)
      indx->b_array[i].flags &= b_state_mask;
    stamp = 1;
  }
  indx->query_stamp = stamp;
  ind_list->num_ind = 0;

  int32_t alloc_b = indx->alloc_b;
  int32_t num_index = indx->num_index;
  if (num_index >= 1) {
    // Scan the axis along which the window is narrower; a square window
    // uses y. key/low are the window on the scanned axis, olo/ohi on the
    // other.
    bool use_y = (int32_t)x2 - x1 >= (int32_t)y2 - y1;
    int32_t key = use_y ? y2 : x2;
    int32_t low = use_y ? y1 : x1;
    int16_t olo = use_y ? x1 : y1;
    int16_t ohi = use_y ? x2 : y2;
    int32_t status =
        scan_groups(indx, use_y ? 1 : 0, key, low, olo, ohi, stamp, ind_list);
    if (status)
      return status;
  }

  for (int32_t u = 0; u < indx->num_b_unsort; u++) {
    int32_t ind = indx->b_unsort_array[u].ind;
    if (!(ind >= 0 && ind < alloc_b))
      return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
    b_rec *b = &indx->b_array[ind];
    if (!(b->flags & b_present))
      continue;
    if (b->x <= x2 && (int32_t)b->x + b->dx >= x1 && b->y <= y2 &&
        (int32_t)b->y + b->dy >= y1) {
      int32_t status = report_object(b, ind, stamp, ind_list);
      if (status)
        return status;
    }
  }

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
