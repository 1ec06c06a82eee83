// SPDX-License-Identifier: MIT
// The per-object search helper: two bitmaps over the object numbers, in
// one block held by the index's record (indx_rec::objtab).
//
//   single: the object is present, has exactly one entry in each axis array
//     and is not in the pending list. A query then meets it at most once,
//     so it is reported without its box record being read or stamped (the
//     stamps only keep an object from being reported twice in one query).
//   indexed: the object may have entries; clear only if it has none.
//
// Each bit errs only on the safe side: single is set only where it holds
// (clear means "ask the box record"), indexed is clear only where it holds.
// The table covers the object numbers below cap, alloc_b as the last build
// left it (the box array shrinks only after the table is released, a
// REQUIRES of gen2d_reset_b_array, so cap never exceeds alloc_b; the query
// relies on it, and the integrity checker asserts it); numbers from cap on
// were not stored
// before that build, so they have no entries and are neither. Like the
// accelerators it exists only for built indexes of at least
// gen2d_tuning().min_entries entries, and clear and delete release it. Its
// memory comes from the services after every request of the operation that
// makes it; a request that fails, or a failed merge, leaves the index without
// it until the next build makes it again from the arrays, and queries meanwhile
// read every box record.
#ifndef VIDEZURARIV_GEN_2D_OBJTAB_H
#define VIDEZURARIV_GEN_2D_OBJTAB_H

#include "gen/gen_2d/accel.h"

struct gen2d_objtab {
  int32_t cap;      // object numbers covered
  uint8_t *single;  // one bit per object, (cap + 7) / 8 bytes
  uint8_t *indexed; // the same, right behind single
};

// Whether a query may report ind without its box record; ind is known to
// lie in [0, alloc_b).
inline bool gen2d_obj_is_single(const gen2d_objtab *t, int32_t ind) {
  return t && ind < t->cap && (t->single[ind >> 3] >> (ind & 7) & 1);
}

// ind was queued or removed: no longer single.
inline void gen2d_obj_changed(gen2d_objtab *t, int32_t ind) {
  if (t && ind < t->cap)
    t->single[ind >> 3] &= (uint8_t) ~(1u << (ind & 7));
}

// After a successful full build: the table anew, every object with an
// entry single.
void gen2d_objtab_after_full_build(indx_rec *indx);
// After the merge has placed and written every taken object, before the
// pending list is released: the taken ones gain an entry.
void gen2d_objtab_after_merge(indx_rec *indx);
// dup: a copy of src's table for dst, or none.
void gen2d_objtab_copy(indx_rec *dst, const indx_rec *src);
// clear, delete and a failed build: the table goes.
void gen2d_objtab_release(indx_rec *indx);

#endif
