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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GEN2D_WALK_AVX2 1
#endif

#include "gen/gen_2d/gen_2d_int.h"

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

// Reports the object of a hit entry.
inline int32_t report_entry(indx_rec *indx, const ind_rec *r, uint16_t stamp,
                            sort_ind_list *ind_list) {
  int32_t ind = r->ind;
  if (!(ind >= 0 && ind < indx->alloc_b))
    return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
  return report_object(&indx->b_array[ind], ind, stamp, ind_list);
}

#if defined(GEN2D_WALK_AVX2)
// Sixteen entries at a time on CPUs with AVX2, the same tests as the eight
// below: each 32-byte load holds two entries, one per 128-bit lane, so lane
// 0 ends with the entries p - 1, p - 3, ... and lane 1 with p, p - 2, ...;
// spread[] interleaves the two lanes' masks back into walk order. Walks
// while at least 16 entries are left and the walk has not ended; *ended
// tells whether it did. Hits are reported in walk order.
__attribute__((target("avx2"))) int32_t
walk16(indx_rec *indx, const ind_rec *e, int32_t first, int32_t *top,
       int32_t low, int16_t olo, int16_t ohi, int32_t bound, uint16_t stamp,
       sort_ind_list *ind_list, bool *ended) {
  static const uint16_t spread[256] = {
#define S1(b)                                                                  \
  (uint16_t)(((b)&1) | ((b)&2) << 1 | ((b)&4) << 2 | ((b)&8) << 3 |            \
             ((b)&16) << 4 | ((b)&32) << 5 | ((b)&64) << 6 | ((b)&128) << 7)
#define S4(b) S1(b), S1(b + 1), S1(b + 2), S1(b + 3)
#define S16(b) S4(b), S4(b + 4), S4(b + 8), S4(b + 12)
#define S64(b) S16(b), S16(b + 16), S16(b + 32), S16(b + 48)
      S64(0), S64(64), S64(128), S64(192)
#undef S64
#undef S16
#undef S4
#undef S1
  };
  const __m256i v_low = _mm256_set1_epi16((int16_t)low);
  const __m256i v_olo = _mm256_set1_epi16(olo);
  const __m256i v_ohi = _mm256_set1_epi16(ohi);
  const __m256i flip = _mm256_set1_epi16((int16_t)0x8000);
  int32_t thr = low - bound;
  const __m256i v_thr =
      _mm256_set1_epi16(thr > INT16_MIN ? (int16_t)thr : (int16_t)INT16_MIN);
  int32_t p = *top;
  *ended = false;
  for (; p - 15 >= first; p -= 16) {
    const ind_rec *r = &e[p];
#define LOAD(k) _mm256_loadu_si256((const __m256i *)(r - 2 * (k)-1))
    __m256i a = _mm256_unpacklo_epi64(LOAD(0), LOAD(1));
    __m256i b = _mm256_unpacklo_epi64(LOAD(2), LOAD(3));
    __m256i c = _mm256_unpacklo_epi64(LOAD(4), LOAD(5));
    __m256i d = _mm256_unpacklo_epi64(LOAD(6), LOAD(7));
#undef LOAD
    __m256i t0 = _mm256_unpacklo_epi16(a, b), t1 = _mm256_unpackhi_epi16(a, b);
    __m256i t2 = _mm256_unpacklo_epi16(c, d), t3 = _mm256_unpackhi_epi16(c, d);
    __m256i u0 = _mm256_unpacklo_epi16(t0, t1);
    __m256i u1 = _mm256_unpackhi_epi16(t0, t1);
    __m256i u2 = _mm256_unpacklo_epi16(t2, t3);
    __m256i u3 = _mm256_unpackhi_epi16(t2, t3);
    __m256i lo = _mm256_unpacklo_epi64(u0, u2);
    __m256i ext = _mm256_unpackhi_epi64(u0, u2);
    __m256i other_lo = _mm256_unpacklo_epi64(u1, u3);
    __m256i other_hi = _mm256_unpackhi_epi64(u1, u3);
    __m256i miss = _mm256_or_si256(_mm256_cmpgt_epi16(other_lo, v_ohi),
                                   _mm256_cmpgt_epi16(v_olo, other_hi));
    __m256i below = _mm256_sub_epi16(v_low, lo);
    __m256i own =
        _mm256_and_si256(_mm256_cmpgt_epi16(v_low, lo),
                         _mm256_cmpgt_epi16(_mm256_xor_si256(below, flip),
                                            _mm256_xor_si256(ext, flip)));
    miss = _mm256_or_si256(miss, own);
    __m256i stop = _mm256_and_si256(miss, _mm256_cmpgt_epi16(v_thr, lo));
    unsigned m = (unsigned)_mm256_movemask_epi8(_mm256_packs_epi16(miss, miss));
    unsigned s = (unsigned)_mm256_movemask_epi8(_mm256_packs_epi16(stop, stop));
    // Bits 0..7: entries p - 1, p - 3, ...; bits 16..23: p, p - 2, ...
    unsigned hits = ~((unsigned)spread[(m >> 16) & 0xFF] |
                      (unsigned)spread[m & 0xFF] << 1) &
                    0xFFFFu;
    unsigned ends =
        (unsigned)spread[(s >> 16) & 0xFF] | (unsigned)spread[s & 0xFF] << 1;
    if (ends)
      hits &= (1u << __builtin_ctz(ends)) - 1;
    while (hits) {
      int32_t status =
          report_entry(indx, r - __builtin_ctz(hits), stamp, ind_list);
      if (status) {
        *top = p;
        return status;
      }
      hits &= hits - 1;
    }
    if (ends) {
      *ended = true;
      break;
    }
  }
  *top = p;
  return 0;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Walks one group from entry top down to entry first: an entry is a hit
// unless it misses the window on the other axis (other_lo > ohi or other_hi
// < olo) or on its own (low - lo > ext); the walk ends at the first miss
// whose lo lies more than the group's bound below low. Hits are reported in
// walk order.
int32_t walk_group(indx_rec *indx, const ind_rec *e, int32_t first, int32_t top,
                   int32_t low, int16_t olo, int16_t ohi, int32_t bound,
                   uint16_t stamp, sort_ind_list *ind_list) {
  int32_t p = top;
#if defined(GEN2D_WALK_AVX2)
  if (top - first >= 15 && have_avx2()) {
    bool ended = false;
    int32_t status = walk16(indx, e, first, &p, low, olo, ohi, bound, stamp,
                            ind_list, &ended);
    if (status || ended)
      return status;
  }
#endif
#if defined(__SSE2__)
  // Eight entries at a time: their first 8 bytes (lo, ext, other_lo,
  // other_hi) transposed into one vector per field, lane i = entry p - i.
  // The own-axis miss in 16 bits: low - lo > ext can only hold for lo <
  // low, and then low - lo is 1..65535, compared unsigned. The walk's end,
  // low - lo > bound, is lo < low - bound, impossible when that is at most
  // -32768.
  const __m128i v_low = _mm_set1_epi16((int16_t)low);
  const __m128i v_olo = _mm_set1_epi16(olo);
  const __m128i v_ohi = _mm_set1_epi16(ohi);
  const __m128i flip = _mm_set1_epi16((int16_t)0x8000);
  int32_t thr = low - bound;
  const __m128i v_thr =
      _mm_set1_epi16(thr > INT16_MIN ? (int16_t)thr : (int16_t)INT16_MIN);
  for (; p - 7 >= first; p -= 8) {
    const ind_rec *r = &e[p];
    auto pair = [r](int i) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(r - i)),
                                _mm_loadl_epi64((const __m128i *)(r - i - 1)));
    };
    __m128i a = pair(0), b = pair(2), c = pair(4), d = pair(6);
    __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
    __m128i t2 = _mm_unpacklo_epi16(c, d), t3 = _mm_unpackhi_epi16(c, d);
    __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    __m128i lo = _mm_unpacklo_epi64(u0, u2);
    __m128i ext = _mm_unpackhi_epi64(u0, u2);
    __m128i other_lo = _mm_unpacklo_epi64(u1, u3);
    __m128i other_hi = _mm_unpackhi_epi64(u1, u3);
    __m128i miss = _mm_or_si128(_mm_cmpgt_epi16(other_lo, v_ohi),
                                _mm_cmplt_epi16(other_hi, v_olo));
    __m128i below = _mm_sub_epi16(v_low, lo);
    __m128i own = _mm_and_si128(
        _mm_cmplt_epi16(lo, v_low),
        _mm_cmpgt_epi16(_mm_xor_si128(below, flip), _mm_xor_si128(ext, flip)));
    miss = _mm_or_si128(miss, own);
    __m128i stop = _mm_and_si128(miss, _mm_cmplt_epi16(lo, v_thr));
    unsigned hits =
        ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(miss, miss)) & 0xFFu;
    unsigned ends =
        (unsigned)_mm_movemask_epi8(_mm_packs_epi16(stop, stop)) & 0xFFu;
    if (ends)
      hits &= (1u << __builtin_ctz(ends)) - 1;
    while (hits) {
      int32_t status =
          report_entry(indx, r - __builtin_ctz(hits), stamp, ind_list);
      if (status)
        return status;
      hits &= hits - 1;
    }
    if (ends)
      return 0;
  }
