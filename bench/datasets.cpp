// SPDX-License-Identifier: MIT
// Datasets and query sets, all from fixed seeds.
#include <malloc.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxfile.h"
#include "common.h"
#include "sample.h"

namespace bench {

void set_extent(Dataset &ds) {
  if (ds.boxes.empty()) {
    ds.extent = {0, 0, 0, 0};
    return;
  }
  Box e = ds.boxes[0];
  for (const Box &b : ds.boxes) {
    e.x1 = std::min(e.x1, b.x1);
    e.y1 = std::min(e.y1, b.y1);
    e.x2 = std::max(e.x2, b.x2);
    e.y2 = std::max(e.y2, b.y2);
  }
  ds.extent = e;
}

// One side of a synthetic box: most 1..40, some up to 400, a few up to 4000.
static int side(Rng &r) {
  double u = r.unit();
  if (u < 0.90)
    return int(r.range(1, 40));
  if (u < 0.99)
    return int(r.range(1, 400));
  return int(r.range(1, 4000));
}

Dataset synthetic(size_t n, uint64_t seed) {
  Dataset ds;
  ds.name = "synthetic " + std::to_string(n);
  Rng r(seed);
  ds.boxes.reserve(n);
  ds.inds.reserve(n);
  for (size_t i = 0; i < n; i++) {
    int w = side(r), h = side(r);
    int x = int(r.range(-32768, 32767 - w));
    int y = int(r.range(-32768, 32767 - h));
    ds.boxes.push_back(
        {int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)});
    ds.inds.push_back(int32_t(i));
  }
  set_extent(ds);
  return ds;
}

Dataset flatbush_shape(size_t n, uint64_t seed) {
  Dataset ds;
  ds.name = "flatbush shape " + std::to_string(n);
  Rng r(seed);
  const int most = 65535 / 100;
  for (size_t i = 0; i < n; i++) {
    int w = int(r.range(0, most)), h = int(r.range(0, most));
    int x = int(r.range(-32768, 32767 - w));
    int y = int(r.range(-32768, 32767 - h));
    ds.boxes.push_back(
        {int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)});
    ds.inds.push_back(int32_t(i));
  }
  ds.window_areas = {0.01, 0.001, 0.0001};
  set_extent(ds);
  return ds;
}

// Clusters with a centre, a spread and a weight; each box is a wire (9 in
// 10, its length log-uniform from 4 to 8000 units, width 1 to 8) or a via
// (6 to 20 units square), placed about a random cluster's centre.
Dataset wires(size_t n, uint64_t seed) {
  Dataset ds;
  ds.name = "synthetic wires " + std::to_string(n);
  Rng r(seed);
  struct cluster {
    double x, y, spread;
  };
  std::vector<cluster> cs;
  for (int k = 0; k < 40; k++)
    cs.push_back({double(r.range(-28000, 28000)),
                  double(r.range(-28000, 28000)), double(r.range(300, 6000))});
  auto gauss = [&] { // sum of four uniforms, mean 0, deviation about 1
    double s = 0;
    for (int k = 0; k < 4; k++)
      s += r.unit() - 0.5;
    return s * 1.732;
  };
  for (size_t i = 0; i < n; i++) {
    // Earlier clusters are denser: the pick favours low numbers.
    const cluster &c = cs[size_t(double(cs.size()) * r.unit() * r.unit())];
    int w, h;
    if (r.unit() < 0.9) {
      int len = int(4 * std::pow(2000.0, r.unit()));
      int thick = int(r.range(1, 8));
      bool horizontal = r.unit() < 0.5;
      w = horizontal ? len : thick;
      h = horizontal ? thick : len;
    } else {
      w = h = int(r.range(6, 20));
    }
    auto at = [&](double centre, int ext) {
      return int(std::clamp(centre + gauss() * c.spread - ext / 2.0, -32768.0,
                            32767.0 - ext));
    };
    int x = at(c.x, w), y = at(c.y, h);
    ds.boxes.push_back(
        {int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)});
    ds.inds.push_back(int32_t(i));
  }
  set_extent(ds);
  return ds;
}

// The box file is read by the same reader as gen2d's; the first refused
// line ends the load.
bool load_box_file(const std::string &path, Dataset &ds, std::string &err) {
  std::FILE *in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  gen2d::box_reader reader;
  gen2d::read_box_stream(in, reader);
  if (in != stdin)
    std::fclose(in);
  if (!reader.errors().empty()) {
    const gen2d::line_error &e = reader.errors().front();
    err = path + ":" + std::to_string(e.line) + ": " + e.reason;
    return false;
  }
  ds.name = path;
  for (const gen2d::box_entry &b : reader.boxes()) {
    ds.boxes.push_back({b.x1, b.y1, b.x2, b.y2});
    ds.inds.push_back(b.ind);
  }
  set_extent(ds);
  return true;
}

