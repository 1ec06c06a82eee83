// gen2d: the box index from the command line.
//
//   gen2d demo   [--seed N] [--svg FILE | --no-svg] [--json]
//   gen2d query  FILE [--find X1 Y1 X2 Y2]... [--pick X Y]...
//                [--locate X1 Y1 X2 Y2]... [--sorted] [--svg OUT] [--json]
//                [--groups B1,B2,...]
//   gen2d stats  FILE [--groups B1,B2,...]
//
// Every command talks to the library through videzurariv.hpp only.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "boxfile.h"
#include "sample.h"
#include "scene.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;
using namespace gen2d;

namespace {

// Exit statuses (documented in the help texts and the README).
constexpr int exit_ok = 0;
constexpr int exit_input = 1;   // the box file was not read or has bad lines
constexpr int exit_usage = 2;   // bad command line
constexpr int exit_library = 3; // the library reported a failure
constexpr int exit_output = 4;  // the SVG picture was not written

const char *const main_help =
    R"(gen2d - the VidEzuRariv box index from the command line

usage:
  gen2d demo  [--seed N] [--svg FILE | --no-svg] [--json]
  gen2d query FILE [--find X1 Y1 X2 Y2]... [--pick X Y]...
              [--locate X1 Y1 X2 Y2]... [--sorted] [--svg OUT] [--json]
              [--groups B1,B2,...]
  gen2d stats FILE [--groups B1,B2,...]
  gen2d COMMAND --help

commands:
  demo   generate a board-like sample layout, run the queries of a layout
         editor on it, print timings and statistics, draw gen2d-demo.svg
  query  load boxes from FILE ('-': standard input) and answer queries
  stats  load boxes from FILE and print the index statistics and the
         size-group histogram

The box file has one box per line: "x1 y1 x2 y2" (object numbers 0, 1, 2...
in the order of the boxes) or "ind x1 y1 x2 y2"; coordinates -32768..32767,
x1 <= x2, y1 <= y2; blank lines and '#' comments are skipped.

exit status:
  0  success
  1  the box file could not be read, or has refused lines (each reported
     as FILE:LINE: reason; nothing is queried then)
  2  bad command line
  3  the library reported a failure
  4  the SVG picture could not be written
)";

const char *const demo_help =
    R"(usage: gen2d demo [--seed N] [--svg FILE | --no-svg] [--json]

Generates a board-like layout of about 33,000 shapes (pads in rows and
grids, long thin tracks, vias, component outlines, a few large copper
pours), the same for the same seed, stores it in a box index and runs the
queries a layout editor makes:
  pick on a pad      gen__2d_find_p at a pad's centre (a click)
  selection window   gen__2d_find over a rubber band around one part
  viewport           gen__2d_find over a zoomed-in view
  locate             gen__2d_locate from a small window in empty space
  whole board        gen__2d_find over the board outline
For each it prints the window, the number of hits, the first object
numbers and the time one query takes, then the index statistics.

options:
  --seed N     another sample (default 1)
  --svg FILE   where to draw the picture (default gen2d-demo.svg)
  --no-svg     draw no picture
  --json       print the queries as JSON (as gen2d query --json does)

exit status: 0 success, 2 bad command line, 3 library failure,
4 picture not written.
)";

const char *const query_help =
    R"(usage: gen2d query FILE [QUERY]... [--sorted] [--svg OUT] [--json]
                   [--groups B1,B2,...]

Loads the boxes of FILE ('-' reads standard input) into a box index and
answers the queries in the order given. Queries:
  --find X1 Y1 X2 Y2    objects whose boxes meet the window (edges count)
  --pick X Y            objects within one unit of the point (a click)
  --locate X1 Y1 X2 Y2  the objects in the window, the nearest one
                        outside it, and the others on the way to it
Options:
  --sorted              object numbers in ascending order; otherwise they
                        come in the order the library found them
  --json                print one JSON document: {"file", "boxes",
                        "queries": [{"kind", "window", "hits", ...}]}
  --svg OUT             draw the boxes, the windows and the hits
  --groups B1,B2,...    size groups of the index (largest extent of each,
                        rising, the last 65535); default
                        20,40,60,80,100,200,400,2000,65535

