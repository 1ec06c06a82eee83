// SPDX-License-Identifier: MIT
// fit.h over the C++ interface's own fit_size_groups() and fit_params(), so
// that Index.fromBoxes fits as the C++ and Python layers do. Built apart
// from binding.cpp, with exceptions allowed (none is caught: running out of
// memory aborts, as in the rest of the module).
#include "fit.h"

#include <vector>

#include "videzurariv/videzurariv.hpp"

int32_t vzj_fit_groups(const int16_t *boxes, size_t n, uint32_t *out) {
  std::vector<videzurariv::Box> b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = {boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]};
  const std::vector<uint32_t> g = videzurariv::fit_size_groups(b);
  for (size_t i = 0; i < g.size() && i < 1024; i++)
    out[i] = g[i];
  return static_cast<int32_t>(g.size() < 1024 ? g.size() : 1024);
}

void vzj_fit_params(size_t n, int32_t *params) {
  videzurariv::IndexOptions o;
  const videzurariv::IndexOptions fit = videzurariv::fit_params(n, o);
  if (params[1] == GEN_2D_DEFAULT_MERGE_THRESH)
    params[1] = fit.merge_thresh;
  if (params[2] == GEN_2D_DEFAULT_B_QUANT)
    params[2] = fit.b_quant;
  if (params[3] == GEN_2D_DEFAULT_INDEX_QUANT)
    params[3] = fit.index_quant;
}
