// SPDX-License-Identifier: MIT
// Query accelerators: the block reaches of each axis array, one block
// per index held by its record (see gen_2d_int.h). Nothing here touches
// another index or anything shared between indexes, so calls on different
// indexes may make, fill and release theirs at the same time.
//
// Nothing here reports: a block that cannot be had leaves the index without
// accelerators, and the query then runs the plain search and walk.
#include <string.h>

#include <algorithm>

#include "gen/gen_2d/accel.h"

namespace {

gen2d_tunables tuning;

// The default patience: one query per 2^patience_shift entries, at least
// min_patience.
constexpr int32_t min_patience = 16;
constexpr int patience_shift = 10;

} // namespace

const gen2d_tunables &gen2d_tuning() { return tuning; }

gen2d_tunables gen2d_tuning_seam(const gen2d_tunables &t) {
  gen2d_tunables before = tuning;
  tuning = t;
  return before;
}

namespace {

// Words of one grid row for a grid of rows rows.
int32_t grid_words_of(int32_t rows) {
  return rows > gen2d_grid_cells ? rows / gen2d_grid_cells : 1;
}

// Grid words of one axis.
uint64_t grid_words_per_axis(int32_t groups, int32_t rows) {
  return (uint64_t)groups * rows * grid_words_of(rows);
}

// Rows of the grids for n entries in groups groups: with one word a row, as
// many up to 64 as take at most 3/10 of a byte per entry for the grids of
// both axes; with more, the most of 128 up to 64 gen2d_grid_max_words that
// take at most a byte (the heap per object of such an index is lower). 0
// below 8 rows.
int32_t grid_rows_for(int32_t n, int32_t groups) {
  constexpr int32_t fewest = 8;
  const int64_t row_pair = 2 * (int64_t)groups * 8; // one row of both axes
  const int32_t least = tuning.grid_min_entries;
  if (least >= 0 && n < least)
    return 0;
  int64_t rows = (int64_t)n * 3 / 10 / row_pair;
  if (rows < fewest) {
    if (least < 0)
      return 0;
    rows = fewest;
  }
  if (rows < gen2d_grid_cells)
    return (int32_t)rows;
  int32_t most = gen2d_grid_cells;
  while (most < gen2d_grid_cells * gen2d_grid_max_words &&
         2 * (int64_t)grid_words_per_axis(groups, 2 * most) * 8 <= n)
    most *= 2;
  return most;
}

// One block: the record, the grids of both axes, the groups of both axes,
// the bucket tables of both axes, the slab records of both axes, then
// reaches and wide reaches, and last the band codes of both axes, each after
// its pad.
struct block_room {
  int32_t groups, cap_firsts, cap_blocks, rows, cap_band_lo, cap_codes;
};

uint64_t bytes_for(const block_room &r) {
  return sizeof(gen2d_accel) +
         2 * (uint64_t)r.groups * sizeof(gen2d_accel_group) +
         2 * grid_words_per_axis(r.groups, r.rows) * sizeof(uint64_t) +
         2 * (uint64_t)r.cap_firsts * sizeof(int32_t) +
         2 * (uint64_t)r.cap_band_lo * sizeof(int16_t) +
         (2 * (uint64_t)r.cap_blocks +
          2 * (uint64_t)gen2d_wides_for(r.cap_blocks)) *
             sizeof(int16_t) +
         2 * ((uint64_t)r.cap_codes + gen2d_band_pad);
}

void lay_out(gen2d_accel *a, const block_room &r) {
  a->num_groups = r.groups;
  a->cap_firsts = r.cap_firsts;
  a->cap_blocks = r.cap_blocks;
  a->cap_band_lo = r.cap_band_lo;
  a->cap_codes = r.cap_codes;
  a->grid_rows = r.rows;
  a->grid_words = r.rows ? grid_words_of(r.rows) : 0;
  auto *grid = (uint64_t *)(a + 1);
  const uint64_t per_axis = grid_words_per_axis(r.groups, r.rows);
  auto *g = (gen2d_accel_group *)(grid + 2 * per_axis);
  auto *f = (int32_t *)(g + 2 * (size_t)r.groups);
  auto *bl = (int16_t *)(f + 2 * (size_t)r.cap_firsts);
  auto *h = bl + 2 * (size_t)r.cap_band_lo;
  auto *c = (uint8_t *)(h + 2 * (size_t)r.cap_blocks +
                        2 * (size_t)gen2d_wides_for(r.cap_blocks));
  for (int axis = 0; axis < 2; axis++) {
    a->groups[axis] = g + axis * (size_t)r.groups;
    a->grid[axis] = r.rows ? grid + axis * per_axis : nullptr;
    a->firsts[axis] = f + axis * (size_t)r.cap_firsts;
    a->band_lo[axis] = bl + axis * (size_t)r.cap_band_lo;
    a->reach[axis] = h + axis * (size_t)r.cap_blocks;
    a->wide_reach[axis] = h + 2 * (size_t)r.cap_blocks +
                          axis * (size_t)gen2d_wides_for(r.cap_blocks);
    // The pad lets the query load whole lanes of codes below the first
    // entry; its bytes are never used but are set, like the rest.
    uint8_t *pad = c + axis * ((size_t)r.cap_codes + gen2d_band_pad);
    memset(pad, 0, gen2d_band_pad);
    a->band_code[axis] = pad + gen2d_band_pad;
  }
}

void drop(indx_rec *indx) {
  if (!indx->accel)
    return;
  gen_svc().mem_free(indx->accel, 0, GEN_2D_FILE, __LINE__);
  indx->accel = nullptr;
}

// Reaches and wide reaches of the n entries of e.
void fill_blocks(const ind_rec *e, int32_t n, int16_t *reach, int16_t *wide) {
  for (int32_t from = 0, b = 0; from < n; from += gen2d_block_entries, b++) {
    int32_t to =
        from + gen2d_block_entries < n ? from + gen2d_block_entries : n;
    int32_t most = INT16_MIN;
    for (int32_t i = from; i < to; i++) {
      int32_t hi = (int32_t)e[i].lo + e[i].ext;
      most = hi > most ? hi : most;
    }
    reach[b] = (int16_t)(most < INT16_MAX ? most : INT16_MAX);
    int32_t w = gen2d_wide_of(b);
    if (gen2d_wide_first(b) == b || reach[b] > wide[w])
      wide[w] = reach[b];
  }
}

// About one bucket per gen2d_bucket_entries entries of the group: at most
// n / gen2d_bucket_entries + 1.
int32_t buckets_at_most(int32_t n) { return (n >> gen2d_bucket_shift) + 1; }

// The buckets of one group's run e[0 .. n-1] into f; returns their count.
int32_t fill_buckets(const ind_rec *e, int32_t n, gen2d_accel_group *g,
                     int32_t *f) {
  int32_t span = n ? (int32_t)e[n - 1].lo - e[0].lo : 0;
  int32_t want = n >> gen2d_bucket_shift;
  want = want > 1 ? want : 1;
  uint8_t shift = 0;
  while ((span >> shift) >= want)
    shift++;
  g->base = n ? e[0].lo : int16_t{0};
  g->shift = shift;
  g->nb = n ? (span >> shift) + 1 : 0;
  uint16_t most = 0;
  for (int32_t k = 0; k < n; k++)
    most = e[k].ext > most ? e[k].ext : most;
  g->max_ext = most;
  int32_t i = 0;
  for (int32_t j = 0; j <= g->nb; j++) {
    int32_t from = (int32_t)g->base + (j << shift);
    while (i < n && e[i].lo < from)
      i++;
    f[j] = i;
  }
  return g->nb + 1;
}

// Whether a still describes indx's arrays.
bool stamp_holds(const gen2d_accel *a, const indx_rec *indx) {
  return a->num_index == indx->num_index && a->built == indx->built &&
         a->b_ind[0] == indx->b_ind_x && a->b_ind[1] == indx->b_ind_y;
}

} // namespace

