// SPDX-License-Identifier: MIT
// The scan of one axis's size groups by a window query, written once over
// the walk's lane types: query.cpp builds it for SSE2 (or one entry at a
// time), walk_avx2.cpp for AVX2, and the query picks one per call.
//
// In each size group the group search finds the last entry whose lo is at
// most the window's high end (key), and the walk (walk.h) goes down from
// there. A group whose buckets describe it (accel.h) is searched and walked
// as one: the buckets give the run holding the answer and, from low less the
// group's largest ext, the lowest entry that can meet the window; the walk
// tests every entry from the top of that run down to there, and counting the
// run's entries above key gives the answer, which the group's cache then
// holds as the plain search would have left it. A cached answer is trusted
// as it is. Other groups get the binary search and the same walk from the
// group's first entry, ended by the group's bound. A group whose grid
// (accel.h) has none of the window's cells set is passed over: it holds no
// hit, and its cached search, left as it was, still holds for its key.
// Everything has internal linkage, as in walk.h.
#ifndef VIDEZURARIV_GEN_2D_SCAN_H
#define VIDEZURARIV_GEN_2D_SCAN_H

#include "gen/gen_2d/search.h"
#include "gen/gen_2d/skip.h"

// The window's cells in the grids of one axis: rows r0 .. r0 + rows - 1,
// in each the words w0 .. w0 + span, the first masked by m0 and the last by
// m1 (one word: m0 holds both). cells points at word w0 of row r0 of the
// first group's grid; null: no grids, or a window they cannot rule on.
struct grid_window {
  const uint64_t *cells;
  int32_t group_words; // words of one group's grid
  int32_t words;       // of a row
  int32_t rows, span;
  uint64_t m0, m1;
};

