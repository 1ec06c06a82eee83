// SPDX-License-Identifier: MIT
// The namespace of the code built once per instruction set.
//
// The query's scan, walk, group search and hit reporting are written once
// in headers and built in more than one unit: query.cpp for the machine's
// baseline, walk_avx2.cpp for AVX2 (it defines GEN2D_ISA before any
// include). Whatever those headers define lives in the inline namespace
// GEN2D_ISA, so each unit's copies carry their own names and the linker
// never takes a copy built for AVX2 where the baseline's was meant; the
// walk_avx2.cpp object defines no other symbol than gen2d_scan16 (checked
// with nm by ./run gates). Failures found there are reported through the
// out-of-line gen2d_fail_at and gen2d_pass_up_at (gen_2d_int.h), not the
// inline reporters, and intrinsics stay inside the lane types
// (lanes_sse2.h, lanes_avx2.h).
#ifndef VIDEZURARIV_GEN_2D_ISA_H
#define VIDEZURARIV_GEN_2D_ISA_H

#ifndef GEN2D_ISA
#define GEN2D_ISA gen2d_base
#endif

// For the parts of a scan that run once a stretch of entries rather than
// once an entry (the banded walk): kept out of line, they leave the
// compiler's inlining to the per-entry walk and the hit report.
#if defined(__GNUC__) || defined(__clang__)
#define GEN2D_OUT_OF_LINE __attribute__((noinline))
#else
#define GEN2D_OUT_OF_LINE
#endif

#endif
