// videzurariv_bench [--boxes FILE] [--quick]
//
// For each dataset: builds every index from the same boxes, runs the same
// queries against each (fixed seeds), checks every hit set against a brute
// force scan and prints one table. Then the guard against a process-shared
// rwlock.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common.h"
#include "indexes.h"
#include "table.h"
#include "videzurariv/gen_2d.h"
#include "weak_api.h"

namespace bench {

int32_t ours_id(Index &ours);
void guard_bench(bool quick);

namespace {

bool quick = false;
int checks_failed = 0; // result checks that found a difference

template <class F> void parallel_for(size_t n, F f) {
  unsigned t = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < t; i++)
    pool.emplace_back([&] {
      for (size_t k; (k = next.fetch_add(1)) < n;)
        f(k);
    });
  for (auto &th : pool)
    th.join();
}

HitSets reference(const Brute &b, const std::vector<Box> &q) {
  std::vector<std::vector<int32_t>> r(q.size());
  parallel_for(q.size(), [&](size_t i) { b.hits(q[i], r[i]); });
  HitSets h;
  for (auto &v : r)
    h.add(v);
  return h;
}

std::vector<Box> as_boxes(const std::vector<Pt> &p) {
  std::vector<Box> b;
  for (const Pt &x : p)
    b.push_back({x.x, x.y, x.x, x.y});
  return b;
}

// What gen__2d_locate answers, by brute force: boxes in ascending object
// number, the reach window pulled in to the nearest ones, widened by 2,
// then every box meeting it.
struct LocateRef {
  std::vector<size_t> by_ind; // dataset positions in ascending object number
  const Dataset *ds;
  explicit LocateRef(const Dataset &d) : ds(&d) {
    by_ind.resize(d.boxes.size());
    for (size_t i = 0; i < by_ind.size(); i++)
      by_ind[i] = i;
    std::sort(by_ind.begin(), by_ind.end(),
              [&](size_t a, size_t b) { return d.inds[a] < d.inds[b]; });
  }
  Box reach(const Box &w) const {
    int32_t best = INT32_MAX;
    int lx = -32767, ly = -32767, hx = 32767, hy = 32767;
    for (size_t pos : by_ind) {
      const Box &b = ds->boxes[pos];
      int hgap = 0, vgap = 0, hrel = 0, vrel = 0;
      if (b.x2 < w.x1)
        hrel = 1, hgap = w.x1 - b.x2;
      else if (b.x1 > w.x2)
        hrel = 2, hgap = b.x1 - w.x2;
      if (b.y1 > w.y2)
        vrel = 1, vgap = b.y1 - w.y2;
      else if (b.y2 < w.y1)
        vrel = 2, vgap = w.y1 - b.y2;
      if (!hrel && !vrel)
        continue;
      int32_t d = hgap + vgap;
      if (d >= best)
        continue;
      best = d;
      if (hrel == 1)
        lx = b.x2;
      else if (hrel == 2)
        hx = b.x1;
      if (vrel == 1)
        hy = b.y1;
      else if (vrel == 2)
        ly = b.y2;
    }
    auto lo = [](int v) { return v - 2 >= -32768 ? v - 2 : v; };
    auto hi = [](int v) { return v + 2 <= 32767 ? v + 2 : v; };
    return {int16_t(lo(lx)), int16_t(lo(ly)), int16_t(hi(hx)), int16_t(hi(hy))};
  }
};

// Counts of results that differ from the reference.
struct Check {
  size_t bad = 0, total = 0;
};

Check compare(Index &ix, const HitSets &ref, const std::vector<Box> &q,
              size_t n, bool points) {
  Check c;
  std::vector<int32_t> out;
  for (size_t i = 0; i < n; i++) {
    if (points)
      ix.pick_hits({q[i].x1, q[i].y1}, out);
    else
      ix.window_hits(q[i], out);
    std::sort(out.begin(), out.end());
    c.total++;
    if (out.size() != ref.size(i) ||
        !std::equal(out.begin(), out.end(), ref.begin(i)))
      c.bad++;
  }
  return c;
}

// A prefix of the batch that takes about `budget` seconds a repetition, so
// that a slow index (the brute force, a degenerate tree) still gets
// repetitions; fast indexes run every query.
template <class Q, class Run>
size_t budget_count(const std::vector<Q> &q, Run run, double budget = 0.25) {
  size_t k0 = std::min<size_t>(q.size(), 64);
  if (k0 == 0)
    return 0;
  std::vector<Q> probe(q.begin(), q.begin() + k0);
  auto t0 = Clock::now();
  run(probe);
  double per = seconds_since(t0) / double(k0);
  if (per <= 0)
    return q.size();
  size_t k = size_t(budget / per);
  return std::clamp<size_t>(k, k0, q.size());
}

template <class Q, class Run>
double rate(const std::vector<Q> &all, int reps, Run run, size_t *used) {
  size_t k = budget_count(all, run);
  *used = k;
  if (k == 0)
    return NAN;
  std::vector<Q> q(all.begin(), all.begin() + k);
  double t = measure(
      1, reps, [] {}, [&] { keep(run(q)); }, [] {});
  return t > 0 ? double(k) / t : NAN;
}

std::vector<MixOp> make_mix(const Dataset &ds, size_t moves, uint64_t seed) {
  std::vector<MixOp> ops;
  Rng r(seed);
  std::vector<Box> cur = ds.boxes;
  const size_t n = cur.size();
  for (size_t i = 0; i < moves && n; i++) {
    MixOp op{};
    op.pos = uint32_t(r.next() % n);
    Box b = cur[op.pos];
    int w = b.x2 - b.x1, h = b.y2 - b.y1;
    int x = std::clamp<int>(b.x1 + int(r.range(-256, 256)), -32768, 32767 - w);
    int y = std::clamp<int>(b.y1 + int(r.range(-256, 256)), -32768, 32767 - h);
    op.to = {int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)};
    cur[op.pos] = op.to;
    op.pick = i % 10 == 9;
    if (op.pick) {
      const Box &t = cur[r.next() % n];
      op.pt = {int16_t(r.range(t.x1, t.x2)), int16_t(r.range(t.y1, t.y2))};
    }
    ops.push_back(op);
  }
  return ops;
}

