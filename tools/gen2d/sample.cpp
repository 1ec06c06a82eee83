// SPDX-License-Identifier: MIT
// The sample is placed on a coarse grid of cells so that components do not
// overlap; tracks join pads of nearby components with one horizontal and one
// vertical segment, and a via sits at some of the bends. A free area is kept
// clear of everything for the locate query.
#include "sample.h"

#include <algorithm>
#include <cstdlib>

namespace gen2d {

// Builds a random but repeatable board layout and picks query targets in it. make_sample fixes the
// free area, then runs the board, component, track and target steps in that order on one builder,
// each using what the earlier ones left there. Shapes are only appended, so the position returned
// by add stays valid as the object number that components, tracks and targets refer to. One rng is
// shared by all steps, so adding or moving a draw can change everything generated after it. The
// words from kind_name also serve as class names in the SVG picture.
const char *kind_name(shape_kind k) {
  switch (k) {
  case kind_box:
    return "box";
  case kind_pour:
    return "pour";
  case kind_outline:
    return "outline";
  case kind_track:
    return "track";
  case kind_pad:
    return "pad";
  case kind_via:
    return "via";
  default:
    return "?";
  }
}

namespace {

// splitmix64: small, fast and the same everywhere.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Needs hi >= lo: with hi one below lo the divisor would be 0. For in(1, 100) the remainder is
  // 0..99, so chance(0) never holds and chance(100) always does.
  int32_t in(int32_t lo, int32_t hi) { // lo..hi inclusive
    return lo + static_cast<int32_t>(next() % uint64_t(hi - lo + 1));
  }
  bool chance(int percent) { return in(1, 100) <= percent; }
};

constexpr int32_t board_w = 60000, board_h = 40000; // 150 x 100 mm
// The origin is the board's centre: x runs from -30000 to 30000 and y from -20000 to 20000, which
// fits the int16_t coordinates of a shape.
constexpr int32_t left = -board_w / 2, bottom = -board_h / 2;
constexpr int32_t cell = 500; // placement grid
constexpr int32_t cols = board_w / cell, rows = board_h / cell;

struct component {
  int32_t x1, y1, x2, y2;    // outline
  std::vector<int32_t> pads; // object numbers
};

struct builder {
  sample s;
  std::vector<component> parts;
  std::vector<bool> used =
      std::vector<bool>(static_cast<size_t>(cols) * rows, false);
  // Has no initial value: it must be set before a step that calls in_free_area or reserve.
  int32_t free_area[4];

  // Coordinates beyond the 16-bit range are clamped, not wrapped. The result is the new shape's
  // object number.
  int32_t add(int32_t x1, int32_t y1, int32_t x2, int32_t y2, shape_kind k) {
    auto c = [](int32_t v) {
      return static_cast<int16_t>(std::clamp(v, -32768, 32767));
    };
    s.shapes.push_back({c(x1), c(y1), c(x2), c(y2), k});
    return static_cast<int32_t>(s.shapes.size() - 1);
  }
  int32_t pad(component &p, int32_t cx, int32_t cy, int32_t w, int32_t h) {
    int32_t i = add(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, kind_pad);
    p.pads.push_back(i);
    return i;
  }
  // Edges count as inside, so a box that only touches the area is rejected too.
  bool in_free_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    return x1 <= free_area[2] && x2 >= free_area[0] && y1 <= free_area[3] &&
           y2 >= free_area[1];
  }
  // Reserves w x h cells with `clear` cells of clearance; false when taken.
  bool reserve(int32_t c, int32_t r, int32_t w, int32_t h, int32_t clear) {
    // Keeps one free cell along each board edge. This also keeps the clearance scan below inside
    // the grid for a clear of 0 or 1; a larger value could index outside used.
    if (c < 1 || r < 1 || c + w >= cols - 1 || r + h >= rows - 1)
      return false;
    for (int32_t j = r - clear; j < r + h + clear; ++j)
      for (int32_t i = c - clear; i < c + w + clear; ++i)
        if (used[j * cols + i])
          return false;
    int32_t x1 = left + c * cell, y1 = bottom + r * cell;
    if (in_free_area(x1 - cell, y1 - cell, x1 + (w + 1) * cell,
                     y1 + (h + 1) * cell))
      return false;
    // Only the component's own cells are marked, not its clearance. A later part placed with clear
    // 0 may therefore sit directly beside a big one.
    for (int32_t j = r; j < r + h; ++j)
      for (int32_t i = c; i < c + w; ++i)
        used[j * cols + i] = true;
    return true;
  }
};

