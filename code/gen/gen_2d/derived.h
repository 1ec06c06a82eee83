// SPDX-License-Identifier: MIT
// The derived state of an index: everything an index keeps beside its
// records that can be made again from them, and the one lifecycle through
// which the operations keep it valid. None of it changes a result, its
// order, a status, a log line or a statistic; each piece errs only on the
// side of the plain search and walk.
//
// Every derived structure: where it is held, who writes it, who reads it,
// how its validity is known, and what it costs in bytes per object.
//
// query stamps: flags bits 2..15 of b_rec
//   writes: query (report); the query wipes them all at stamp 16,384
//   reads:  query                  valid: no stamp above query_stamp
//   bytes:  0 (in the box record)
// group caches: last_coord, last_loc of d_group_rec
//   writes: query (plain search, counted walk); create, clear, full build
//           and merge reset them
//   reads:  query                  valid: each is the search's answer for
//           its key (a group the grids pass over keeps an older one)
//   bytes:  0 (per group)
// pending marks: index_loc[1], lo, nd of a pending entry
//   writes: update (storage.cpp)   reads: pending scan (pending.h)
//   valid:  while plain_pending is clear; the merge sets it, the list's
//           release clears it
//   bytes:  0 (in the pending entry)
// block reaches, wide reaches: accel
//   writes: fill (full build, gen__2d_sort, a query past the patience)
//   reads:  walk (walk.h)          valid: the stamp holds and filled
//   bytes:  about 0.28 (2 axes, 2 bytes per 16 entries and per 256)
// bucket tables and their group records: accel
//   writes: fill, as above         reads: group probe (search.h): the
//           query's plan, the merge, the tests
//   valid:  the stamp holds, filled, and the record's run is the group's
//   bytes:  about 1 (2 axes, 4 bytes per 8 entries)
// bands: band_code, band_lo of accel, bands and slab_at of its groups
//   writes: fill, as above         reads: walk (skip.h)
//   valid:  the stamp holds, filled, the record's run is the group's and
//           it has bands (a group the block has no room for has none)
//   bytes:  about 2.1 (2 axes, a byte per entry and 2 bytes per 16)
// grids: accel
//   writes: grid fill (full build, gen__2d_sort, a query past four
//           patiences)             reads: plan (scan.h)
//   valid:  the stamp holds and grids_filled
//   bytes:  at most 0.3, a byte from 128 rows
// lazy-fill counters: queries, grid_queries of accel
//   writes, reads: query           valid: zeroed with each new stamp
//   bytes:  0
// per-object table: single, indexed bits of objtab
//   writes: full build, merge, dup; update and remove clear single
//   reads:  hit report (hits.h)    valid: single set only where it holds,
//           indexed clear only where it holds, cap <= alloc_b
//   bytes:  0.25 (2 bits per object number)
// tunables: helpers' and grids' least size, patience, bands' least index,
//   group and piece (accel.cpp)
//   writes: tests (gen2d_tuning_seam)  reads: making, filling the helpers
//   valid:  process-wide           bytes: 0
//
// The accelerator's stamp is the arrays it describes, num_index and built;
// every change of the arrays' entries changes one of them (a build or a merge
// adds to built, clear empties the index and releases the helpers). Only
// indexes of at least gen2d_tuning().min_entries entries keep an accelerator or
// a per-object table, and only sorted ones.
//
// Memory for the accelerator and the table is asked for after every request
// of the operation that makes them (full build, merge, dup): a failure there
// is silent and leaves the index without them.
#ifndef VIDEZURARIV_GEN_2D_DERIVED_H
#define VIDEZURARIV_GEN_2D_DERIVED_H

#include "gen/gen_2d/accel.h"
#include "gen/gen_2d/objtab.h"

// After a successful full build: the accelerator made and filled, grids
// included, and the per-object table made from the arrays.
void gen2d_derived_after_full_build(indx_rec *indx);
// After a successful merge, before its pending list is released and with
// built already counting it: the taken objects gain an entry in the
// per-object table; the accelerator gets its room and its stamp, and waits
// for queries to fill it.
void gen2d_derived_after_merge(indx_rec *indx);
// After a failed merge: it may have placed objects the table does not know
// of, so the table goes until the next build.
void gen2d_derived_after_failed_merge(indx_rec *indx);
// gen__2d_sort built: fill what waits, so its first query runs at full
// speed. Nothing is allocated.
void gen2d_derived_ready_now(indx_rec *indx);
// Object ind's box or presence changed (update, remove).
inline void gen2d_derived_object_changed(indx_rec *indx, int32_t ind) {
  gen2d_obj_changed(indx->objtab, ind);
}
// A record just copied from another (dup): its helpers are the source's.
inline void gen2d_derived_forget(indx_rec *copy) {
  copy->accel = nullptr;
  copy->objtab = nullptr;
}
// dup, after every array of dst is its own: dst's accelerator made and
// filled (its grids wait for queries) and a copy of src's table.
void gen2d_derived_copy(indx_rec *dst, const indx_rec *src);
// clear and delete: everything goes.
void gen2d_derived_release(indx_rec *indx);

#endif
