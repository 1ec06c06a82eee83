// SPDX-License-Identifier: MIT
// What the walk of a long run passes over, by the accelerators (accel.h):
// blocks whose reach lies below the window, and in a group with bands the
// entries of the bands that hold no hit.
//
// The block reaches: a block (or a run of 16) lying wholly inside the run
// whose reach is below low holds no hit; consecutive blocks that may hold
// one are walked in one go.
//
// The bands: a slab's bands that may hold a hit are a range kmin .. kmax
// (accel.h), found by two searches over its record; the entries of the
// piece of the run inside the slab are then tested only where their code
// lies in the range or is wide, in descending position, a lane of codes at a
// time, and the hits of each lane reported in that order: the walk's order,
// since every entry left out is a miss. A piece shorter than band_min_run,
// or a slab whose every band may hold a hit, is walked whole.
// Everything has internal linkage, as in walk.h.
#ifndef VIDEZURARIV_GEN_2D_SKIP_H
#define VIDEZURARIV_GEN_2D_SKIP_H

#include "gen/gen_2d/walk.h"

// The bands of one group as a walk uses them, and the range of the slab
// last looked at.
struct band_view {
  const uint8_t *code; // the axis's codes by array position; null: none
  const int16_t *rec;  // the group's first slab record
  int32_t start;       // the group's first entry
  int32_t nb, slab;    // bands and entries a slab
  int32_t min_run;     // shorter pieces are walked whole
  int32_t held;        // the slab whose range follows; -1: none
  bool all;            // every band of it may hold a hit
  uint8_t kmin, span;  // else the codes kmin .. kmin + span, and wide
};

