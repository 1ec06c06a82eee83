// SPDX-License-Identifier: MIT
// Real circuit boards as datasets: the demo boards of the kicad-demos
// Debian package, read from their .kicad_pcb files (an S-expression
// format, lengths in millimetres, y pointing down).
//
// Every drawn item becomes the box that bounds it: tracks and arcs with
// half their width around the centre line, vias, pads (rotated as placed),
// the footprints' and the board's lines, rectangles, circles, arcs and
// polygons, and the outline of each zone. Texts are left out. Footprint
// items are given relative to their footprint's position and rotation.
// Boards are scaled to 100 units per millimetre about the centre of their
// items, shrunk further if that does not fit the 16-bit plane.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common.h"

namespace bench {

namespace {

// One S-expression: an atom (text) or a list (head atom first).
struct Sexp {
  std::string atom;
  std::vector<Sexp> list;
  bool is_list = false;
  const std::string &head() const {
    static const std::string none;
    return is_list && !list.empty() && !list[0].is_list ? list[0].atom : none;
  }
  const Sexp *child(const char *name) const {
    for (const Sexp &c : list)
      if (c.head() == name)
        return &c;
    return nullptr;
  }
  double num(size_t i, double dflt = 0) const {
    if (i >= list.size() || list[i].is_list)
      return dflt;
    return std::strtod(list[i].atom.c_str(), nullptr);
  }
};

// A recursive-descent reader over the whole file; quoted strings keep
// their content without the quotes.
class Reader {
  const std::string &s_;
  size_t i_ = 0;
  void skip() {
    while (i_ < s_.size() && std::isspace((unsigned char)s_[i_]))
      i_++;
  }

public:
  explicit Reader(const std::string &s) : s_(s) {}
  bool read(Sexp &out, int depth = 0) {
    skip();
    if (i_ >= s_.size() || depth > 200)
      return false;
    if (s_[i_] == '(') {
      i_++;
      out.is_list = true;
      for (;;) {
        skip();
        if (i_ >= s_.size())
          return false;
        if (s_[i_] == ')') {
          i_++;
          return true;
        }
        out.list.emplace_back();
        if (!read(out.list.back(), depth + 1))
          return false;
      }
    }
    if (s_[i_] == '"') {
      i_++;
      while (i_ < s_.size() && s_[i_] != '"') {
        if (s_[i_] == '\\' && i_ + 1 < s_.size())
          i_++;
        out.atom += s_[i_++];
      }
      i_++;
      return true;
    }
    while (i_ < s_.size() && !std::isspace((unsigned char)s_[i_]) &&
           s_[i_] != '(' && s_[i_] != ')')
      out.atom += s_[i_++];
    return true;
  }
};

struct BoxF {
  double x1, y1, x2, y2;
};

// Placement of a footprint: its position and rotation (degrees).
struct Place {
  double x = 0, y = 0, deg = 0;
  void apply(double &px, double &py) const {
    double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double rx = px * c + py * s, ry = -px * s + py * c;
    px = x + rx;
    py = y + ry;
  }
};

class Collector {
public:
  std::vector<BoxF> boxes;