// Exact hit sets of the mix's picks: each thread replays the whole mix on
// its own copy and answers every t-th pick.
HitSets mix_reference(const Dataset &ds, const std::vector<MixOp> &ops) {
  std::vector<size_t> pick_at;
  for (size_t i = 0; i < ops.size(); i++)
    if (ops[i].pick)
      pick_at.push_back(i);
  std::vector<std::vector<int32_t>> r(pick_at.size());
  unsigned t = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < t; k++)
    pool.emplace_back([&, k] {
      Brute b;
      b.load(ds.boxes, ds.inds);
      size_t p = 0;
      for (size_t i = 0; i < ops.size(); i++) {
        b.set(ops[i].pos, ops[i].to);
        if (ops[i].pick) {
          if (p % t == k)
            b.hits({ops[i].pt.x, ops[i].pt.y, ops[i].pt.x, ops[i].pt.y}, r[p]);
          p++;
        }
      }
    });
  for (auto &th : pool)
    th.join();
  HitSets h;
  for (auto &v : r)
    h.add(v);
  return h;
}

struct MixCheck {
  size_t picks = 0, missing = 0, extra_picks = 0; // picks missing an exact hit
  uint64_t exact_hits = 0, hits = 0;
};

// Replays the mix on a fresh build of ix, checking each pick's hits: they
// must contain the exact set (exact indexes: equal it).
MixCheck check_mix(Index &ix, const std::vector<MixOp> &ops, const Dataset &ds,
                   const HitSets &ref) {
  MixCheck mc;
  std::vector<MixOp> moves = ops;
  for (MixOp &m : moves)
    m.pick = false;
  std::vector<Box> cur = ds.boxes;
  std::vector<int32_t> out;
  uint64_t none = 0;
  size_t p = 0;
  for (size_t i = 0; i < ops.size(); i++) {
    ix.mix(moves, i, i + 1, cur, &none);
    if (!ops[i].pick)
      continue;
    ix.pick_hits(ops[i].pt, out);
    std::sort(out.begin(), out.end());
    mc.picks++;
    mc.exact_hits += ref.size(p);
    mc.hits += out.size();
    if (!std::includes(out.begin(), out.end(), ref.begin(p), ref.end(p)) ||
        std::adjacent_find(out.begin(), out.end()) != out.end())
      mc.missing++;
    else if (out.size() != ref.size(p))
      mc.extra_picks++;
    p++;
  }
  return mc;
}

