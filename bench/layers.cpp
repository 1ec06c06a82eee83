// SPDX-License-Identifier: MIT
// What the C++ interface adds over the C functions, timed: the exact filter
// on picks and viewports (against exact = false, the library's own answer),
// nearest-k for k = 1 and 10 (Euclidean, against Boost.Geometry's rtree
// nearest), from_boxes against update_many + build, and queries on a copy
// per thread; then each coordinate kind (int32, float, any keys) against
// int16 on the same boxes (build, picks, viewports, nearest), a batch into
// a queried index folded once against the 200-row merges it made before,
// and from_bytes against from_boxes. Every answer is checked first: exact
// ones and nearest-k against a brute force over the current boxes after
// random moves, and every kind against int16's answers.
//
//   videzurariv_layers [--quick] [--threads N]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "common.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using bench::Clock;
using bench::seconds_since;

vz::Box to_vz(const bench::Box &b) { return {b.x1, b.y1, b.x2, b.y2}; }

int64_t gap(int32_t lo, int32_t hi, int32_t wlo, int32_t whi) {
  return hi < wlo ? wlo - hi : lo > whi ? lo - whi : 0;
}

// Rate per second of running f over n queries, the best of three.
template <typename F> double rate(size_t n, F &&f) {
  double best = 1e300;
  for (int rep = 0; rep < 3; rep++) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return double(n) / best;
}

// The rates of f(false) and f(true) over n queries, the best of five runs
// each, taken in turns so that a change in the machine's load meets both.
template <typename F> std::pair<double, double> rates(size_t n, F &&f) {
  double best[2] = {1e300, 1e300};
  for (int rep = 0; rep < 5; rep++)
    for (int which = 0; which < 2; which++) {
      auto t0 = Clock::now();
      f(which == 1);
      best[which] = std::min(best[which], seconds_since(t0));
    }
  return {double(n) / best[0], double(n) / best[1]};
}

[[noreturn]] void mismatch(const std::string &what) {
  std::fprintf(stderr, "videzurariv_layers: %s differs from the brute force\n",
               what.c_str());
  std::exit(1);
}

