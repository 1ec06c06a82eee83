// A board-like layout for the benchmark: rows of small pads, two-pad
// parts, vias, long thin tracks, a few large pours and outlines. Stands in
// until the demo's own sample layout can be shared.
#include "common.h"

namespace bench {

Dataset board_layout(uint64_t seed) {
  Dataset ds;
  ds.name = "board layout";
  Rng r(seed);
  const int W = 32000, H = 24000;
  auto add = [&](int x1, int y1, int x2, int y2) {
    x1 = std::clamp(x1, 0, W);
    x2 = std::clamp(x2, 0, W);
    y1 = std::clamp(y1, 0, H);
    y2 = std::clamp(y2, 0, H);
    if (x1 > x2)
      std::swap(x1, x2);
    if (y1 > y2)
      std::swap(y1, y2);
    ds.inds.push_back(int32_t(ds.boxes.size()));
    ds.boxes.push_back({int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)});
  };
  // Board outline and a few pours.
  add(0, 0, W, 8);
  add(0, H - 8, W, H);
  add(0, 0, 8, H);
  add(W - 8, 0, W, H);
  for (int i = 0; i < 24; i++) {
    int x = int(r.range(0, W - 1000)), y = int(r.range(0, H - 1000));
    add(x, y, x + int(r.range(1000, 8000)), y + int(r.range(1000, 6000)));
  }
  // Integrated circuits: two rows of pads and a silkscreen outline.
  for (int c = 0; c < 320; c++) {
    int pins = int(r.range(4, 32));
    int pitch = 25, pw = 12, ph = 40;
    int x = int(r.range(100, W - 100 - pins * pitch));
    int y = int(r.range(100, H - 400));
    int gap = int(r.range(150, 300));
    bool vertical = r.unit() < 0.3;
    int lx = 1 << 30, ly = 1 << 30, hx = -1, hy = -1;
    for (int row = 0; row < 2; row++)
      for (int p = 0; p < pins; p++) {
        int u = p * pitch, v = row * gap; // along and across the rows
        int bx = vertical ? x + v : x + u, by = vertical ? y + u : y + v;
        int bw = vertical ? ph : pw, bh = vertical ? pw : ph;
        add(bx, by, bx + bw, by + bh);
        lx = std::min(lx, bx), ly = std::min(ly, by);
        hx = std::max(hx, bx + bw), hy = std::max(hy, by + bh);
      }
    add(lx - 10, ly - 10, hx + 10, ly - 6);
    add(lx - 10, hy + 6, hx + 10, hy + 10);
    add(lx - 10, ly - 10, lx - 6, hy + 10);
    add(hx + 6, ly - 10, hx + 10, hy + 10);
  }
  // Two-pad parts.
  for (int c = 0; c < 3000; c++) {
    int x = int(r.range(50, W - 150)), y = int(r.range(50, H - 150));
    bool vertical = r.unit() < 0.5;
    int dx = vertical ? 0 : 50, dy = vertical ? 50 : 0;
    add(x, y, x + 20, y + 24);
    add(x + dx, y + dy, x + dx + 20, y + dy + 24);
  }
  // Vias.
  for (int v = 0; v < 5000; v++) {
    int x = int(r.range(20, W - 40)), y = int(r.range(20, H - 40));
    add(x, y, x + 16, y + 16);
  }
  // Tracks: mostly horizontal or vertical runs, some short diagonals whose
  // bounding boxes are square-ish.
  for (int t = 0; t < 12000; t++) {
    int x = int(r.range(20, W - 20)), y = int(r.range(20, H - 20));
    double u = r.unit();
    int len = u < 0.7 ? int(r.range(20, 400)) : int(r.range(400, 3000));
    if (u < 0.45)
      add(x, y, x + len, y + 6);
    else if (u < 0.9)
      add(x, y, x + 6, y + len);
    else {
      int d = int(r.range(20, 200));
      add(x, y, x + d, y + d);
    }
  }
  set_extent(ds);
  return ds;
}

} // namespace bench
