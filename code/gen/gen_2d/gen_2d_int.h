// SPDX-License-Identifier: MIT
// Records of the box index, defined once, and the helpers its files share.
//
// An index is one indx_rec in the process-wide registry indx_obj. It owns six
// arrays obtained through the sibling memory services: the box array
// (b_array, indexed by object number), one array of index entries per axis
// (b_ind_x, b_ind_y), one size-group record per group and axis (d_group_x,
// d_group_y) and the pending list (b_unsort_array), and beside them its
// search helpers (accel, objtab). Nothing here locks: a call works on the
// registry and on one index's record and blocks, so calls on different indexes
// may overlap while the registry stays put (the rule is in gen_2d.h).
#ifndef VIDEZURARIV_GEN_2D_INT_H
#define VIDEZURARIV_GEN_2D_INT_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "gen/report.h"
#include "videzurariv/gen_2d.h"

#define GEN_2D_FILE "code/gen/gen_2d"

#define GEN2D_CHECK(cond, status) GEN_CHECK(GEN_2D_FILE, cond, status)
#define GEN2D_CHECKED(cond, status) GEN_CHECKED(GEN_2D_FILE, cond, status)
#define GEN2D_FAIL(cond_text, status) GEN_FAIL(GEN_2D_FILE, cond_text, status)
#define GEN2D_PASS_UP(status) GEN_PASS_UP(GEN_2D_FILE, status)

constexpr uint16_t b_present = 1;    // flags bit 0
constexpr uint16_t b_pending = 2;    // flags bit 1
constexpr uint16_t b_state_mask = 3; // bits 2..15 hold the query stamp
constexpr int b_stamp_shift = 2;     // the stamp's lowest bit
constexpr uint16_t max_query_stamp = 16383;
constexpr int32_t no_cached_coord = (int32_t)0x80000001u;

// Box record, one per object number.
struct b_rec {
  int16_t x, y;    // low corner
  uint16_t dx, dy; // extents; high corner = low + extent in 32 bits
  uint16_t flags;  // bit 0 present, bit 1 pending, bits 2..15 query stamp
};

// Index entry: one object's box as seen from the axis of its array.
struct ind_rec {
  int16_t lo;       // low coordinate on this axis
  uint16_t ext;     // extent on this axis
  int16_t other_lo; // low coordinate on the other axis
  int16_t other_hi; // other_lo + other extent, kept to 16 bits (wraps)
  int32_t ind;      // object number, 0 <= ind < alloc_b
  int32_t num_ins;  // 0 at rest; borrowed by two phases, see below
};

// Size group of one axis: a contiguous run of entries in ascending lo.
struct d_group_rec {
  uint16_t bound;      // largest ext allowed in this group
  int32_t b_ind_start; // first entry of the run
  int32_t b_ind_num;   // length of the run
  int32_t num_new;     // entries the last merge added to the group
  int32_t last_coord;  // key of the cached search; no_cached_coord if none
  int32_t last_loc;    // result of the cached search
};

// Pending entry. The merge fills the fields behind ind, x axis first in
// each pair; until then an update leaves a mark in index_loc[1] (below).
struct unsort_rec {
  int32_t ind;
  int32_t index_loc[2]; // insertion position in the pre-merge array; -1 none
  uint16_t nd[2];       // size group on each axis
  int16_t lo[2];        // low corner on each axis
};

// The marks of the pending list, which let a query skip most pending
// entries without reading their box records. A query reports a pending
// object at its first entry in the list or not at all, testing the box as
// stored; so an update marks in index_loc[1]:
//   pending_first: the first entry of its object; lo[0], lo[1], nd[0],
//     nd[1] hold the object's box as stored now (x, y, dx, dy), each later
//     update of the object copying its box here again;
//   pending_again: a later entry of an object whose first entry is marked,
//     at the position that nd[0], nd[1] hold (gen2d_first_of).
// Entries left unmarked (no_pending_mark; the merge writes -1 or a position)
// are tested by their box records. While indx_rec::plain_pending is set the
// marks are not trusted: a merge has rewritten the fields, or an update
// could not find its object's first entry. It is cleared when the list is
// released.
constexpr int32_t no_pending_mark = -1;
constexpr int32_t pending_first = -2;
constexpr int32_t pending_again = -3;

