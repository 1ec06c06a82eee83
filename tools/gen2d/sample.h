// SPDX-License-Identifier: MIT
// The built-in sample of `gen2d demo`: a board-like layout, the same for the
// same seed. One unit is 2.5 micrometres; the board is 150 x 100 mm.
#ifndef GEN2D_SAMPLE_H
#define GEN2D_SAMPLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace gen2d {

enum shape_kind : uint8_t {
  kind_box,     // a box of a file (no kind)
  kind_pour,    // large copper areas
  kind_outline, // board edge and component outlines
  kind_track,   // long thin segments
  kind_pad,     // component pads
  kind_via,     // small squares at track bends
  kind_count
};

const char *kind_name(shape_kind k);

struct shape {
  int16_t x1, y1, x2, y2;
  shape_kind kind;
};

struct sample {
  std::vector<shape> shapes; // the object number is the position
  // Query targets chosen while generating.
  int32_t pick_pad = -1;    // a pad to click on
  int16_t select[4] = {};   // a window around one component
  int16_t viewport[4] = {}; // a zoomed-in view
  int16_t empty[4] = {};    // a window in a free area
  int16_t board[4] = {};    // the board outline
};

sample make_sample(uint64_t seed);

} // namespace gen2d

#endif