// What a query needs of the axis it scans.
struct axis_scan {
  int axis;
  const ind_rec *e;
  d_group_rec *g;
  int32_t num_groups, num_index;
  const gen2d_accel *acc; // null: the plain search and walk
  int32_t key, low;       // the window's high and low end on this axis
  int16_t olo, ohi;       // and its ends on the other
  grid_window grid;       // cells null: every group is walked
  int32_t band_min_run;   // the tunables, read once a query
  int64_t band_min_span;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEN2D_WALK_AVX2 1
#endif

// The scan for AVX2 (walk_avx2.cpp), on CPUs that have it.
int32_t gen2d_scan16(const hit_sink &sink, const axis_scan &s);

inline namespace GEN2D_ISA {

// Whether group k's grid has a cell of the window set. A pick, or any
// window within one word of the rows, ORs its rows' words.
inline bool gen2d_grid_meets(const grid_window &g, int32_t k) {
  const uint64_t *row = g.cells + (size_t)k * g.group_words;
  if (g.span == 0) {
    uint64_t any = row[0];
    for (int32_t r = 1; r < g.rows; r++)
      any |= row[(size_t)r * g.words];
    return (any & g.m0) != 0;
  }
  for (int32_t r = 0; r < g.rows; r++, row += g.words) {
    if (row[0] & g.m0)
      return true;
    for (int32_t w = 1; w < g.span; w++)
      if (row[w])
        return true;
    if (row[g.span] & g.m1)
      return true;
  }
  return false;
}

// The window x1, y1, x2, y2 in the grids of axis, if a has filled grids and
// the window's low ends are at most its high ends.
inline grid_window gen2d_grid_window(const gen2d_accel *a, int axis, int32_t x1,
                                     int32_t y1, int32_t x2, int32_t y2) {
  grid_window g{};
  if (!a || !a->grids_filled || !a->grid_words || x1 > x2 || y1 > y2)
    return g;
  const int32_t words = a->grid_words, rows = a->grid_rows;
  const int32_t cols = gen2d_grid_cells * words;
  const int32_t c0 = gen2d_grid_cell(x1, a->grid_origin[0], a->grid_scale[0],
                                     cols),
                c1 = gen2d_grid_cell(x2, a->grid_origin[0], a->grid_scale[0],
                                     cols),
                r0 = gen2d_grid_cell(y1, a->grid_origin[1], a->grid_scale[1],
                                     rows),
                r1 = gen2d_grid_cell(y2, a->grid_origin[1], a->grid_scale[1],
                                     rows);
  g.cells = a->grid[axis] + (size_t)r0 * words + (c0 >> 6);
  g.group_words = rows * words;
  g.words = words;
  g.rows = r1 - r0 + 1;
  g.span = (c1 >> 6) - (c0 >> 6);
  g.m0 = ~uint64_t{0} << (c0 & 63);
  g.m1 = ~uint64_t{0} >> (63 - (c1 & 63));
  if (g.span == 0)
    g.m0 &= g.m1;
  return g;
}

// Groups planned in one batch (see scan_lanes).
constexpr int32_t groups_per_batch = 16;
// Entries in a cache line: a run longer than that gets its lowest entry
// fetched as well as its top.
constexpr int32_t scan_line_entries = 64 / (int32_t)sizeof(ind_rec);

// How one group is walked, as the batch's first pass finds it.
struct group_plan {
  enum : uint8_t { skip, plain, ranged, counted } how;
  int32_t first;   // ranged, counted: the lowest entry that can meet the window
  int32_t top;     // ranged, counted: the walk's top entry
  int32_t run;     // counted: the first entry of the run holding the answer
  int32_t max_ext; // the largest ext: the buckets' or else the bound
  const gen2d_accel_group *ag; // ranged, counted: the group's helpers
};

// The plan of group k; reads the group records and buckets only, and
// fetches the entries the walk starts at.
inline group_plan plan_group(const axis_scan &s, int32_t k) {
  const d_group_rec &d = s.g[k];
  group_plan p{group_plan::skip, 0, 0, 0, d.bound, nullptr};
  if (d.b_ind_num <= 0)
    return p;
  p.how = group_plan::plain;
  const gen2d_accel_group *ag =
      s.acc ? gen2d_accel_group_of(s.acc, s.axis, k, d.b_ind_start, d.b_ind_num)
            : nullptr;
  if (!ag)
    return p;
  if (s.grid.cells && !gen2d_grid_meets(s.grid, k)) {
    p.how = group_plan::skip;
    return p;
  }
  const int32_t start = d.b_ind_start;
  p.max_ext = ag->max_ext;
  p.ag = ag;
  p.first = gen2d_bucket_floor(s.acc, s.axis, *ag, start,
                               s.low - (int32_t)ag->max_ext);
  if (d.last_coord == s.key) {
    p.how = group_plan::ranged;
    p.top = start + d.last_loc;
  } else {
    // The answer lies between from - 1 and from + len - 1; an empty run (a
    // key before or past the buckets, or an empty bucket) gives it.
    const gen2d_probe q =
        gen2d_bucket_probe(s.acc, s.axis, *ag, start, d.b_ind_num, s.key);
    p.top = q.from + q.len - 1;
    p.how = q.len ? group_plan::counted : group_plan::ranged;
    p.run = q.from;
    p.first = q.len && q.from < p.first ? q.from : p.first;
  }
  if (p.top >= p.first) {
    __builtin_prefetch(s.e + p.top);
    if (p.top - p.first >= scan_line_entries)
      __builtin_prefetch(s.e + p.first);
  }
  return p;
}

// Searches and walks group k by its plan.
template <class Lanes>
int32_t walk_planned(Lanes lanes, const hit_sink &sink, const axis_scan &s,
                     int32_t k, const group_plan &p, walk_window &w) {
  d_group_rec *d = &s.g[k];
  const int32_t start = d->b_ind_start;
  const int32_t num = d->b_ind_num;
  if (p.how == group_plan::skip)
    return 0;
  if ((int64_t)start + num > s.num_index)
    return gen2d_fail_at(__LINE__, "start+num <= num_index", GEN_2D_BAD_ARG);
  set_walk_bound(w, p.max_ext);
  if (p.how == group_plan::plain) {
    if (d->last_coord != s.key) {
      d->last_loc = b_ind_search(s.e + start, num, s.key);
      d->last_coord = s.key;
    }
    int32_t none = 0;
    return walk<false>(lanes, sink, s.e, start, start + d->last_loc, w, &none);
  }
  int32_t top = p.top;
  if (p.how == group_plan::counted) {
    // A short range is walked in one go, counting all the way; a long one
    // counts over the run, and then its blocks are walked.
    int32_t counted_to = p.top - p.first < walk_block_entries ? p.first : p.run;
    int32_t above = 0;
    int32_t status = walk<true>(lanes, sink, s.e, counted_to, p.top, w, &above);
    // A failure ends the count early: the cache gets the answer of the
    // plain search, as it would have before the walk.
    d->last_loc =
        status ? b_ind_search(s.e + start, num, s.key) : p.top - above - start;
    d->last_coord = s.key;
    if (status)
      return status;
    top = counted_to - 1;
  } else if (d->last_coord != s.key) {
    d->last_loc = p.top - start;
    d->last_coord = s.key;
  }
  if (top < p.first)
    return 0;
  band_view bands = gen2d_band_view(s.acc, s.axis, p.ag, (int32_t)s.ohi - s.olo,
                                    s.band_min_run, s.band_min_span);
  return walk_blocks(lanes, sink, s.acc, s.axis, s.e, p.first, top, w, bands);
}

// Searches and walks the groups of one axis in order, a batch at a time:
// first every group of the batch is planned and the entries its walk starts
// at are fetched, then each is searched and walked, so that the groups'
// memory latencies overlap instead of adding up.
template <class Lanes>
int32_t scan_lanes(Lanes lanes, const hit_sink &sink, const axis_scan &s) {
  walk_window w = make_walk_window(s.low, s.key, s.olo, s.ohi);
  for (int32_t k0 = 0; k0 < s.num_groups; k0 += groups_per_batch) {
    int32_t n = s.num_groups - k0 < groups_per_batch ? s.num_groups - k0
                                                     : groups_per_batch;
    group_plan plan[groups_per_batch];
    for (int32_t i = 0; i < n; i++)
      plan[i] = plan_group(s, k0 + i);
    for (int32_t i = 0; i < n; i++)
      if (int32_t status = walk_planned(lanes, sink, s, k0 + i, plan[i], w))
        return status;
  }
  return 0;
}

} // namespace GEN2D_ISA

#endif