// Footprints, sized in cells; each makes its outline and pads.
void quad_flat(builder &b, component &p, rng &g) {
  int32_t n = g.in(12, 25), pitch = 200, len = 600, wid = 110;
  int32_t cx = (p.x1 + p.x2) / 2, cy = (p.y1 + p.y2) / 2;
  int32_t half = n * pitch / 2 + 300;
  for (int32_t i = 0; i < n; ++i) {
    // Centres the row on the middle of the side: with n = 12 the offsets run from -1100 to 1100 in
    // steps of 200. Each round adds one pad per side, 4 * n in all.
    int32_t o = -n * pitch / 2 + pitch / 2 + i * pitch;
    b.pad(p, cx + o, cy - half, wid, len);
    b.pad(p, cx + half, cy + o, len, wid);
    b.pad(p, cx - o, cy + half, wid, len);
    b.pad(p, cx - half, cy - o, len, wid);
  }
}

void ball_grid(builder &b, component &p, rng &g) {
  int32_t n = g.in(18, 26), pitch = 320, d = 160;
  int32_t cx = (p.x1 + p.x2) / 2, cy = (p.y1 + p.y2) / 2;
  // Counting in half pitches centres the grid for odd and even n alike: n = 18 starts at -17 * 160
  // = -2720 and ends at 2720.
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i)
      b.pad(p, cx + (2 * i - n + 1) * pitch / 2,
            cy + (2 * j - n + 1) * pitch / 2, d, d);
}

void small_outline(builder &b, component &p, rng &g, bool vertical) {
  int32_t n = g.in(4, 10), pitch = 508, len = 800, wid = 240;
  int32_t cx = (p.x1 + p.x2) / 2, cy = (p.y1 + p.y2) / 2, gap = 1300;
  for (int32_t i = 0; i < n; ++i) {
    int32_t o = -(n - 1) * pitch / 2 + i * pitch;
    if (vertical) {
      b.pad(p, cx - gap, cy + o, len, wid);
      b.pad(p, cx + gap, cy + o, len, wid);
    } else {
      b.pad(p, cx + o, cy - gap, wid, len);
      b.pad(p, cx + o, cy + gap, wid, len);
    }
  }
}

void header(builder &b, component &p, rng &g, bool vertical) {
  int32_t n = g.in(6, 14), pitch = 1016, d = 680;
  int32_t cx = (p.x1 + p.x2) / 2, cy = (p.y1 + p.y2) / 2;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = 0; k < 2; ++k) {
      int32_t o = -(n - 1) * pitch / 2 + i * pitch, q = (2 * k - 1) * pitch / 2;
      if (vertical)
        b.pad(p, cx + q, cy + o, d, d);
      else
        b.pad(p, cx + o, cy + q, d, d);
    }
}

void passive(builder &b, component &p, bool vertical) {
  // Tells the two sizes apart by the outline: three cells less the insets are 1380 units and get
  // 300-unit pads, two cells are 880 and get 200.
  int32_t pd = p.x2 - p.x1 > 1200 || p.y2 - p.y1 > 1200 ? 300 : 200;
  int32_t gap = pd + 120;
  int32_t cx = (p.x1 + p.x2) / 2, cy = (p.y1 + p.y2) / 2;
  if (vertical) {
    b.pad(p, cx, cy - gap / 2 - pd / 2, pd + 60, pd);
    b.pad(p, cx, cy + gap / 2 + pd / 2, pd + 60, pd);
  } else {
    b.pad(p, cx - gap / 2 - pd / 2, cy, pd, pd + 60);
    b.pad(p, cx + gap / 2 + pd / 2, cy, pd, pd + 60);
  }
}