// Moves a share of the objects by up to 256 units and shrinks half as
// many, so that the library's answers become supersets; returns the current
// boxes.
std::vector<vz::Box> churn(vz::Index &ix, std::vector<vz::Box> boxes,
                           uint64_t seed, size_t per_move) {
  bench::Rng r(seed);
  auto c16 = [](int64_t v) {
    return int16_t(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
  };
  for (size_t k = 0; k < boxes.size() / per_move; k++) {
    size_t i = r.next() % boxes.size();
    vz::Box &b = boxes[i];
    int64_t dx = r.range(-256, 256), dy = r.range(-256, 256);
    if (b.x1 + dx < -32768 || b.x2 + dx > 32767 || b.y1 + dy < -32768 ||
        b.y2 + dy > 32767)
      continue;
    b = {c16(b.x1 + dx), c16(b.y1 + dy), c16(b.x2 + dx), c16(b.y2 + dy)};
    ix.update(int32_t(i), b);
  }
  for (size_t k = 0; k < boxes.size() / per_move / 2; k++) {
    size_t i = r.next() % boxes.size();
    vz::Box &b = boxes[i];
    b.x2 = int16_t(b.x1 + (b.x2 - b.x1) / 2);
    ix.update(int32_t(i), b);
  }
  return boxes;
}

void check(vz::Index &ix, const std::vector<vz::Box> &cur,
           const bench::Queries &q) {
  for (size_t k = 0; k < 200 && k < q.viewports.size(); k++) {
    vz::Box w = to_vz(q.viewports[k]);
    std::vector<int32_t> want;
    for (size_t i = 0; i < cur.size(); i++)
      if (cur[i].overlaps(w))
        want.push_back(int32_t(i));
    if (ix.find(w, true) != want)
      mismatch("a viewport");
  }
  for (size_t k = 0; k < 100 && k < q.locates.size(); k++) {
    vz::Box t = vz::Box::point(q.locates[k].x, q.locates[k].y);
    std::vector<std::pair<int64_t, int32_t>> all;
    for (size_t i = 0; i < cur.size(); i++)
      all.emplace_back(gap(cur[i].x1, cur[i].x2, t.x1, t.x2) +
                           gap(cur[i].y1, cur[i].y2, t.y1, t.y2),
                       int32_t(i));
    std::sort(all.begin(), all.end());
    std::vector<vz::Neighbour> got = ix.nearest(t, 10, vz::Metric::gaps);
    for (size_t j = 0; j < 10; j++)
      if (got[j].id != all[j].second || got[j].distance != all[j].first)
        mismatch("nearest-10");
  }
}

using P = bg::model::point<int32_t, 2, bg::cs::cartesian>;
using B = bg::model::box<P>;
using Tree = bgi::rtree<std::pair<B, int32_t>, bgi::rstar<16>>;

void run(const bench::Dataset &ds, bool quick, unsigned threads) {
  const size_t n = ds.boxes.size();
  bench::Sizes sz{quick ? 2000u : 20000u, 0, quick ? 200u : 2000u,
                  quick ? 1000u : 10000u, 0, 3};
  bench::Queries q = bench::make_queries(ds, sz, 7);
  std::vector<vz::Box> boxes(n);
  std::vector<int32_t> ids(n);
  for (size_t i = 0; i < n; i++)
    boxes[i] = to_vz(ds.boxes[i]), ids[i] = int32_t(i);

  std::printf("%s: %zu boxes\n", ds.name.c_str(), n);
  // Building: from_boxes (fitted groups) against update_many + build.
  double t_plain = 1e300, t_fit = 1e300;
  for (int rep = 0; rep < 3; rep++) {
    auto t0 = Clock::now();
    {
      vz::Index plain;
      plain.update_many(ids, boxes);
      plain.build();
      t_plain = std::min(t_plain, seconds_since(t0));
    }
    t0 = Clock::now();
    {
      vz::Index fitted = vz::Index::from_boxes(ids, boxes);
      t_fit = std::min(t_fit, seconds_since(t0));
    }
  }
  std::printf("  %-40s %9.1f ms\n", "update_many + build", 1e3 * t_plain);
  std::printf("  %-40s %9.1f ms  (%.2fx the time)\n",
              "from_boxes (fit_size_groups + the same)", 1e3 * t_fit,
              t_fit / t_plain);

  for (int state = 0; state < 3; state++) {
    vz::Index ix = vz::Index::from_boxes(ids, boxes);
    ix.find({0, 0, 0, 0}); // immediate building, as an editor has it
    std::vector<vz::Box> cur = boxes;
    if (state > 0)
      cur = churn(ix, boxes, 11, state == 1 ? 100 : 4);
    check(ix, cur, q);
    static const char *const what[] = {
        "freshly built", "after moving 1 % of the objects and shrinking 0.5 %",
        "after moving 25 % of the objects and shrinking 12.5 %"};
    std::printf("  %s:\n", what[state]);
    vz::ResultList list;
    for (const char *kind : {"point picks", "viewports"}) {
      const bool picks = kind[0] == 'p';
      const size_t m = picks ? q.picks.size() : q.viewports.size();
      size_t hits[2] = {0, 0};
      auto [lib_rate, exact_rate] = rates(m, [&](bool exact) {
        size_t h = 0;
        for (size_t k = 0; k < m; k++) {
          if (picks)
            ix.pick(q.picks[k].x, q.picks[k].y, list, false, exact);
          else
            ix.find(to_vz(q.viewports[k]), list, false, exact);
          h += list.size();
        }
        hits[exact] = h;
      });
      double r[2] = {lib_rate, exact_rate};
      size_t hits_lib = hits[0], hits_exact = hits[1];
      std::printf("    %-12s exact %10.0f/s  exact=false %10.0f/s  "
                  "time %+5.1f %%  (hits %.1f, library %.1f per query)\n",
                  kind, r[1], r[0], 100.0 * (r[0] / r[1] - 1),
                  double(hits_exact) / double(m), double(hits_lib) / double(m));
    }
    if (state > 0)
      continue;
    // Nearest-k against Boost.Geometry's rtree (packed).
    std::vector<std::pair<B, int32_t>> values;
    for (size_t i = 0; i < n; i++)
      values.push_back(
          {B(P(boxes[i].x1, boxes[i].y1), P(boxes[i].x2, boxes[i].y2)),
           int32_t(i)});
    Tree tree(values.begin(), values.end());
    for (size_t k : {size_t(1), size_t(10)}) {
      const size_t m = q.locates.size();
      double ours = rate(m, [&] {
        size_t s = 0;
        for (const bench::Pt &p : q.locates)
          s += ix.nearest(vz::Window::point(p.x, p.y), k, vz::Metric::euclidean)
                   .size();
        bench::keep(s);
      });
      std::vector<std::pair<B, int32_t>> out;
      double theirs = rate(m, [&] {
        size_t s = 0;
        for (const bench::Pt &p : q.locates) {
          out.clear();
          tree.query(bgi::nearest(P(p.x, p.y), unsigned(k)),
                     std::back_inserter(out));
          s += out.size();
        }
        bench::keep(s);
      });
      std::printf("    nearest k=%-3zu ours %10.0f/s  bg rtree %10.0f/s  "
                  "ours/theirs %.2f\n",
                  k, ours, theirs, ours / theirs);
    }
    // One copy per thread against one thread on one index.
    const size_t m = q.picks.size();
    double one = rate(m, [&] {
      for (const bench::Pt &p : q.picks)
        ix.pick(p.x, p.y, list);
    });
    std::vector<vz::Index> copies;
    for (unsigned t = 0; t < threads; t++)
      copies.push_back(ix.copy());
    double all = rate(m * threads, [&] {
      std::vector<std::thread> ts;
      for (unsigned t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
          vz::ResultList own;
          for (const bench::Pt &p : q.picks)
            copies[t].pick(p.x, p.y, own);
        });
      for (std::thread &th : ts)
        th.join();
    });
    std::printf("    picks, %u threads on a copy each: %10.0f/s  (%.2fx one "
                "thread's %.0f/s)\n",
                threads, all, all / one, one);
  }
}

