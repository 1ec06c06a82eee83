// SPDX-License-Identifier: MIT
// The walk of one run of a size group, shared by the vector widths.
//
// A walk goes down from entry top towards entry first. An entry is a hit
// unless it misses the window on the other axis (other_lo > ohi or other_hi
// < olo) or on its own (low - lo > ext); the walk ends at the first miss
// whose lo lies more than the group's bound below low. Hits are reported in
// walk order.
//
// The test is written once, in 16-bit lanes, over a lane type L: a scalar
// one (here), 8 lanes of SSE2 (lanes_sse2.h) and 16 lanes of AVX2
// (lanes_avx2.h, for walk_avx2.cpp, the one file built for AVX2). Below
// them, the reporting of hits and the walk of a group as the query runs it,
// over the blocks of the accelerators or not. In 16 bits the own-axis
// miss low - lo > ext can only hold for lo < low, and then low - lo
// is 1..65535, compared unsigned; the walk's end low - lo > bound is lo < low -
// bound, impossible when that is at most -32768. Everything here has internal
// linkage, so the copies built for different instruction sets never stand in
// for each other at link time.
#ifndef VIDEZURARIV_GEN_2D_WALK_H
#define VIDEZURARIV_GEN_2D_WALK_H

#include "gen/gen_2d/derived.h"
#include "gen/gen_2d/lanes_sse2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEN2D_WALK_AVX2 1
#endif

// The window as a walk of one group sees it.
struct walk_window {
  int16_t low;   // window's low end on the walked axis
  int16_t olo;   // other axis, low end
  int16_t ohi;   // other axis, high end
  int16_t end;   // a miss with lo below this ends the walk
  int16_t key;   // window's high end on the walked axis (the ranged walk)
  int32_t low32; // low, for the scalar end test
  int32_t bound; // the group's bound
};

// The services' append, the one call a hit makes out of the library.
using gen2d_add_fn = int32_t (*)(sort_ind_list *, int32_t);

// What reporting a query's hits reads, taken from the index once per query
// rather than again after every append (which the compiler must assume
// changes memory).
struct hit_sink {
  b_rec *b_array;
  int32_t alloc_b;
  const uint8_t *single; // the per-object table's single bits, or null
  int32_t single_cap;    // object numbers it covers
  gen2d_add_fn add;
  sort_ind_list *ind_list;
  uint16_t stamp;
};

