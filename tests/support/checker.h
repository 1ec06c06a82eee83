// SPDX-License-Identifier: MIT
// Integrity checks of one index record, white-box.
//
// check_index tests the invariants every operation must keep: counts within
// capacities, every block at least as large as its capacity says, each size
// group a contiguous run in ascending lo whose extents belong to it, no
// merge bookkeeping left (num_ins 0), every object number below alloc_b,
// cached searches that still hold, stamps no newer than the last query,
// a per-object table that errs only on the safe side, and an accelerator
// whose block reaches, buckets and grids describe the arrays while its stamp
// holds (every row of the table in derived.h).
// check_model compares the record with the reference model: flags, stored
// boxes, the pending list and the entries of both axes as multisets.
// Each returns "" when everything holds, else a description of the first
// fault found.
#ifndef VIDEZURARIV_TESTS_CHECKER_H
#define VIDEZURARIV_TESTS_CHECKER_H

#include <string>

#include "gen/gen_2d/search.h"
#include "support/model.h"

namespace gen2d_check {

std::string check_index(const indx_rec &indx);
std::string check_model(const indx_rec &indx, const gen2d_model::Model &m);
// Both of the above.
std::string check(const indx_rec &indx, const gen2d_model::Model &m);

// The entry that the model's box gives on axis 0 (x) or 1 (y).
ind_rec model_entry(const gen2d_model::Box &b, int axis, int32_t ind);

} // namespace gen2d_check

#endif