Box file: one box per line, "x1 y1 x2 y2" (object numbers 0, 1, 2... in the
order of the boxes) or "ind x1 y1 x2 y2" (one form throughout the file,
each number once, 0..9999999); coordinates -32768..32767 with x1 <= x2 and
y1 <= y2; blank lines and '#' comments are skipped. A refused line is
reported as FILE:LINE: reason, and nothing is queried.

Loading that takes more than two seconds shows its progress on a terminal.

exit status: 0 success, 1 file not read or lines refused, 2 bad command
line, 3 library failure, 4 picture not written.
)";

const char *const stats_help = R"(usage: gen2d stats FILE [--groups B1,B2,...]

Loads the boxes of FILE ('-' reads standard input), builds the index and
prints its statistics (gen__2d_get_info, gen__2d_get_alloc_info), the extent
of the boxes and how many boxes fall in each size group on each axis.
The file format and --groups are those of gen2d query (see its --help).

exit status: 0 success, 1 file not read or lines refused, 2 bad command
line, 3 library failure.
)";

struct usage_error {
  std::string text;
};
struct library_error {
  std::string text;
};

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

std::string with_commas(uint64_t v) {
  std::string s = std::to_string(v);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
    s.insert(static_cast<size_t>(i), ",");
  return s;
}

std::string duration_text(double s) {
  char buf[32];
  if (s < 1e-3)
    std::snprintf(buf, sizeof buf, "%.2f us", s * 1e6);
  else if (s < 1)
    std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// Progress on stderr, only on a terminal and only once a step has run for
// a while (GEN2D_PROGRESS_AFTER_MS, default 2000).
class progress {
public:
  progress() : begun_(clock_type::now()) {
    on_ = isatty(fileno(stderr)) != 0;
    const char *e = std::getenv("GEN2D_PROGRESS_AFTER_MS");
    after_ = e ? std::atof(e) / 1000 : 2.0;
  }
  ~progress() { done(); }
  void start(std::string what) {
    what_ = std::move(what);
    started_ = clock_type::now();
    last_ = -1;
  }
  // fraction < 0: unknown, count only. A step that is one long call
  // (building) announces itself once the command has run for a while.
  void update(double fraction, uint64_t count, const char *unit,
              bool one_call = false) {
    if (!on_)
      return;
    double t = seconds_since(one_call ? begun_ : started_);
    if (t < after_ || (!one_call && t - last_ < 0.1))
      return;
    last_ = t;
    if (fraction >= 0)
      std::fprintf(stderr, "\r\033[Kgen2d: %s %3.0f%% (%s %s)", what_.c_str(),
                   fraction * 100, with_commas(count).c_str(), unit);
    else
      std::fprintf(stderr, "\r\033[Kgen2d: %s (%s %s)", what_.c_str(),
                   with_commas(count).c_str(), unit);
    std::fflush(stderr);
    shown_ = true;
  }
  void done() {
    if (shown_) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
      shown_ = false;
    }
  }

private:
  bool on_ = false, shown_ = false;
  double after_ = 2, last_ = -1;
  std::string what_;
  clock_type::time_point begun_, started_;
};

// --- command-line parsing ----------------------------------------------

struct args {
  std::vector<std::string> v;
  size_t i = 0;
  bool more() const { return i < v.size(); }
  const std::string &next(const char *what) {
    if (i >= v.size())
      throw usage_error{std::string("missing ") + what};
    return v[i++];
  }
};

int64_t parse_number(const std::string &s, const char *what, int64_t lo,
                     int64_t hi) {
  char *end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno == ERANGE)
    throw usage_error{std::string(what) + ": \"" + s + "\" is not an integer"};
  if (v < lo || v > hi)
    throw usage_error{std::string(what) + ": " + s + " is outside " +
                      std::to_string(lo) + ".." + std::to_string(hi)};
  return v;
}

