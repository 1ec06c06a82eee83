// SPDX-License-Identifier: MIT
// The lane type for SSE2, the one place its intrinsics are named: the walk's
// eight entries at a time, lane i holding entry p - i (its twin for AVX2 is
// lanes_avx2.h; the walk over either is walk.h), eight block reaches at a
// time, the band codes of sixteen entries at a time (bands.h), and the
// pending scan's four entries at a time (pending.h).
#ifndef VIDEZURARIV_GEN_2D_LANES_SSE2_H
#define VIDEZURARIV_GEN_2D_LANES_SSE2_H

#if defined(__SSE2__)
#include <emmintrin.h>

#include "gen/gen_2d/accel.h"
#include "gen/gen_2d/isa.h"

inline namespace GEN2D_ISA {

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
        _mm_loadl_epi64((const __m128i *)(r - 2 * (ptrdiff_t)k)),
        _mm_loadl_epi64((const __m128i *)(r - 2 * (ptrdiff_t)k - 1)));
  }
  // One bit per 16-bit lane of a mask, lane i in bit i.
  static unsigned bits(V mask) {
    return (unsigned)_mm_movemask_epi8(_mm_packs_epi16(mask, mask)) & 0xFFu;
  }
  // 16 bytes from p, unaligned.
  static V load(const void *p) { return _mm_loadu_si128((const __m128i *)p); }

  // Band codes: bit i set where code[i] - kmin is at most span (8 bits,
  // unsigned) or code[i] is wide, for code[0 .. 15].
  static constexpr int32_t band_width = 16;
  static unsigned band_bits(const uint8_t *code, uint8_t kmin, uint8_t span) {
    const V c = _mm_loadu_si128((const __m128i *)code);
    const V d = _mm_sub_epi8(c, _mm_set1_epi8((char)kmin));
    const V in = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8((char)span)), d);
    const V wide = _mm_cmpeq_epi8(c, _mm_set1_epi8((char)gen2d_band_wide));
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(in, wide));
  }
  // out[i] = base + at[i], i < 8.
  static void positions8(int32_t *out, const uint8_t *at, int32_t base) {
    const V zero = _mm_setzero_si128(), b = _mm_set1_epi32(base);
    const V w = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)at), zero);
    _mm_storeu_si128((__m128i *)out,
                     _mm_add_epi32(_mm_unpacklo_epi16(w, zero), b));
    _mm_storeu_si128((__m128i *)(out + 4),
                     _mm_add_epi32(_mm_unpackhi_epi16(w, zero), b));
  }

  // 32-bit lanes, for the pending scan's four entries at a time.
  static V set1_32(int32_t v) { return _mm_set1_epi32(v); }
  static V set_32(int32_t a, int32_t b, int32_t c, int32_t d) {
    return _mm_setr_epi32(a, b, c, d);
  }
  static V unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V eq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
  static V gt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
  static V andnot(V a, V b) { return _mm_andnot_si128(a, b); } // ~a & b
  // One bit per 32-bit lane of a mask, lane i in bit i.
  static unsigned bits32(V mask) {
    return (unsigned)_mm_movemask_ps(_mm_castsi128_ps(mask));
  }
};

} // namespace GEN2D_ISA

#endif
#endif