// The same boxes in every coordinate kind: int32 scaled by 65536 (the
// upper 16 bits are the plane's), float on a frame of the plane itself.
struct KindIndex {
  const char *name;
  vz::IndexOptions o;
  double scale;
};

std::vector<KindIndex> kinds(const bench::Box &extent) {
  std::vector<KindIndex> k(6);
  k[0] = {"int16", {}, 1};
  k[1] = {"int32", {}, 65536};
  k[1].o.coords = vz::Coords::int32;
  k[2] = {"float", {}, 1};
  k[2].o.coords = vz::Coords::float_;
  k[2].o.frame = vz::Window{-32768, -32768, 32767, 32767};
  k[3] = {"float, keys=any", k[2].o, 1};
  k[3].o.keys = vz::Keys::any;
  // The trade-off of 65,536 cells per axis: the boxes clustered in 1/64 of
  // the frame per axis (1,024 cells), and a frame of the middle half of the
  // boxes' extent (the rest clamped onto its edges).
  const double cx = 0.5 * (extent.x1 + extent.x2),
               cy = 0.5 * (extent.y1 + extent.y2);
  const double wx = extent.x2 - extent.x1 + 1.0,
               wy = extent.y2 - extent.y1 + 1.0;
  k[4] = {"float, 1/64 frame", k[2].o, 1};
  k[4].o.frame =
      vz::Window{cx - 32 * wx, cy - 32 * wy, cx + 32 * wx, cy + 32 * wy};
  k[5] = {"float, half frame", k[2].o, 1};
  k[5].o.frame = vz::Window{cx - wx / 4, cy - wy / 4, cx + wx / 4, cy + wy / 4};
  return k;
}

vz::Window scaled(const vz::Window &w, double s) {
  return {w.x1 * s, w.y1 * s, w.x2 * s, w.y2 * s};
}

// Key of object i in an index of keys = any: sparse 64-bit numbers.
vz::Key sparse(size_t i) { return vz::Key(i) * 1000003 + (vz::Key{1} << 40); }