// The state of our index after part of the dynamic mix: entries per
// object (older entries stay behind moved objects), merges so far, and the
// cost and excess hits of point picks at this point.
struct Phase {
  size_t moves;
  double entries_per_object, mix_rate, pick_rate, excess;
  uint32_t built;
};

Phase probe_phase(Index &ours, const Dataset &ds, const std::vector<Box> &cur,
                  const std::vector<Pt> &picks, size_t moves, double mix_rate) {
  Phase ph{moves, NAN, mix_rate, NAN, NAN, 0};
  uint32_t info[GEN_2D_NUM_INFO] = {};
  if (gen__2d_get_info(ours_id(ours), info) == 0) {
    ph.entries_per_object =
        double(info[GEN_2D_INFO_NUM_INDEX]) / double(ds.boxes.size());
    ph.built = info[GEN_2D_INFO_BUILT];
  }
  // Points inside current boxes, drawn with the same seed every time.
  std::vector<Pt> probe;
  Rng r(0x9b0be);
  for (size_t i = 0; i < std::min<size_t>(picks.size(), 2000); i++) {
    const Box &t = cur[r.next() % cur.size()];
    probe.push_back(
        {int16_t(r.range(t.x1, t.x2)), int16_t(r.range(t.y1, t.y2))});
  }
  if (probe.empty())
    return ph;
  uint64_t h = 0;
  double t = measure(
      1, 3, [] {}, [&] { h = ours.picks(probe); }, [] {});
  ph.pick_rate = t > 0 ? double(probe.size()) / t : NAN;
  Brute b;
  b.load(cur, ds.inds);
  std::vector<size_t> exact(probe.size());
  parallel_for(probe.size(), [&](size_t i) {
    exact[i] = b.count({probe[i].x, probe[i].y, probe[i].x, probe[i].y});
  });
  size_t e = 0;
  for (size_t x : exact)
    e += x;
  ph.excess = e ? double(h) / double(e) : 1.0;
  return ph;
}

struct Result {
  std::vector<Row> rows;
  std::vector<std::string> notes;
};

double best_of(const Row &r, const std::vector<std::string> &cols,
               const char *prefix, std::string *who) {
  double best = NAN;
  for (size_t c = 1; c < cols.size(); c++)
    if (cols[c].rfind(prefix, 0) == 0 && !std::isnan(r.v[c]) && !r.wrong[c] &&
        !(best >= r.v[c])) {
      best = r.v[c];
      *who = cols[c];
    }
  return best;
}