// The position of an entry's first entry, held in an entry marked
// pending_again: low 16 bits in nd[0], high in nd[1]. The merge's count
// (index_loc[0]) leaves it alone.
inline int32_t gen2d_first_of(const unsort_rec &u) {
  return (int32_t)((uint32_t)u.nd[0] | (uint32_t)u.nd[1] << 16);
}
inline void gen2d_set_first(unsort_rec &u, int32_t first) {
  u.nd[0] = (uint16_t)first;
  u.nd[1] = (uint16_t)((uint32_t)first >> 16);
}

// Whether the marks of u prove that the pending scan reports nothing for
// it in the window x1, y1, x2, y2 (the overlap test of a box record).
// Written without branches: which way each comparison goes is as good as
// random, and one scan makes thousands of them.
inline bool gen2d_pending_misses(const unsort_rec &u, int16_t x1, int16_t y1,
                                 int16_t x2, int16_t y2) {
  const int32_t mark = u.index_loc[1];
  const bool meets = (u.lo[0] <= x2) & ((int32_t)u.lo[0] + u.nd[0] >= x1) &
                     (u.lo[1] <= y2) & ((int32_t)u.lo[1] + u.nd[1] >= y1);
  return (mark == pending_again) | ((mark == pending_first) & !meets);
}

// Fields and blocks that a phase borrows for its own bookkeeping. Each is
// back at its resting value when the phase returns, on success and on
// failure alike, unless stated otherwise.
//
//   ind_rec::num_ins, resting value 0 in every entry of both arrays:
//     merge (merge.cpp, place and open_gaps): the number of new entries
//       that go directly in front of this entry; the gap pass zeroes each
//       moved copy. A merge that fails after placing (an invariant check)
//       leaves counts behind.
//     full build (build.cpp, assign_groups to radix_build_axis): the size
//       group of the entry on its array's axis, so the radix passes can
//       sort by it; the group count pass zeroes it again.
//   unsort_rec::index_loc[0], before the merge places anything
//     (merge.cpp, count_taken): 0 marks an entry counted as taken, -1 any
//       other; every entry leaves with -1, and the pending bits cleared
//       while counting are set again.
//   b_rec::flags bit 1 (pending), in count_taken: cleared on the objects
//     counted, so that an object listed twice counts once; set again before
//     count_taken returns.
//   b_unsort_array storage, during a full build (build.cpp,
//     radix_build_axis): scratch for n index entries of one axis at a time.
//     It holds at least num_b_unsort >= n pending entries of 20 bytes each,
//     so n entries of 16 bytes always fit. The pending list's contents are
//     lost; the build releases the list right after (on failure the build
//     stops before the scratch is used).
//   d_group_rec::num_new: set by each merge to that merge's counts and kept
//     until the next merge (0 after create and clear); not borrowed, listed
//     here because only the merge reads it.

struct gen2d_accel;
struct gen2d_objtab;

struct indx_rec {
  uint8_t busy;          // 1 while the slot holds a live index
  uint8_t sorted;        // 1 once a full build made the arrays
  uint8_t auto_sort;     // non-zero: updates run the build driver
  uint8_t plain_pending; // 1: the pending list's marks are not trusted
  uint16_t query_stamp;  // stamp of the last query, 0..16383
  uint32_t built;        // builds since the last full build, that one included
  uint32_t build_time;   // timer units summed by the driver while debugging
  int32_t build_thresh;  // pending count for a full build (unsorted index)
  int32_t merge_thresh;  // pending count for a merge (sorted index)
  int32_t b_quant;       // growth step of b_array after its first growth
  int32_t index_quant;   // spare entries of a full build; pending-list step
  int32_t init_quant;    // b_array size after clear; first pending-list step
  int32_t next_b_quant;  // step of the next b_array growth
  ind_rec *b_ind_x;
  ind_rec *b_ind_y;
  int32_t num_index;   // entries in each axis array, <= alloc_index
  int32_t alloc_index; // capacity of each axis array
  b_rec *b_array;
  int32_t alloc_b; // records in b_array
  d_group_rec *d_group_x;
  d_group_rec *d_group_y;
  int32_t num_d_groups; // records in each of d_group_x, d_group_y
  unsort_rec *b_unsort_array;
  int32_t num_b_unsort;   // pending entries, <= alloc_b_unsort
  int32_t alloc_b_unsort; // capacity of the pending list
  gen2d_accel *accel;     // the search helpers (accel.cpp) or null
  gen2d_objtab *objtab;   // the per-object search helper (objtab.h) or null
};