#endif
  for (; p >= first; p--) {
    const ind_rec *r = &e[p];
    int32_t below = low - r->lo; // how far lo lies below the window
    // The three tests are combined without branches: misses are the rule
    // and which test fails is unpredictable.
    bool miss =
        (r->other_lo > ohi) | (r->other_hi < olo) | (below > (int32_t)r->ext);
    if (__builtin_expect(miss, 1)) {
      if (below > bound)
        break;
      continue;
    }
    int32_t status = report_entry(indx, r, stamp, ind_list);
    if (status)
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

} // namespace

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
    const ind_rec *e = use_y ? indx->b_ind_y : indx->b_ind_x;
    d_group_rec *g = use_y ? indx->d_group_y : indx->d_group_x;
    int32_t key = use_y ? y2 : x2;
    int32_t low = use_y ? y1 : x1;
    int16_t olo = use_y ? x1 : y1;
    int16_t ohi = use_y ? x2 : y2;
    for (int32_t k = 0; k < indx->num_d_groups; k++) {
      d_group_rec *this_d = &g[k];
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
        int32_t status = b_ind_search(e + start, num, key, &loc);
        if (status)
          return GEN2D_PASS_UP(status);
        this_d->last_loc = loc;
        this_d->last_coord = key;
      }
      int32_t status = walk_group(indx, e, start, start + loc, low, olo, ohi,
                                  this_d->bound, stamp, ind_list);
      if (status)
        return status;
    }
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