int16_t coord(args &a, const char *option, const char *name) {
  std::string what = std::string(option) + " " + name;
  return static_cast<int16_t>(
      parse_number(a.next(what.c_str()), what.c_str(), -32768, 32767));
}

void window_arg(args &a, const char *option, int16_t w[4]) {
  w[0] = coord(a, option, "X1");
  w[1] = coord(a, option, "Y1");
  w[2] = coord(a, option, "X2");
  w[3] = coord(a, option, "Y2");
  if (w[0] > w[2] || w[1] > w[3])
    throw usage_error{std::string(option) + " " + std::to_string(w[0]) + " " +
                      std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                      std::to_string(w[3]) +
                      ": the low corner comes first (X1 <= X2, Y1 <= Y2)"};
}

std::vector<uint32_t> groups_arg(const std::string &s) {
  std::vector<uint32_t> g;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    g.push_back(
        static_cast<uint32_t>(parse_number(item, "--groups", 0, 65535)));
    if (g.size() >= 2 && g[g.size() - 1] <= g[g.size() - 2])
      throw usage_error{"--groups: the bounds must rise"};
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  if (g.empty() || g.back() != 65535)
    throw usage_error{"--groups: the last bound must be 65535, so that every "
                      "extent has a group"};
  return g;
}

bool is_help(const std::string &s) {
  return s == "--help" || s == "-h" || s == "help";
}

// --- the index -------------------------------------------------------------

struct loaded {
  std::vector<object> objects;
  std::vector<int32_t> position_of; // object number -> position, or -1
  double store_seconds = 0, build_seconds = 0;
};

void index_positions(loaded &l) {
  int32_t max_ind = -1;
  for (const object &o : l.objects)
    max_ind = std::max(max_ind, o.ind);
  l.position_of.assign(static_cast<size_t>(max_ind + 1), -1);
  for (size_t i = 0; i < l.objects.size(); ++i)
    l.position_of[static_cast<size_t>(l.objects[i].ind)] =
        static_cast<int32_t>(i);
}

// Stores every object, then builds the index at once, so that the queries
// that follow measure searching only.
void store(vz::Index &index, loaded &l, progress &p) {
  p.start("storing boxes");
  auto t = clock_type::now();
  const size_t n = l.objects.size();
  for (size_t i = 0; i < n; ++i) {
    const object &o = l.objects[i];
    try {
      index.update(o.ind, {o.x1, o.y1, o.x2, o.y2});
    } catch (const std::system_error &e) {
      throw library_error{"storing object " + std::to_string(o.ind) +
                          " failed: " + e.what() + " (status " +
                          std::to_string(e.code().value()) + ")"};
    }
    if ((i & 4095) == 0)
      p.update(double(i) / double(n), i, "boxes");
  }
  l.store_seconds = seconds_since(t);
  p.start("building the index");
  p.update(-1, n, "boxes", true);
  t = clock_type::now();
  try {
    index.sort(true);
  } catch (const std::system_error &e) {
    throw library_error{std::string("building the index failed: ") + e.what()};
  }
  l.build_seconds = seconds_since(t);
  p.done();
}

// Runs one query; with repeat, again until about 20 ms have passed, for a
// steadier time.
void run_query(vz::Index &index, query &q, bool sorted, bool repeat,
               vz::ResultList &list) {
  auto once = [&] {
    switch (q.kind) {
    case query_find:
      index.find({q.w[0], q.w[1], q.w[2], q.w[3]}, list, sorted);
      break;
    case query_pick:
      index.pick(q.w[0], q.w[1], list, sorted);
      break;
    case query_locate:
      index.locate({q.w[0], q.w[1], q.w[2], q.w[3]}, list, sorted);
      break;
    }
  };
  try {
    auto t = clock_type::now();
    once();
    q.seconds = seconds_since(t);
    q.repeats = 1;
    q.hits = list.to_vector();
    if (repeat) {
      t = clock_type::now();
      int32_t n = 0;
      do {
        once();
        ++n;
      } while (n < 100000 && seconds_since(t) < 0.02);
      q.seconds = seconds_since(t) / n;
      q.repeats = n;
    }
  } catch (const std::system_error &e) {
    throw library_error{std::string(query_kind_name(q.kind)) +
                        " failed: " + e.what()};
  }
}