void run_dataset(const Dataset &ds, bool primary) {
  const size_t n = ds.boxes.size();
  std::printf("\n== %s: %zu boxes, extent (%d, %d)-(%d, %d) ==\n",
              ds.name.c_str(), n, ds.extent.x1, ds.extent.y1, ds.extent.x2,
              ds.extent.y2);
  if (n == 0) {
    std::printf("  no boxes\n");
    return;
  }
  Sizes sz;
  sz.picks = quick ? 5000 : 100000;
  sz.windows = quick ? 5000 : 50000;
  sz.viewports = quick ? 50 : 500;
  sz.locates =
      quick ? 50 : std::clamp<size_t>(size_t(1e8 / double(n)), 100, 1000);
  sz.moves = quick ? 5000 : 100000;
  sz.reps = quick ? 2 : 5;
  Queries q = make_queries(ds, sz, 0x5eed0001 + n);
  std::vector<MixOp> ops = make_mix(ds, sz.moves, 0x5eed0002 + n);

  // References.
  Brute brute;
  brute.load(ds.boxes, ds.inds);
  std::vector<Box> pick_boxes = as_boxes(q.picks);
  HitSets ref_picks = reference(brute, pick_boxes);
  HitSets ref_windows = reference(brute, q.windows);
  HitSets ref_views = reference(brute, q.viewports);
  LocateRef lr(ds);
  std::vector<Box> reach(q.locates.size());
  parallel_for(q.locates.size(), [&](size_t i) {
    Pt p = q.locates[i];
    reach[i] = lr.reach({p.x, p.y, p.x, p.y});
  });
  HitSets ref_locate = reference(brute, reach);
  std::vector<int64_t> nearest_d(q.locates.size());
  parallel_for(q.locates.size(), [&](size_t i) {
    int64_t best = INT64_MAX;
    for (const Box &b : ds.boxes)
      best = std::min(best, dist2(b, q.locates[i]));
    nearest_d[i] = best;
  });
  HitSets ref_mix = mix_reference(ds, ops);
  std::vector<size_t> pos_of; // object number -> dataset position
  for (size_t i = 0; i < n; i++) {
    if (size_t(ds.inds[i]) >= pos_of.size())
      pos_of.resize(size_t(ds.inds[i]) + 1, SIZE_MAX);
    pos_of[size_t(ds.inds[i])] = i;
  }

  std::vector<std::unique_ptr<Index>> ix;
  std::string missing;
  bool have_ours = ours_available(missing);
  ix.push_back(have_ours ? make_ours() : nullptr);
  for (auto &p : make_peers())
    ix.push_back(std::move(p));
  std::vector<std::string> cols;
  for (auto &p : ix)
    cols.push_back(p ? p->name() : "ours");
  const size_t nc = ix.size();

  enum { BUILD, PICK, WINDOW, VIEW, LOCATE, MIX, HEAP, ALLOC, NROWS };
  std::vector<Row> rows(NROWS);
  const char *labels[NROWS] = {
      "build (boxes/s)",          "point picks (/s)",
      "64x64 windows (/s)",       "viewports 1/10 (/s)",
      "locate | nearest-1 (/s)*", "dynamic mix (moves/s)",
      "memory (heap B/obj)",      "memory (alloc_info B/obj)"};
  for (int r = 0; r < NROWS; r++) {
    rows[r].label = labels[r];
    rows[r].unit = r >= HEAP ? Unit::bytes : Unit::rate;
    rows[r].v.assign(nc, NAN);
    rows[r].wrong.assign(nc, false);
  }
  std::vector<std::string> notes;
  MixCheck ours_mix;
  std::vector<Phase> phases;

  for (size_t c = 0; c < nc; c++) {
    Index *p = ix[c].get();
    if (!p)
      continue;
    std::fprintf(stderr, "  %s: %s...\r", ds.name.c_str(), cols[c].c_str());
    p->prepare(ds);
    bool slow_build = cols[c] == "brute";
    // Build, then memory from a build of its own.
    double t = measure(
        slow_build ? 0 : 1, sz.reps, [&] { p->release(); }, [&] { p->build(); },
        [] {});
    rows[BUILD].v[c] = t > 0 ? double(n) / t : NAN;
    p->release();
    size_t h0 = heap_in_use();
    p->build();
    rows[HEAP].v[c] = double(heap_in_use() - h0) / double(n);
    if (c == 0) {
      uint32_t alloc = 0, used = 0;
      if (gen__2d_get_alloc_info(ours_id(*p), &alloc, &used) == 0) {
        rows[ALLOC].v[c] = double(alloc) / double(n);
        char s[160];
        std::snprintf(s, sizeof s,
                      "ours after the full build: alloc_info %u bytes "
                      "allocated, %u used (%.1f B/obj used)",
                      alloc, used, double(used) / double(n));
        notes.push_back(s);
      }
    }
    // Queries: rates, then the checks over the same queries.
    auto note_bad = [&](const char *what, Check ck, int row) {
      if (!ck.bad)
        return;
      rows[row].wrong[c] = true;
      checks_failed++;
      char s[160];
      std::snprintf(s, sizeof s,
                    "%s: %s: %zu of %zu hit sets differ from the "
                    "brute force",
                    cols[c].c_str(), what, ck.bad, ck.total);
      notes.push_back(s);
    };
    size_t used = 0;
    rows[PICK].v[c] = rate(
        q.picks, sz.reps, [&](auto &v) { return p->picks(v); }, &used);
    note_bad("point picks", compare(*p, ref_picks, pick_boxes, used, true),
             PICK);
    rows[WINDOW].v[c] = rate(
        q.windows, sz.reps, [&](auto &v) { return p->windows(v); }, &used);
    note_bad("windows", compare(*p, ref_windows, q.windows, used, false),
             WINDOW);
    rows[VIEW].v[c] = rate(
        q.viewports, sz.reps, [&](auto &v) { return p->windows(v); }, &used);
    note_bad("viewports", compare(*p, ref_views, q.viewports, used, false),
             VIEW);
    if (c == 0 && !gen__2d_locate) {
      notes.push_back("ours: locate n/a, the library lacks gen__2d_locate");
    } else {
      rows[LOCATE].v[c] = rate(
          q.locates, sz.reps, [&](auto &v) { return p->nearest(v); }, &used);
      Check ck;
      std::vector<int32_t> out;
      for (size_t i = 0; i < used; i++) {
        p->nearest_hits(q.locates[i], out);
        ck.total++;
        if (!p->exact_nearest()) {
          std::sort(out.begin(), out.end());
          if (out.size() != ref_locate.size(i) ||
              !std::equal(out.begin(), out.end(), ref_locate.begin(i)))
            ck.bad++;
          continue;
        }
        bool ok = !out.empty();
        for (int32_t id : out)
          ok = ok && dist2(ds.boxes[pos_of[size_t(id)]], q.locates[i]) ==
                         nearest_d[i];
        ck.bad += !ok;
      }
      note_bad(p->exact_nearest() ? "nearest-1" : "locate", ck, LOCATE);
    }
    // Dynamic mix: timed in segments from a fresh build; checked on a
    // second fresh build.
    if (cols[c] != "brute" || n <= 200000) {
      p->release();
      p->build();
      std::vector<Box> cur = ds.boxes;
      uint64_t hits = 0;
      const size_t seg = 10;
      std::vector<double> rates;
      double total = 0;
      for (size_t s = 0; s < seg; s++) {
        size_t a = ops.size() * s / seg, b = ops.size() * (s + 1) / seg;
        auto t0 = Clock::now();
        p->mix(ops, a, b, cur, &hits);
        double dt = seconds_since(t0);
        total += dt;
        if (dt > 0)
          rates.push_back(double(b - a) / dt);
        if (c == 0)
          phases.push_back(probe_phase(*p, ds, cur, q.picks, b,
                                       dt > 0 ? double(b - a) / dt : NAN));
      }
      keep(hits);
      rows[MIX].v[c] = median(rates);
      p->release();
      p->build();
      MixCheck mc = check_mix(*p, ops, ds, ref_mix);
      if (c == 0)
        ours_mix = mc;
      bool exact = c != 0;
      if (mc.missing || (exact && mc.extra_picks)) {
        rows[MIX].wrong[c] = true;
        checks_failed++;
        char s[160];
        std::snprintf(s, sizeof s, "%s: dynamic mix: %zu of %zu picks %s",
                      cols[c].c_str(),
                      mc.missing + (exact ? mc.extra_picks : 0), mc.picks,
                      exact ? "differ from the exact set"
                            : "miss an exact hit or repeat one");
        notes.push_back(s);
      }
    }
    p->release();
  }
  std::fprintf(stderr, "%60s\r", "");

  print_table(cols, rows);
  std::printf("  ratio xR = ours/peer (rates: above 1 is faster; bytes: below "
              "1 is smaller); ! = results differ from the brute force\n");
  std::printf("  * ours: gen__2d_locate (every box meeting the point, the "
              "nearest outside it and what its reach window meets);\n"
              "    peers: nearest-1 by Euclidean distance: not the same "
              "question\n");
  if (ours_mix.picks) {
    std::printf("  dynamic mix, ours: %llu hits for %llu exact ones (x%.3f); "
                "%zu of %zu picks reported more than the exact set, none "
                "missed one\n",
                (unsigned long long)ours_mix.hits,
                (unsigned long long)ours_mix.exact_hits,
                ours_mix.exact_hits
                    ? double(ours_mix.hits) / double(ours_mix.exact_hits)
                    : 1.0,
                ours_mix.extra_picks, ours_mix.picks);
  }
  if (!phases.empty()) {
    std::printf("  dynamic mix, ours as it runs (after each tenth: 2000 "
                "point picks inside current boxes):\n"
                "    %9s %15s %7s %12s %12s %14s\n",
                "moves", "entries/object", "builds", "moves/s", "picks/s",
                "hits/exact");
    for (const Phase &ph : phases)
      std::printf("    %9zu %15.3f %7u %12s %12s %14.3f\n", ph.moves,
                  ph.entries_per_object, ph.built,
                  fmt_rate(ph.mix_rate).c_str(), fmt_rate(ph.pick_rate).c_str(),
                  ph.excess);
  }
  if (!have_ours)
    std::printf("  ours: n/a, the library lacks %s\n", missing.c_str());
  for (auto &s : notes)
    std::printf("  note: %s\n", s.c_str());

  // Targets.
  if (have_ours) {
    auto target = [&](const char *what, int row, const char *prefix,
                      double want, bool lower_better) {
      std::string who;
      double best = NAN;
      if (lower_better) {
        std::printf("  target %-34s ours %s, at most %.0fB: %s\n", what,
                    fmt_value(rows[row].v[0], rows[row].unit).c_str(), want,
                    rows[row].v[0] <= want ? "met" : "MISSED");
        return;
      }
      best = best_of(rows[row], cols, prefix, &who);
      double ratio = rows[row].v[0] / best;
      std::printf("  target %-34s x%.2f vs %s, want x%.1f: %s\n", what, ratio,
                  who.c_str(), want, ratio >= want ? "met" : "MISSED");
    };
    if (primary) {
      target("point picks vs best Boost", PICK, "bg-", 1.5, false);
      target("64x64 windows vs best Boost", WINDOW, "bg-", 1.5, false);
      target("viewports vs best Boost", VIEW, "bg-", 1.0, false);
    }
    target("build vs best Boost packing", BUILD, "bg-R*pk", 3.0, false);
    {
      // Both packing variants count: rstar and quadratic.
      std::string who;
      double a = best_of(rows[BUILD], cols, "bg-R*pk", &who);
      std::string who2;
      double b = best_of(rows[BUILD], cols, "bg-Qpk", &who2);
      if (b > a)
        std::printf("  (quadratic packing is faster: x%.2f vs %s)\n",
                    rows[BUILD].v[0] / b, who2.c_str());
    }
    target("dynamic mix vs best Boost", MIX, "bg-", 1.0, false);
    target("memory per object (heap)", HEAP, "", 44, true);
  }
}

} // namespace

} // namespace bench