static_assert(sizeof(b_rec) == 10, "box record layout");
static_assert(sizeof(ind_rec) == 16, "index entry layout");
static_assert(sizeof(d_group_rec) == 24, "size-group record layout");
static_assert(sizeof(unsort_rec) == 20, "pending entry layout");

// The registry. Records move when it grows.
extern indx_rec *indx_obj;
extern int32_t indx_obj_num;
extern int32_t indx_obj_alloc;

// The id check: id - 10000 in [0, indx_obj_num), in wrapping 32-bit
// arithmetic. The check is written on a gen2d_id, whose subtraction wraps,
// so that the condition reads (and is logged) as the plain formula.
struct gen2d_id {
  int32_t v;
};
constexpr int32_t operator-(gen2d_id id, int32_t base) {
  return (int32_t)((uint32_t)id.v - (uint32_t)base);
}
static_assert(GEN_2D_ID_BASE == 10000, "the id check is written for 10000");
#define GEN2D_ID_OK(id) (((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))

inline bool gen2d_id_in_range(int32_t raw_id) {
  const gen2d_id id{raw_id};
  return GEN2D_ID_OK(id);
}

// Record of an id that passed the id check.
inline indx_rec *gen2d_rec(int32_t raw_id) {
  return &indx_obj[gen2d_id{raw_id} - 10000];
}

// The id check, reported: on success *indx_p is the id's record (live or
// free); otherwise the failed check is reported and 11001 returned.
inline int32_t gen2d_lookup(int32_t raw_id, indx_rec **indx_p) {
  const gen2d_id id{raw_id};
  GEN2D_CHECK(GEN2D_ID_OK(id), GEN_2D_BAD_ARG);
  *indx_p = &indx_obj[id - 10000];
  return 0;
}

// The live-index lookup: the id check, then busy, each reported.
inline int32_t gen2d_live(int32_t raw_id, indx_rec **indx_p) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_lookup(raw_id, &indx))
    return status;
  GEN2D_CHECK(indx->busy, GEN_2D_BAD_ARG);
  *indx_p = indx;
  return 0;
}

// Slot allocation: a free slot number in *slot, or a reported failure.
int32_t gen2d_alloc_slot(int32_t *slot);

// Size group of an extent: the first group whose bound is at least ext;
// num_d_groups when there is none.
inline int32_t gen2d_group_of(const d_group_rec *g, int32_t num_d_groups,
                              uint16_t ext) {
  int32_t nd = 0;
  while (nd < num_d_groups && g[nd].bound < ext)
    nd++;
  return nd;
}

// Index entry for axis 0 (x) or 1 (y) of object ind; sums wrap at 16 bits.
inline ind_rec gen2d_make_entry(const b_rec &b, int axis, int32_t ind) {
  ind_rec e;
  if (axis == 0) {
    e.lo = b.x;
    e.ext = b.dx;
    e.other_lo = b.y;
    e.other_hi = (int16_t)(uint16_t)((uint16_t)b.y + b.dy);
  } else {
    e.lo = b.y;
    e.ext = b.dy;
    e.other_lo = b.x;
    e.other_hi = (int16_t)(uint16_t)((uint16_t)b.x + b.dx);
  }
  e.ind = ind;
  e.num_ins = 0;
  return e;
}

// A group's query cache, reset whenever the group's entries change.
inline void gen2d_reset_cache(d_group_rec &g) {
  g.last_coord = no_cached_coord;
  g.last_loc = 0;
}

// A group with no entries, as after create and clear; bound is kept.
inline void gen2d_empty_group(d_group_rec &g) {
  g.b_ind_start = 0;
  g.b_ind_num = 0;
  g.num_new = 0;
  gen2d_reset_cache(g);
}

// Applies f to every group record of both axes.
template <class F> void gen2d_each_group(indx_rec *indx, F f) {
  for (d_group_rec *g : {indx->d_group_x, indx->d_group_y})
    for (int32_t i = 0; i < indx->num_d_groups; i++)
      f(g[i]);
}