// --- output ----------------------------------------------------------------

// The full path of a file just written, so that it is found from anywhere.
std::string shown_path(const std::string &path) {
#if defined(_WIN32)
  char buf[4096];
  if (_fullpath(buf, path.c_str(), sizeof buf))
    return buf;
#else
  if (char *full = realpath(path.c_str(), nullptr)) {
    std::string s = full;
    std::free(full);
    return s;
  }
#endif
  return path;
}

std::string window_text(const query &q) {
  char buf[64];
  if (q.kind == query_pick)
    std::snprintf(buf, sizeof buf, "%d %d", q.w[0], q.w[1]);
  else
    std::snprintf(buf, sizeof buf, "%d %d %d %d", q.w[0], q.w[1], q.w[2],
                  q.w[3]);
  return buf;
}

std::string hits_text(const std::vector<int32_t> &hits, size_t limit) {
  std::string s;
  for (size_t i = 0; i < hits.size() && i < limit; ++i) {
    if (i)
      s += ' ';
    s += std::to_string(hits[i]);
  }
  if (hits.size() > limit)
    s += " ...";
  return s;
}

void print_json(std::FILE *out, const std::string &file, size_t boxes,
                const std::vector<query> &queries, bool sorted) {
  std::string name;
  for (char c : file) {
    if (c == '"' || c == '\\')
      name += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      name += esc;
    } else {
      name += c;
    }
  }
  std::fprintf(out, "{\n  \"file\": \"%s\",\n  \"boxes\": %zu,\n", name.c_str(),
               boxes);
  std::fprintf(out, "  \"sorted\": %s,\n  \"queries\": [",
               sorted ? "true" : "false");
  for (size_t i = 0; i < queries.size(); ++i) {
    const query &q = queries[i];
    int32_t w[4];
    searched_window(q, w);
    std::fprintf(out, "%s\n    {\"kind\": \"%s\", ", i ? "," : "",
                 query_kind_name(q.kind));
    if (q.kind == query_pick)
      std::fprintf(out, "\"point\": [%d, %d], ", q.w[0], q.w[1]);
    std::fprintf(out, "\"window\": [%d, %d, %d, %d], ", w[0], w[1], w[2], w[3]);
    if (q.kind == query_locate) {
      if (q.nearest >= 0)
        std::fprintf(out, "\"nearest\": %d, ", q.nearest);
      else
        std::fprintf(out, "\"nearest\": null, ");
    }
    std::fprintf(out, "\"hits\": [");
    for (size_t k = 0; k < q.hits.size(); ++k)
      std::fprintf(out, "%s%d", k ? ", " : "", q.hits[k]);
    std::fprintf(out, "]}");
  }
  std::fprintf(out, "%s]\n}\n", queries.empty() ? "" : "\n  ");
}

