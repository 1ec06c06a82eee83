// SPDX-License-Identifier: MIT
// The walk's lane type for AVX2: sixteen entries at a time, for the one file
// built for AVX2 (walk_avx2.cpp), and the band codes of 32 entries at a
// time. Its twin for SSE2 is lanes_sse2.h.
//
// Each 32-byte load holds two entries, one per 128-bit lane, so after the
// transpose lane 0 holds the entries p - 1, p - 3, ... and lane 1 the
// entries p, p - 2, ...; bits() interleaves the two lanes' masks back into
// walk order.
#ifndef VIDEZURARIV_GEN_2D_LANES_AVX2_H
#define VIDEZURARIV_GEN_2D_LANES_AVX2_H

#if defined(__AVX2__)
#include <immintrin.h>

#include "gen/gen_2d/accel.h"
#include "gen/gen_2d/isa.h"

inline namespace GEN2D_ISA {

struct lanes256 {
  using V = __m256i;
  static constexpr int32_t width = 16;
  static V set1(int16_t v) { return _mm256_set1_epi16(v); }
  static V gt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  // Unsigned 16-bit a > b: signed after flipping the top bits.
  static V gtu(V a, V b) {
    const V flip = _mm256_set1_epi16((int16_t)0x8000);
    return _mm256_cmpgt_epi16(_mm256_xor_si256(a, flip),
                              _mm256_xor_si256(b, flip));
  }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  // Lane 0: entries r - 4k - 1, r - 4k - 3; lane 1: r - 4k, r - 4k - 2.
  static V pair(const ind_rec *r, int k) {
    return _mm256_unpacklo_epi64(
        _mm256_loadu_si256((const __m256i *)(r - 4 * (ptrdiff_t)k - 1)),
        _mm256_loadu_si256((const __m256i *)(r - 4 * (ptrdiff_t)k - 3)));
  }
  // The lanes interleaved back into walk order (p, p - 1, ...) in the low
  // 128 bits, then one byte per lane.
  static unsigned bits(V mask) {
    V swapped = _mm256_permute4x64_epi64(mask, 0x4E);
    V order = _mm256_packs_epi16(_mm256_unpacklo_epi16(swapped, mask),
                                 _mm256_unpackhi_epi16(swapped, mask));
    return (unsigned)_mm256_movemask_epi8(order) & 0xFFFFu;
  }
  // Band codes: bit i set where code[i] - kmin is at most span (8 bits,
  // unsigned) or code[i] is wide, for code[0 .. 31].
  static constexpr int32_t band_width = 32;
  static unsigned band_bits(const uint8_t *code, uint8_t kmin, uint8_t span) {
    const V c = _mm256_loadu_si256((const __m256i *)code);
    const V d = _mm256_sub_epi8(c, _mm256_set1_epi8((char)kmin));
    const V in =
        _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8((char)span)), d);
    const V wide =
        _mm256_cmpeq_epi8(c, _mm256_set1_epi8((char)gen2d_band_wide));
    return (unsigned)_mm256_movemask_epi8(_mm256_or_si256(in, wide));
  }
  // out[i] = base + at[i], i < 8.
  static void positions8(int32_t *out, const uint8_t *at, int32_t base) {
    const V w = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)at));
    _mm256_storeu_si256((__m256i *)out,
                        _mm256_add_epi32(w, _mm256_set1_epi32(base)));
  }
};

} // namespace GEN2D_ISA

#endif
#endif
