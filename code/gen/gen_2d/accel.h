// SPDX-License-Identifier: MIT
// The query accelerators of one index (accel.cpp): block reaches, bucket
// tables and grids over its axis arrays. Their lifecycle is derived.h's.
#ifndef VIDEZURARIV_GEN_2D_ACCEL_H
#define VIDEZURARIV_GEN_2D_ACCEL_H

#include "gen/gen_2d/gen_2d_int.h"
#include "gen/gen_2d/isa.h"

// One block per index, held by its record (indx_rec::accel) and touched only
// by calls on that index, and only for indexes of at least
// gen2d_tuning().min_entries entries; the records' sizes and counts never
// include it.
//
// The walk's blocks: each axis array is cut into blocks of gen2d_block_entries
// (16) entries at fixed array positions (block b holds the entries 16 b to
// 16 b + 15, whatever group they belong to), and the blocks into wide blocks
// of gen2d_wide_blocks (16) blocks:
//   reach[b]: the largest lo + ext of the block's entries, saturated at
//             32767, so reach[b] < low proves that no entry of the block
//             reaches a window starting at low;
//   wide_reach[w]: the largest reach of the 16 blocks 16 w to 16 w + 15.
// The search's buckets: the lo range of each group is cut into buckets of
// 2^shift coordinates, about one per gen2d_bucket_entries (8) entries;
// bucket j of a group starts
// at base + j 2^shift, and first[j] is the position (from the group's start)
// of the first entry whose lo is at least that, first[nb] = the group's
// length. The last entry with lo <= key then lies between first[j] - 1 and
// first[j + 1] - 1 for key's bucket j, a short run.
// The grids: per axis and size group, a bitmap of 64 W columns (x) by
// 64 W rows (y) over the index's extent (W words a row, chosen by the
// index's size; fewer rows of one word on a small index, or no grids), a cell
// set where some entry of the group covers it: the entry's own-axis span lo
// .. lo + ext and its other-axis span between other_lo and
// other_hi (either order, so that a wrapped other_hi is covered too). A
// coordinate's cell is (c - origin) scale / 2^16, clamped to the grid; the map
// is monotone, so an entry that meets a window covers a set cell of the
// window's cells, and a group none of whose window cells is set holds no hit
// for a window of low ends at most its high ends.
// The bands: the run of a group of at least gen2d_tuning().band_min_entries
// entries is cut into slabs of nb gen2d_band_entries (16) entries at fixed
// positions from the group's first entry (the last slab shorter), nb about
// the square root of the run's sixteenths, so that a band is a tile about as
// long on either axis; each slab's entries into nb bands by other_lo. A slab
// has a record of nb + 1 values: T, its narrow reach (unsigned), then lo_0
// .. lo_{nb-1}, rising. Band k holds entries whose other_lo lies from lo_k
// to lo_{k+1} (both included; the last band has no upper end) and whose
// other_hi lies at most T above their other_lo, in 32 bits; any other entry
// is wide. code[p] is entry p's band, or gen2d_band_wide. Band k holds no
// entry meeting an other-axis window [olo, ohi] if lo_k > ohi, or if k < nb
// - 1 and lo_{k+1} + T < olo; since lo_k rises with k, the bands that may
// hold one are a range, kmin .. kmax (bands.h).
// They describe the arrays as the last full build, merge or dup left them;
// the stamp (arrays, num_index, built, each group's run) tells whether they
// still do, and an out-of-date or missing accelerator just means the plain
// search and walk. Their memory comes from the services after every
// allocation of the operation that makes them; failing to get it is silent.
constexpr int32_t gen2d_block_shift = 4; // entries per block: 1 << it
constexpr int32_t gen2d_block_entries = 1 << gen2d_block_shift;
constexpr int32_t gen2d_wide_shift = 4; // blocks per wide block: 1 << it
constexpr int32_t gen2d_wide_blocks = 1 << gen2d_wide_shift;
constexpr int32_t gen2d_bucket_shift = 3; // about 1 << it entries a bucket
constexpr int32_t gen2d_bucket_entries = 1 << gen2d_bucket_shift;
constexpr int32_t gen2d_grid_cells = 64; // per grid word, a row's cells
constexpr int32_t gen2d_grid_max_words = 8;
constexpr int32_t gen2d_band_entries = 16; // entries a band of a full slab
constexpr int32_t gen2d_most_bands = 254;  // bands a slab
constexpr uint8_t gen2d_band_wide = 0xFF;  // the code of a wide entry
constexpr int32_t gen2d_band_pad = 32;     // bytes in front of the codes