// Reads FILE ('-': stdin) into objects; refused lines go to stderr.
bool load_file(const std::string &file, loaded &l, progress &p) {
  const bool is_stdin = file == "-";
  const std::string shown = is_stdin ? "<stdin>" : file;
  std::FILE *in = is_stdin ? stdin : std::fopen(file.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "gen2d: %s: %s\n", shown.c_str(),
                 std::strerror(errno));
    return false;
  }
  int64_t size = -1;
  if (!is_stdin && std::fseek(in, 0, SEEK_END) == 0) {
    size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
  }
  box_reader reader;
  p.start("reading " + shown);
  read_box_stream(in, reader, [&](uint64_t bytes) {
    p.update(size > 0 ? double(bytes) / double(size) : -1.0,
             static_cast<uint64_t>(reader.lines()), "lines");
  });
  bool read_error = std::ferror(in) != 0;
  if (!is_stdin)
    std::fclose(in);
  p.done();
  if (read_error) {
    std::fprintf(stderr, "gen2d: %s: read error\n", shown.c_str());
    return false;
  }
  const auto &errors = reader.errors();
  if (!errors.empty()) {
    const size_t shown_max = 20;
    for (size_t i = 0; i < errors.size() && i < shown_max; ++i)
      std::fprintf(stderr, "%s:%d: %s\n", shown.c_str(), errors[i].line,
                   errors[i].reason.c_str());
    if (errors.size() > shown_max)
      std::fprintf(stderr, "%s: %zu more lines refused\n", shown.c_str(),
                   errors.size() - shown_max);
    std::fprintf(stderr, "gen2d: %s: %zu line%s refused; nothing was queried\n",
                 shown.c_str(), errors.size(), errors.size() == 1 ? "" : "s");
    return false;
  }
  l.objects.reserve(reader.boxes().size());
  for (const box_entry &b : reader.boxes())
    l.objects.push_back({b.ind, b.x1, b.y1, b.x2, b.y2, kind_box});
  index_positions(l);
  return true;
}

vz::IndexOptions index_options(const std::vector<uint32_t> &groups) {
  vz::IndexOptions o;
  o.size_groups = groups;
  return o;
}

const std::vector<uint32_t> default_groups = {20,  40,  60,   80,   100,
                                              200, 400, 2000, 65535};

void print_statistics(std::FILE *out, vz::Index &index,
                      const std::vector<object> &objects,
                      const std::vector<uint32_t> &groups_given) {
  vz::IndexInfo info;
  vz::IndexMemory mem;
  try {
    info = index.info();
    mem = index.memory();
  } catch (const std::system_error &e) {
    throw library_error{e.what()};
  }
  std::fprintf(out, "index statistics (gen__2d_get_info, "
                    "gen__2d_get_alloc_info)\n");
  std::fprintf(out, "  index entries    %s per axis (room for %s)\n",
               with_commas(info.num_index).c_str(),
               with_commas(info.alloc_index).c_str());
  std::fprintf(out, "  size groups      %u\n", info.num_d_groups);
  std::fprintf(out, "  pending objects  %s (room for %s)\n",
               with_commas(info.num_pending).c_str(),
               with_commas(info.alloc_pending).c_str());
  std::fprintf(out, "  builds           %u\n", info.built);
  std::fprintf(out, "  memory           %s bytes held, %s in use\n",
               with_commas(mem.held).c_str(), with_commas(mem.used).c_str());

  const std::vector<uint32_t> &groups =
      groups_given.empty() ? default_groups : groups_given;
  std::vector<uint64_t> gx(groups.size()), gy(groups.size());
  for (const object &o : objects) {
    uint32_t dx = uint32_t(int32_t(o.x2) - o.x1),
             dy = uint32_t(int32_t(o.y2) - o.y1);
    for (size_t k = 0; k < groups.size(); ++k)
      if (dx <= groups[k]) {
        ++gx[k];
        break;
      }
    for (size_t k = 0; k < groups.size(); ++k)
      if (dy <= groups[k]) {
        ++gy[k];
        break;
      }
  }
  uint64_t most = 1;
  for (size_t k = 0; k < groups.size(); ++k)
    most = std::max({most, gx[k], gy[k]});
  std::fprintf(out, "\nsize groups (boxes by extent: width for x, height "
                    "for y)\n");
  std::fprintf(out, "  %11s %9s %9s\n", "extent", "x", "y");
  uint32_t lo = 0;
  for (size_t k = 0; k < groups.size(); ++k) {
    char range[32];
    std::snprintf(range, sizeof range, "%u..%u", lo, groups[k]);
    auto bar = [&](uint64_t v) {
      return std::string(static_cast<size_t>((v * 24 + most - 1) / most), '#');
    };
    char row[160];
    std::snprintf(row, sizeof row, "  %11s %9s %9s  %-24s %s", range,
                  with_commas(gx[k]).c_str(), with_commas(gy[k]).c_str(),
                  bar(gx[k]).c_str(), bar(gy[k]).c_str());
    std::string line = row;
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", line.c_str());
    lo = groups[k] + 1;
  }
}

