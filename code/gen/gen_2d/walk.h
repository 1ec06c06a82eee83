// SPDX-License-Identifier: MIT
// The walk of one size group's run, the one walk of every query.
//
// A walk goes down from entry top to entry first, reporting the hits in
// that order. An entry is a hit unless it misses the window on the other
// axis (other_lo > ohi or other_hi < olo) or on its own (low - lo > ext).
// The walk ends in front of the first entry whose lo lies below end, low
// less the largest extent the group may hold: every entry from there down
// misses on its own axis. With helpers (derived.h) the largest extent is the
// group's own and first the lowest entry that can meet the window; without
// them the bound stands for it and first is the group's first entry.
//
// Counting (Count): the entries from top down may begin with some whose lo
// lies above key (the run of one bucket, searched by walking it); they are
// no hits, and *above counts them, so that the group search's answer is top
// less the count; the end then also needs lo <= key, so that nothing
// uncounted lies above key.
//
// The test is written once in 16-bit lanes over a lane type L: one entry
// (scalar_lane, here), 8 with SSE2 (lanes_sse2.h), 16 with AVX2
// (lanes_avx2.h). In 16 bits the own-axis miss low - lo > ext can only hold
// for lo < low, and then low - lo is 1..65535, compared unsigned. What a
// long run's walk passes over is skip.h's.
#ifndef VIDEZURARIV_GEN_2D_WALK_H
#define VIDEZURARIV_GEN_2D_WALK_H

#include "gen/gen_2d/hits.h"
#include "gen/gen_2d/lanes_sse2.h"

// The window as a walk of one group sees it.
struct walk_window {
  int16_t low;   // window's low end on the walked axis
  int16_t olo;   // other axis, low end
  int16_t ohi;   // other axis, high end
  int16_t end;   // the walk ends in front of an entry with lo below this
  int16_t key;   // window's high end on the walked axis (counting)
  int32_t low32; // low, for the block reaches
};

inline namespace GEN2D_ISA {

// The window for a group whose entries reach at most bound beyond their lo.
inline void set_walk_bound(walk_window &w, int32_t bound) {
  int32_t end = w.low32 - bound;
  w.end = end > INT16_MIN ? (int16_t)end : (int16_t)INT16_MIN;
}

inline walk_window make_walk_window(int32_t low, int32_t key, int16_t olo,
                                    int16_t ohi) {
  walk_window w = {(int16_t)low, olo, ohi, 0, (int16_t)key, low};
  set_walk_bound(w, 0);
  return w;
}

// The fields of L::width entries, one lane per entry.
template <class L> struct entry_lanes {
  typename L::V lo, ext, other_lo, other_hi;
};

// The window in every lane.
template <class L> struct window_lanes { typename L::V low, olo, ohi, key; };

template <class L> inline window_lanes<L> lanes_of(const walk_window &w) {
  return {L::set1(w.low), L::set1(w.olo), L::set1(w.ohi), L::set1(w.key)};
}

// Where the entries of the lanes miss the window.
template <class L>
inline typename L::V misses(const entry_lanes<L> &f, const window_lanes<L> &w) {
  using V = typename L::V;
  V other = L::or_(L::gt(f.other_lo, w.ohi), L::gt(w.olo, f.other_hi));
  V own = L::and_(L::gt(w.low, f.lo), L::gtu(L::sub(w.low, f.lo), f.ext));
  return L::or_(other, own);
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

// One step over the entries r[0], r[-1], ... of the lanes in valid (bit i
// stands for entry r - i): reports their hits (with Count, the lanes above
// key are misses too, and counted).
template <class L, bool Count>
inline int32_t walk_step(const hit_sink &sink, const ind_rec *r, unsigned valid,
                         const window_lanes<L> &w, int32_t *above) {
  using V = typename L::V;
  const entry_lanes<L> f = transpose<L>(r);
  V miss = misses<L>(f, w);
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
inline bool walk_ends(const ind_rec *r, const walk_window &w) {
  return r->lo < w.end && (!Count || r->lo <= w.key);
}

template <bool Count>
inline int32_t walk_scalar(const hit_sink &sink, const ind_rec *e,
                           int32_t first, int32_t top, const walk_window &w,
                           int32_t *above) {
  const window_lanes<scalar_lane> wv = lanes_of<scalar_lane>(w);
  for (int32_t p = top; p >= first; p--) {
    const ind_rec *r = &e[p];
    if (walk_ends<Count>(r, w))
      return 0;
    if (Count && r->lo > w.key) {
      ++*above;
      continue;
    }
    if (__builtin_expect(
            misses<scalar_lane>(
                {r->lo, (int16_t)r->ext, r->other_lo, r->other_hi}, wv) != 0,
            1))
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
inline int32_t walk_lanes(const hit_sink &sink, const ind_rec *e, int32_t first,
                          int32_t top, const walk_window &w, int32_t *above) {
  constexpr int32_t width = L::width;
  constexpr unsigned all = width >= 32 ? ~0u : (1u << width) - 1;
  const window_lanes<L> wv = lanes_of<L>(w);
  int32_t p = top;
  for (; p - (width - 1) >= first; p -= width) {
    if (walk_ends<Count>(&e[p], w))
      return 0;
    if (int32_t status = walk_step<L, Count>(sink, &e[p], all, wv, above))
      return status;
  }
  if (p < first || walk_ends<Count>(&e[p], w))
    return 0;
  if (p - (width - 1) >= 0) // p - first < width - 1
    return walk_step<L, Count>(sink, &e[p], (1u << (p - first + 1)) - 1, wv,
                               above);
  if constexpr (sizeof...(Narrower) > 0)
    return walk_lanes<Count, Narrower...>(sink, e, first, p, w, above);
  else
    return walk_scalar<Count>(sink, e, first, p, w, above);
}

// The lane types a scan is built with, widest first (none: one entry at a
// time).
template <class... L> struct lane_list {};
template <class L, class... Rest> struct lane_list<L, Rest...> {
  using head = L;
};

// A run that the next narrower lanes cover in one step starts with them.
template <bool Count, class L, class... Narrower>
inline int32_t walk_start(const hit_sink &sink, const ind_rec *e, int32_t first,
                          int32_t top, const walk_window &w, int32_t *above) {
  if constexpr (sizeof...(Narrower) > 0) {
    using N = typename lane_list<Narrower...>::head;
    if (top - first < N::width)
      return walk_lanes<Count, Narrower...>(sink, e, first, top, w, above);
  }
  return walk_lanes<Count, L, Narrower...>(sink, e, first, top, w, above);
}

// The walk of e[first .. top] in the lanes of the query.
template <bool Count, class... L>
inline int32_t walk(lane_list<L...>, const hit_sink &sink, const ind_rec *e,
                    int32_t first, int32_t top, const walk_window &w,
                    int32_t *above) {
  if constexpr (sizeof...(L) > 0)
    return walk_start<Count, L...>(sink, e, first, top, w, above);
  else
    return walk_scalar<Count>(sink, e, first, top, w, above);
}

} // namespace GEN2D_ISA

#endif