inline namespace GEN2D_ISA {

// The grid cell of coordinate c on one axis: its distance from the origin
// times scale / 2^16, clamped to the axis's cells.
inline int32_t gen2d_grid_cell(int32_t c, int32_t origin, uint32_t scale,
                               int32_t cells) {
  int64_t d = (int64_t)c - origin;
  if (d <= 0)
    return 0;
  int64_t v = (d * scale) >> 16;
  return v < cells ? (int32_t)v : cells - 1;
}

// The block holding entry p, and the first entry of block b.
constexpr int32_t gen2d_block_of(int32_t p) { return p >> gen2d_block_shift; }
constexpr int32_t gen2d_block_start(int32_t b) {
  return b << gen2d_block_shift;
}
// The wide block holding block b, and the first block of that wide block.
constexpr int32_t gen2d_wide_of(int32_t b) { return b >> gen2d_wide_shift; }
constexpr int32_t gen2d_wide_first(int32_t b) {
  return gen2d_wide_of(b) << gen2d_wide_shift;
}
// Blocks for n entries, and wide blocks for b blocks (one more than needed
// when b is a multiple of gen2d_wide_blocks: room for the wide block that
// a last block would open).
constexpr int32_t gen2d_blocks_for(int64_t n) {
  return (int32_t)((n + gen2d_block_entries - 1) >> gen2d_block_shift);
}
constexpr int32_t gen2d_wides_for(int32_t b) {
  return (b >> gen2d_wide_shift) + 1;
}

} // namespace GEN2D_ISA

struct gen2d_accel_group {
  int32_t start, num; // the group's run when the buckets were made
  int32_t first;      // its bucket table: first .. first + nb in firsts
  int32_t nb;         // buckets
  int16_t base;       // lo of the group's first entry
  uint8_t shift;      // bucket width 2^shift
  uint16_t max_ext;   // largest ext of the group's entries
  uint8_t bands;      // bands a slab; 0: the group has none
  int32_t slab_at;    // its first slab record in band_lo
};

struct alignas(8) gen2d_accel { // the grids' words follow it
  const ind_rec *b_ind[2];      // the arrays described, x then y
  int32_t num_index;            // entries described per axis
  uint32_t built;               // the index's built count when they were made
  int32_t num_groups;           // groups per axis
  int32_t cap_blocks;           // room in reach, per axis
  int32_t cap_firsts;           // room in firsts, per axis
  int16_t *reach[2];            // per axis, x then y
  int16_t *wide_reach[2];
  int32_t *firsts[2];
  gen2d_accel_group *groups[2];
  uint8_t *band_code[2];  // per axis, an entry's band; pad bytes before
  int16_t *band_lo[2];    // per axis, the groups' slab records
  int32_t cap_codes;      // room in band_code, per axis
  int32_t cap_band_lo;    // room in band_lo, per axis
  uint64_t *grid[2];      // per axis: groups x grid_rows x grid_words
  int32_t grid_words;     // W, 0: no grids
  int32_t grid_rows;      // 64 W, or 8 to 64 with one word
  int16_t grid_origin[2]; // x, y
  uint32_t grid_scale[2]; // cells per unit, times 2^16
  bool filled;            // false: made room for after a merge, not yet filled
  int32_t queries;        // queries that found them unfilled
  bool grids_filled;      // the grids too, or there are none (they wait longer)
  int32_t grid_queries;   // queries that found them filled but not the grids
};

