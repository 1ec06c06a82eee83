// SPDX-License-Identifier: MIT
// Records of the box index, defined once, and the helpers its files share.
//
// An index is one indx_rec in the process-wide registry indx_obj. It owns six
// arrays obtained through the sibling memory services: the box array
// (b_array, indexed by object number), one array of index entries per axis
// (b_ind_x, b_ind_y), one size-group record per group and axis (d_group_x,
// d_group_y) and the pending list (b_unsort_array), and beside them its
// derived state (derived.h). Nothing here locks: a call works on the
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

// ind_rec::num_ins, 0 at rest, in the meaning of the phase that borrows it:
// the merge's count of new entries that go directly in front of the entry,
// or the full build's size group of the entry.
inline int32_t &gen2d_ins_before(ind_rec &e) { return e.num_ins; }
inline int32_t &gen2d_build_group(ind_rec &e) { return e.num_ins; }
inline int32_t gen2d_build_group(const ind_rec &e) { return e.num_ins; }

// Size group of one axis: a contiguous run of entries in ascending lo.
struct d_group_rec {
  uint16_t bound;      // largest ext allowed in this group
  int32_t b_ind_start; // first entry of the run
  int32_t b_ind_num;   // length of the run
  int32_t num_new;     // entries the last merge added to the group
  int32_t last_coord;  // key of the cached search; no_cached_coord if none
  int32_t last_loc;    // result of the cached search
};

// Pending entry. The fields behind ind take one of three meanings at a
// time, each read and written only through the accessors named after it
// (below): the update's marks, the merge's count, the merge's placing (x
// axis first in each pair).
struct unsort_rec {
  int32_t ind;
  int32_t index_loc[2]; // mark (1); counted (0); insertion position; -1 none
  uint16_t nd[2];       // box copy's extents; first entry; size group
  int16_t lo[2];        // box copy's low corner; low corner on each axis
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

// The update's marks: the mark, the box copy of a first entry, and the
// position of the first entry held in an entry marked pending_again (low 16
// bits in nd[0], high in nd[1]; the merge's count leaves it alone).
inline int32_t gen2d_mark(const unsort_rec &u) { return u.index_loc[1]; }
inline void gen2d_set_mark(unsort_rec &u, int32_t mark) {
  u.index_loc[1] = mark;
}
inline int16_t gen2d_copy_lo(const unsort_rec &u, int axis) {
  return u.lo[axis];
}
inline uint16_t gen2d_copy_ext(const unsort_rec &u, int axis) {
  return u.nd[axis];
}
inline void gen2d_set_copy(unsort_rec &u, int16_t x, int16_t y, uint16_t dx,
                           uint16_t dy) {
  u.lo[0] = x;
  u.lo[1] = y;
  u.nd[0] = dx;
  u.nd[1] = dy;
}
inline int32_t gen2d_first_of(const unsort_rec &u) {
  return (int32_t)((uint32_t)u.nd[0] | (uint32_t)u.nd[1] << 16);
}
inline void gen2d_set_first(unsort_rec &u, int32_t first) {
  u.nd[0] = (uint16_t)first;
  u.nd[1] = (uint16_t)((uint32_t)first >> 16);
}

// The merge's count (count_taken, before anything is placed): whether the
// entry was counted as taken. Not counted is -1, as none is for placing.
inline bool gen2d_counted(const unsort_rec &u) { return u.index_loc[0] == 0; }
inline void gen2d_set_counted(unsort_rec &u, bool counted) {
  u.index_loc[0] = counted ? 0 : -1;
}

// The merge's placing, per axis: the position in the pre-merge array in
// front of which the entry goes (-1: not taken), its size group and its low
// corner.
inline int32_t gen2d_merge_loc(const unsort_rec &u, int axis) {
  return u.index_loc[axis];
}
inline void gen2d_set_merge_loc(unsort_rec &u, int axis, int32_t loc) {
  u.index_loc[axis] = loc;
}
inline uint16_t gen2d_merge_group(const unsort_rec &u, int axis) {
  return u.nd[axis];
}
inline int16_t gen2d_merge_lo(const unsort_rec &u, int axis) {
  return u.lo[axis];
}
inline void gen2d_set_merge_group(unsort_rec &u, int axis, uint16_t group) {
  u.nd[axis] = group;
}
inline void gen2d_set_merge_lo(unsort_rec &u, int axis, int16_t lo) {
  u.lo[axis] = lo;
}

// Whether the marks of u prove that the pending scan reports nothing for
// it in the window x1, y1, x2, y2 (the overlap test of a box record).
// Written without branches: which way each comparison goes is as good as
// random, and one scan makes thousands of them.
inline bool gen2d_pending_misses(const unsort_rec &u, int16_t x1, int16_t y1,
                                 int16_t x2, int16_t y2) {
  const int32_t mark = gen2d_mark(u);
  const int16_t x = gen2d_copy_lo(u, 0), y = gen2d_copy_lo(u, 1);
  const bool meets = (x <= x2) & ((int32_t)x + gen2d_copy_ext(u, 0) >= x1) &
                     (y <= y2) & ((int32_t)y + gen2d_copy_ext(u, 1) >= y1);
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
// is 0 or less (clear). The one place b_array shrinks.
// REQUIRES: the per-object table is released (gen__2d_clear releases it
// first): the query's hit report (hits.h) takes a number the table covers
// as inside b_array, which holds while the table's cap <= alloc_b.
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
// The pending list's storage as scratch for n index entries (the full
// build's radix passes): it holds num_b_unsort entries of 20 bytes, so n
// entries of 16 bytes fit. The list's contents are lost.
// REQUIRES: n <= num_b_unsort, and the list is released right after.
inline ind_rec *gen2d_unsort_as_scratch(indx_rec *indx) {
  static_assert(sizeof(unsort_rec) >= sizeof(ind_rec),
                "the pending list's storage holds as many index entries");
  return (ind_rec *)(void *)indx->b_unsort_array;
}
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

// The failure reports of the code built once per instruction set (isa.h),
// out of line so that no such unit holds a copy of report.h's: a failed
// check at line with its condition text, and a status passed up at line.
int32_t gen2d_fail_at(int32_t line, const char *cond_text, int32_t status);
int32_t gen2d_pass_up_at(int32_t line, int32_t status);

// Result order of a sorted query: ascending object number.
int ind_cmp(const void *a, const void *b);

#endif
