// SPDX-License-Identifier: MIT
// The C++ interface's fitting of size groups and parameters, for the
// binding (fit.cpp builds it; binding.cpp cannot include that header, whose
// other parts throw).
#ifndef VIDEZURARIV_JS_FIT_H
#define VIDEZURARIV_JS_FIT_H

#include <stddef.h>
#include <stdint.h>

// Size groups fitted to n plane boxes (4 values each) into out (room for
// 1024); returns how many.
int32_t vzj_fit_groups(const int16_t *boxes, size_t n, uint32_t *out);

// params (build_thresh, merge_thresh, b_quant, index_quant) with those of
// the last three left at their defaults fitted to n objects.
void vzj_fit_params(size_t n, int32_t *params);

#endif