// --- commands ----------------------------------------------------------------

// The one FILE operand of query and stats.
void file_operand(const std::string &s, std::string &file, bool &have_file) {
  if (have_file)
    throw usage_error{"one FILE only (got " + file + " and " + s + ")"};
  file = s;
  have_file = true;
}

void print_loaded(const std::string &file, const loaded &l) {
  std::printf("%s: %s boxes, stored in %s, built in %s\n",
              file == "-" ? "<stdin>" : file.c_str(),
              with_commas(l.objects.size()).c_str(),
              duration_text(l.store_seconds).c_str(),
              duration_text(l.build_seconds).c_str());
}

int cmd_query(args &a) {
  std::string file;
  bool have_file = false, sorted = false, json = false;
  std::string svg;
  std::vector<uint32_t> groups;
  std::vector<query> queries;
  while (a.more()) {
    std::string s = a.next("argument");
    if (is_help(s)) {
      std::fputs(query_help, stdout);
      return exit_ok;
    }
    query q{};
    if (s == "--find" || s == "--locate") {
      q.kind = s == "--find" ? query_find : query_locate;
      window_arg(a, s.c_str(), q.w);
      queries.push_back(q);
    } else if (s == "--pick") {
      q.kind = query_pick;
      q.w[0] = q.w[2] = coord(a, "--pick", "X");
      q.w[1] = q.w[3] = coord(a, "--pick", "Y");
      queries.push_back(q);
    } else if (s == "--sorted") {
      sorted = true;
    } else if (s == "--json") {
      json = true;
    } else if (s == "--svg") {
      svg = a.next("file name after --svg");
    } else if (s == "--groups") {
      groups = groups_arg(a.next("bounds after --groups"));
    } else if (s.size() > 1 && s[0] == '-' && s != "-") {
      throw usage_error{"unknown option " + s};
    } else {
      file_operand(s, file, have_file);
    }
  }
  if (!have_file)
    throw usage_error{"missing FILE (use - for standard input)"};

  progress p;
  loaded l;
  if (!load_file(file, l, p))
    return exit_input;
  vz::Index index(index_options(groups));
  store(index, l, p);
  vz::ResultList list;
  p.start("querying");
  for (size_t i = 0; i < queries.size(); ++i) {
    run_query(index, queries[i], sorted, false, list);
    if (queries[i].kind == query_locate)
      queries[i].nearest =
          nearest_outside(l.objects, l.position_of, queries[i]);
    p.update(double(i + 1) / double(queries.size()), i + 1, "queries");
  }
  p.done();

  if (json) {
    print_json(stdout, file, l.objects.size(), queries, sorted);
  } else {
    if (queries.empty())
      std::fprintf(stderr, "gen2d: no queries given (--find, --pick or "
                           "--locate; see gen2d query --help)\n");
    print_loaded(file, l);
    for (const query &q : queries) {
      std::printf("%-6s %-27s %zu hit%s", query_kind_name(q.kind),
                  window_text(q).c_str(), q.hits.size(),
                  q.hits.size() == 1 ? "" : "s");
      if (q.kind == query_locate) {
        if (q.nearest >= 0)
          std::printf(", nearest %d", q.nearest);
        else
          std::printf(", nothing outside the window");
      }
      std::printf("%s%s\n", q.hits.empty() ? "" : ": ",
                  hits_text(q.hits, SIZE_MAX).c_str());
    }
  }
  if (!svg.empty()) {
    picture pic;
    pic.title = file == "-" ? "standard input" : file;
    pic.subtitle = with_commas(l.objects.size()) + " boxes, " +
                   std::to_string(queries.size()) + " queries";
    pic.notes = {"Dashed: the window each query searched (a ring marks a "
                 "pick); its hits inside in its colour; white: the nearest "
                 "object a locate found."};
    if (!write_svg(svg, pic, l.objects, l.position_of, queries)) {
      std::fprintf(stderr, "gen2d: %s: %s\n", svg.c_str(),
                   std::strerror(errno));
      return exit_output;
    }
    if (!json)
      std::printf("picture: %s\n", shown_path(svg).c_str());
  }
  return exit_ok;
}