namespace {

// Appends object ind (box record b) to the result once per query: unless
// it is absent or already carries the query's stamp, which it then gets.
// Each object is reported once per query: a reported object carries the
// query's stamp in flags bits 2..15, so no per-query set is needed. A
// single object (objtab.h) is met once at most, so it is appended without
// its box record being read or stamped; a failure to append is passed up
// from the same place either way.
inline int32_t gen2d_report_object(gen2d_add_fn add, b_rec *b, int32_t ind,
                                   uint16_t stamp, sort_ind_list *ind_list,
                                   bool single = false) {
  if (!single &&
      (!(b->flags & b_present) || (b->flags >> b_stamp_shift) == stamp))
    return 0;
  int32_t status = add(ind_list, ind);
  if (status)
    return GEN2D_PASS_UP(status);
  if (!single)
    b->flags = (uint16_t)((b->flags & b_state_mask) | (stamp << b_stamp_shift));
  return 0;
}

inline hit_sink gen2d_hit_sink(const indx_rec *indx, uint16_t stamp,
                               sort_ind_list *ind_list) {
  const gen2d_objtab *t = indx->objtab;
  return {indx->b_array,
          indx->alloc_b,
          t ? t->single : nullptr,
          t ? t->cap : 0,
          gen_svc().sort_ind_list_add,
          ind_list,
          stamp};
}

// Reports the object of a hit entry, after checking its number. The table
// covers no more numbers than the box array holds (objtab.h), so a number
// it covers needs no other check.
inline int32_t gen2d_report_entry(const hit_sink &s, const ind_rec *r) {
  int32_t ind = r->ind;
  bool single = (uint32_t)ind < (uint32_t)s.single_cap &&
                (s.single[ind >> 3] >> (ind & 7) & 1);
  if (!single && !(ind >= 0 && ind < s.alloc_b))
    return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
  return gen2d_report_object(s.add, &s.b_array[ind], ind, s.stamp, s.ind_list,
                             single);
}

inline walk_window make_walk_window(int32_t low, int32_t key, int16_t olo,
                                    int16_t ohi, int32_t bound) {
  int32_t end = low - bound;
  return {(int16_t)low, olo,
          ohi,          end > INT16_MIN ? (int16_t)end : (int16_t)INT16_MIN,
          (int16_t)key, low,
          bound};
}

// The same window for a group of another bound.
inline void set_walk_bound(walk_window &w, int32_t bound) {
  int32_t end = w.low32 - bound;
  w.end = end > INT16_MIN ? (int16_t)end : (int16_t)INT16_MIN;
  w.bound = bound;
}

// The fields of L::width entries, one lane per entry.
template <class L> struct entry_lanes {
  typename L::V lo, ext, other_lo, other_hi;
};

// The window in every lane.
template <class L> struct window_lanes {
  typename L::V low, end, olo, ohi, key;
};

template <class L> inline window_lanes<L> lanes_of(const walk_window &w) {
  return {L::set1(w.low), L::set1(w.end), L::set1(w.olo), L::set1(w.ohi),
          L::set1(w.key)};
}

// The hit test. miss: the entry misses the window; stop: it misses and ends
// the walk.
template <class L>
inline void hit_test(const entry_lanes<L> &f, const window_lanes<L> &w,
                     typename L::V *miss, typename L::V *stop) {
  using V = typename L::V;
  V other = L::or_(L::gt(f.other_lo, w.ohi), L::gt(w.olo, f.other_hi));
  V own = L::and_(L::gt(w.low, f.lo), L::gtu(L::sub(w.low, f.lo), f.ext));
  *miss = L::or_(other, own);
  *stop = L::and_(*miss, L::gt(w.end, f.lo));
}

// The four fields of the entries r[0], r[-1], ... as lanes: each pair()
// brings the first 8 bytes (lo, ext, other_lo, other_hi) of two entries per
// 128-bit lane, and one network of 16- and 64-bit unpacks per lane sorts
// them by field.
template <class L> inline entry_lanes<L> transpose(const ind_rec *r) {
  using V = typename L::V;
  V a = L::pair(r, 0), b = L::pair(r, 1), c = L::pair(r, 2), d = L::pair(r, 3);
  V t0 = L::unpacklo16(a, b), t1 = L::unpackhi16(a, b);
  V t2 = L::unpacklo16(c, d), t3 = L::unpackhi16(c, d);
  V u0 = L::unpacklo16(t0, t1), u1 = L::unpackhi16(t0, t1);
  V u2 = L::unpacklo16(t2, t3), u3 = L::unpackhi16(t2, t3);
  return {L::unpacklo64(u0, u2), L::unpackhi64(u0, u2), L::unpacklo64(u1, u3),
          L::unpackhi64(u1, u3)};
}

// One step over the entries r[0], r[-1], ... of the lanes in valid (bit i
// stands for entry r - i): reports the hits above the first lane whose entry
// ends the walk, and sets *ended when one does.
template <class L>
inline int32_t walk_step(const hit_sink &sink, const ind_rec *r, unsigned valid,
                         const window_lanes<L> &wv, bool *ended) {
  typename L::V miss, stop;
  hit_test<L>(transpose<L>(r), wv, &miss, &stop);
  unsigned hits = ~L::bits(miss) & valid;
  unsigned ends = L::bits(stop) & valid;
  if (ends)
    hits &= (1u << __builtin_ctz(ends)) - 1;
  for (; hits; hits &= hits - 1)
    if (int32_t status = gen2d_report_entry(sink, r - __builtin_ctz(hits)))
      return status;
  *ended = ends != 0;
  return 0;
}

// Walks L::width entries at a time while the walk has not ended: full
// steps while at least L::width entries are left, then one step over the
// rest whose lanes below first are masked off, if the array holds entries
// enough below p to fill it (e is the array's first entry). *top is where
// it stopped, *ended whether the end test ended it.
template <class L>
inline int32_t walk_lanes(const hit_sink &sink, const ind_rec *e, int32_t first,
                          int32_t *top, const walk_window &w, bool *ended) {
  constexpr int32_t width = L::width;
  constexpr unsigned all = width >= 32 ? ~0u : (1u << width) - 1;
  const window_lanes<L> wv = lanes_of<L>(w);
  int32_t p = *top;
  *ended = false;
  for (; p - (width - 1) >= first; p -= width) {
    if (int32_t status = walk_step<L>(sink, &e[p], all, wv, ended)) {
      *top = p;
      return status;
    }
    if (*ended)
      break;
  }
  if (!*ended && p >= first && p - (width - 1) >= 0) {
    unsigned valid = (1u << (p - first + 1)) - 1; // p - first < width - 1
    if (int32_t status = walk_step<L>(sink, &e[p], valid, wv, ended)) {
      *top = p;
      return status;
    }
    p = first - 1;
  }
  *top = p;
  return 0;
}

// One entry at a time, with the same test on one lane.
struct scalar_lane {
  using V = int16_t; // a value, or a mask of 0 / -1
  static V set1(int16_t v) { return v; }
  static V gt(V a, V b) { return (V) - (a > b); }
  static V or_(V a, V b) { return (V)(a | b); }
  static V and_(V a, V b) { return (V)(a & b); }
  static V gtu(V a, V b) { return (V) - ((uint16_t)a > (uint16_t)b); }
  static V sub(V a, V b) { return (V)(uint16_t)((uint16_t)a - (uint16_t)b); }
};

// Walks the rest one entry at a time, down to first or the walk's end.
inline int32_t walk_scalar(const hit_sink &sink, const ind_rec *e,
                           int32_t first, int32_t top, const walk_window &w,
                           bool *ended) {
  const window_lanes<scalar_lane> wv = lanes_of<scalar_lane>(w);
  *ended = false;
  for (int32_t p = top; p >= first; p--) {
    const ind_rec *r = &e[p];
    int16_t miss, stop;
    hit_test<scalar_lane>({r->lo, (int16_t)r->ext, r->other_lo, r->other_hi},
                          wv, &miss, &stop);
    if (__builtin_expect(miss != 0, 1)) {
      if (stop) {
        *ended = true;
        return 0;
      }
      continue;
    }
    int32_t status = gen2d_report_entry(sink, r);
    if (status)
      return status;
  }
  return 0;
}

// ---- The ranged walk ----
//
// With the buckets a group's walk knows beforehand the lowest entry that can
// meet the window (entries below it have lo + ext < low), and it ends once
// the next entry's lo lies below w.end, low less the group's largest ext:
// every entry from there down misses on its own axis. The hits and their
// order are those of the walk above. Counting (Count): the entries from top
// down may begin with some whose lo lies above key (a bucket's run, searched
// by walking it); they are no hits, and *above counts them, so that the group
// search's answer is top less the count; the end then also needs lo <= key,
// so that nothing uncounted lies above key.

// The miss mask of the lanes (and with Count, the lanes above key, which are
// misses too).
template <class L, bool Count>
inline int32_t range_step(const hit_sink &sink, const ind_rec *r,
                          unsigned valid, const window_lanes<L> &w,
                          int32_t *above) {
  using V = typename L::V;
  const entry_lanes<L> f = transpose<L>(r);
  V other = L::or_(L::gt(f.other_lo, w.ohi), L::gt(w.olo, f.other_hi));
  V own = L::and_(L::gt(w.low, f.lo), L::gtu(L::sub(w.low, f.lo), f.ext));
  V miss = L::or_(other, own);
  if constexpr (Count) {
    V up = L::gt(f.lo, w.key);
    *above += __builtin_popcount(L::bits(up) & valid);
    miss = L::or_(miss, up);
  }
  for (unsigned hits = ~L::bits(miss) & valid; hits; hits &= hits - 1)
    if (int32_t status = gen2d_report_entry(sink, r - __builtin_ctz(hits)))
      return status;
  return 0;
}

// Whether the walk ends in front of entry r.
template <bool Count>
inline bool range_ends(const ind_rec *r, const walk_window &w) {
  return r->lo < w.end && (!Count || r->lo <= w.key);
}

template <bool Count>
inline int32_t range_scalar(const hit_sink &sink, const ind_rec *e,
                            int32_t first, int32_t top, const walk_window &w,
                            int32_t *above) {
  const window_lanes<scalar_lane> wv = lanes_of<scalar_lane>(w);
  for (int32_t p = top; p >= first; p--) {
    const ind_rec *r = &e[p];
    if (range_ends<Count>(r, w))
      return 0;
    if (Count && r->lo > w.key) {
      ++*above;
      continue;
    }
    int16_t miss, stop;
    hit_test<scalar_lane>({r->lo, (int16_t)r->ext, r->other_lo, r->other_hi},
                          wv, &miss, &stop);
    if (__builtin_expect(miss != 0, 1))
      continue;
    if (int32_t status = gen2d_report_entry(sink, r))
      return status;
  }
  return 0;
}

// Walks e[first .. top] L::width entries at a time, the last step masked
// when the array holds a full width below it, else in the next narrower
// lanes, and last one at a time.
template <bool Count, class L, class... Narrower>
inline int32_t range_lanes(const hit_sink &sink, const ind_rec *e,
                           int32_t first, int32_t top, const walk_window &w,
                           int32_t *above) {
  constexpr int32_t width = L::width;
  constexpr unsigned all = width >= 32 ? ~0u : (1u << width) - 1;
  const window_lanes<L> wv = lanes_of<L>(w);
  int32_t p = top;
  for (; p - (width - 1) >= first; p -= width) {
    if (range_ends<Count>(&e[p], w))
      return 0;
    if (int32_t status = range_step<L, Count>(sink, &e[p], all, wv, above))
      return status;
  }
  if (p < first || range_ends<Count>(&e[p], w))
    return 0;
  if (p - (width - 1) >= 0) // p - first < width - 1
    return range_step<L, Count>(sink, &e[p], (1u << (p - first + 1)) - 1, wv,
                                above);
  if constexpr (sizeof...(Narrower) > 0)
    return range_lanes<Count, Narrower...>(sink, e, first, p, w, above);
  else
    return range_scalar<Count>(sink, e, first, p, w, above);
}

// The lane types a scan is built with, widest first (none: one entry at a
// time).
template <class... L> struct lane_list {};
template <class L, class... Rest> struct lane_list<L, Rest...> {
  using head = L;
};

// A range that the next narrower lanes cover in one step starts with them.
template <bool Count, class L, class... Narrower>
inline int32_t range_start(const hit_sink &sink, const ind_rec *e,
                           int32_t first, int32_t top, const walk_window &w,
                           int32_t *above) {
  if constexpr (sizeof...(Narrower) > 0) {
    using N = typename lane_list<Narrower...>::head;
    if (top - first < N::width)
      return range_lanes<Count, Narrower...>(sink, e, first, top, w, above);
  }
  return range_lanes<Count, L, Narrower...>(sink, e, first, top, w, above);
}

template <bool Count, class... L>
inline int32_t range_walk(lane_list<L...>, const hit_sink &sink,
                          const ind_rec *e, int32_t first, int32_t top,
                          const walk_window &w, int32_t *above) {
  if constexpr (sizeof...(L) > 0)
    return range_start<Count, L...>(sink, e, first, top, w, above);
  else
    return range_scalar<Count>(sink, e, first, top, w, above);
}

// Ranges shorter than this are walked without looking at the blocks.
constexpr int32_t range_block_entries = 4 * gen2d_block_entries;

// The first block of the run that the ranged walk takes in one go down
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
  const __m128i low = _mm_set1_epi16((int16_t)low32);
  for (; c >= lowest && c >= 7; c -= 8) {
    // Lane i holds block c - 7 + i, two mask bits a lane.
    __m128i r = _mm_loadu_si128((const __m128i *)(reach + c - 7));
    unsigned below = (unsigned)_mm_movemask_epi8(_mm_cmpgt_epi16(low, r));
    int32_t under = lowest - (c - 7); // lanes of blocks below lowest
    if (under > 0)
      below &= ~0u << (2 * under);
    if (below)
      return c - 7 + (31 - __builtin_clz(below)) / 2 + 1;
  }
#endif
  for (; c >= lowest; c--)
    if (reach[c] < low32)
      return c + 1;
  return fb;
}