// Places one component of w x h cells somewhere free; tries a few times.
bool place(builder &b, rng &g, int32_t w, int32_t h, int kind) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    // These ranges match the edge test in reserve, so an attempt fails only on taken cells or the
    // free area.
    int32_t c = g.in(1, cols - w - 2), r = g.in(1, rows - h - 2);
    if (!b.reserve(c, r, w, h, kind <= 1 ? 1 : 0))
      continue;
    component p;
    // The inset of 60 on each side leaves 120 units between the outlines of parts in adjoining
    // cells.
    p.x1 = left + c * cell + 60;
    p.y1 = bottom + r * cell + 60;
    p.x2 = left + (c + w) * cell - 60;
    p.y2 = bottom + (r + h) * cell - 60;
    b.add(p.x1, p.y1, p.x2, p.y2, kind_outline);
    switch (kind) {
    case 0:
      quad_flat(b, p, g);
      break;
    case 1:
      ball_grid(b, p, g);
      break;
    case 2:
      small_outline(b, p, g, w < h);
      break;
    case 3:
      header(b, p, g, w < h);
      break;
    default:
      passive(b, p, w < h);
      break;
    }
    b.parts.push_back(std::move(p));
    return true;
  }
  return false;
}

void track(builder &b, rng &g, int32_t from, int32_t to) {
  // These references point into the vector that add grows, so they must not be used after the
  // first add below; the centres are copied out before that.
  const shape &a = b.s.shapes[from], &c = b.s.shapes[to];
  int32_t ax = (a.x1 + a.x2) / 2, ay = (a.y1 + a.y2) / 2;
  int32_t cx = (c.x1 + c.x2) / 2, cy = (c.y1 + c.y2) / 2;
  int32_t w = g.chance(80) ? 40 : 100; // signal or power
  bool x_first = g.chance(50);
  int32_t bx = x_first ? cx : ax, by = x_first ? ay : cy; // the bend
  // w is added on both sides of the centre line, so a signal track is 80 units wide. Both segments
  // also extend by w past the bend, which closes the corner.
  int32_t h1[4] = {std::min(ax, bx) - w, std::min(ay, by) - w,
                   std::max(ax, bx) + w, std::max(ay, by) + w};
  int32_t h2[4] = {std::min(bx, cx) - w, std::min(by, cy) - w,
                   std::max(bx, cx) + w, std::max(by, cy) + w};
  // Both segments are tested before either is added, so a track is never left half drawn.
  if (b.in_free_area(h1[0], h1[1], h1[2], h1[3]) ||
      b.in_free_area(h2[0], h2[1], h2[2], h2[3]))
    return;
  b.add(h1[0], h1[1], h1[2], h1[3], kind_track);
  b.add(h2[0], h2[1], h2[2], h2[3], kind_track);
  // Pads aligned on one axis give a straight track with no bend to put a via on.
  if (ax != cx && ay != cy && g.chance(45))
    b.add(bx - 120, by - 120, bx + 120, by + 120, kind_via);
}

// Board edge, four mounting holes, and the copper pours.
void add_board(builder &b, rng &g) {
  const int32_t e = 50, r = left + board_w, t = bottom + board_h;
  b.add(left, bottom, r, bottom + e, kind_outline);
  b.add(left, t - e, r, t, kind_outline);
  b.add(left, bottom, left + e, t, kind_outline);
  b.add(r - e, bottom, r, t, kind_outline);
  for (int32_t hx : {left + 1500, r - 1500})
    for (int32_t hy : {bottom + 1500, t - 1500})
      b.add(hx - 700, hy - 700, hx + 700, hy + 700, kind_outline);
  for (int i = 0; i < 5; ++i) {
    int32_t w = g.in(9000, 20000), h = g.in(6000, 12000);
    int32_t x = g.in(left + 600, r - 600 - w),
            y = g.in(bottom + 600, t - 600 - h);
    // A pour that meets the free area is dropped, not retried, so there may be fewer than five.
    if (b.in_free_area(x, y, x + w, y + h))
      continue;
    b.add(x, y, x + w, y + h, kind_pour);
  }
}

// Components: big ones first, then the many small ones.
void add_components(builder &b, rng &g) {
  // Results of place are ignored: a part that finds no room in 40 attempts is left out. Large
  // parts go first because they need big unbroken blocks of cells.
  for (int i = 0; i < 4; ++i)
    place(b, g, 18, 18, 1);
  for (int i = 0; i < 10; ++i)
    place(b, g, 15, 15, 0);
  for (int i = 0; i < 36; ++i) {
    bool v = g.chance(50);
    place(b, g, v ? 8 : 10, v ? 10 : 8, 2);
  }
  for (int i = 0; i < 8; ++i) {
    bool v = g.chance(50);
    place(b, g, v ? 4 : 30, v ? 30 : 4, 3);
  }
  for (int i = 0; i < 4000; ++i) {
    bool v = g.chance(40), big = g.chance(30);
    int32_t len = big ? 3 : 2;
    place(b, g, v ? 1 : len, v ? len : 1, 4);
  }
}