void coordinate_kinds(const bench::Dataset &ds, bool quick) {
  const size_t n = ds.boxes.size();
  bench::Sizes sz{quick ? 2000u : 20000u, 0, quick ? 200u : 2000u,
                  quick ? 1000u : 10000u, 0, 3};
  bench::Queries q = bench::make_queries(ds, sz, 9);
  std::printf("  coordinate kinds on the same boxes (from_boxes; picks, "
              "viewports, nearest k=10 Euclidean):\n");
  double base[4] = {0, 0, 0, 0};
  std::vector<std::vector<vz::Key>> want;
  for (const KindIndex &kind : kinds(ds.extent)) {
    const bool any = kind.o.keys == vz::Keys::any;
    std::vector<vz::Key> keys(n);
    std::vector<vz::Window> boxes(n);
    for (size_t i = 0; i < n; i++) {
      keys[i] = any ? sparse(i) : vz::Key(i);
      boxes[i] = scaled(vz::Window(to_vz(ds.boxes[i])), kind.scale);
    }
    double t_build = 1e300;
    for (int rep = 0; rep < 3; rep++) {
      auto t0 = Clock::now();
      vz::Index ix = vz::Index::from_boxes(keys, boxes, kind.o);
      t_build = std::min(t_build, seconds_since(t0));
    }
    vz::Index ix = vz::Index::from_boxes(keys, boxes, kind.o);
    // Every kind answers as int16 does (keys mapped back to numbers).
    for (size_t k = 0; k < 100 && k < q.viewports.size(); k++) {
      std::vector<vz::Key> got =
          ix.find(scaled(vz::Window(to_vz(q.viewports[k])), kind.scale),
                  vz::Predicate::intersects, true);
      if (any)
        for (vz::Key &g : got)
          g = (g - (vz::Key{1} << 40)) / 1000003;
      std::sort(got.begin(), got.end());
      if (want.size() <= k)
        want.push_back(got);
      else if (got != want[k])
        mismatch(std::string(kind.name) + " viewport");
    }
    size_t sink = 0;
    double picks = rate(q.picks.size(), [&] {
      for (const bench::Pt &p : q.picks)
        sink += ix.find(scaled(vz::Window::point(p.x, p.y), kind.scale),
                        vz::Predicate::intersects)
                    .size();
    });
    double views = rate(q.viewports.size(), [&] {
      for (const bench::Box &v : q.viewports)
        sink += ix.find(scaled(vz::Window(to_vz(v)), kind.scale),
                        vz::Predicate::intersects)
                    .size();
    });
    double near = rate(q.locates.size(), [&] {
      for (const bench::Pt &p : q.locates)
        sink += ix.nearest(scaled(vz::Window::point(p.x, p.y), kind.scale), 10)
                    .size();
    });
    bench::keep(sink);
    const double r[4] = {1 / t_build, picks, views, near};
    if (base[0] == 0)
      std::copy(r, r + 4, base);
    std::printf("    %-18s build %7.1f ms (%.2fx)  picks %9.0f/s (%.2fx)  "
                "viewports %8.0f/s (%.2fx)  nearest %8.0f/s (%.2fx)\n",
                kind.name, 1e3 * t_build, base[0] / r[0], picks,
                picks / base[1], views, views / base[2], near, near / base[3]);
  }
}