// The ranged walk over the blocks of the accelerators: a block (or a wide
// block) lying wholly inside the range whose reach is below the window
// holds no hit; consecutive blocks that may are walked in one go.
template <class Lanes>
inline int32_t range_blocks(Lanes lanes, const hit_sink &sink,
                            const gen2d_accel *acc, int axis, const ind_rec *e,
                            int32_t first, int32_t top, const walk_window &w) {
  int32_t none = 0;
  if (top - first < range_block_entries)
    return range_walk<false>(lanes, sink, e, first, top, w, &none);
  const int16_t *reach = acc->reach[axis], *wide = acc->wide_reach[axis];
  auto skippable = [&](int32_t b) {
    return gen2d_block_start(b) >= first && reach[b] < w.low32;
  };
  int32_t p = top;
  while (p >= first && !range_ends<false>(&e[p], w)) {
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
    if (int32_t status = range_walk<false>(lanes, sink, e, from, p, w, &none))
      return status;
    p = from - 1;
  }
  return 0;
}
} // namespace

// Sixteen entries at a time on CPUs with AVX2 (walk_avx2.cpp): walk_lanes
// over lanes256.
constexpr int32_t gen2d_walk16_width = 16;
int32_t gen2d_walk16(const hit_sink &sink, const ind_rec *e, int32_t first,
                     int32_t *top, const walk_window &w, bool *ended);

// The walk of one group as the query runs it.
namespace {

#if defined(GEN2D_WALK_AVX2)
inline bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Walks entries top down to first, as wide as the CPU allows and then one
// at a time; *ended tells whether the end test ended it.
inline int32_t walk_run(const hit_sink &sink, const ind_rec *e, int32_t first,
                        int32_t top, const walk_window &w, bool *ended) {
  int32_t p = top;
  *ended = false;
#if defined(GEN2D_WALK_AVX2)
  // Its last, masked step reads a full width of entries down from where it
  // is, which the array holds once top is at least the width less one,
  // whatever first is.
  if (top >= gen2d_walk16_width - 1 && have_avx2()) {
    int32_t status = gen2d_walk16(sink, e, first, &p, w, ended);
    if (status || *ended)
      return status;
  }
#endif
#if defined(__SSE2__)
  int32_t status = walk_lanes<lanes128>(sink, e, first, &p, w, ended);
  if (status || *ended)
    return status;
#endif
  return walk_scalar(sink, e, first, p, w, ended);
}

} // namespace

#endif