// Tracks between pads of nearby components.
void add_tracks(builder &b, rng &g) {
  const int32_t n = static_cast<int32_t>(b.parts.size());
  for (int i = 0; i < 17000; ++i) {
    const component &p = b.parts[g.in(0, n - 1)];
    const int32_t reach = g.chance(85) ? 5000 : 16000; // mostly short
    const component *q = nullptr;
    for (int attempt = 0; attempt < 30 && !q; ++attempt) {
      const component &c = b.parts[g.in(0, n - 1)];
      if (&c != &p && std::abs(p.x1 - c.x1) <= reach &&
          std::abs(p.y1 - c.y1) <= reach * 2 / 3)
        q = &c;
    }
    if (!q)
      continue;
    // The two draws in a fixed order: the order in which a call's
    // arguments are evaluated differs between compilers, and the board
    // must be the same wherever it is built.
    const int32_t to = q->pads[g.in(0, int32_t(q->pads.size()) - 1)];
    const int32_t from = p.pads[g.in(0, int32_t(p.pads.size()) - 1)];
    track(b, g, from, to);
  }
}

// Query targets: a pad of the first quad flat package, the window around a
// small-outline part, a zoomed view, the free area.
void choose_targets(builder &b, rng &g) {
  sample &s = b.s;
  // A quad flat has 4 * 12 to 4 * 25 pads, hence 48 to 100, a range no other footprint here
  // reaches. Without one, pick_pad stays -1.
  for (const component &p : b.parts)
    if (p.pads.size() >= 48 && p.pads.size() <= 100) {
      s.pick_pad = p.pads[p.pads.size() / 8];
      break;
    }
  // A header can also have 12 to 20 pads, so this relies on add_components placing the
  // small-outline parts before the headers.
  for (const component &p : b.parts)
    if (p.pads.size() >= 8 && p.pads.size() <= 20) {
      int16_t w[4] = {int16_t(p.x1 - 150), int16_t(p.y1 - 150),
                      int16_t(p.x2 + 150), int16_t(p.y2 + 150)};
      std::copy(w, w + 4, s.select);
      break;
    }
  // Left of the free area, so that the insets do not share it.
  int32_t vx = g.in(-26000, -14000), vy = g.in(-14000, 2000);
  int16_t v[4] = {int16_t(vx), int16_t(vy), int16_t(vx + 16000),
                  int16_t(vy + 11000)};
  std::copy(v, v + 4, s.viewport);
  const int32_t fx = b.free_area[0], fy = b.free_area[1];
  // The centre of the 5200 x 3800 free area; the 300-unit window around it stays 2450 units from
  // its sides and 1750 from its top and bottom.
  int32_t mx = fx + 2600, my = fy + 1900;
  int16_t f[4] = {int16_t(mx - 150), int16_t(my - 150), int16_t(mx + 150),
                  int16_t(my + 150)};
  std::copy(f, f + 4, s.empty);
  const int32_t r = left + board_w, t = bottom + board_h;
  int16_t bd[4] = {int16_t(left), int16_t(bottom), int16_t(r), int16_t(t)};
  std::copy(bd, bd + 4, s.board);
}

} // namespace

sample make_sample(uint64_t seed) {
  // Unsigned arithmetic wraps, so any seed is accepted, and the odd multiplier gives different
  // seeds different starting states.
  rng g{seed * 0x2545F4914F6CDD1Dull + 12345};
  builder b;
  // The free area: a clear patch right of the middle, kept out of reach.
  int32_t fx = g.in(3000, 9000), fy = g.in(-6000, 2000);
  // Set before the steps below, since pours, components and tracks are all tested against it.
  b.free_area[0] = fx;
  b.free_area[1] = fy;
  b.free_area[2] = fx + 5200;
  b.free_area[3] = fy + 3800;
  add_board(b, g);
  add_components(b, g);
  add_tracks(b, g);
  choose_targets(b, g);
  return b.s;
}

} // namespace gen2d