inline namespace GEN2D_ISA {

// Runs shorter than this are walked without looking at the blocks.
constexpr int32_t walk_block_entries = 4 * gen2d_block_entries;

// The bands of group ag for a window other_span wide on the other axis. A
// window narrower there than a band's share of the plane (other_span times
// the bands a slab below min_span: a pick, a small window) takes too few
// entries of a slab to pay for its searches and scattered reads, and walks
// in order.
inline band_view gen2d_band_view(const gen2d_accel *a, int axis,
                                 const gen2d_accel_group *ag,
                                 int32_t other_span, int32_t min_run,
                                 int64_t min_span) {
  if (!ag || !ag->bands || (int64_t)other_span * ag->bands < min_span)
    return {nullptr, nullptr, 0, 0, 0, 0, -1, true, 0, 0};
  // A piece of less than a quarter of a slab is walked whole: the searches
  // over the slab's record, read from memory one line after another, cost
  // about as much as walking that many entries read in order.
  const int32_t slab = ag->bands * gen2d_band_entries;
  return {a->band_code[axis],
          a->band_lo[axis] + ag->slab_at,
          ag->start,
          ag->bands,
          slab,
          min_run > slab / 4 ? min_run : slab / 4,
          -1,
          true,
          0,
          0};
}

// How many of the rising v[0 .. n-1] are at most x.
inline int32_t count_at_most(const int16_t *v, int32_t n, int32_t x) {
  const int16_t *base = v;
  while (n > 1) {
    const int32_t half = n / 2;
    base = base[half - 1] <= x ? base + half : base;
    n -= half;
  }
  return (int32_t)(base - v) + (n == 1 && base[0] <= x);
}

// The range of slab j's bands that may hold a hit of the window.
GEN2D_OUT_OF_LINE inline void band_range(band_view &v, int32_t j,
                                         const walk_window &w) {
  const int16_t *r = v.rec + (size_t)j * (size_t)(v.nb + 1);
  const int32_t reach = (uint16_t)r[0];
  const int16_t *lo = r + 1;
  // Bands up to kmax have lo_k <= ohi; those below kmin have lo_{k+1} +
  // reach < olo, and they are a prefix of lo_1 .. lo_{nb-1}.
  const int32_t up = count_at_most(lo, v.nb, w.ohi);
  const int32_t kmin = count_at_most(lo + 1, v.nb - 1, w.olo - reach - 1);
  v.held = j;
  v.all = kmin == 0 && up == v.nb;
  if (up - 1 < kmin) { // only the wide ones
    v.kmin = gen2d_band_wide;
    v.span = 0;
  } else {
    v.kmin = (uint8_t)kmin;
    v.span = (uint8_t)(up - 1 - kmin);
  }
}

// One band code at a time, where no lane type has them.
struct scalar_bands {
  static constexpr int32_t band_width = 32;
  static unsigned band_bits(const uint8_t *code, uint8_t kmin, uint8_t span) {
    unsigned m = 0;
    for (int32_t i = 0; i < band_width; i++)
      m |= (unsigned)((uint8_t)(code[i] - kmin) <= span ||
                      code[i] == gen2d_band_wide)
           << i;
    return m;
  }
  // out[i] = base + at[i], i < 8.
  static void positions8(int32_t *out, const uint8_t *at, int32_t base) {
    for (int32_t i = 0; i < 8; i++)
      out[i] = base + at[i];
  }
};

template <class... L> struct band_lanes { using type = scalar_bands; };
template <class L, class... Rest> struct band_lanes<L, Rest...> {
  using type = L;
};

// Entries a banded walk takes its candidates from at a time: its
// positions then fit two small arrays.
constexpr int32_t band_batch = 1024;

// The set bits of each byte, highest first: at[m][0 .. popcount(m) - 1].
struct bit_order {
  uint8_t at[256][8];
};
constexpr bit_order make_bit_order() {
  bit_order o{};
  for (int m = 0; m < 256; m++)
    for (int bit = 7, n = 0; bit >= 0; bit--)
      if (m >> bit & 1)
        o.at[m][n++] = (uint8_t)bit;
  return o;
}
constexpr bit_order band_bit_order = make_bit_order();

// The positions in e[a .. b] whose codes the range takes, from b down, into
// pos (which has room for 8 more); returns their count. A byte of the
// lane's bits at a time becomes up to eight positions through the table,
// with no branch on the bits.
template <class B>
inline int32_t band_candidates(const uint8_t *code, int32_t a, int32_t b,
                               const band_view &v, int32_t *pos) {
  constexpr int32_t width = B::band_width;
  int32_t n = 0;
  for (int32_t p = b; p >= a; p -= width) {
    const int32_t base = p - (width - 1); // at least -gen2d_band_pad
    unsigned m = B::band_bits(code + base, v.kmin, v.span);
    if (base < a)
      m &= ~0u << (a - base);
    for (int32_t k = width / 8 - 1; k >= 0; k--) {
      const unsigned byte = m >> (8 * k) & 0xFFu;
      B::positions8(pos + n, band_bit_order.at[byte], base + 8 * k);
      n += __builtin_popcount(byte);
    }
  }
  return n;
}

// Tests the entries of e[a .. b] whose codes the range takes, from b down,
// and reports the hits in that order: first the candidates' positions, then
// their tests (each entry fetched some candidates ahead, since they lie far
// apart), then the reports, each a loop of its own, so that a branch
// mispredicted ends a loop, not each lane of codes.
template <class B>
GEN2D_OUT_OF_LINE inline int32_t
walk_banded(const hit_sink &sink, const ind_rec *e, const uint8_t *code,
            int32_t a, int32_t b, const band_view &v, const walk_window &w) {
  constexpr int32_t ahead = 32;
  int32_t pos[band_batch + 8 + ahead], hit[band_batch];
  for (int32_t top = b; top >= a; top -= band_batch) {
    const int32_t low = top - (band_batch - 1) > a ? top - (band_batch - 1) : a;
    const int32_t n = band_candidates<B>(code, low, top, v, pos);
    if (n == 0)
      continue;
    for (int32_t i = 0; i < ahead; i++) // what the last fetches ahead read
      pos[n + i] = pos[n - 1];
    for (int32_t i = 0; i < ahead && i < n; i++)
      __builtin_prefetch(&e[pos[i]]);
    int32_t hits = 0;
    for (int32_t i = 0; i < n; i++) {
      __builtin_prefetch(&e[pos[i + ahead]]);
      const ind_rec &r = e[pos[i]];
      hit[hits] = pos[i];
      hits += (r.other_lo <= w.ohi) & (r.other_hi >= w.olo) &
              (w.low32 - r.lo <= (int32_t)r.ext);
    }
    for (int32_t i = 0; i < hits; i++)
      if (int32_t status = gen2d_report_entry(sink, &e[hit[i]]))
        return status;
  }
  return 0;
}

// The walk of e[from .. p], slab by slab where the group has bands. The
// plain walk has one call here, so that it is inlined once a caller.
template <class... L>
inline int32_t walk_run(lane_list<L...> lanes, const hit_sink &sink,
                        const ind_rec *e, int32_t from, int32_t p,
                        const walk_window &w, band_view &v) {
  const bool long_run = v.code && p - from + 1 >= v.min_run;
  for (int32_t q = p; q >= from;) {
    int32_t a = from;
    bool banded = false;
    if (long_run) {
      const int32_t j = (q - v.start) / v.slab;
      const int32_t s0 = v.start + j * v.slab;
      a = s0 > from ? s0 : from;
      if (q - a + 1 >= v.min_run) {
        if (v.held != j)
          band_range(v, j, w);
        banded = !v.all;
      }
    }
    int32_t none = 0;
    const int32_t status =
        banded ? walk_banded<typename band_lanes<L...>::type>(sink, e, v.code,
                                                              a, q, v, w)
               : walk<false>(lanes, sink, e, a, q, w, &none);
    if (status)
      return status;
    if (walk_ends<false>(&e[a], w))
      return 0; // every entry below lies lower still
    q = a - 1;
  }
  return 0;
}

// The first block of the run that the walk takes in one go down
// from block b (b itself walked): the block above the nearest one below b
// whose reach lies below low, or first's own block when there is none
// (which is passed over only if it starts at first). Any block from first's
// up to b would give the same hits, since the walk looks at every block
// below the run again; this one makes the runs as long as they can be.
// Eight reaches are compared at a time where SSE2 is there.
inline int32_t run_first_block(const int16_t *reach, int32_t b, int32_t first,
                               int32_t low32) {
  const int32_t fb = gen2d_block_of(first);
  const int32_t lowest = gen2d_block_start(fb) >= first ? fb : fb + 1;
  int32_t c = b - 1;
#if defined(__SSE2__)
  const lanes128::V low = lanes128::set1((int16_t)low32);
  for (; c >= lowest && c >= 7; c -= 8) {
    // Lane i holds block c - 7 + i.
    unsigned below =
        lanes128::bits(lanes128::gt(low, lanes128::load(reach + c - 7)));
    int32_t under = lowest - (c - 7); // lanes of blocks below lowest
    if (under > 0)
      below &= ~0u << under;
    if (below)
      return c - 7 + (31 - __builtin_clz(below)) + 1;
  }
#endif
  for (; c >= lowest; c--)
    if (reach[c] < low32)
      return c + 1;
  return fb;
}

// The walk over the block reaches of the accelerators, and the bands.
template <class Lanes>
inline int32_t walk_blocks(Lanes lanes, const hit_sink &sink,
                           const gen2d_accel *acc, int axis, const ind_rec *e,
                           int32_t first, int32_t top, const walk_window &w,
                           band_view &bands) {
  if (top - first < walk_block_entries)
    return walk_run(lanes, sink, e, first, top, w, bands);
  const int16_t *reach = acc->reach[axis], *wide = acc->wide_reach[axis];
  auto skippable = [&](int32_t b) {
    return gen2d_block_start(b) >= first && reach[b] < w.low32;
  };
  int32_t p = top;
  while (p >= first && !walk_ends<false>(&e[p], w)) {
    int32_t b = gen2d_block_of(p);
    int32_t wb = gen2d_wide_first(b);
    if (gen2d_block_start(wb) >= first && wide[gen2d_wide_of(b)] < w.low32) {
      p = gen2d_block_start(wb) - 1;
      continue;
    }
    if (skippable(b)) {
      p = gen2d_block_start(b) - 1;
      continue;
    }
    b = run_first_block(reach, b, first, w.low32);
    int32_t from = gen2d_block_start(b);
    from = from < first ? first : from;
    if (int32_t status = walk_run(lanes, sink, e, from, p, w, bands))
      return status;
    p = from - 1;
  }
  return 0;
}

} // namespace GEN2D_ISA

#endif
