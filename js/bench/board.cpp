// SPDX-License-Identifier: MIT
// The demo's sample board for the JavaScript benchmark, from gen2d's own
// generator: board_make(seed) fills the shapes (4 int16 each) and the
// demo's viewport, read back through board_shapes() and board_viewport().
#include <emscripten/emscripten.h>

#include <vector>

#include "sample.h"

namespace {
std::vector<int16_t> shapes;
int16_t viewport[4];
} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t board_make(int32_t seed) {
  gen2d::sample s = gen2d::make_sample(uint64_t(seed));
  shapes.clear();
  for (const gen2d::shape &b : s.shapes)
    shapes.insert(shapes.end(), {b.x1, b.y1, b.x2, b.y2});
  for (int i = 0; i < 4; i++)
    viewport[i] = s.viewport[i];
  return int32_t(s.shapes.size());
}

EMSCRIPTEN_KEEPALIVE const int16_t *board_shapes() { return shapes.data(); }
EMSCRIPTEN_KEEPALIVE const int16_t *board_viewport() { return viewport; }
}
