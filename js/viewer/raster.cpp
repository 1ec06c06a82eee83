// SPDX-License-Identifier: MIT
// The viewer's drawing, built to a WebAssembly module of its own: the boxes
// of one viewport answer into a pixel buffer that the canvas takes as
// ImageData. A board seen whole is hundreds of thousands of boxes, most of
// them a pixel or a thin run of pixels; a software canvas spends far more
// on a path per box than on its pixels, and JavaScript pays bounds checks
// and loop overhead per run, so the boxes (4 int16 an object), their styles
// and selection flags live in this module's memory and are drawn here.
//
// Box i covers pixel columns floor((x1 - x) * s) .. floor((x2 - x) * s) and
// rows floor((y - y2) * s) .. floor((y - y1) * s) of a view whose top-left
// corner is the world point (x, y), s pixels a unit: even a point covers a
// pixel. The order: the fills of the areas (pours, outlines), their
// borders, the other boxes, the selected ones last, so that small shapes
// inside areas and the edges of areas stay visible whatever order the
// index answers in, and a selection shows on top.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

enum : uint8_t { style_pad, style_track, style_area };
enum colour_slot {
  c_background,
  c_pad,
  c_track,
  c_area,
  c_area_edge,
  c_selected,
  c_selected_area,
  c_count
};
uint32_t colours[c_count];

struct rect {
  int32_t x1, y1, x2, y2;
};

struct canvas {
  uint32_t *px;
  int32_t w, h;
  double x, y, s;

  // Box i's pixel rectangle, clipped; false when it covers no pixel. full
  // tells which of its edges (left, top, right, bottom) lie on the canvas.
  bool place(const int16_t *b, rect &r, unsigned &full) const {
    const int32_t x1 = int32_t(std::floor((double(b[0]) - x) * s));
    const int32_t x2 = int32_t(std::floor((double(b[2]) - x) * s));
    const int32_t y1 = int32_t(std::floor((y - double(b[3])) * s));
    const int32_t y2 = int32_t(std::floor((y - double(b[1])) * s));
    if (x2 < 0 || y2 < 0 || x1 >= w || y1 >= h)
      return false;
    full = (x1 >= 0 ? 1u : 0u) | (y1 >= 0 ? 2u : 0u) | (x2 < w ? 4u : 0u) |
           (y2 < h ? 8u : 0u);
    r = {x1 < 0 ? 0 : x1, y1 < 0 ? 0 : y1, x2 >= w ? w - 1 : x2,
         y2 >= h ? h - 1 : y2};
    return true;
  }

  void fill(const rect &r, uint32_t c) const {
    uint32_t *p = px + size_t(r.y1) * size_t(w) + size_t(r.x1);
    const size_t len = size_t(r.x2 - r.x1) + 1;
    int32_t rows = r.y2 - r.y1 + 1;
    if (len == 1) {
      for (; rows > 0; --rows, p += w)
        *p = c;
      return;
    }
    for (; rows > 0; --rows, p += w)
      for (size_t i = 0; i < len; ++i)
        p[i] = c;
  }
};

} // namespace

extern "C" {

__attribute__((export_name("alloc"))) void *alloc(uint32_t bytes) {
  return std::malloc(bytes);
}

__attribute__((export_name("release"))) void release(void *p) { std::free(p); }

// The colours as ImageData's words, in the order of colour_slot.
__attribute__((export_name("set_colour"))) void set_colour(uint32_t slot,
                                                           uint32_t c) {
  if (slot < c_count)
    colours[slot] = c;
}

// Draws the n objects hits into px (w x h); scratch holds n int32. Returns
// how many of them cover a pixel.
__attribute__((export_name("draw"))) uint32_t
draw(uint32_t *px, int32_t w, int32_t h, double x, double y, double s,
     const int32_t *hits, uint32_t n, const int16_t *boxes,
     const uint8_t *style, const uint8_t *selected, int32_t *scratch) {
  const canvas cv{px, w, h, x, y, s};
  const size_t total = size_t(w) * size_t(h);
  for (size_t i = 0; i < total; ++i)
    px[i] = colours[c_background];
  uint32_t drawn = 0;
  uint32_t areas = 0;
  rect r;
  unsigned full = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t i = hits[k];
    if (style[i] != style_area || !cv.place(boxes + 4 * size_t(i), r, full))
      continue;
    scratch[areas++] = i;
    cv.fill(r, colours[selected[i] ? c_selected_area : c_area]);
  }
  for (uint32_t k = 0; k < areas; ++k) {
    const int32_t i = scratch[k];
    cv.place(boxes + 4 * size_t(i), r, full);
    const uint32_t c = colours[selected[i] ? c_selected : c_area_edge];
    if (full & 1u)
      cv.fill({r.x1, r.y1, r.x1, r.y2}, c);
    if (full & 2u)
      cv.fill({r.x1, r.y1, r.x2, r.y1}, c);
    if (full & 4u)
      cv.fill({r.x2, r.y1, r.x2, r.y2}, c);
    if (full & 8u)
      cv.fill({r.x1, r.y2, r.x2, r.y2}, c);
  }
  drawn += areas;
  uint32_t chosen = 0; // selected small boxes, kept for last
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t i = hits[k];
    const uint8_t st = style[i];
    if (st == style_area)
      continue;
    if (selected[i]) {
      scratch[chosen++] = i;
      continue;
    }
    if (cv.place(boxes + 4 * size_t(i), r, full)) {
      cv.fill(r, colours[st == style_track ? c_track : c_pad]);
      ++drawn;
    }
  }
  for (uint32_t k = 0; k < chosen; ++k)
    if (cv.place(boxes + 4 * size_t(scratch[k]), r, full)) {
      cv.fill(r, colours[c_selected]);
      ++drawn;
    }
  return drawn;
}
}