const gen2d_accel *gen2d_accel_of(const indx_rec *indx) {
  const gen2d_accel *a = indx->accel;
  return a && a->filled && stamp_holds(a, indx) ? a : nullptr;
}

void gen2d_accel_release(indx_rec *indx) { drop(indx); }

namespace {

// The accelerators of indx with room for its arrays and its stamp, not yet
// filled; null when it gets none.
gen2d_accel *prepare(indx_rec *indx) {
  int32_t n = indx->num_index;
  int32_t groups = indx->num_d_groups;
  if (!indx->sorted || n < tuning.min_entries || n < 1 || groups < 1) {
    drop(indx);
    return nullptr;
  }
  int32_t need_blocks = gen2d_blocks_for(n);
  int64_t need_firsts = 0, need_band_lo = 0;
  for (const d_group_rec *g : {indx->d_group_x, indx->d_group_y}) {
    int64_t sum = 0, values = 0;
    for (int32_t k = 0; k < groups; k++) {
      sum += buckets_at_most(g[k].b_ind_num) + 1;
      values += n >= tuning.band_min_index
                    ? gen2d_band_values_for(g[k].b_ind_num)
                    : 0;
    }
    need_firsts = sum > need_firsts ? sum : need_firsts;
    need_band_lo = values > need_band_lo ? values : need_band_lo;
  }
  const int32_t rows = grid_rows_for(n, groups);
  gen2d_accel *a = indx->accel;
  if (!a || a->num_groups != groups || a->cap_blocks < need_blocks ||
      a->cap_firsts < need_firsts || a->grid_rows < rows) {
    // Room for the arrays' whole capacity, so that the merges filling their
    // spare room need no new block.
    int32_t cap_blocks = gen2d_blocks_for(indx->alloc_index);
    cap_blocks = cap_blocks > need_blocks ? cap_blocks : need_blocks;
    int64_t cap_firsts = (int64_t)cap_blocks + 2 * (int64_t)groups;
    cap_firsts = cap_firsts > need_firsts ? cap_firsts : need_firsts;
    // The slabs' records for groups grown by a sixteenth, so that merges
    // keep their bands; a group they have no room for gets none until the
    // block is made anew (room for the blocks is what decides that, so that
    // a merge asks for no more memory than it did without bands).
    const int64_t cap_band_lo =
        need_band_lo + need_band_lo / 16 + 2 * (int64_t)groups;
    const int32_t cap_codes =
        n >= tuning.band_min_index ? gen2d_block_start(cap_blocks) : 0;
    const block_room room{groups, (int32_t)cap_firsts,  cap_blocks,
                          rows,   (int32_t)cap_band_lo, cap_codes};
    drop(indx);
    void *block =
        gen_svc().mem_malloc(bytes_for(room), 0, GEN_2D_FILE, __LINE__);
    if (!gen_ptr_ok(block))
      return nullptr;
    a = (gen2d_accel *)block;
    lay_out(a, room);
    indx->accel = a;
  }
  a->b_ind[0] = indx->b_ind_x;
  a->b_ind[1] = indx->b_ind_y;
  a->num_index = n;
  a->built = indx->built;
  a->filled = false;
  a->queries = 0;
  a->grids_filled = !a->grid_words;
  a->grid_queries = 0;
  return a;
}

// Sets cells c0 .. c1 of one grid row.
void row_set(uint64_t *row, int32_t c0, int32_t c1) {
  for (int32_t w = c0 >> 6; w <= c1 >> 6; w++) {
    uint64_t m = ~uint64_t{0};
    if (w == c0 >> 6)
      m &= ~uint64_t{0} << (c0 & 63);
    if (w == c1 >> 6)
      m &= ~uint64_t{0} >> (63 - (c1 & 63));
    row[w] |= m;
  }
}

// The grids' frame over the extent of the boxes: x from the x array's own
// spans, y from the y array's.
void frame_grids(gen2d_accel *a, const indx_rec *indx) {
  const int32_t n = indx->num_index;
  for (int axis = 0; axis < 2; axis++) {
    const int32_t cells =
        axis ? a->grid_rows : gen2d_grid_cells * a->grid_words;
    const ind_rec *e = axis ? indx->b_ind_y : indx->b_ind_x;
    int32_t lo = INT16_MAX, hi = INT16_MIN;
    for (int32_t i = 0; i < n; i++) {
      int32_t top = (int32_t)e[i].lo + e[i].ext;
      lo = e[i].lo < lo ? e[i].lo : lo;
      hi = top > hi ? top : hi;
    }
    // The extent's last coordinate lands in the last cell.
    a->grid_origin[axis] = (int16_t)lo;
    a->grid_scale[axis] =
        (uint32_t)(((uint64_t)cells << 16) / (uint64_t)(hi - lo + 1));
  }
}

// Marks the cells of entries e[from .. to-1] of an axis array in one
// group's grid. Columns are x, rows y, whichever axis the array sorts by.
void mark_entries(const gen2d_accel *a, int axis, const ind_rec *e,
                  int32_t from, int32_t to, uint64_t *cells) {
  const int32_t words = a->grid_words;
  const int32_t along[2] = {gen2d_grid_cells * words, a->grid_rows};
  auto cell = [&](int32_t c, int xy) {
    return gen2d_grid_cell(c, a->grid_origin[xy], a->grid_scale[xy], along[xy]);
  };
  for (int32_t i = from; i < to; i++) {
    int32_t own0 = e[i].lo, own1 = (int32_t)e[i].lo + e[i].ext;
    int32_t oth0 = std::min<int32_t>(e[i].other_lo, e[i].other_hi);
    int32_t oth1 = std::max<int32_t>(e[i].other_lo, e[i].other_hi);
    int32_t c0 = cell(axis ? oth0 : own0, 0);
    int32_t c1 = cell(axis ? oth1 : own1, 0);
    int32_t r1 = cell(axis ? own1 : oth1, 1);
    for (int32_t r = cell(axis ? own0 : oth0, 1); r <= r1; r++)
      row_set(cells + (size_t)r * words, c0, c1);
  }
}

// The grids of both axes from the entries.
void fill_grids(gen2d_accel *a, const indx_rec *indx) {
  frame_grids(a, indx);
  const uint64_t group_words = (uint64_t)a->grid_rows * a->grid_words;
  for (int axis = 0; axis < 2; axis++) {
    uint64_t *grid = a->grid[axis];
    memset(grid, 0, grid_words_per_axis(a->num_groups, a->grid_rows) * 8);
    for (int32_t k = 0; k < a->num_groups; k++) {
      const gen2d_accel_group &g = a->groups[axis][k];
      mark_entries(a, axis, axis ? indx->b_ind_y : indx->b_ind_x, g.start,
                   g.start + g.num, grid + k * group_words);
    }
  }
}

// The bands of group ag of one axis, when it has them and the block has
// room for its slab records after *used values; else it gets none.
void fill_group_bands(gen2d_accel *a, int axis, const ind_rec *e,
                      gen2d_accel_group *ag, bool inside, int32_t *used) {
  ag->bands = 0;
  ag->slab_at = *used;
  const int32_t nb = inside && a->num_index >= tuning.band_min_index
                         ? gen2d_bands_for(ag->num)
                         : 0;
  if (!nb)
    return;
  const int64_t values = gen2d_band_values_for(ag->num);
  if (*used + values > a->cap_band_lo ||
      (int64_t)ag->start + ag->num > a->cap_codes)
    return;
  gen2d_fill_bands(e + ag->start, ag->num, nb, a->band_code[axis] + ag->start,
                   a->band_lo[axis] + *used);
  ag->bands = (uint8_t)nb;
  *used += (int32_t)values;
}

void fill(gen2d_accel *a, const indx_rec *indx) {
  const int32_t n = indx->num_index, groups = indx->num_d_groups;
  for (int axis = 0; axis < 2; axis++) {
    const ind_rec *e = axis ? indx->b_ind_y : indx->b_ind_x;
    const d_group_rec *g = axis ? indx->d_group_y : indx->d_group_x;
    fill_blocks(e, n, a->reach[axis], a->wide_reach[axis]);
    int32_t used = 0, band_used = 0;
    for (int32_t k = 0; k < groups; k++) {
      gen2d_accel_group *ag = &a->groups[axis][k];
      ag->start = g[k].b_ind_start;
      ag->num = g[k].b_ind_num;
      ag->first = used;
      bool inside =
          ag->start >= 0 && ag->num >= 0 && (int64_t)ag->start + ag->num <= n;
      if (!inside) // never searched through: the query checks first
        ag->num = -1;
      used += fill_buckets(e + (inside ? ag->start : 0), inside ? ag->num : 0,
                           ag, a->firsts[axis] + used);
      fill_group_bands(a, axis, e, ag, inside, &band_used);
    }
  }
  a->filled = true;
}

} // namespace