  void item(const Sexp &e, const Place &at) {
    const std::string &h = e.head();
    const std::string kind =
        h.rfind("fp_", 0) == 0 || h.rfind("gr_", 0) == 0 ? h.substr(3) : h;
    double w = 0;
    if (const Sexp *wd = e.child("width"))
      w = wd->num(1);
    else if (const Sexp *st = e.child("stroke"))
      if (const Sexp *wd2 = st->child("width"))
        w = wd2->num(1);
    if (h == "footprint" || h == "module") {
      Place p;
      if (const Sexp *a = e.child("at"))
        p = {a->num(1), a->num(2), a->num(3)};
      for (const Sexp &c : e.list)
        if (c.is_list)
          item(c, p);
    } else if (h == "pad") {
      const Sexp *a = e.child("at"), *sz = e.child("size");
      if (!a || !sz)
        return;
      double px = a->num(1), py = a->num(2);
      at.apply(px, py);
      // The pad's angle is its orientation on the board.
      double ang = a->num(3) * M_PI / 180;
      double hw = sz->num(1) / 2, hh = sz->num(2) / 2;
      double ex = std::fabs(hw * std::cos(ang)) + std::fabs(hh * std::sin(ang));
      double ey = std::fabs(hw * std::sin(ang)) + std::fabs(hh * std::cos(ang));
      boxes.push_back({px - ex, py - ey, px + ex, py + ey});
    } else if (h == "via") {
      const Sexp *a = e.child("at"), *sz = e.child("size");
      if (!a || !sz)
        return;
      double r = sz->num(1) / 2;
      boxes.push_back(
          {a->num(1) - r, a->num(2) - r, a->num(1) + r, a->num(2) + r});
    } else if (h == "segment" || h == "arc" || kind == "line" ||
               kind == "rect" || kind == "arc") {
      points(e, {"start", "mid", "end"}, at, w);
    } else if (kind == "circle") {
      const Sexp *c = e.child("center"), *en = e.child("end");
      if (!c || !en)
        return;
      double cx = c->num(1), cy = c->num(2), ex = en->num(1), ey = en->num(2);
      at.apply(cx, cy);
      at.apply(ex, ey);
      double r = std::hypot(ex - cx, ey - cy) + w / 2;
      boxes.push_back({cx - r, cy - r, cx + r, cy + r});
    } else if (kind == "poly") {
      if (const Sexp *pts = e.child("pts"))
        polygon(*pts, at, w);
    } else if (h == "zone") {
      if (const Sexp *pg = e.child("polygon"))
        if (const Sexp *pts = pg->child("pts"))
          polygon(*pts, at, 0);
    }
  }

private:
  void grow(BoxF &b, double x, double y) {
    b.x1 = std::min(b.x1, x), b.y1 = std::min(b.y1, y);
    b.x2 = std::max(b.x2, x), b.y2 = std::max(b.y2, y);
  }
  void points(const Sexp &e, std::initializer_list<const char *> names,
              const Place &at, double w) {
    BoxF b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const char *n : names)
      if (const Sexp *p = e.child(n)) {
        double x = p->num(1), y = p->num(2);
        at.apply(x, y);
        grow(b, x, y);
      }
    if (b.x1 <= b.x2)
      boxes.push_back({b.x1 - w / 2, b.y1 - w / 2, b.x2 + w / 2, b.y2 + w / 2});
  }
  void polygon(const Sexp &pts, const Place &at, double w) {
    BoxF b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Sexp &p : pts.list)
      if (p.head() == "xy") {
        double x = p.num(1), y = p.num(2);
        at.apply(x, y);
        grow(b, x, y);
      }
    if (b.x1 <= b.x2)
      boxes.push_back({b.x1 - w / 2, b.y1 - w / 2, b.x2 + w / 2, b.y2 + w / 2});
  }
};

bool read_board(const std::string &path, std::vector<BoxF> &out,
                std::string &err) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[1 << 16];
  for (size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;)
    text.append(buf, k);
  std::fclose(f);
  Sexp root;
  if (!Reader(text).read(root) || root.head() != "kicad_pcb") {
    err = path + ": not a board file";
    return false;
  }
  Collector c;
  for (const Sexp &e : root.list)
    if (e.is_list)
      c.item(e, Place{});
  out = std::move(c.boxes);
  return true;
}

BoxF bounds_of(const std::vector<BoxF> &b) {
  BoxF e{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const BoxF &x : b)
    e = {std::min(e.x1, x.x1), std::min(e.y1, x.y1), std::max(e.x2, x.x2),
         std::max(e.y2, x.y2)};
  return e;
}

int16_t unit(double v) {
  return int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

} // namespace

const char *const kicad_demo_dir = "/usr/share/kicad/demos";

// Boards laid out on a grid of cols columns, each centred in its cell; the
// cells are as large as the largest board, and the whole is scaled to 100
// units per millimetre or less so that it fits the 16-bit plane. Copies of
// one board may repeat in the list.
bool kicad_layout(const std::string &name,
                  const std::vector<std::string> &files, int cols, Dataset &ds,
                  std::string &err) {
  std::vector<std::vector<BoxF>> boards;
  double cw = 0, ch = 0;
  for (const std::string &f : files) {
    boards.emplace_back();
    if (!read_board(std::string(kicad_demo_dir) + "/" + f, boards.back(), err))
      return false;
    BoxF e = bounds_of(boards.back());
    cw = std::max(cw, e.x2 - e.x1);
    ch = std::max(ch, e.y2 - e.y1);
  }
  const int rows = int((boards.size() + size_t(cols) - 1) / size_t(cols));
  double scale = std::min({100.0, 64000 / (cw * cols), 64000 / (ch * rows)});
  ds = Dataset{};
  ds.name = name;
  for (size_t k = 0; k < boards.size(); k++) {
    BoxF e = bounds_of(boards[k]);
    double ox =
        (double(k % size_t(cols)) + 0.5 - cols / 2.0) * cw - (e.x1 + e.x2) / 2;
    double oy =
        (double(k / size_t(cols)) + 0.5 - rows / 2.0) * ch - (e.y1 + e.y2) / 2;
    for (const BoxF &b : boards[k]) {
      Box u{unit((b.x1 + ox) * scale), unit(-(b.y2 + oy) * scale),
            unit((b.x2 + ox) * scale), unit(-(b.y1 + oy) * scale)};
      ds.inds.push_back(int32_t(ds.boxes.size()));
      ds.boxes.push_back(u);
    }
  }
  set_extent(ds);
  return true;
}

} // namespace bench
