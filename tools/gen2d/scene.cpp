// SPDX-License-Identifier: MIT
// The queries' shared helpers and the SVG picture.
//
// Each view (the whole layout, and zoomed insets of the queries whose
// windows are small beside it) draws the boxes it shows in world units under
// its own transform, y pointing up. Stroke widths are computed per view so
// that lines look the same in all. The picture has a viewBox and no fixed
// size, so that a browser scales the whole of it to its window.
#include "scene.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

namespace gen2d {

const char *query_kind_name(query_kind k) {
  switch (k) {
  case query_find:
    return "find";
  case query_pick:
    return "pick";
  case query_locate:
    return "locate";
  }
  return "?";
}

void searched_window(const query &q, int32_t out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = q.w[i];
  if (q.kind == query_pick) {
    out[0] = std::max(out[0] - 1, -32768);
    out[1] = std::max(out[1] - 1, -32768);
    out[2] = std::min(out[2] + 1, 32767);
    out[3] = std::min(out[3] + 1, 32767);
  }
}

namespace {

int32_t gap(int32_t lo, int32_t hi, int32_t wlo, int32_t whi) {
  if (hi < wlo)
    return wlo - hi;
  if (lo > whi)
    return lo - whi;
  return 0;
}

} // namespace

int32_t nearest_outside(const std::vector<object> &objects,
                        const std::vector<int32_t> &position_of,
                        const query &q) {
  int32_t best = -1, best_d = INT32_MAX;
  for (int32_t ind : q.hits) {
    if (ind < 0 || size_t(ind) >= position_of.size() || position_of[ind] < 0)
      continue;
    const object &o = objects[size_t(position_of[ind])];
    int32_t gx = gap(o.x1, o.x2, q.w[0], q.w[2]);
    int32_t gy = gap(o.y1, o.y2, q.w[1], q.w[3]);
    if (gx == 0 && gy == 0)
      continue;
    int32_t d = gx + gy;
    if (d < best_d || (d == best_d && ind < best)) {
      best_d = d;
      best = ind;
    }
  }
  return best;
}

namespace {

struct view {
  double x, y, w, h; // on the page, in pixels
  double s, tx, ty;  // page = (tx + s * wx, ty - s * wy)
};

view fit(double x, double y, double w, double h, double wx1, double wy1,
         double wx2, double wy2) {
  view v{x, y, w, h, 1, 0, 0};
  double ww = std::max(wx2 - wx1, 1.0), wh = std::max(wy2 - wy1, 1.0);
  v.s = std::min(w / ww, h / wh);
  v.tx = x + (w - v.s * ww) / 2 - v.s * wx1;
  v.ty = y + (h + v.s * wh) / 2 + v.s * wy1;
  return v;
}

void box_path(std::FILE *f, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  std::fprintf(f, "M%d %dh%dv%dh%dz", x1, y1, x2 - x1, y2 - y1, x1 - x2);
}

std::string xml(const std::string &s) { return xml_escaped(s); }

std::string duration_short(double s) {
  char buf[32];
  if (s < 1e-3)
    std::snprintf(buf, sizeof buf, "%.1f \xC2\xB5s", s * 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  return buf;
}

// Colours of the queries, in the order they come.
const char *const query_colours[] = {"#22d3ee", "#f472b6", "#818cf8",
                                     "#f87171", "#a3e635", "#fbbf24"};

const char *colour_of(size_t i) {
  return query_colours[i % (sizeof query_colours / sizeof *query_colours)];
}

struct writer {
  std::FILE *f;
  const picture &pic;
  const std::vector<object> &objects;
  const std::vector<int32_t> &position_of;
  const std::vector<query> &queries;
  // Where insets may look: the board (the outlines' extent) in the demo,
  // the drawn extent otherwise.
  double bounds[4] = {0, 0, 0, 0};

  const object *find_object(int32_t ind) const {
    if (ind < 0 || size_t(ind) >= position_of.size() || position_of[ind] < 0)
      return nullptr;
    return &objects[size_t(position_of[ind])];
  }

  // The whole-board query of the demo finds everything: no overlay.
  bool overlaid(const query &q) const {
    return !(pic.board && q.label == "whole board");
  }

  void styles() {
    std::fprintf(f, "<style>\n"
                    "text{font-family:'DejaVu Sans',Helvetica,Arial,"
                    "sans-serif;fill:#e5e7eb}\n"
                    ".title{font-size:22px;font-weight:bold}\n"
                    ".sub{font-size:13px;fill:#9ca3af}\n"
                    ".cap{font-size:13px;font-weight:bold}\n"
                    ".small{font-size:12px;fill:#cbd5e1}\n"
                    ".mono{font-family:'DejaVu Sans Mono',Menlo,monospace;"
                    "font-size:12px;fill:#cbd5e1}\n"
                    ".pour{fill:#b45309;fill-opacity:.22;stroke:#d97706;"
                    "stroke-opacity:.5;stroke-width:1}\n"
                    ".outline{fill:none;stroke:#e5e7eb;stroke-opacity:.45;"
                    "stroke-width:.7}\n"
                    ".track{fill:#d9822b;fill-opacity:.7;stroke:none}\n"
                    ".pad{fill:#facc15;stroke:none}\n"
                    ".via{fill:#94a3b8;stroke:#0b1220;stroke-width:.4}\n"
                    ".box{fill:#94a3b8;fill-opacity:.32;stroke:#e2e8f0;"
                    "stroke-opacity:.85;stroke-width:1}\n"
                    ".frame{fill:none;stroke:#475569;stroke-width:1}\n"
                    "</style>\n");
  }

  // Does the box meet the region (world units)?
  static bool meets(const double r[4], double x1, double y1, double x2,
                    double y2) {
    return x1 <= r[2] && x2 >= r[0] && y1 <= r[3] && y2 >= r[1];
  }

  // Large hits get an outline only, so they do not hide what lies on them.
  bool large(const object &o, const double r[4]) const {
    if (o.kind == kind_pour || o.kind == kind_outline)
      return true;
    double area = (double(o.x2) - o.x1) * (double(o.y2) - o.y1);
    return area > (r[2] - r[0]) * (r[3] - r[1]) / 40;
  }

  // The boxes, one path per kind; stroke widths are given in pixels and
  // turned into world units here, since the view's transform scales them.
  void shapes(const view &v, const double r[4]) {
    const shape_kind order[] = {kind_pour, kind_outline, kind_track,
                                kind_pad,  kind_via,     kind_box};
    const double px = 1 / v.s;
    for (shape_kind k : order) {
      bool any = false;
      for (const object &o : objects) {
        if (o.kind != k || !meets(r, o.x1, o.y1, o.x2, o.y2))
          continue;
        if (!any) {
          double sw = k == kind_outline ? 0.8 : k == kind_via ? 0.4 : 1;
          std::fprintf(f, "<path class=\"%s\" stroke-width=\"%.4g\" d=\"",
                       kind_name(k), sw * px);
          any = true;
        }
        box_path(f, o.x1, o.y1, o.x2, o.y2);
      }
      if (any)
        std::fprintf(f, "\"/>\n");
    }
  }

  // The nearest object of a locate in white, at least 3 pixels on each
  // side so that a thin track shows, ringed in the query's colour outside
  // it (a stroke on the object itself would cover a thin one).
  void nearest_mark(const object &o, const char *c, double px) {
    double cx = (o.x1 + o.x2) / 2.0, cy = (o.y1 + o.y2) / 2.0;
    double hw = std::max((o.x2 - o.x1) / 2.0, 1.5 * px),
           hh = std::max((o.y2 - o.y1) / 2.0, 1.5 * px);
    const double ring = 2.5 * px;
    std::fprintf(f,
                 "<rect x=\"%.6g\" y=\"%.6g\" width=\"%.6g\" "
                 "height=\"%.6g\" fill=\"none\" stroke=\"%s\" "
                 "stroke-width=\"%.4g\"/>\n",
                 cx - hw - ring, cy - hh - ring, 2 * (hw + ring),
                 2 * (hh + ring), c, 2 * px);
    std::fprintf(f,
                 "<rect x=\"%.6g\" y=\"%.6g\" width=\"%.6g\" "
                 "height=\"%.6g\" fill=\"#ffffff\"/>\n",
                 cx - hw, cy - hh, 2 * hw, 2 * hh);
  }

  // A query's hits in region r, each drawn inset units inside its box.
  void hits(const query &q, const char *c, double px, double inset,
            const double r[4]) {
    const bool many = q.hits.size() > 400;
    std::string filled, outlined;
    const object *nearest = nullptr;
    for (int32_t ind : q.hits) {
      const object *o = find_object(ind);
      if (!o || !meets(r, o->x1, o->y1, o->x2, o->y2))
        continue;
      double d =
          std::min({inset, (o->x2 - o->x1) / 3.0, (o->y2 - o->y1) / 3.0});
      char buf[160];
      std::snprintf(buf, sizeof buf, "M%.6g %.6gh%.6gv%.6gh%.6gz", o->x1 + d,
                    o->y1 + d, o->x2 - o->x1 - 2 * d, o->y2 - o->y1 - 2 * d,
                    o->x1 - o->x2 + 2 * d);
      if (q.kind == query_locate && ind == q.nearest)
        nearest = o;
      else
        (many || large(*o, r) ? outlined : filled) += buf;
    }
    if (!filled.empty())
      std::fprintf(f,
                   "<path fill=\"%s\" fill-opacity=\".55\" stroke=\"%s\" "
                   "stroke-width=\"%.4g\" d=\"%s\"/>\n",
                   c, c, 1.2 * px, filled.c_str());
    if (!outlined.empty())
      std::fprintf(f,
                   "<path fill=\"none\" stroke=\"%s\" stroke-opacity=\".9\" "
                   "stroke-width=\"%.4g\" d=\"%s\"/>\n",
                   c, (many ? 0.8 : 1.6) * px, outlined.c_str());
    if (nearest)
      nearest_mark(*nearest, c, px);
  }

  // The window a query searched.
  void window(const query &q, const char *c, double px) {
    int32_t w[4];
    searched_window(q, w);
    if (q.kind == query_pick) {
      // A ring marks the point: the window is only 2 units wide.
      std::fprintf(f,
                   "<circle cx=\"%d\" cy=\"%d\" r=\"%.4g\" fill=\"none\" "
                   "stroke=\"%s\" stroke-width=\"%.4g\"/>\n",
                   q.w[0], q.w[1], 7 * px, c, 2.5 * px);
      return;
    }
    std::fprintf(f,
                 "<path fill=\"%s\" fill-opacity=\".08\" stroke=\"#0b1220\" "
                 "stroke-width=\"%.4g\" d=\"",
                 c, 5 * px);
    box_path(f, w[0], w[1], w[2], w[3]);
    std::fprintf(f,
                 "\"/>\n<path fill=\"none\" stroke=\"%s\" "
                 "stroke-width=\"%.4g\" stroke-dasharray=\"%.4g %.4g\" "
                 "d=\"",
                 c, 2.5 * px, 9 * px, 5 * px);
    box_path(f, w[0], w[1], w[2], w[3]);
    std::fprintf(f, "\"/>\n");
  }

  // Each query: its hits, then its window on top.
  void overlays(const view &v, const double r[4]) {
    const double px = 1 / v.s;
    // Each query draws its hits a few pixels further inside the box than
    // the one before, so a box hit by several queries shows them all.
    int rank = 0;
    for (size_t i = 0; i < queries.size(); ++i)
      if (overlaid(queries[i]))
        hits(queries[i], colour_of(i), px, 3.5 * px * rank++, r);
    // The windows on top of every hit.
    for (size_t i = 0; i < queries.size(); ++i)
      if (overlaid(queries[i]))
        window(queries[i], colour_of(i), px);
  }

  // A framed view of region r of the world, clipped to its frame.
  void show(const view &v, const double r[4], const std::string &clip_id) {
    std::fprintf(f,
                 "<clipPath id=\"%s\"><rect x=\"%.1f\" y=\"%.1f\" "
                 "width=\"%.1f\" height=\"%.1f\"/></clipPath>\n",
                 clip_id.c_str(), v.x, v.y, v.w, v.h);
    std::fprintf(f,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"#0b1a14\"/>\n",
                 v.x, v.y, v.w, v.h);
    std::fprintf(f, "<g clip-path=\"url(#%s)\">\n", clip_id.c_str());
    std::fprintf(f, "<g transform=\"matrix(%.6g 0 0 %.6g %.2f %.2f)\">\n", v.s,
                 -v.s, v.tx, v.ty);
    if (pic.board) { // the board under everything: the outlines' extent
      double b[4] = {1e9, 1e9, -1e9, -1e9};
      for (const object &o : objects)
        if (o.kind == kind_outline) {
          b[0] = std::min<double>(b[0], o.x1);
          b[1] = std::min<double>(b[1], o.y1);
          b[2] = std::max<double>(b[2], o.x2);
          b[3] = std::max<double>(b[3], o.y2);
        }
      if (b[0] < b[2])
        std::fprintf(f,
                     "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" "
                     "height=\"%.0f\" fill=\"#10291f\"/>\n",
                     b[0], b[1], b[2] - b[0], b[3] - b[1]);
    }
    shapes(v, r);
    overlays(v, r);
    std::fprintf(f, "</g>\n");
    for (size_t i = 0; i < queries.size(); ++i) {
      const query &q = queries[i];
      if (q.kind == query_locate && q.nearest >= 0)
        if (const object *o = find_object(q.nearest)) {
          // A leader from the window to the nearest object.
          double cx = (q.w[0] + q.w[2]) / 2.0, cy = (q.w[1] + q.w[3]) / 2.0;
          double ax = v.tx + v.s * cx, ay = v.ty - v.s * cy;
          double bx = v.tx + v.s * std::clamp<double>(cx, o->x1, o->x2),
                 by = v.ty - v.s * std::clamp<double>(cy, o->y1, o->y2);
          std::fprintf(f,
                       "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                       "stroke=\"%s\" stroke-width=\"1.5\" "
                       "stroke-dasharray=\"3 2\"/>\n",
                       ax, ay, bx, by, colour_of(i));
        }
    }
    std::fprintf(f, "</g>\n");
    std::fprintf(f,
                 "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                 "height=\"%.1f\"/>\n",
                 v.x, v.y, v.w, v.h);
  }

  std::string summary(const query &q) const {
    std::string s =
        std::to_string(q.hits.size()) + (q.hits.size() == 1 ? " hit" : " hits");
    if (q.seconds > 0)
      s += " in " + duration_short(q.seconds);
    return s;
  }

  std::string query_title(size_t i) const {
    const query &q = queries[i];
    if (!q.label.empty())
      return q.label;
    int32_t w[4];
    searched_window(q, w);
    std::string s = query_kind_name(q.kind);
    if (q.kind == query_pick)
      return s + " " + std::to_string(q.w[0]) + " " + std::to_string(q.w[1]);
    return s + " " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " +
           std::to_string(w[2]) + " " + std::to_string(w[3]);
  }

  // The legend: a line per query, and for the demo the kinds of shape.
  double legend(double x, double y, double width) {
    for (size_t i = 0; i < queries.size(); ++i) {
      const query &q = queries[i];
      std::fprintf(f,
                   "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"14\" "
                   "rx=\"3\" fill=\"%s\" fill-opacity=\"%s\"/>\n",
                   x, y - 11, overlaid(q) ? colour_of(i) : "#64748b",
                   overlaid(q) ? "1" : ".6");
      std::string extra;
      if (q.kind == query_locate && q.nearest >= 0) {
        const object *o = find_object(q.nearest);
        extra = ", nearest " + std::to_string(q.nearest);
        if (o && o->kind != kind_box)
          extra += std::string(" (a ") + kind_name(o->kind) + ")";
        extra += " in white";
      }
      std::fprintf(f,
                   "<text class=\"small\" x=\"%.1f\" y=\"%.1f\">"
                   "<tspan font-weight=\"bold\" fill=\"#f8fafc\">%s</tspan>"
                   " \xE2\x80\x94 %s%s</text>\n",
                   x + 22, y, xml(query_title(i)).c_str(),
                   xml(summary(q)).c_str(), xml(extra).c_str());
      y += 22;
    }
    if (pic.board) {
      struct item {
        const char *cls, *name;
      } items[] = {{"pad", "pads"},
                   {"track", "tracks"},
                   {"via", "vias"},
                   {"pour", "copper pours"},
                   {"outline", "outlines"}};
      double ix = x;
      y += 6;
      for (const item &it : items) {
        std::fprintf(f,
                     "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"14\" "
                     "height=\"14\" style=\"stroke-width:1.5\"/>\n",
                     it.cls, ix, y - 11);
        std::fprintf(f,
                     "<text class=\"small\" x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                     ix + 20, y, it.name);
        ix += std::min(width / 5, 130.0);
      }
      y += 22;
    }
    for (const std::string &n : pic.notes) {
      std::fprintf(f, "<text class=\"sub\" x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                   x, y, xml(n).c_str());
      y += 18;
    }
    return y;
  }

  // A window much smaller than the whole gets an inset.
  bool small(const query &q) const {
    int32_t w[4];
    searched_window(q, w);
    return w[2] - w[0] < (bounds[2] - bounds[0]) * 0.15 &&
           w[3] - w[1] < (bounds[3] - bounds[1]) * 0.15;
  }

  // The region an inset shows around query i: the window and, for a
  // locate, its nearest object, with room around them, inside the bounds.
  void inset_region(const query &q, double r[4]) const {
    int32_t w[4];
    searched_window(q, w);
    double cx = (w[0] + w[2]) / 2.0, cy = (w[1] + w[3]) / 2.0;
    // The demo's board: at least 7.5 x 5 mm; elsewhere a 40th of the whole.
    const double min_hw = pic.board ? 1500.0 : (bounds[2] - bounds[0]) / 40,
                 min_hh = pic.board ? 1000.0 : (bounds[3] - bounds[1]) / 40;
    double hw = std::max((w[2] - w[0]) * 0.8, min_hw),
           hh = std::max((w[3] - w[1]) * 0.8, min_hh);
    if (q.kind == query_locate && q.nearest >= 0)
      if (const object *o = find_object(q.nearest)) {
        hw = std::max(hw, std::max(std::abs(o->x1 - cx), std::abs(o->x2 - cx)) *
                              1.25);
        hh = std::max(hh, std::max(std::abs(o->y1 - cy), std::abs(o->y2 - cy)) *
                              1.25);
      }
    // Keep the inset's shape (3 : 2).
    if (hw < hh * 1.5)
      hw = hh * 1.5;
    else
      hh = hw / 1.5;
    // Slide the region into the bounds (centred where it is wider).
    auto slide = [](double &c, double half, double lo, double hi) {
      if (2 * half >= hi - lo)
        c = (lo + hi) / 2;
      else
        c = std::clamp(c, lo + half, hi - half);
    };
    slide(cx, hw, bounds[0], bounds[2]);
    slide(cy, hh, bounds[1], bounds[3]);
    r[0] = cx - hw;
    r[1] = cy - hh;
    r[2] = cx + hw;
    r[3] = cy + hh;
  }

  // A scale bar at the bottom left of the main view: 4000 units (10 mm)
  // on the board, else a round number of units near a sixth of its width.
  void scale_bar(const view &main, double x, double y) {
    double units = 4000;
    std::string label = "10 mm (4000 units)";
    if (!pic.board) {
      double want = main.w / 6 / main.s;
      double step = std::pow(10.0, std::floor(std::log10(std::max(want, 1.0))));
      units = want >= 5 * step ? 5 * step : want >= 2 * step ? 2 * step : step;
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.0f unit%s", units,
                    units == 1 ? "" : "s");
      label = buf;
    }
    double len = units * main.s;
    std::fprintf(f,
                 "<path d=\"M%.1f %.1fv6h%.1fv-6\" fill=\"none\" "
                 "stroke=\"#0b1220\" stroke-width=\"4\"/>\n"
                 "<path d=\"M%.1f %.1fv6h%.1fv-6\" fill=\"none\" "
                 "stroke=\"#f8fafc\" stroke-width=\"1.5\"/>\n"
                 "<text class=\"small\" x=\"%.1f\" y=\"%.1f\" "
                 "style=\"paint-order:stroke;stroke:#0b1a14;stroke-width:3\">"
                 "%s</text>\n",
                 x, y - 6, len, x, y - 6, len, x + len + 8, y + 1,
                 label.c_str());
  }

  void frame_mark(const view &main, const double r[4], const char *label) {
    double x1 = main.tx + main.s * r[0], x2 = main.tx + main.s * r[2];
    double y1 = main.ty - main.s * r[3], y2 = main.ty - main.s * r[1];
    std::fprintf(f,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"none\" stroke=\"#f8fafc\" stroke-width=\"1\" "
                 "stroke-opacity=\".8\"/>\n",
                 x1, y1, x2 - x1, y2 - y1);
    std::fprintf(f,
                 "<text class=\"cap\" x=\"%.1f\" y=\"%.1f\" "
                 "style=\"paint-order:stroke;stroke:#0b1a14;stroke-width:3\">"
                 "%s</text>\n",
                 x1 + 3, y1 - 4, label);
  }

  bool write() {
    // The world extent: every box and window, with a margin.
    double e[4] = {1e9, 1e9, -1e9, -1e9};
    auto grow = [&](double x1, double y1, double x2, double y2) {
      e[0] = std::min(e[0], x1);
      e[1] = std::min(e[1], y1);
      e[2] = std::max(e[2], x2);
      e[3] = std::max(e[3], y2);
    };
    for (const object &o : objects)
      grow(o.x1, o.y1, o.x2, o.y2);
    for (const query &q : queries) {
      int32_t w[4];
      searched_window(q, w);
      grow(w[0], w[1], w[2], w[3]);
    }
    if (e[0] > e[2]) {
      e[0] = e[1] = -100;
      e[2] = e[3] = 100;
    }
    double mx = std::max((e[2] - e[0]) * 0.03, 2.0),
           my = std::max((e[3] - e[1]) * 0.03, 2.0);
    e[0] -= mx;
    e[1] -= my;
    e[2] += mx;
    e[3] += my;
    std::copy(e, e + 4, bounds);
    if (pic.board) {
      double b[4] = {1e9, 1e9, -1e9, -1e9};
      for (const object &o : objects)
        if (o.kind == kind_outline) {
          b[0] = std::min<double>(b[0], o.x1);
          b[1] = std::min<double>(b[1], o.y1);
          b[2] = std::max<double>(b[2], o.x2);
          b[3] = std::max<double>(b[3], o.y2);
        }
      if (b[0] < b[2])
        std::copy(b, b + 4, bounds);
    }

    // Page layout.
    const double margin = 24, top = 78;
    double main_w = pic.board ? 1100 : 1000;
    double aspect = (e[3] - e[1]) / (e[2] - e[0]);
    double main_h = std::clamp(main_w * aspect, 200.0, 900.0);
    const double inset_w = 420;
    double inset_h = 280;
    // Insets: in the demo the pick, the selection and the locate; else
    // every query whose window is small beside the whole (up to four).
    std::vector<size_t> insets;
    for (size_t i = 0; i < queries.size() && insets.size() < 4; ++i) {
      if (!overlaid(queries[i]))
        continue;
      if (pic.board ? queries[i].label != "viewport" && insets.size() < 3
                    : small(queries[i]))
        insets.push_back(i);
    }
    double legend_h =
        static_cast<double>(queries.size() * 22 + (pic.board ? 34 : 0) +
                            pic.notes.size() * 18 + 24);
    // Four insets share the height of the main view and the legend.
    if (insets.size() > 3)
      inset_h = std::max(160.0,
                         (main_h + legend_h + 16) / double(insets.size()) - 34);
    const double inset_w_used = std::min(inset_w, inset_h * 1.5);
    double page_w =
        margin * 2 + main_w + (insets.empty() ? 0 : 24 + inset_w_used);
    double right_h = static_cast<double>(insets.size()) * (inset_h + 34);
    double page_h = top + std::max(main_h + legend_h + 16, right_h) + margin;

    std::fprintf(f,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                 "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                 "viewBox=\"0 0 %.0f %.0f\" style=\"background:#0f172a\">\n",
                 page_w, page_h);
    std::fprintf(f, "<title>%s</title>\n", xml(pic.title).c_str());
    styles();
    std::fprintf(f,
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"#0f172a\"/>\n");
    std::fprintf(f, "<text class=\"title\" x=\"%.0f\" y=\"38\">%s</text>\n",
                 margin, xml(pic.title).c_str());
    std::fprintf(f, "<text class=\"sub\" x=\"%.0f\" y=\"60\">%s</text>\n",
                 margin, xml(pic.subtitle).c_str());

    view main = fit(margin, top, main_w, main_h, e[0], e[1], e[2], e[3]);
    show(main, e, "clip-main");
    scale_bar(main, margin + 14, top + main_h - 14);
    static const char *const letters[] = {"A", "B", "C", "D"};
    double iy = top;
    for (size_t k = 0; k < insets.size(); ++k) {
      const query &q = queries[insets[k]];
      double r[4];
      inset_region(q, r);
      frame_mark(main, r, letters[k]);
      double ix = margin + main_w + 24;
      std::fprintf(f,
                   "<text class=\"cap\" x=\"%.1f\" y=\"%.1f\">"
                   "<tspan fill=\"#f8fafc\">%s</tspan>  "
                   "<tspan fill=\"%s\">%s</tspan>  "
                   "<tspan fill=\"#cbd5e1\" font-weight=\"normal\">%s</tspan>"
                   "</text>\n",
                   ix, iy + 13, letters[k], colour_of(insets[k]),
                   xml(query_title(insets[k])).c_str(),
                   xml(summary(q)).c_str());
      view v = fit(ix, iy + 22, inset_w_used, inset_h, r[0], r[1], r[2], r[3]);
      v.x = ix;
      v.y = iy + 22;
      v.w = inset_w_used;
      v.h = inset_h;
      show(v, r, "clip-" + std::to_string(k));
      iy += inset_h + 34;
    }
    legend(margin, top + main_h + 30, main_w);
    std::fprintf(f, "</svg>\n");
    return std::ferror(f) == 0;
  }
};

} // namespace

bool write_svg(const std::string &path, const picture &pic,
               const std::vector<object> &objects,
               const std::vector<int32_t> &position_of,
               const std::vector<query> &queries) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  writer w{f, pic, objects, position_of, queries};
  bool ok = w.write();
  int saved = errno;
  if (std::fclose(f) != 0)
    ok = false;
  else
    errno = saved;
  return ok;
}

} // namespace gen2d
