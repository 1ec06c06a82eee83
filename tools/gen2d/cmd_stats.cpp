// SPDX-License-Identifier: MIT
// gen2d stats: loads a box file and prints the index statistics and the
// size-group histogram; with --suggest-groups, a size-group table fitted to
// the boxes and what it does to the queries.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "commands.h"
#include "load.h"
#include "output.h"

namespace gen2d {

namespace {

// Reports on the index built from one box file and, on request, compares its size groups with a
// table fitted to the same boxes. The boxes are loaded and stored once for the statistics. The
// comparison then stores the same objects in a second index and times one shared set of random
// picks and windows on both, so that the size groups are the only setting that differs. The rates
// come back as queries per second, and their ratio shows what the fitted table gains or loses.
const char *const stats_help =
    R"(usage: gen2d stats FILE [--groups B1,B2,...] [--suggest-groups]

Loads the boxes of FILE ('-' reads standard input), builds the index and
prints its statistics (gen__2d_get_info, gen__2d_get_alloc_info), the extent
of the boxes and how many boxes fall in each size group on each axis.
The file format and --groups are those of gen2d query (see its --help).

--suggest-groups also prints a size-group table fitted to the boxes, as a
--groups value for gen2d query, and measures point picks and 64x64 windows
at the same random places with the groups in use and with the fitted ones.

exit status: 0 success, 1 file not read or lines refused, 2 bad command
line, 3 library failure or out of memory, 4 standard output not written.
)";

// Queries per second over the same picks and windows, on index.
struct query_rates {
  double picks = 0, windows = 0;
};

query_rates measure(vz::Index &index, const std::vector<vz::Box> &picks,
                    const std::vector<vz::Box> &windows) {
  vz::ResultList list;
  auto rate = [&](const std::vector<vz::Box> &q) {
    double best = 0;
    // The fastest of three passes counts, since other work on the machine can only slow a pass
    // down. A pass of 20,000 queries in 0.01 s gives 2,000,000 a second.
    for (int rep = 0; rep < 3; rep++) {
      clock_type::time_point t0 = clock_type::now();
      try {
        for (const vz::Box &w : q)
          index.find(w, list, false, false); // the library's own answer
      } catch (const std::system_error &e) {
        throw library_error{std::string("a query failed: ") + e.what()};
      }
      double t = seconds_since(t0);
      // A pass too short for the clock gives t = 0 and is left out, which avoids dividing by zero;
      // if all three are, the rate stays 0.
      if (t > 0)
        best = std::max(best, double(q.size()) / t);
    }
    return best;
  };
  return {rate(picks), rate(windows)};
}

// The fitted table, and picks and windows timed with both tables.
void suggest_groups(const file_command &c, loaded &l, vz::Index &index,
                    progress &p) {
  std::vector<vz::Box> boxes;
  boxes.reserve(l.objects.size());
  for (const object &o : l.objects)
    boxes.push_back({o.x1, o.y1, o.x2, o.y2});
  std::vector<uint32_t> fit = vz::fit_size_groups(boxes);
  std::string text;
  for (uint32_t b : fit) {
    if (!text.empty())
      text += ',';
    text += std::to_string(b);
  }
  std::printf("\nsuggested size groups (fitted to these boxes):\n"
              "  --groups %s\n",
              text.c_str());
  // The table is still printed for an empty file, but the sampling below needs at least one box,
  // as boxes[0] would not exist.
  if (boxes.empty())
    return;
  // Points inside random boxes, windows at random places of the extent;
  // the same for both tables.
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  // A linear congruential generator, wrapping modulo 2^64. The low bits of such a generator repeat
  // in short cycles, so the result is taken from the top 31 bits and reduced to 0..n-1. The fixed
  // seed gives the same places on each run over the same boxes.
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return n ? (seed >> 33) % n : 0;
  };
  // The limits start inside out, so the first box replaces all four of them.
  int32_t e[4] = {32767, 32767, -32768, -32768};
  for (const vz::Box &b : boxes) {
    e[0] = std::min<int32_t>(e[0], b.x1), e[1] = std::min<int32_t>(e[1], b.y1);
    e[2] = std::max<int32_t>(e[2], b.x2), e[3] = std::max<int32_t>(e[3], b.y2);
  }
  std::vector<vz::Box> picks, windows;
  for (int i = 0; i < 20000; i++) {
    const vz::Box &b = boxes[next(boxes.size())];
    int16_t x = int16_t(b.x1 + int32_t(next(uint64_t(b.width()) + 1)));
    int16_t y = int16_t(b.y1 + int32_t(next(uint64_t(b.height()) + 1)));
    picks.push_back(vz::Box::point(x, y));
    // The window's low corner is chosen so that the window ends within the extent: for x from 0 to
    // 1000, next gets 937 and wx falls in 0..936. An extent narrower than 64 leaves one choice,
    // its low edge, and the window then reaches past the far side.
    int32_t wx =
        e[0] + int32_t(next(uint64_t(std::max(0, e[2] - e[0] - 64)) + 1));
    int32_t wy =
        e[1] + int32_t(next(uint64_t(std::max(0, e[3] - e[1] - 64)) + 1));
    // That overhang can pass the coordinate limit: a low corner at 32750 would end at 32814, which
    // does not fit 16 bits, so it is cut to 32767.
    windows.push_back({int16_t(wx), int16_t(wy),
                       int16_t(std::min(wx + 64, 32767)),
                       int16_t(std::min(wy + 64, 32767))});
  }
  p.start("measuring");
  query_rates now = measure(index, picks, windows);
  vz::Index fitted(index_options(fit));
  // This overwrites the store and build times in l with those of the second index.
  store(fitted, l, p);
  query_rates then = measure(fitted, picks, windows);
  p.done();
  std::printf("measured on 20,000 point picks inside the boxes and 20,000 "
              "64x64 windows:\n"
              "  %-18s %14s %14s\n"
              "  %-18s %14.0f %14.0f\n"
              "  %-18s %14.0f %14.0f\n"
              "  %-18s %13.2fx %13.2fx\n",
              "", "picks/s", "windows/s",
              c.groups.empty() ? "default groups" : "--groups given", now.picks,
              now.windows, "suggested groups", then.picks, then.windows,
              "suggested/current", now.picks > 0 ? then.picks / now.picks : 0.0,
              now.windows > 0 ? then.windows / now.windows : 0.0);
}

} // namespace