// The demo's sample layout, from gen2d's own generator.
Dataset board_layout(uint64_t seed) {
  Dataset ds;
  ds.name = "gen2d demo sample";
  gen2d::sample smp = gen2d::make_sample(seed);
  for (size_t i = 0; i < smp.shapes.size(); i++) {
    const gen2d::shape &s = smp.shapes[i];
    ds.boxes.push_back({s.x1, s.y1, s.x2, s.y2});
    ds.inds.push_back(int32_t(i));
  }
  set_extent(ds);
  return ds;
}

// Tiles x tiles sample boards of consecutive seeds, each shrunk by the tile
// count around its own centre and placed in its own cell, so that the whole
// covers the extent of one board with tiles^2 times its shapes.
Dataset tiled_layout(int tiles, uint64_t seed) {
  Dataset ds;
  ds.name = "gen2d demo sample tiled " + std::to_string(tiles) + "x" +
            std::to_string(tiles);
  const int32_t cell_w = 60000 / tiles, cell_h = 40000 / tiles;
  for (int ty = 0; ty < tiles; ty++)
    for (int tx = 0; tx < tiles; tx++) {
      gen2d::sample smp = gen2d::make_sample(seed + uint64_t(ty * tiles + tx));
      const int32_t cx = -30000 + tx * cell_w + cell_w / 2;
      const int32_t cy = -20000 + ty * cell_h + cell_h / 2;
      auto at = [&](int32_t v, int32_t c) {
        return int16_t(std::clamp<int32_t>(c + v / tiles, -32768, 32767));
      };
      for (const gen2d::shape &s : smp.shapes) {
        Box b{at(s.x1, cx), at(s.y1, cy), at(s.x2, cx), at(s.y2, cy)};
        ds.inds.push_back(int32_t(ds.boxes.size()));
        ds.boxes.push_back(b);
      }
    }
  set_extent(ds);
  return ds;
}

Queries make_queries(const Dataset &ds, const Sizes &sz, uint64_t seed) {
  Queries q;
  Rng r(seed);
  const Box e = ds.extent;
  const size_t n = ds.boxes.size();
  for (size_t i = 0; i < sz.picks && n; i++) {
    const Box &b = ds.boxes[r.next() % n];
    q.picks.push_back(
        {int16_t(r.range(b.x1, b.x2)), int16_t(r.range(b.y1, b.y2))});
  }
  // A window of w x h whose low corner is uniform over the extent, so that
  // the window stays inside it where the extent allows.
  auto window = [&](int w, int h) {
    int x = int(r.range(e.x1, std::max<int>(e.x1, e.x2 - w)));
    int y = int(r.range(e.y1, std::max<int>(e.y1, e.y2 - h)));
    return Box{int16_t(x), int16_t(y), int16_t(std::min(x + w, 32767)),
               int16_t(std::min(y + h, 32767))};
  };
  for (size_t i = 0; i < sz.windows; i++)
    q.windows.push_back(window(64, 64));
  int vw = std::max(1, (int(e.x2) - e.x1) / 10);
  int vh = std::max(1, (int(e.y2) - e.y1) / 10);
  for (size_t i = 0; i < sz.viewports; i++)
    q.viewports.push_back(window(vw, vh));
  for (size_t i = 0; i < sz.locates; i++)
    q.locates.push_back(
        {int16_t(r.range(e.x1, e.x2)), int16_t(r.range(e.y1, e.y2))});
  for (double area : ds.window_areas) {
    const double f = std::sqrt(area);
    int aw = std::max(1, int(f * (int(e.x2) - e.x1)));
    int ah = std::max(1, int(f * (int(e.y2) - e.y1)));
    std::vector<Box> set;
    for (size_t i = 0; i < sz.viewports; i++)
      set.push_back(window(aw, ah));
    q.areas.push_back(std::move(set));
  }
  return q;
}

double measure(int warm, int reps, const std::function<void()> &setup,
               const std::function<void()> &body,
               const std::function<void()> &teardown, double long_s) {
  std::vector<double> t;
  for (int i = 0; i < warm + reps; i++) {
    setup();
    auto t0 = Clock::now();
    body();
    double s = seconds_since(t0);
    teardown();
    if (i >= warm)
      t.push_back(s);
    if (t.size() >= 3 && s > long_s)
      break;
  }
  return median(t);
}

size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

} // namespace bench