inline void gen2d_reset_group_caches(indx_rec *indx) {
  gen2d_each_group(indx, gen2d_reset_cache);
}

inline void gen2d_empty_groups(indx_rec *indx) {
  gen2d_each_group(indx, gen2d_empty_group);
}

// ---- Storage (storage.cpp) ----
//
// Every growth and release of an index's box array, axis arrays and pending
// list; the registry's own table grows in registry.cpp through
// gen2d_realloc. Each function changes nothing on failure unless it says
// otherwise.

// Resizes *block to cap elements of elem_size bytes through gen__mem_realloc
// (flag 1, so added bytes read as zero). Sizes are computed in 64 bits.
// On failure reports "((ullong)(_new_buf) > 1000)" and returns fail_status;
// *block is then unchanged.
int32_t gen2d_realloc(void **block, int64_t cap, size_t elem_size,
                      int32_t fail_status, int32_t line);
// Grows b_array so that it holds record ind: ind + next_b_quant records
// (a step below 1 counts as 1), the added ones zero.
int32_t gen2d_grow_b_array(indx_rec *indx, int32_t ind);
// Makes b_array init_quant zeroed records, or releases it when init_quant
// is 0 or less (clear).
int32_t gen2d_reset_b_array(indx_rec *indx);
// Resizes both axis arrays to cap entries; a failure returns fail_status,
// the builds differing there. alloc_index never claims more than either
// block holds, also when only b_ind_x was resized.
int32_t gen2d_resize_index(indx_rec *indx, int64_t cap, int32_t fail_status);
// Makes room for one more pending entry.
int32_t gen2d_grow_unsort(indx_rec *indx);
// Marks the entry just queued at pos, its object's box record already
// written; was_pending: the object's pending bit before the update. Looks
// back at most 16,384 entries for the object's first entry, and sets
// plain_pending when it cannot tell.
void gen2d_mark_pending(indx_rec *indx, int32_t pos, bool was_pending);
// Empties the pending list and releases its storage.
void gen2d_release_unsort(indx_rec *indx);
// Releases the six arrays (delete), in the order b_ind_x, b_ind_y,
// b_array, d_group_x, d_group_y, b_unsort_array; the record is left as it
// is.
void gen2d_release_arrays(indx_rec *indx);

// Build driver (driver.cpp): a full build, a merge or nothing, by the
// pending count and the thresholds.
int32_t gen2d_build_driver(indx_rec *indx);
// Full build of an unsorted index (build.cpp).
int32_t gen2d_full_build(indx_rec *indx);
// Incremental merge into a sorted index (merge.cpp).
int32_t gen2d_merge(indx_rec *indx);

// Result order of a sorted query: ascending object number.
int ind_cmp(const void *a, const void *b);

// ---- Query accelerators (accel.cpp) ----
//
// One block per index, held by its record (indx_rec::accel) and touched only
// by calls on that index, and only for indexes of at least
// gen2d_accel_min_entries entries; the records' sizes and counts never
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

struct gen2d_accel_group {
  int32_t start, num; // the group's run when the buckets were made
  int32_t first;      // its bucket table: first .. first + nb in firsts
  int32_t nb;         // buckets
  int16_t base;       // lo of the group's first entry
  uint8_t shift;      // bucket width 2^shift
  uint16_t max_ext;   // largest ext of the group's entries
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

// Indexes below this many entries get no search helpers, accelerators nor
// per-object table (tests lower or raise it). Above it the ranged walk
// (scan.h) is faster than the plain search and walk even while the arrays
// sit in the caches (picks on 2,000 and 10,000 boxes about 1.5 times as
// fast); below it the helpers' block would cost more than it saves.
extern int32_t gen2d_accel_min_entries;
// Indexes below this many entries get no grids, and from it at least 8
// rows; -1: below about 427 entries a group, where 8 rows would cost more
// than 3/10 of a byte per object (tests set 0).
extern int32_t gen2d_grid_min_entries;
// Queries on an accelerator that a merge of the driver left unfilled before
// one fills it (a full build and gen__2d_sort fill at once); -1: num_index /
// 1024, at least 16 (tests set it). The grids cost several times as much to
// fill: queries wait four times as long for them, so that a stream of
// updates with a query every few of them, which the merges keep refilling
// for, goes without them.
extern int32_t gen2d_accel_patience;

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