bool bench::ours_available(std::string &missing) {
  struct {
    const void *fn;
    const char *name;
  } need[] = {
      {(const void *)&gen__2d_create, "gen__2d_create"},
      {(const void *)&gen__2d_delete, "gen__2d_delete"},
      {(const void *)&gen__2d_update, "gen__2d_update"},
      {(const void *)&gen__2d_sort, "gen__2d_sort"},
      {(const void *)&gen__2d_find, "gen__2d_find"},
      {(const void *)&gen__2d_find_exact_p, "gen__2d_find_exact_p"},
      {(const void *)&gen__2d_get_info, "gen__2d_get_info"},
      {(const void *)&gen__2d_get_alloc_info, "gen__2d_get_alloc_info"},
  };
  missing.clear();
  for (auto &f : need)
    if (!f.fn)
      missing += (missing.empty() ? "" : ", ") + std::string(f.name);
  return missing.empty();
}

int main(int argc, char **argv) {
  using namespace bench;
  std::vector<std::string> files;
  bool no_guard = false;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--quick"))
      quick = true;
    else if (!std::strcmp(argv[i], "--boxes") && i + 1 < argc)
      files.push_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--no-guard"))
      no_guard = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--boxes FILE]... [--quick] [--no-guard]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<Dataset> sets;
  for (const std::string &f : files) {
    Dataset d;
    std::string err;
    if (!load_box_file(f, d, err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    sets.push_back(std::move(d));
  }
  std::printf("VidEzuRariv benchmark%s: figures are medians of repeated "
              "runs after a warm-up; same process, data and queries for "
              "every index\n",
              quick ? " (--quick: short runs, figures are rough)" : "");
  run_dataset(board_layout(1), true);
  run_dataset(synthetic(10000, 0x10000), false);
  if (!quick) {
    run_dataset(synthetic(100000, 0x100000), true);
    run_dataset(synthetic(1000000, 0x1000000), false);
  }
  for (const Dataset &d : sets)
    run_dataset(d, true);
  if (!no_guard)
    guard_bench(quick);
  if (checks_failed) {
    std::printf("\nFAILED: %d result checks against the brute force (see the "
                "notes above)\n",
                checks_failed);
    return 1;
  }
  return 0;
}
