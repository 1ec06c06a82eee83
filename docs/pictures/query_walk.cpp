// SPDX-License-Identifier: MIT
// Draws how one window query walks the size groups of a small board:
// docs/pictures/query_walk.svg, the guide's picture.
//
// The board is built with the library and read back from its own records:
// the scanned axis's entries of each size group in their stored order, the
// entry the group's binary search finds, and the entries the walk down from
// it tests before its end test stops it. The hits drawn are checked against
// gen__2d_find's answer, so the picture cannot drift from the code.
//
// usage: query_walk OUT.svg

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "gen/gen_2d/search.h"

namespace {

struct box {
  int x1, y1, x2, y2;
};

// A fixed pseudo-random sequence, so the picture is the same on every run.
uint32_t state = 12345;
int next(int lo, int hi) {
  state = state * 1103515245u + 12345u;
  return lo + (int)((state >> 8) % (uint32_t)(hi - lo + 1));
}

// A small board 4000 x 2500: pads and vias, part outlines, long vertical
// and horizontal tracks, a few pours and the board outline, so that every
// default size group of the y axis holds something.
std::vector<box> board() {
  std::vector<box> b;
  for (int i = 0; i < 150; i++) { // pads and vias
    int x = next(50, 3900), y = next(50, 2400), w = next(6, 18),
        h = next(6, 18);
    b.push_back({x, y, x + w, y + h});
  }
  for (int i = 0; i < 60; i++) { // part outlines
    int x = next(50, 3800), y = next(50, 2300), w = next(25, 160),
        h = next(22, 98);
    b.push_back({x, y, x + w, y + h});
  }
  for (int i = 0; i < 40; i++) { // vertical tracks
    int x = next(50, 3900), y = next(50, 1500), h = next(110, 1000);
    b.push_back({x, y, x + 4, y + h});
  }
  for (int i = 0; i < 30; i++) { // horizontal tracks
    int x = next(50, 2500), y = next(50, 2400), w = next(150, 1400);
    b.push_back({x, y, x + w, y + 4});
  }
  for (int i = 0; i < 5; i++) { // pours
    int x = next(100, 3000), y = next(100, 1200), w = next(400, 900),
        h = next(450, 1100);
    b.push_back({x, y, x + w, y + h});
  }
  b.push_back({0, 0, 4000, 2500}); // board outline
  b.push_back({200, 120, 1900, 2380});
  return b;
}

const box window_box = {1300, 1080, 2100, 1180};

struct group_walk {
  int bound = 0;
  int num = 0;
  int found = -1;            // position in the group, -1: none
  std::vector<int> state_of; // 0 not tested, 1 tested miss, 2 hit
  int tested = 0, hits = 0;
};

const char *fill_of[] = {"#e8e8e8", "#ffffff", "#d9480f"};
const char *stroke_of[] = {"#e8e8e8", "#868e96", "#a33000"};

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: query_walk OUT.svg\n");
    return 2;
  }
  uint32_t uid = 0;
  if (gen__2d_create(nullptr, 0, nullptr, &uid) != 0)
    return 1;
  int32_t id = (int32_t)uid;
  std::vector<box> boxes = board();
  for (size_t i = 0; i < boxes.size(); i++) {
    const box &b = boxes[i];
    if (gen__2d_update(id, (int16_t)b.x1, (int16_t)b.y1, (int16_t)b.x2,
                       (int16_t)b.y2, (int32_t)i) != 0)
      return 1;
  }
  if (gen__2d_sort(id, 1) != 0)
    return 1;

  // The window is wider than tall, so the query scans the y axis.
  const box &w = window_box;
  const indx_rec *indx = gen2d_rec(id);
  std::vector<group_walk> walks;
  std::set<int32_t> drawn_hits;
  for (int32_t k = 0; k < indx->num_d_groups; k++) {
    const d_group_rec &g = indx->d_group_y[k];
    const ind_rec *e = indx->b_ind_y + g.b_ind_start;
    group_walk gw;
    gw.bound = g.bound;
    gw.num = g.b_ind_num;
    gw.state_of.assign((size_t)g.b_ind_num, 0);
    if (g.b_ind_num > 0) {
      gw.found = b_ind_search(e, g.b_ind_num, w.y2);
      // The walk's own tests: a miss on the other axis or below the
      // window's low end on this one; the end at the first miss lying more
      // than the group's bound below it.
      for (int32_t p = gw.found; p >= 0; p--) {
        int32_t below = w.y1 - e[p].lo;
        bool miss = e[p].other_lo > w.x2 || e[p].other_hi < w.x1 ||
                    below > (int32_t)e[p].ext;
        gw.tested++;
        if (miss) {
          gw.state_of[(size_t)p] = 1;
          if (below > g.bound)
            break;
          continue;
        }
        gw.state_of[(size_t)p] = 2;
        gw.hits++;
        drawn_hits.insert(e[p].ind);
      }
    }
    walks.push_back(gw);
  }

  sort_ind_list list = {};
  if (gen__2d_find(id, (int16_t)w.x1, (int16_t)w.y1, (int16_t)w.x2,
                   (int16_t)w.y2, 1, &list) != 0)
    return 1;
  std::set<int32_t> found(list.ind_array, list.ind_array + list.num_ind);
  gen__sort_ind_list_free(&list);
  if (found != drawn_hits) {
    std::fprintf(stderr, "query_walk: the drawn hits differ from the query's "
                         "answer\n");
    return 1;
  }

  FILE *out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  // Layout: the board on the left, one strip per size group on the right.
  const int board_w = 360, board_h = 225, margin = 20;
  const double s = board_w / 4000.0;
  const int strip_x = margin + board_w + 40, strip_w = 420, row_h = 34;
  int max_num = 1;
  for (const group_walk &gw : walks)
    max_num = std::max(max_num, gw.num);
  const double cell = (double)strip_w / max_num;
  const int rows_top = 58;
  const int height = std::max(rows_top + (int)walks.size() * row_h + 80,
                              margin + 40 + board_h + 60);
  const int width = strip_x + 120 + strip_w + margin;
  auto board_x = [&](int x) { return margin + x * s; };
  auto board_y = [&](int y) { return margin + 40 + (2500 - y) * s; };

  std::fprintf(out,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
               "height=\"%d\" viewBox=\"0 0 %d %d\" "
               "font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
               width, height, width, height);
  std::fprintf(out,
               "<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">"
               "The board, %zu boxes: window dashed, hits red</text>\n",
               margin, margin + 14, boxes.size());
  std::fprintf(out,
               "<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">"
               "The y axis: a strip per size group, entries by low y"
               "</text>\n",
               strip_x, margin + 14);
  for (size_t i = 0; i < boxes.size(); i++) {
    const box &b = boxes[i];
    // Hits in red, filled unless large (a pour under the window is only
    // outlined, so that the rest stays visible).
    bool hit = found.count((int32_t)i) != 0;
    bool large = (double)(b.x2 - b.x1) * (b.y2 - b.y1) > 40000.0;
    std::fprintf(out,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"%s\" fill-opacity=\"0.6\" stroke=\"%s\" "
                 "stroke-width=\"%s\"/>\n",
                 board_x(b.x1), board_y(b.y2), std::max(0.8, (b.x2 - b.x1) * s),
                 std::max(0.8, (b.y2 - b.y1) * s),
                 hit && !large ? "#d9480f" : "none",
                 hit ? "#d9480f" : "#868e96", hit ? "1.4" : "0.6");
  }
  std::fprintf(out,
               "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
               "fill=\"none\" stroke=\"#1864ab\" stroke-width=\"1.6\" "
               "stroke-dasharray=\"5 3\"/>\n",
               board_x(w.x1), board_y(w.y2), (w.x2 - w.x1) * s,
               (w.y2 - w.y1) * s);
  std::fprintf(out,
               "<text x=\"%d\" y=\"%.1f\" fill=\"#1864ab\">window x %d..%d, "
               "y %d..%d: %zu hits</text>\n",
               margin, board_y(0) + 20, w.x1, w.x2, w.y1, w.y2, found.size());

  for (size_t k = 0; k < walks.size(); k++) {
    const group_walk &gw = walks[k];
    int y = rows_top + (int)k * row_h;
    std::fprintf(out,
                 "<text x=\"%d\" y=\"%d\">ext &#8804; %d</text>\n"
                 "<text x=\"%d\" y=\"%d\" fill=\"#495057\" font-size=\"10\">"
                 "%d entries, %d tested</text>\n",
                 strip_x, y + 12, gw.bound, strip_x, y + 25, gw.num, gw.tested);
    int x0 = strip_x + 120;
    for (int p = 0; p < gw.num; p++) {
      int st = gw.state_of[(size_t)p];
      std::fprintf(out,
                   "<rect x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"16\" "
                   "fill=\"%s\" stroke=\"%s\" stroke-width=\"0.5\"/>\n",
                   x0 + p * cell, y + 4, cell, fill_of[st], stroke_of[st]);
    }
    if (gw.found >= 0) {
      double fx = x0 + (gw.found + 0.5) * cell;
      std::fprintf(out,
                   "<path d=\"M %.2f %d l -4 -5 h 8 z\" fill=\"#1864ab\"/>\n",
                   fx, y + 3);
    }
  }
  int ly = rows_top + (int)walks.size() * row_h + 14;
  int lx = strip_x;
  std::fprintf(out,
               "<path d=\"M %d %d l -4 -5 h 8 z\" fill=\"#1864ab\"/>"
               "<text x=\"%d\" y=\"%d\">found by the binary search: the last "
               "entry whose low y &#8804; the window's top</text>\n",
               lx + 4, ly + 2, lx + 14, ly + 2);
  const char *what[] = {"not tested", "tested, a miss", "tested, a hit"};
  for (int st = 0; st < 3; st++) {
    int x = lx + st * 150;
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"12\" "
                 "fill=\"%s\" stroke=\"%s\"/><text x=\"%d\" y=\"%d\">%s"
                 "</text>\n",
                 x, ly + 12, fill_of[st], stroke_of[st], x + 15, ly + 22,
                 what[st]);
  }
  std::fprintf(out,
               "<text x=\"%d\" y=\"%d\" fill=\"#495057\">Each walk goes left "
               "from its entry and stops at the first miss lying</text>\n"
               "<text x=\"%d\" y=\"%d\" fill=\"#495057\">more than the "
               "group's bound below the window.</text>\n",
               lx, ly + 42, lx, ly + 57);
  std::fprintf(out, "</svg>\n");
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "query_walk: %s: write error\n", argv[1]);
    return 1;
  }
  gen__2d_delete(id);
  return 0;
}
