// SPDX-License-Identifier: MIT
// The walk sixteen entries at a time, built for AVX2 and used only where the
// CPU has it (walk.h asks).
#include "gen/gen_2d/walk.h"

#include "gen/gen_2d/lanes_avx2.h"

#if defined(__AVX2__)

static_assert(lanes256::width == gen2d_walk16_width, "the walk's width");

int32_t gen2d_walk16(indx_rec *indx, const ind_rec *e, int32_t first,
                     int32_t *top, const walk_window &w, uint16_t stamp,
                     sort_ind_list *ind_list, bool *ended) {
  return walk_lanes<lanes256>(indx, e, first, top, w, stamp, ind_list, ended);
}

#endif