// The helpers' tunables, one set for the process. The product runs with
// these defaults; tests change them through gen2d_tuning_seam alone.
struct gen2d_tunables {
  // Indexes below this many entries get no search helpers, accelerators
  // nor per-object table. Above it the walk over the buckets is faster than
  // the binary search and the walk from the group's first entry even while
  // the arrays sit in the caches (picks on 2,000 and 10,000 boxes about 1.5
  // times as fast); below it the helpers' block would cost more than it
  // saves.
  int32_t min_entries = 1024;
  // Indexes below this many entries get no grids, and from it at least 8
  // rows; -1: below about 427 entries a group, where 8 rows would cost
  // more than 3/10 of a byte per object.
  int32_t grid_min_entries = -1;
  // Queries on an accelerator that a merge of the driver left unfilled
  // before one fills it (a full build and gen__2d_sort fill at once); -1:
  // num_index / 1024, at least 16. The grids cost several times as much to
  // fill: queries wait four times as long for them, so that a stream of
  // updates with a query every few of them, which the merges keep
  // refilling for, goes without them.
  int32_t patience = -1;
  // Indexes of fewer entries get no bands: their arrays (16 bytes an
  // entry and axis) fit a core's second-level cache, where the walk of
  // every entry of a window's range, read in order, costs less than the
  // bands' tests of entries far apart (viewports on 100,000 boxes about
  // 1.5 times as fast with bands when the entries come from memory, a
  // third slower when the same window is asked again and again).
  int32_t band_min_index = 65536;
  // Groups of fewer entries get no bands.
  int32_t band_min_entries = 1024;
  // A walked run that covers fewer entries of a slab (or less than a
  // quarter of it) is walked whole, not by its bands: the searches over the
  // slab's record and the tests of entries far apart cost a fixed time
  // that a shorter piece does not earn back (picks and 64x64 windows on a
  // million boxes about 20 % slower at 128 entries, 5 % at 384).
  int32_t band_min_run = 384;
  // A window whose other-axis span times the group's bands a slab is
  // below this walks the group in order: it takes too few entries of a
  // slab (picks and 64x64 windows on a million boxes about 1.4 times as
  // fast as with bands).
  int64_t band_min_span = 65536;
};

// Bands a slab for a group of num entries, 0 for none (tunables in force).
int32_t gen2d_bands_for(int32_t num);
// Slab records' values for a group of num entries.
int64_t gen2d_band_values_for(int32_t num);
// The bands of one group's run e[0 .. num-1], nb a slab: its codes into
// code[0 .. num-1] and its slab records into rec (bands.cpp).
void gen2d_fill_bands(const ind_rec *e, int32_t num, int32_t nb, uint8_t *code,
                      int16_t *rec);

// The tunables in force.
const gen2d_tunables &gen2d_tuning();
// The test seam: puts t in force and returns the tunables it replaces.
// Called by tests only, serialised with every call into the box index.
gen2d_tunables gen2d_tuning_seam(const gen2d_tunables &t);

// The accelerators of indx if they are filled and describe its arrays as
// they are, else null.
const gen2d_accel *gen2d_accel_of(const indx_rec *indx);
// The same for a query: one left unfilled by a merge is filled once enough
// queries came (filling reads every entry, as much as a merge moves, so
// updates and queries that alternate are better served without them; the
// room was obtained by the merge, so a query never allocates).
gen2d_accel *gen2d_accel_for_query(indx_rec *indx);
// Makes them anew for indx's arrays (after a full build or a dup), or drops
// them when the index is too small or memory is short. grids_now: the grids
// too (a full build), else they wait for their queries (a dup).
void gen2d_accel_refresh(indx_rec *indx, bool grids_now);
// Fills what a merge left unfilled, grids included, at once (gen__2d_sort:
// the caller asked for the build, so the first query after it runs at full
// speed). Fills read the arrays only; nothing is allocated.
void gen2d_accel_fill_now(indx_rec *indx);
// After a merge: the room and the stamp now, the contents when queries
// come.
void gen2d_accel_refresh_later(indx_rec *indx);
// Releases them (clear, delete).
void gen2d_accel_release(indx_rec *indx);

#endif