// A batch into a built index that has been queried: the index folds it in
// once; rows of fewer than 256 at a time go in as before, merged every
// merge_thresh rows. An index of fitted parameters (from_boxes) and one of
// the default ones (merge_thresh 200).
void bulk_loads(const bench::Dataset &ds, bool quick) {
  const size_t n = ds.boxes.size();
  std::vector<vz::Key> keys(n);
  std::vector<vz::Window> boxes(n);
  for (size_t i = 0; i < n; i++)
    keys[i] = vz::Key(i), boxes[i] = vz::Window(to_vz(ds.boxes[i]));
  for (bool fitted : {true, false}) {
    std::printf("  a batch into a queried index of %zu, %s (folded once, "
                "against rows of 200 as before):\n",
                n, fitted ? "from_boxes" : "default parameters");
    for (double share : {0.1, 0.5, 1.0}) {
      const size_t m = std::max<size_t>(1, size_t(double(n) * share));
      std::vector<vz::Key> bk(m);
      std::vector<vz::Window> bb(m);
      bench::Rng r(5);
      for (size_t i = 0; i < m; i++) {
        bk[i] = vz::Key(n + i);
        bb[i] = boxes[r.next() % n];
      }
      double t[2] = {1e300, 1e300};
      uint32_t builds = 0;
      bool full = false;
      for (int rep = 0; rep < (quick ? 1 : 3); rep++)
        for (int way = 0; way < 2; way++) {
          vz::Index ix = fitted ? vz::Index::from_boxes(keys, boxes)
                                : vz::Index(vz::Coords::int16);
          if (!fitted) {
            ix.update_many(keys, boxes);
            ix.build();
          }
          ix.find(vz::Window{0, 0, 0, 0}, vz::Predicate::intersects);
          const uint32_t before = ix.info().built;
          full = vz::core::fold_by_full_build(ix.info().num_index, n + m, m);
          auto t0 = Clock::now();
          if (way == 0)
            ix.update_many(bk, bb);
          else
            for (size_t a = 0; a < m; a += 200) {
              const size_t e = std::min(m, a + 200);
              ix.update_many(bk.data() + a, bb.data() + a, e - a);
            }
          // Both with nothing pending, as the next queries find it.
          ix.build();
          t[way] = std::min(t[way], seconds_since(t0));
          if (way == 1)
            builds = ix.info().built - before;
        }
      std::printf("    %7zu rows (%3.0f %%)  folded %8.1f ms (one %s)  "
                  "row batches %9.1f ms (%u builds)  %.1fx\n",
                  m, 100 * share, 1e3 * t[0], full ? "full build" : "merge",
                  1e3 * t[1], builds, t[1] / t[0]);
    }
  }
}

// from_bytes against from_boxes on the same boxes, float and int16.
void saved_indexes(const bench::Dataset &ds) {
  const size_t n = ds.boxes.size();
  std::vector<KindIndex> ks = kinds(ds.extent);
  ks.resize(4);
  for (const KindIndex &kind : ks) {
    if (kind.o.coords == vz::Coords::int32)
      continue;
    const bool any = kind.o.keys == vz::Keys::any;
    std::vector<vz::Key> keys(n);
    std::vector<vz::Window> boxes(n);
    for (size_t i = 0; i < n; i++) {
      keys[i] = any ? sparse(i) : vz::Key(i);
      boxes[i] = vz::Window(to_vz(ds.boxes[i]));
    }
    const std::vector<std::byte> bytes =
        vz::Index::from_boxes(keys, boxes, kind.o).to_bytes();
    double t_boxes = 1e300, t_bytes = 1e300;
    for (int rep = 0; rep < 3; rep++) {
      auto t0 = Clock::now();
      {
        vz::Index a = vz::Index::from_boxes(keys, boxes, kind.o);
        t_boxes = std::min(t_boxes, seconds_since(t0));
      }
      t0 = Clock::now();
      {
        vz::Index b = vz::Index::from_bytes(bytes);
        t_bytes = std::min(t_bytes, seconds_since(t0));
        if (b.size() != n)
          mismatch("from_bytes");
      }
    }
    std::printf("  %-16s from_boxes %8.1f ms  from_bytes %8.1f ms (%.2fx "
                "faster; %zu bytes)\n",
                kind.name, 1e3 * t_boxes, 1e3 * t_bytes, t_boxes / t_bytes,
                bytes.size());
  }
}

} // namespace

int main(int argc, char **argv) {
  bool quick = false;
  unsigned threads = 4;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--quick"))
      quick = true;
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = unsigned(std::max(1, std::atoi(argv[++i])));
    else {
      std::fprintf(stderr,
                   "usage: videzurariv_layers [--quick] [--threads N]\n");
      return 2;
    }
  }
  run(bench::board_layout(1), quick, threads);
  run(bench::synthetic(quick ? 10000 : 100000, 1), quick, threads);
  for (const bench::Dataset &ds :
       {bench::board_layout(1), bench::synthetic(quick ? 10000 : 100000, 1)}) {
    std::printf("%s: %zu boxes\n", ds.name.c_str(), ds.boxes.size());
    coordinate_kinds(ds, quick);
    bulk_loads(ds, quick);
    saved_indexes(ds);
  }
  return 0;
}
