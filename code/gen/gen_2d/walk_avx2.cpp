// SPDX-License-Identifier: MIT
// The walk sixteen entries at a time and the scan over it, built for AVX2 and
// used only where the CPU has it (walk.h asks).
#include "gen/gen_2d/scan.h"

#include "gen/gen_2d/lanes_avx2.h"

#if defined(__AVX2__)

static_assert(lanes256::width == gen2d_walk16_width, "the walk's width");

int32_t gen2d_walk16(const hit_sink &sink, const ind_rec *e, int32_t first,
                     int32_t *top, const walk_window &w, bool *ended) {
  return walk_lanes<lanes256>(sink, e, first, top, w, ended);
}

int32_t gen2d_scan16(const hit_sink &sink, const axis_scan &s) {
  return scan_lanes(lane_list<lanes256, lanes128>{}, sink, s);
}

#endif
