// SPDX-License-Identifier: MIT
// videzurariv_bench [--boxes FILE]... [--quick] [--only NAME] [--no-guard]
//
// For each dataset: builds every index from the same boxes, runs the same
// queries against each (fixed seeds), checks every hit set against a brute
// force scan and prints one table, then how long our walks are and how fast
// they go against the machine's read bandwidth. Then the guard against the
// cross-process locks a program would otherwise use.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common.h"
#include "indexes.h"
#include "table.h"
#include "videzurariv/gen_2d.h"
#include "videzurariv/videzurariv.hpp"
#include "walk.h"

namespace bench {

// Gives the number by which the gen__2d_* calls know one of our indexes. Callers make sure first
// that the index is ours.
int32_t ours_id(Index &ours);
void guard_bench(bool quick);

namespace {

// Set once by main before a dataset is made; it sizes the workloads and leaves out the larger
// datasets.
bool quick = false;
// Goes up once for a failing row of a column, not once per query; anything above 0 makes main
// return 1.
int checks_failed = 0; // result checks that found a difference

// Calls f once for each of 0 to n - 1, in no fixed order and on up to 16 threads, so f may write
// only to a slot of its own index. Returns when every thread is done. The inner max covers
// hardware_concurrency() answering 0.
template <class F> void parallel_for(size_t n, F f) {
  unsigned t = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < t; i++)
    pool.emplace_back([&] {
      // Threads draw the next index instead of getting fixed shares, so a few slow items do not
      // hold up the rest.
      for (size_t k; (k = next.fetch_add(1)) < n;)
        f(k);
    });
  for (auto &th : pool)
    th.join();
}

// The scans run in parallel into one slot per query; the sets are then appended one after another,
// so that set i belongs to query i.
HitSets reference(const Brute &b, const std::vector<Box> &q) {
  std::vector<std::vector<int32_t>> r(q.size());
  parallel_for(q.size(), [&](size_t i) { b.hits(q[i], r[i]); });
  HitSets h;
  for (auto &v : r)
    h.add(v);
  return h;
}

// Box bounds are inclusive, so a box whose corners coincide is a single point, and a pick can be
// checked as a window.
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
  // The order decides ties: of two boxes equally far away, the one with the lower object number
  // shapes the window.
  std::vector<size_t> by_ind; // dataset positions in ascending object number
  const Dataset *ds;
  explicit LocateRef(const Dataset &d) : ds(&d) {
    by_ind.resize(d.boxes.size());
    for (size_t i = 0; i < by_ind.size(); i++)
      by_ind[i] = i;
    std::sort(by_ind.begin(), by_ind.end(),
              [&](size_t a, size_t b) { return d.inds[a] < d.inds[b]; });
  }
  // Starts from the whole 16-bit plane and pulls a side in for each box that is nearer than all
  // before it. For the point (0, 0), a box with x 10 to 20 level with it sets hx = 10 (distance
  // 10), then one with x -7 to -3 sets lx = -3 (distance 3). A later box at distance 5 changes
  // nothing. The result spans x -5 to 12, with y unlimited.
  Box reach(const Box &w) const {
    int32_t best = INT32_MAX;
    int lx = -32768, ly = -32768, hx = 32767, hy = 32767;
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
      // A box that meets w has no gap to it. Counted as distance 0 it would keep every later box
      // from pulling a side in.
      if (!hrel && !vrel)
        continue;
      int32_t d = hgap + vgap;
      // Only a strictly nearer box goes on, so the first of several at the same distance wins.
      // Sides set by earlier, farther boxes stay as they are.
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
    // Near the edge of the range the widening is dropped, not cut short: -32767 stays -32767,
    // since -32769 would not fit the int16_t below.
    auto lo = [](int v) { return v - 2 >= -32768 ? v - 2 : v; };
    auto hi = [](int v) { return v + 2 <= 32767 ? v + 2 : v; };
    return {int16_t(lo(lx)), int16_t(lo(ly)), int16_t(hi(hx)), int16_t(hi(hy))};
  }
};

// Counts of results that differ from the reference.
struct Check {
  // Both count queries, not single hits: one query with three wrong hits adds 1 to bad.
  size_t bad = 0, total = 0;
};