int cmd_stats(args &a) {
  std::string file;
  bool have_file = false;
  std::vector<uint32_t> groups;
  while (a.more()) {
    std::string s = a.next("argument");
    if (is_help(s)) {
      std::fputs(stats_help, stdout);
      return exit_ok;
    }
    if (s == "--groups") {
      groups = groups_arg(a.next("bounds after --groups"));
    } else if (s.size() > 1 && s[0] == '-') {
      throw usage_error{"unknown option " + s};
    } else {
      file_operand(s, file, have_file);
    }
  }
  if (!have_file)
    throw usage_error{"missing FILE (use - for standard input)"};
  progress p;
  loaded l;
  if (!load_file(file, l, p))
    return exit_input;
  vz::Index index(index_options(groups));
  store(index, l, p);
  print_loaded(file, l);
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
  print_statistics(stdout, index, l.objects, groups);
  return exit_ok;
}

int cmd_demo(args &a) {
  uint64_t seed = 1;
  std::string svg = "gen2d-demo.svg";
  bool json = false;
  while (a.more()) {
    std::string s = a.next("argument");
    if (is_help(s)) {
      std::fputs(demo_help, stdout);
      return exit_ok;
    } else if (s == "--seed") {
      seed = static_cast<uint64_t>(
          parse_number(a.next("number after --seed"), "--seed", 0, INT64_MAX));
    } else if (s == "--svg") {
      svg = a.next("file name after --svg");
    } else if (s == "--no-svg") {
      svg.clear();
    } else if (s == "--json") {
      json = true;
    } else {
      throw usage_error{"unknown argument " + s};
    }
  }

  auto t = clock_type::now();
  sample smp = make_sample(seed);
  double gen_seconds = seconds_since(t);
  loaded l;
  l.objects.reserve(smp.shapes.size());
  size_t per_kind[kind_count] = {};
  for (size_t i = 0; i < smp.shapes.size(); ++i) {
    const shape &s = smp.shapes[i];
    l.objects.push_back(
        {static_cast<int32_t>(i), s.x1, s.y1, s.x2, s.y2, s.kind});
    ++per_kind[s.kind];
  }
  index_positions(l);

  progress p;
  vz::Index index;
  store(index, l, p);

  std::vector<query> queries;
  {
    query q{};
    const shape &pad = smp.shapes[static_cast<size_t>(smp.pick_pad)];
    q.kind = query_pick;
    q.label = "pick on a pad";
    q.w[0] = q.w[2] = static_cast<int16_t>((pad.x1 + pad.x2) / 2);
    q.w[1] = q.w[3] = static_cast<int16_t>((pad.y1 + pad.y2) / 2);
    queries.push_back(q);
    q = query{};
    q.kind = query_find;
    q.label = "selection window";
    std::copy(smp.select, smp.select + 4, q.w);
    queries.push_back(q);
    q.label = "viewport";
    std::copy(smp.viewport, smp.viewport + 4, q.w);
    queries.push_back(q);
    q = query{};
    q.kind = query_locate;
    q.label = "locate in empty space";
    std::copy(smp.empty, smp.empty + 4, q.w);
    queries.push_back(q);
    q = query{};
    q.kind = query_find;
    q.label = "whole board";
    std::copy(smp.board, smp.board + 4, q.w);
    queries.push_back(q);
  }
  vz::ResultList list;
  for (query &q : queries) {
    run_query(index, q, false, true, list);
    if (q.kind == query_locate)
      q.nearest = nearest_outside(l.objects, l.position_of, q);
  }

  if (json) {
    print_json(stdout, "demo", l.objects.size(), queries, false);
  } else {
    std::printf("gen2d demo: a board of 150 x 100 mm (1 unit = 2.5 um), "
                "seed %" PRIu64 "\n",
                seed);
    std::printf("  %s shapes:", with_commas(l.objects.size()).c_str());
    const shape_kind order[] = {kind_track, kind_pad, kind_via, kind_outline,
                                kind_pour};
    for (size_t k = 0; k < 5; ++k)
      std::printf("%s %s %ss", k ? "," : "",
                  with_commas(per_kind[order[k]]).c_str(), kind_name(order[k]));
    std::printf("\n  generated in %s, stored in %s (gen__2d_update), built "
                "in %s (gen__2d_sort)\n\n",
                duration_text(gen_seconds).c_str(),
                duration_text(l.store_seconds).c_str(),
                duration_text(l.build_seconds).c_str());
    std::printf("  %-22s %-26s %6s  %-28s %s\n", "query", "window", "hits",
                "first objects", "time");
    for (const query &q : queries) {
      int32_t w[4];
      searched_window(q, w);
      char wt[64];
      std::snprintf(wt, sizeof wt, "%d %d %d %d", w[0], w[1], w[2], w[3]);
      std::printf("  %-22s %-26s %6zu  %-28s %s\n", q.label.c_str(), wt,
                  q.hits.size(), hits_text(q.hits, 4).c_str(),
                  duration_text(q.seconds).c_str());
    }
    const query &loc = queries[3];
    if (loc.nearest >= 0) {
      const object &o = l.objects[static_cast<size_t>(loc.nearest)];
      std::printf("  the nearest object to the empty window is %d, a %s at "
                  "%d %d %d %d\n",
                  loc.nearest, kind_name(o.kind), o.x1, o.y1, o.x2, o.y2);
    }
    std::printf("  (each time is the mean of repeated runs of one query)\n\n");
    print_statistics(stdout, index, l.objects, {});
  }
  if (!svg.empty()) {
    picture pic;
    pic.board = true;
    pic.title = "gen2d demo";
    pic.subtitle = with_commas(l.objects.size()) +
                   " shapes of a 150 x 100 mm board, seed " +
                   std::to_string(seed);
    pic.notes = {"Dashed: the window each query searched; filled or "
                 "outlined: its hits (large ones outlined); white: the "
                 "nearest object the locate found.",
                 "A, B, C: the regions of the zoomed insets on the right. "
                 "The whole-board query finds every shape and is not "
                 "drawn."};
    if (!write_svg(svg, pic, l.objects, l.position_of, queries)) {
      std::fprintf(stderr, "gen2d: %s: %s\n", svg.c_str(),
                   std::strerror(errno));
      return exit_output;
    }
    if (!json)
      std::printf("\npicture: %s (open it in a browser or image viewer)\n",
                  shown_path(svg).c_str());
  }
  return exit_ok;
}

} // namespace

int main(int argc, char **argv) {
  args a;
  for (int i = 1; i < argc; ++i)
    a.v.push_back(argv[i]);
  if (!a.more()) {
    std::fputs(main_help, stderr);
    return exit_usage;
  }
  std::string cmd = a.next("command");
  try {
    if (is_help(cmd)) {
      std::fputs(main_help, stdout);
      return exit_ok;
    }
    if (cmd == "demo")
      return cmd_demo(a);
    if (cmd == "query")
      return cmd_query(a);
    if (cmd == "stats")
      return cmd_stats(a);
    throw usage_error{"unknown command " + cmd};
  } catch (const usage_error &e) {
    std::fprintf(stderr, "gen2d: %s\n(try: gen2d %s--help)\n", e.text.c_str(),
                 cmd == "demo" || cmd == "query" || cmd == "stats"
                     ? (cmd + " ").c_str()
                     : "");
    return exit_usage;
  } catch (const library_error &e) {
    std::fprintf(stderr, "gen2d: %s\n", e.text.c_str());
    return exit_library;
  } catch (const std::system_error &e) {
    std::fprintf(stderr, "gen2d: %s (status %d)\n", e.what(), e.code().value());
    return exit_library;
  }
}
