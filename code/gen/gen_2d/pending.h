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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A window as the skip sees it.
struct pending_window {
  int16_t x1, y1, x2, y2;
};

namespace {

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
  // Each load takes index_loc[0], index_loc[1], nd, lo of one entry.
  __m128i v[4];
  for (int k = 0; k < 4; k++)
    v[k] = _mm_loadu_si128((const __m128i *)(const void *)&list[k].index_loc);
  __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]);
  __m128i t1 = _mm_unpacklo_epi32(v[2], v[3]);
  __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]);
  __m128i t3 = _mm_unpackhi_epi32(v[2], v[3]);
  __m128i mark = _mm_unpackhi_epi64(t0, t1);
  __m128i ext = _mm_unpacklo_epi64(t2, t3); // dx | dy << 16
  __m128i lo = _mm_unpackhi_epi64(t2, t3);  // x | y << 16
  __m128i ind =
      _mm_setr_epi32(list[0].ind, list[1].ind, list[2].ind, list[3].ind);

  const __m128i high = _mm_set1_epi32(
      (int32_t)((uint32_t)(uint16_t)w.x2 | (uint32_t)(uint16_t)w.y2 << 16));
  const __m128i low = _mm_set1_epi32(
      (int32_t)((uint32_t)(uint16_t)w.x1 | (uint32_t)(uint16_t)w.y1 << 16));
  const __m128i flip = _mm_set1_epi16((int16_t)0x8000);
  __m128i above = _mm_cmpgt_epi16(lo, high);
  __m128i short_of =
      _mm_and_si128(_mm_cmpgt_epi16(low, lo),
                    _mm_cmpgt_epi16(_mm_xor_si128(_mm_sub_epi16(low, lo), flip),
                                    _mm_xor_si128(ext, flip)));
  __m128i meets =
      _mm_cmpeq_epi32(_mm_or_si128(above, short_of), _mm_setzero_si128());
  __m128i first = _mm_cmpeq_epi32(mark, _mm_set1_epi32(pending_first));
  __m128i again = _mm_cmpeq_epi32(mark, _mm_set1_epi32(pending_again));
  __m128i pass = _mm_or_si128(again, _mm_andnot_si128(meets, first));
  __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(ind, _mm_set1_epi32(-1)),
                                 _mm_cmpgt_epi32(_mm_set1_epi32(alloc_b), ind));
  return (unsigned)_mm_movemask_ps(
      _mm_castsi128_ps(_mm_and_si128(pass, inside)));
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

} // namespace

#endif