int cmd_stats(args &a) {
  file_command c;
  bool suggest = false;
  auto own = [&](const std::string &s, args &) {
    if (s != "--suggest-groups")
      return false;
    suggest = true;
    return true;
  };
  if (!parse_file_command(a, c, stats_help, own))
    return exit_ok;
  progress p;
  loaded l;
  vz::Index index(index_options(c.groups));
  if (!load_and_store(c, l, index, p))
    return exit_input;
  print_loaded(c.file, l);
  // Without boxes the limits would keep their starting values and print as an extent that runs
  // backwards.
  if (!l.objects.empty()) {
    int32_t e[4] = {32767, 32767, -32768, -32768};
    for (const object &o : l.objects) {
      e[0] = std::min<int32_t>(e[0], o.x1);
      e[1] = std::min<int32_t>(e[1], o.y1);
      e[2] = std::max<int32_t>(e[2], o.x2);
      e[3] = std::max<int32_t>(e[3], o.y2);
    }
    std::printf("extent: %d %d %d %d\n", e[0], e[1], e[2], e[3]);
  }
  std::printf("\n");
  print_statistics(stdout, index, l.objects, c.groups);
  // This has to follow the printing above, because it replaces the times kept in l.
  if (suggest)
    suggest_groups(c, l, index, p);
  return exit_ok;
}

} // namespace gen2d
