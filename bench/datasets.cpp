// Datasets and query sets, all from fixed seeds.
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "common.h"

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

bool load_box_file(const std::string &path, Dataset &ds, std::string &err) {
  std::ifstream in(path);
  if (!in) {
    err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  ds.name = path;
  std::unordered_set<int32_t> seen;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    line_no++;
    size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.resize(hash);
    long long v[6];
    int n = 0;
    const char *p = line.c_str();
    char *end = nullptr;
    while (true) {
      while (*p == ' ' || *p == '\t' || *p == '\r')
        p++;
      if (!*p)
        break;
      if (n == 5) {
        n = 6;
        break;
      }
      errno = 0;
      v[n] = std::strtoll(p, &end, 10);
      if (end == p || errno) {
        n = -1;
        break;
      }
      n++;
      p = end;
    }
    auto fail = [&](const char *why) {
      err = path + ":" + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (n == 0)
      continue;
    if (n != 4 && n != 5)
      return fail("expected 'x1 y1 x2 y2' or 'ind x1 y1 x2 y2'");
    long long ind = n == 5 ? v[0] : (long long)ds.boxes.size();
    const long long *c = n == 5 ? v + 1 : v;
    for (int i = 0; i < 4; i++)
      if (c[i] < -32768 || c[i] > 32767)
        return fail("coordinate outside -32768..32767");
    if (c[0] > c[2] || c[1] > c[3])
      return fail("x1 > x2 or y1 > y2");
    if (ind < 0 || ind > 50000000)
      return fail("object number outside 0..50000000");
    if (!seen.insert(int32_t(ind)).second)
      return fail("object number given twice");
    ds.boxes.push_back(
        {int16_t(c[0]), int16_t(c[1]), int16_t(c[2]), int16_t(c[3])});
    ds.inds.push_back(int32_t(ind));
  }
  set_extent(ds);
  return true;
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