void gen2d_accel_refresh(indx_rec *indx, bool grids_now) {
  if (gen2d_accel *a = prepare(indx)) {
    fill(a, indx);
    if (grids_now && a->grid_words) {
      fill_grids(a, indx);
      a->grids_filled = true;
    }
  }
}

void gen2d_accel_fill_now(indx_rec *indx) {
  gen2d_accel *a = indx->accel;
  if (!a || !stamp_holds(a, indx))
    return;
  if (!a->filled)
    fill(a, indx);
  if (!a->grids_filled) {
    fill_grids(a, indx);
    a->grids_filled = true;
  }
}

void gen2d_accel_refresh_later(indx_rec *indx) { prepare(indx); }

gen2d_accel *gen2d_accel_for_query(indx_rec *indx) {
  gen2d_accel *a = indx->accel;
  if (!a || !stamp_holds(a, indx))
    return nullptr;
  if (a->filled && a->grids_filled)
    return a;
  const int32_t patience =
      tuning.patience >= 0
          ? tuning.patience
          : std::max<int32_t>(min_patience, indx->num_index >> patience_shift);
  if (!a->filled) {
    if (++a->queries <= patience)
      return nullptr;
    fill(a, indx);
  }
  if (a->grid_words && ++a->grid_queries > 3 * patience) {
    fill_grids(a, indx);
    a->grids_filled = true;
  }
  return a;
}