// Asks the first n queries again, untimed, this time listing the hits. The reference sets are
// taken to be in ascending order. A hit reported twice makes the sizes differ and so counts as
// bad.
Check compare(Index &ix, const HitSets &ref, const std::vector<Box> &q,
              size_t n, bool points) {
  Check c;
  std::vector<int32_t> out;
  for (size_t i = 0; i < n; i++) {
    // For picks, q holds boxes of one point, so the first corner is the point.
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
  // The probe also sets the least the function returns: up to 64 queries, however slow the index
  // is.
  size_t k0 = std::min<size_t>(q.size(), 64);
  if (k0 == 0)
    return 0;
  std::vector<Q> probe(q.begin(), q.begin() + k0);
  auto t0 = Clock::now();
  run(probe);
  // If 64 probes take 0.032 s, one takes 0.5 ms and 500 fit the 0.25 s budget; the clamp below
  // then limits that to the batch.
  double per = seconds_since(t0) / double(k0);
  // The clock may show no time passed at all; the index is then fast enough for the whole batch,
  // and the division below is avoided.
  if (per <= 0)
    return q.size();
  size_t k = size_t(budget / per);
  return std::clamp<size_t>(k, k0, q.size());
}

// Queries per second over the prefix chosen by budget_count. *used tells the caller how many were
// timed, so that the check covers the same ones. NAN stands for no figure.
template <class Q, class Run>
double rate(const std::vector<Q> &all, int reps, Run run, size_t *used) {
  size_t k = budget_count(all, run);
  *used = k;
  if (k == 0)
    return NAN;
  // run takes a whole vector, so the prefix is copied here, outside the timed part.
  std::vector<Q> q(all.begin(), all.begin() + k);
  double t = measure(
      1, reps, [] {}, [&] { keep(run(q)); }, [] {});
  return t > 0 ? double(k) / t : NAN;
}

// A fixed script of moves, the same for every index: each shifts one box by up to 256 units per
// axis and keeps its size. Moves start from where earlier ones left the box, so a replay has to
// begin with ds.boxes and apply them in order.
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
    // The upper limit leaves room for the width, so x + w stays within int16_t. With x1 = 32700, w
    // = 50 and a shift of 256, x is held at 32717 and the right side lands on 32767.
    int x = std::clamp<int>(b.x1 + int(r.range(-256, 256)), -32768, 32767 - w);
    int y = std::clamp<int>(b.y1 + int(r.range(-256, 256)), -32768, 32767 - h);
    op.to = {int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)};
    cur[op.pos] = op.to;
    // Moves 9, 19, 29 and so on are followed by a pick, so 100000 moves carry 10000 picks.
    op.pick = i % 10 == 9;
    if (op.pick) {
      // Taken from the boxes as they are after this move, so each pick has at least one exact hit.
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
  // Only its length matters: it gives the number of result slots, one per pick in script order.
  std::vector<size_t> pick_at;
  for (size_t i = 0; i < ops.size(); i++)
    if (ops[i].pick)
      pick_at.push_back(i);
  std::vector<std::vector<int32_t>> r(pick_at.size());
  unsigned t = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < t; k++)
    pool.emplace_back([&, k] {
      // set() changes the scan's boxes, so threads cannot share one. Each replays all the moves
      // because a pick's answer depends on every move before it.
      Brute b;
      b.load(ds.boxes, ds.inds);
      size_t p = 0;
      for (size_t i = 0; i < ops.size(); i++) {
        b.set(ops[i].pos, ops[i].to);
        if (ops[i].pick) {
          // With 4 threads, thread 1 answers picks 1, 5, 9 and so on. p also advances for the
          // skipped picks, so no two threads write the same slot.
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

// Tallies over the picks of one replay; missing also takes in picks that report an object twice,
// and such a pick is not counted in extra_picks. The hit totals are summed over all picks.
struct MixCheck {
  size_t picks = 0, missing = 0, extra_picks = 0; // picks missing an exact hit
  uint64_t exact_hits = 0, hits = 0;
};

// Replays the mix on a fresh build of ix, checking each pick's hits: they
// must contain the exact set (exact indexes: equal it).
MixCheck check_mix(Index &ix, const std::vector<MixOp> &ops, const Dataset &ds,
                   const HitSets &ref) {
  MixCheck mc;
  // With the pick flag off, mix() only applies the move; the pick is asked separately below, where
  // its hits can be listed and not just counted.
  std::vector<MixOp> moves = ops;
  for (MixOp &m : moves)
    m.pick = false;
  std::vector<Box> cur = ds.boxes;
  std::vector<int32_t> out;
  uint64_t none = 0;
  size_t p = 0;
  for (size_t i = 0; i < ops.size(); i++) {
    // One step at a time, so that the pick below sees exactly the moves up to and including i. cur
    // carries the boxes' positions from one call to the next.
    ix.mix(moves, i, i + 1, cur, &none);
    if (!ops[i].pick)
      continue;
    ix.pick_hits(ops[i].pt, out);
    std::sort(out.begin(), out.end());
    mc.picks++;
    mc.exact_hits += ref.size(p);
    mc.hits += out.size();
    // Both ranges must be sorted for this. With the exact set {3, 7}, the answer {3, 5, 7} has an
    // extra hit, while {3, 5} and {3, 3, 7} both count as missing.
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
  // Steps of the mix done so far; mix_rate covers only the stretch just run, and excess is
  // reported hits over exact ones.
  size_t moves;
  double entries_per_object, mix_rate, pick_rate, excess;
  uint32_t built;
};

// Only asks questions, so the mix can go on from the same state afterwards. cur must hold the
// boxes as the index has them now, since the exact counts come from it.
Phase probe_phase(Index &ours, const Dataset &ds, const std::vector<Box> &cur,
                  const std::vector<Pt> &picks, size_t moves, double mix_rate) {
  Phase ph{moves, NAN, mix_rate, NAN, NAN, 0};
  uint32_t info[GEN_2D_NUM_INFO] = {};
  // If the call fails, the entries figure stays NAN and the builds 0; the picks are still
  // measured.
  if (gen__2d_get_info(ours_id(ours), info) == 0) {
    ph.entries_per_object =
        double(info[GEN_2D_INFO_NUM_INDEX]) / double(ds.boxes.size());
    ph.built = info[GEN_2D_INFO_BUILT];
  }
  // Points inside current boxes, drawn with the same seed every time.
  std::vector<Pt> probe;
  // The fixed seed draws the same box numbers and the boxes keep their sizes, so the points move
  // along with their boxes and the phases can be compared.
  Rng r(0x9b0be);
  for (size_t i = 0; i < std::min<size_t>(picks.size(), 2000); i++) {
    const Box &t = cur[r.next() % cur.size()];
    probe.push_back(
        {int16_t(r.range(t.x1, t.x2)), int16_t(r.range(t.y1, t.y2))});
  }
  if (probe.empty())
    return ph;
  // Each repetition asks the same points of an unchanged set of objects, so the total left by the
  // last one serves for all.
  uint64_t h = 0;
  double t = measure(
      1, 3, [] {}, [&] { h = ours.picks(probe); }, [] {});
  ph.pick_rate = t > 0 ? double(probe.size()) / t : NAN;
  Brute b;
  b.load(cur, ds.inds);
  std::vector<size_t> exact(probe.size());
  parallel_for(probe.size(), [&](size_t i) {
    // Each thread fills its own slot and the sum is taken after the join, so no locking is needed.
    exact[i] = b.count({probe[i].x, probe[i].y, probe[i].x, probe[i].y});
  });
  size_t e = 0;
  for (size_t x : exact)
    e += x;
  // 2400 reported hits for 2000 exact ones give 1.2; 1.0 means nothing superfluous.
  ph.excess = e ? double(h) / double(e) : 1.0;
  return ph;
}

// What a dataset is asked, and how much of it.
struct Workload {
  Sizes sz;
  Queries q;
  std::vector<MixOp> ops;
  std::vector<Box> pick_boxes; // the picks as boxes of one point
};

// Made once per dataset and shared by all indexes, so they answer identical questions. The dataset
// must not be empty: the number of locates is divided by its size.
Workload make_workload(const Dataset &ds) {
  const size_t n = ds.boxes.size();
  Workload w;
  w.sz.picks = quick ? 5000 : 100000;
  w.sz.windows = quick ? 5000 : 50000;
  w.sz.viewports = quick ? 50 : 500;
  // The references scan every box for each locate, so large datasets get fewer: 1000000 boxes give
  // 100, 300000 give 333, and 100000 or fewer give 1000.
  w.sz.locates =
      quick ? 50 : std::clamp<size_t>(size_t(1e8 / double(n)), 100, 1000);
  w.sz.moves = quick ? 5000 : 100000;
  w.sz.reps = quick ? 2 : 5;
  // Adding n varies the queries with the dataset's size yet repeats them from run to run; the mix
  // has a seed of its own.
  w.q = make_queries(ds, w.sz, 0x5eed0001 + n);
  w.ops = make_mix(ds, w.sz.moves, 0x5eed0002 + n);
  w.pick_boxes = as_boxes(w.q.picks);
  return w;
}

// The exact answers, by brute force.
struct References {
  HitSets picks, windows, views, locate, mix;
  std::vector<HitSets> areas;     // one per Queries::areas
  // Kept as a distance and not an object number, so that any of several equally near boxes is
  // accepted.
  std::vector<int64_t> nearest_d; // squared distance of the nearest box
  // Numbers that no box has hold SIZE_MAX.
  std::vector<size_t> pos_of;     // object number -> dataset position
};

References make_references(const Dataset &ds, const Workload &w) {
  References r;
  Brute brute;
  brute.load(ds.boxes, ds.inds);
  r.picks = reference(brute, w.pick_boxes);
  r.windows = reference(brute, w.q.windows);
  r.views = reference(brute, w.q.viewports);
  for (const std::vector<Box> &set : w.q.areas)
    r.areas.push_back(reference(brute, set));
  LocateRef lr(ds);
  std::vector<Box> reach(w.q.locates.size());
  parallel_for(w.q.locates.size(), [&](size_t i) {
    Pt p = w.q.locates[i];
    reach[i] = lr.reach({p.x, p.y, p.x, p.y});
  });
  r.locate = reference(brute, reach);
  r.nearest_d.resize(w.q.locates.size());
  parallel_for(w.q.locates.size(), [&](size_t i) {
    int64_t best = INT64_MAX;
    for (const Box &b : ds.boxes)
      best = std::min(best, dist2(b, w.q.locates[i]));
    r.nearest_d[i] = best;
  });
  r.mix = mix_reference(ds, w.ops);
  for (size_t i = 0; i < ds.boxes.size(); i++) {
    if (size_t(ds.inds[i]) >= r.pos_of.size())
      r.pos_of.resize(size_t(ds.inds[i]) + 1, SIZE_MAX);
    r.pos_of[size_t(ds.inds[i])] = i;
  }
  return r;
}

enum {
  BUILD,
  PICK_FIRST,
  PICK,
  WINDOW,
  VIEW,
  LOCATE,
  MIX,
  HEAP,
  ALLOC,
  NROWS // then a row per set of Dataset::window_areas
};

// The picks timed from a fresh build: the first this many of the batch.
constexpr size_t first_picks = 4000;

// One dataset's table as it fills: a row per workload, a column per index.
struct Sheet {
  std::vector<std::string> cols;
  std::vector<Row> rows;
  std::vector<std::string> notes;
  MixCheck ours_mix;
  std::vector<Phase> phases;

  Sheet(std::vector<std::string> c, const std::vector<double> &areas)
      : cols(std::move(c)) {
    const char *labels[NROWS] = {
        "build (boxes/s)",          "first 4000 picks after a build (/s)",
        "point picks (/s)",         "64x64 windows (/s)",
        "viewports 1/10 (/s)",      "locate | nearest-1 (/s)*",
        "dynamic mix (moves/s)",    "memory (heap B/obj)",
        "memory (alloc_info B/obj)"};
    rows.resize(NROWS + areas.size());
    for (size_t r = 0; r < rows.size(); r++) {
      if (r < NROWS) {
        rows[r].label = labels[r];
      } else {
        char s[64];
        std::snprintf(s, sizeof s, "windows %g%% of the area (/s)",
                      areas[r - NROWS] * 100);
        rows[r].label = s;
      }
      rows[r].unit = r >= HEAP && r < NROWS ? Unit::bytes : Unit::rate;
      rows[r].v.assign(cols.size(), NAN);
      rows[r].wrong.assign(cols.size(), false);
    }
  }
  void note(const std::string &s) { notes.push_back(s); }
  // Marks column c of row r as wrong when the check found differences.
  void check(size_t c, size_t r, const char *what, Check ck) {
    if (!ck.bad)
      return;
    rows[r].wrong[c] = true;
    checks_failed++;
    char s[160];
    std::snprintf(s, sizeof s,
                  "%s: %s: %zu of %zu hit sets differ from the brute force",
                  cols[c].c_str(), what, ck.bad, ck.total);
    note(s);
  }
};

// Tests for the prefix, so it holds for both "ours" and "ours-fit".
bool is_ours(const std::string &col) { return col.rfind("ours", 0) == 0; }

// Build rate, then the heap a build of its own takes.
void measure_build(Index &p, size_t c, const Dataset &ds, const Workload &w,
                   Sheet &sh) {
  // Leaves the index built: the queries and the locate that follow use this build.
  const size_t n = ds.boxes.size();
  // Done once before the timing, so its cost is not part of the build rate.
  p.prepare(ds);
  bool slow_build = sh.cols[c] == "brute";
  double t = measure(
      slow_build ? 0 : 1, w.sz.reps, [&] { p.release(); }, [&] { p.build(); },
      [] {});
  sh.rows[BUILD].v[c] = t > 0 ? double(n) / t : NAN;
  // The timed builds leave one standing. Without this release the starting level would include it
  // and the difference would come out too small.
  p.release();
  size_t h0 = heap_in_use();
  p.build();
  // 4400000 bytes more for 100000 boxes show as 44 B/obj.
  sh.rows[HEAP].v[c] = double(heap_in_use() - h0) / double(n);
  if (!is_ours(sh.cols[c]))
    return;
  uint32_t alloc = 0, used = 0;
  if (gen__2d_get_alloc_info(ours_id(p), &alloc, &used) == 0) {
    sh.rows[ALLOC].v[c] = double(alloc) / double(n);
    char s[160];
    std::snprintf(s, sizeof s,
                  "%s after the full build: alloc_info %u bytes allocated, "
                  "%u used (%.1f B/obj used)",
                  sh.cols[c].c_str(), alloc, used, double(used) / double(n));
    sh.note(s);
  }
}

// Picks, windows and viewports: rates, then the checks over the same
// queries.
void measure_queries(Index &p, size_t c, const Workload &w,
                     const References &ref, Sheet &sh) {
  size_t used = 0;
  sh.rows[PICK].v[c] = rate(
      w.q.picks, w.sz.reps, [&](auto &v) { return p.picks(v); }, &used);
  sh.check(c, PICK, "point picks",
           compare(p, ref.picks, w.pick_boxes, used, true));
  sh.rows[WINDOW].v[c] = rate(
      w.q.windows, w.sz.reps, [&](auto &v) { return p.windows(v); }, &used);
  sh.check(c, WINDOW, "windows",
           compare(p, ref.windows, w.q.windows, used, false));
  sh.rows[VIEW].v[c] = rate(
      w.q.viewports, w.sz.reps, [&](auto &v) { return p.windows(v); }, &used);
  sh.check(c, VIEW, "viewports",
           compare(p, ref.views, w.q.viewports, used, false));
  for (size_t k = 0; k < w.q.areas.size(); k++) {
    sh.rows[NROWS + k].v[c] = rate(
        w.q.areas[k], w.sz.reps, [&](auto &v) { return p.windows(v); }, &used);
    sh.check(c, NROWS + k, sh.rows[NROWS + k].label.c_str(),
             compare(p, ref.areas[k], w.q.areas[k], used, false));
  }
}

// The first picks after a build, when whatever an index fills as it is
// queried is still to be filled: each repetition builds afresh. The hit
// totals of the timed runs and the hit sets of another fresh build are
// checked.
void measure_first_picks(Index &p, size_t c, const Dataset &ds,
                         const Workload &w, const References &ref, Sheet &sh) {
  const size_t k = std::min(first_picks, w.q.picks.size());
  if (k == 0 || (sh.cols[c] == "brute" && ds.boxes.size() > 200000))
    return;
  std::vector<Pt> q(w.q.picks.begin(), w.q.picks.begin() + ptrdiff_t(k));
  uint64_t want = 0, got = 0;
  for (size_t i = 0; i < k; i++)
    want += ref.picks.size(i);
  Check totals;
  double t = measure(
      0, std::min(w.sz.reps, 3),
      [&] {
        p.release();
        p.build();
      },
      [&] { got = p.picks(q); },
      [&] {
        totals.total++;
        totals.bad += got != want;
      });
  sh.rows[PICK_FIRST].v[c] = t > 0 ? double(k) / t : NAN;
  sh.check(c, PICK_FIRST, "first picks after a build (hit totals of the runs)",
           totals);
  p.release();
  p.build();
  sh.check(c, PICK_FIRST, "first picks after a build",
           compare(p, ref.picks, w.pick_boxes, k, true));
}

// Our locate against the peers' nearest-1; each checked for its own
// question.
void measure_locate(Index &p, size_t c, const Dataset &ds, const Workload &w,
                    const References &ref, Sheet &sh) {
  if (!p.has_nearest())
    return;
  size_t used = 0;
  sh.rows[LOCATE].v[c] = rate(
      w.q.locates, w.sz.reps, [&](auto &v) { return p.nearest(v); }, &used);
  Check ck;
  std::vector<int32_t> out;
  for (size_t i = 0; i < used; i++) {
    p.nearest_hits(w.q.locates[i], out);
    ck.total++;
    if (!p.exact_nearest()) {
      std::sort(out.begin(), out.end());
      if (out.size() != ref.locate.size(i) ||
          !std::equal(out.begin(), out.end(), ref.locate.begin(i)))
        ck.bad++;
      continue;
    }
    bool ok = !out.empty();
    for (int32_t id : out)
      ok = ok && dist2(ds.boxes[ref.pos_of[size_t(id)]], w.q.locates[i]) ==
                     ref.nearest_d[i];
    ck.bad += !ok;
  }
  sh.check(c, LOCATE, p.exact_nearest() ? "nearest-1" : "locate", ck);
}

// The dynamic mix: timed in tenths from a fresh build (ours is probed after
// each), then checked on a second fresh build.
void measure_mix(Index &p, size_t c, const Dataset &ds, const Workload &w,
                 const References &ref, Sheet &sh) {
  if ((sh.cols[c] == "brute" && ds.boxes.size() > 200000) || !p.dynamic())
    return;
  const bool ours = c == 0;
  p.release();
  p.build();
  std::vector<Box> cur = ds.boxes;
  uint64_t hits = 0;
  const size_t seg = 10;
  std::vector<double> rates;
  for (size_t s = 0; s < seg; s++) {
    size_t a = w.ops.size() * s / seg, b = w.ops.size() * (s + 1) / seg;
    auto t0 = Clock::now();
    p.mix(w.ops, a, b, cur, &hits);
    double dt = seconds_since(t0);
    if (dt > 0)
      rates.push_back(double(b - a) / dt);
    if (ours)
      sh.phases.push_back(probe_phase(p, ds, cur, w.q.picks, b,
                                      dt > 0 ? double(b - a) / dt : NAN));
  }
  keep(hits);
  sh.rows[MIX].v[c] = median(rates);
  p.release();
  p.build();
  MixCheck mc = check_mix(p, w.ops, ds, ref.mix);
  if (ours)
    sh.ours_mix = mc;
  bool exact = !is_ours(sh.cols[c]);
  if (mc.missing || (exact && mc.extra_picks)) {
    sh.rows[MIX].wrong[c] = true;
    checks_failed++;
    char s[160];
    std::snprintf(s, sizeof s, "%s: dynamic mix: %zu of %zu picks %s",
                  sh.cols[c].c_str(), mc.missing + (exact ? mc.extra_picks : 0),
                  mc.picks,
                  exact ? "differ from the exact set"
                        : "miss an exact hit or repeat one");
    sh.note(s);
  }
}

void print_sheet(const Sheet &sh) {
  print_table(sh.cols, sh.rows);
  std::printf("  ratio xR = ours/peer (rates: above 1 is faster; bytes: below "
              "1 is smaller); ! = results differ from the brute force\n");
  std::printf("  * ours: gen__2d_locate (every box meeting the point, the "
              "nearest outside it and what its reach window meets);\n"
              "    peers: nearest-1 by Euclidean distance: not the same "
              "question\n");
  const MixCheck &m = sh.ours_mix;
  if (m.picks)
    std::printf("  dynamic mix, ours: %llu hits for %llu exact ones (x%.3f); "
                "%zu of %zu picks reported more than the exact set, none "
                "missed one\n",
                (unsigned long long)m.hits, (unsigned long long)m.exact_hits,
                m.exact_hits ? double(m.hits) / double(m.exact_hits) : 1.0,
                m.extra_picks, m.picks);
  if (!sh.phases.empty()) {
    std::printf("  dynamic mix, ours as it runs (after each tenth: 2000 "
                "point picks inside current boxes):\n"
                "    %9s %15s %7s %12s %12s %14s\n",
                "moves", "entries/object", "builds", "moves/s", "picks/s",
                "hits/exact");
    for (const Phase &ph : sh.phases)
      std::printf("    %9zu %15.3f %7u %12s %12s %14.3f\n", ph.moves,
                  ph.entries_per_object, ph.built,
                  fmt_rate(ph.mix_rate).c_str(), fmt_rate(ph.pick_rate).c_str(),
                  ph.excess);
  }
  for (auto &s : sh.notes)
    std::printf("  note: %s\n", s.c_str());
}

// How long the plain walk of each query kind is, group by group, and what
// rate of entries tested our figures come to, beside what one core reads.
void print_walk(const Dataset &ds, const Workload &w, const Sheet &sh,
                const std::vector<uint32_t> &bounds, size_t col) {
  // The bounds must be the ones the index in column col was built with, or the modelled walk is
  // not the one whose rate is shown.
  WalkModel model(ds, bounds);
  struct kind {
    const char *name;
    const std::vector<Box> *q;
    // Where the sheet keeps the measured rate of this kind of query.
    int row;
  } kinds[] = {{"picks", &w.pick_boxes, PICK},
               {"windows", &w.q.windows, WINDOW},
               {"viewports", &w.q.viewports, VIEW}};
  std::printf("  walk of %s (plain search and walk, mean entries tested per "
              "query by size group, bounds",
              sh.cols[col].c_str());
  for (uint32_t b : bounds)
    std::printf(" %u", b);
  std::printf("):\n");
  for (const kind &k : kinds) {
    // tested() adds each query's entries to its groups here, so these are sums until divided by
    // nq.
    std::vector<uint64_t> per(bounds.size(), 0);
    uint64_t sum = 0;
    for (const Box &b : *k.q)
      sum += model.tested(b, per);
    double nq = double(k.q->size());
    std::printf("    %-10s %9.1f =", k.name, double(sum) / nq);
    for (uint64_t g : per)
      std::printf(" %.1f", double(g) / nq);
    double qps = sh.rows[k.row].v[col];
    // 2000000 queries/s with 100 entries each are 200 million entries/s, or 3.20 GB/s at 16 bytes,
    // to be read beside the bandwidth printed at the start.
    double entries_per_s = qps * double(sum) / nq;
    std::printf("\n    %-10s %9s   %s at %s queries/s: %s entries tested/s"
                " = %.2f GB/s of 16-byte entries\n",
                "", "", sh.cols[col].c_str(), fmt_rate(qps).c_str(),
                fmt_rate(entries_per_s).c_str(), entries_per_s * 16 / 1e9);
  }
}

// The targets, the same on every dataset: ours (default table and
// parameters) and ours-fit against the best packed R-tree of 32-bit
// coordinates.
void print_targets(const Sheet &sh) {
  auto best_packed = [&](int row, std::string *who) {
    double best = NAN;
    for (size_t c = 0; c < sh.cols.size(); c++) {
      const std::string &col = sh.cols[c];
      bool packed32 = col.rfind("bg-", 0) == 0 && col.size() > 4 &&
                      col.compare(col.size() - 4, 4, "pk32") == 0;
      if (packed32 && !std::isnan(sh.rows[row].v[c]) &&
          !sh.rows[row].wrong[c] && !(best >= sh.rows[row].v[c])) {
        best = sh.rows[row].v[c];
        *who = col;
      }
    }
    return best;
  };
  auto target = [&](size_t col, const char *what, int row, double want) {
    std::string who;
    double ratio = sh.rows[row].v[col] / best_packed(row, &who);
    std::printf("  target %-8s %-22s x%.2f vs %s, want x%.1f: %s\n",
                sh.cols[col].c_str(), what, ratio, who.c_str(), want,
                ratio >= want ? "met" : "MISSED");
  };
  target(0, "point picks", PICK, 1.2);
  target(0, "64x64 windows", WINDOW, 1.0);
  target(0, "viewports", VIEW, 0.5);
  target(1, "point picks", PICK, 1.5);
  target(1, "64x64 windows", WINDOW, 1.5);
  target(1, "dynamic mix", MIX, 1.0);
  std::printf("  target %-8s %-22s %s, at most 48B: %s\n", sh.cols[0].c_str(),
              "heap per object",
              fmt_value(sh.rows[HEAP].v[0], Unit::bytes).c_str(),
              sh.rows[HEAP].v[0] <= 48 ? "met" : "MISSED");
}

// Has to agree with the groups make_ours() takes when given none, as the walk of column 0 is
// modelled from it.
std::vector<uint32_t> default_bounds() {
  return {20, 40, 60, 80, 100, 200, 400, 2000, 65535};
}

// The library has a box type of its own, so the boxes are copied over first. The result both
// builds "ours-fit" and models its walk.
std::vector<uint32_t> fitted_bounds(const Dataset &ds) {
  std::vector<videzurariv::Box> boxes;
  boxes.reserve(ds.boxes.size());
  for (const Box &b : ds.boxes)
    boxes.push_back({b.x1, b.y1, b.x2, b.y2});
  return videzurariv::fit_size_groups(boxes);
}

void run_dataset(const Dataset &ds) {
  std::printf("\n== %s: %zu boxes, extent (%d, %d)-(%d, %d) ==\n",
              ds.name.c_str(), ds.boxes.size(), ds.extent.x1, ds.extent.y1,
              ds.extent.x2, ds.extent.y2);
  if (ds.boxes.empty()) {
    std::printf("  no boxes\n");
    return;
  }
  Workload w = make_workload(ds);
  References ref = make_references(ds, w);

  // Ours with the default groups and parameters, ours with the groups and
  // parameters fitted to the data (as the C++ and Python layers choose
  // them for a bulk load), then the peers.
  std::vector<uint32_t> fit = fitted_bounds(ds);
  const videzurariv::IndexOptions fit_o =
      videzurariv::fit_params(ds.boxes.size());
  std::vector<std::unique_ptr<Index>> ix;
  ix.push_back(make_ours());
  ix.push_back(make_ours("ours-fit", fit,
                         {fit_o.build_thresh, fit_o.merge_thresh, fit_o.b_quant,
                          fit_o.index_quant}));
  for (auto &p : make_peers())
    ix.push_back(std::move(p));
  std::vector<std::string> cols;
  for (auto &p : ix)
    cols.push_back(p->name());
  Sheet sh(cols, ds.window_areas);

  for (size_t c = 0; c < ix.size(); c++) {
    Index &p = *ix[c];
    std::fprintf(stderr, "  %s: %s...\r", ds.name.c_str(), cols[c].c_str());
    measure_build(p, c, ds, w, sh);
    measure_first_picks(p, c, ds, w, ref, sh);
    measure_queries(p, c, w, ref, sh);
    measure_locate(p, c, ds, w, ref, sh);
    measure_mix(p, c, ds, w, ref, sh);
    p.release();
  }
  std::fprintf(stderr, "%60s\r", "");

  print_sheet(sh);
  print_walk(ds, w, sh, default_bounds(), 0);
  print_walk(ds, w, sh, fit, 1);
  print_targets(sh);
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  std::vector<std::string> files;
  std::string only;
  bool no_guard = false;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--quick"))
      quick = true;
    else if (!std::strcmp(argv[i], "--boxes") && i + 1 < argc)
      files.push_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      only = argv[++i];
    else if (!std::strcmp(argv[i], "--no-guard"))
      no_guard = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--boxes FILE]... [--quick] [--only NAME] "
                   "[--no-guard]\n",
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
  std::printf("single-core read bandwidth: %.2f GB/s\n",
              read_bandwidth() / 1e9);
  if (!have_geos())
    std::printf("GEOS left out: the build found no GEOS (the packages "
                "libgeos-dev and libgeos++-dev have it)\n");
  // The datasets; the full run adds real boards where kicad-demos is
  // installed (./run bench installs it).
  struct planned {
    std::function<Dataset()> make;
    const char *name;
    bool full_only;
  };
  const planned plan[] = {
      {[] { return board_layout(1); }, "gen2d demo sample", false},
      {[] { return synthetic(10000, 0x10000); }, "synthetic 10000", false},
      {[] { return synthetic(100000, 0x100000); }, "synthetic 100000", true},
      {[] { return synthetic(1000000, 0x1000000); }, "synthetic 1000000", true},
      {[] { return flatbush_shape(1000000, 0xf1a7b05); },
       "flatbush shape 1000000", true},
      {[] { return tiled_layout(3, 1); }, "gen2d demo sample tiled 3x3", true},
      {[] { return wires(300000, 0x300000); }, "synthetic wires 300000", true},
  };
  struct board_set {
    const char *name;
    std::vector<std::string> files;
    int cols;
  };
  const std::string video = "video/video.kicad_pcb";
  const board_set boards[] = {
      {"kicad video board", {video}, 1},
      {"kicad three boards",
       {video,
        "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_pcb",
        "stickhub/StickHub.kicad_pcb"},
       3},
      {"kicad video board tiled 4x4", std::vector<std::string>(16, video), 4},
  };
  auto wanted = [&](const std::string &name) {
    return only.empty() || name.find(only) != std::string::npos;
  };
  for (const planned &p : plan)
    if ((!quick || !p.full_only) && wanted(p.name))
      run_dataset(p.make());
  for (const board_set &b : boards) {
    if (quick || !wanted(b.name))
      continue;
    Dataset d;
    std::string err;
    if (kicad_layout(b.name, b.files, b.cols, d, err))
      run_dataset(d);
    else
      std::printf("\n== %s: left out (%s; the package kicad-demos has the "
                  "boards) ==\n",
                  b.name, err.c_str());
  }
  for (const Dataset &d : sets)
    if (wanted(d.name))
      run_dataset(d);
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
