// SPDX-License-Identifier: MIT
// The scan with the walk sixteen entries at a time, built for AVX2 and used
// only where the CPU has it (the query asks, once per query).
#define GEN2D_ISA gen2d_avx2 // before any include: isa.h
#include "gen/gen_2d/scan.h"

#include "gen/gen_2d/lanes_avx2.h"

#if defined(__AVX2__)

int32_t gen2d_scan16(const hit_sink &sink, const axis_scan &s) {
  return scan_lanes(lane_list<lanes256, lanes128>{}, sink, s);
}

#endif
