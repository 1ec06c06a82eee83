// SPDX-License-Identifier: MIT
// What the commands of gen2d share: the objects, the queries and their
// answers, and the pieces of output made from them.
#ifndef GEN2D_SCENE_H
#define GEN2D_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sample.h"

namespace gen2d {

struct object {
  int32_t ind;
  int16_t x1, y1, x2, y2;
  shape_kind kind;
};

enum query_kind { query_find, query_pick, query_locate };

struct query {
  query_kind kind;
  std::string label; // for people; empty in `gen2d query`
  int16_t w[4];      // the window (for a pick: the point twice)
  std::vector<int32_t> hits;
  int32_t nearest = -1; // locate: the nearest object outside the window
  double seconds = 0;   // one query, averaged over `repeats`
  int32_t repeats = 0;
};

const char *query_kind_name(query_kind k);

// The window the library searches for a query: a pick widens its point by
// one unit on each side (within the coordinate range).
void searched_window(const query &q, int32_t out[4]);

// For a locate: among the hits, the object nearest to the window that does
// not meet it (the sum of the two gaps, lowest number first on ties); -1 if
// every hit meets the window.
int32_t nearest_outside(const std::vector<object> &objects,
                        const std::vector<int32_t> &position_of,
                        const query &q);

struct picture {
  std::string title;
  std::string subtitle;
  std::vector<std::string> notes; // lines under the legend
  bool board = false;             // the demo's colours and zoomed insets
};

// Writes the objects and queries as SVG; false with errno when not written.
bool write_svg(const std::string &path, const picture &pic,
               const std::vector<object> &objects,
               const std::vector<int32_t> &position_of,
               const std::vector<query> &queries);

} // namespace gen2d

#endif
