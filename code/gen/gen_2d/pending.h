// SPDX-License-Identifier: MIT
// The pending scan's skip over entries whose marks (gen_2d_int.h) rule them
// out: four entries at a time with SSE2, one at a time elsewhere and for
// the last few. Everything is inline, for the query's loop.
//
// With SSE2 the test is the one of gen2d_pending_misses in 16-bit lanes:
// lo > high end misses, and so does low end > lo with low end - lo (1 to
// 65535, compared unsigned) above the extent; the lanes of x and y lie side
// by side in one 32-bit lane per entry, as the entry holds them.
#ifndef VIDEZURARIV_GEN_2D_PENDING_H
#define VIDEZURARIV_GEN_2D_PENDING_H

#include "gen/gen_2d/gen_2d_int.h"
#include "gen/gen_2d/isa.h"

#include "gen/gen_2d/lanes_sse2.h"

// A window as the skip sees it.
struct pending_window {
  int16_t x1, y1, x2, y2;
};

inline namespace GEN2D_ISA {

// Whether the scan may pass entry u without looking at it: its object
// number lies in [0, alloc_b) and its marks show that it reports nothing.
inline bool pending_passes(const unsort_rec &u, int32_t alloc_b,
                           const pending_window &w) {
  return u.ind >= 0 && u.ind < alloc_b &&
         gen2d_pending_misses(u, w.x1, w.y1, w.x2, w.y2);
}

#if defined(__SSE2__)
// Bit k set: entry list[k] may be passed (four entries).
inline unsigned pending_passes4(const unsort_rec *list, int32_t alloc_b,
                                const pending_window &w) {
  using L = lanes128;
  using V = L::V;
  // Each load takes the 16 bytes behind ind of one entry: the count's word,
  // the mark, the box copy's extents and its low corner (gen_2d_int.h).
  static_assert(offsetof(unsort_rec, index_loc) == 4 &&
                    offsetof(unsort_rec, nd) == 12 &&
                    offsetof(unsort_rec, lo) == 16,
                "the marks' layout");
  V v[4];
  for (int k = 0; k < 4; k++)
    v[k] = L::load(&list[k].index_loc);
  V t0 = L::unpacklo32(v[0], v[1]), t1 = L::unpacklo32(v[2], v[3]);
  V t2 = L::unpackhi32(v[0], v[1]), t3 = L::unpackhi32(v[2], v[3]);
  V mark = L::unpackhi64(t0, t1);
  V ext = L::unpacklo64(t2, t3); // dx | dy << 16
  V lo = L::unpackhi64(t2, t3);  // x | y << 16
  V ind = L::set_32(list[0].ind, list[1].ind, list[2].ind, list[3].ind);

  const V high = L::set1_32(
      (int32_t)((uint32_t)(uint16_t)w.x2 | (uint32_t)(uint16_t)w.y2 << 16));
  const V low = L::set1_32(
      (int32_t)((uint32_t)(uint16_t)w.x1 | (uint32_t)(uint16_t)w.y1 << 16));
  V above = L::gt(lo, high);
  V short_of = L::and_(L::gt(low, lo), L::gtu(L::sub(low, lo), ext));
  V meets = L::eq32(L::or_(above, short_of), L::set1_32(0));
  V first = L::eq32(mark, L::set1_32(pending_first));
  V again = L::eq32(mark, L::set1_32(pending_again));
  V pass = L::or_(again, L::andnot(meets, first));
  V inside =
      L::and_(L::gt32(ind, L::set1_32(-1)), L::gt32(L::set1_32(alloc_b), ind));
  return L::bits32(L::and_(pass, inside));
}
#endif

// The first entry from u on (u < num) that the scan must look at, or num.
inline int32_t gen2d_next_pending(const unsort_rec *list, int32_t u,
                                  int32_t num, int32_t alloc_b,
                                  const pending_window &w) {
#if defined(__SSE2__)
  for (; u + 4 <= num; u += 4) {
    unsigned pass = pending_passes4(list + u, alloc_b, w);
    if (pass != 15u)
      return u + __builtin_ctz(~pass);
  }
#endif
  while (u < num && pending_passes(list[u], alloc_b, w))
    u++;
  return u;
}

} // namespace GEN2D_ISA

#endif
