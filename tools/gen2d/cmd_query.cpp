// SPDX-License-Identifier: MIT
// gen2d query: loads a box file and answers --find, --pick and --locate.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "load.h"
#include "output.h"
#include "text.h"

namespace gen2d {

namespace {

// Turns a command line into a list of queries, runs them against an index built from one box file,
// and reports the answers. The arguments are parsed first, because the index is made with the size
// groups they give. Loading then fills both the object list and the index, and a refused file ends
// the command before a query runs. Each query record carries its own window, hits and nearest
// object, so the text, the JSON and the picture all draw on the same records once the searching is
// over.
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
each number once, 0..9999999), the numbers separated by blanks or commas;
coordinates -32768..32767 with x1 <= x2 and y1 <= y2; blank lines, '#'
comments and a byte-order mark at the start are skipped; a line has at most
65536 bytes (reading stops at a longer one). A refused line is reported as
FILE:LINE: reason (the first 20, then their count), and nothing is queried.

Loading that takes more than two seconds shows its progress on a terminal.

exit status: 0 success, 1 file not read or lines refused, 2 bad command
line, 3 library failure or out of memory, 4 output not written (standard
output or the picture).
)";

// The options of gen2d query besides the file's, and its queries in order.
struct query_options {
  bool sorted = false, json = false;
  // Empty means that no picture is wanted; file_arg refuses an empty name, so the two cases cannot
  // be confused.
  std::string svg;
  std::vector<query> queries;

  // Takes option s (and its values from a); false when it is not one.
  bool take(const std::string &s, args &a) {
    query q{};
    if (s == "--find" || s == "--locate") {
      q.kind = s == "--find" ? query_find : query_locate;
      // This uses up the four values after the option, so a coordinate such as -5 never reaches
      // the parser's test for unknown options.
      window_arg(a, s.c_str(), q.w);
      queries.push_back(q);
    } else if (s == "--pick") {
      q.kind = query_pick;
      // A pick is kept as a window with both corners on the point: --pick 10 20 gives 10 20 10 20.
      // run_query widens it by one unit on each side when it searches, to 9 19 11 21, and the
      // record keeps the point as typed.
      q.w[0] = q.w[2] = coord(a, "--pick", "X");
      q.w[1] = q.w[3] = coord(a, "--pick", "Y");
      queries.push_back(q);
    } else if (s == "--sorted") {
      sorted = true;
    } else if (s == "--json") {
      json = true;
    } else if (s == "--svg") {
      svg = file_arg(a, "--svg");
    } else {
      // Nothing has been taken from a at this point, so parse_file_command can still try the
      // argument as --groups or FILE.
      return false;
    }
    return true;
  }
};

// The answers as lines of text, one a query.
void print_answers(const std::string &file, const loaded &l,
                   const std::vector<query> &queries) {
  // An empty list is not an error: the hint goes to stderr and the exit status stays 0.
  if (queries.empty())
    std::fprintf(stderr, "gen2d: no queries given (--find, --pick or "
                         "--locate; see gen2d query --help)\n");
  print_loaded(file, l);
  for (const query &q : queries) {
    std::printf("%-6s %-27s %zu hit%s", query_kind_name(q.kind),
                window_text(q).c_str(), q.hits.size(),
                q.hits.size() == 1 ? "" : "s");
    if (q.kind == query_locate) {
      // Object numbers start at 0, which leaves the negative values free to mean that there is no
      // such object.
      if (q.nearest >= 0)
        std::printf(", nearest %d", q.nearest);
      else
        std::printf(", nothing outside the window");
    }
    std::printf("%s%s\n", q.hits.empty() ? "" : ": ",
                hits_text(q.hits, SIZE_MAX).c_str());
  }
}

// The picture of the boxes, the windows and their hits; false (with the
// message printed) when it could not be written.
bool draw_answers(const std::string &file, const loaded &l,
                  const query_options &o) {
  picture pic;
  pic.title = file == "-" ? "standard input" : file;
  pic.subtitle = count_text(l.objects.size(), "box", "boxes") + ", " +
                 count_text(o.queries.size(), "query", "queries");
  pic.notes = {"Dashed: the window each query searched (a ring marks a "
               "pick); its hits inside in its colour; white: the nearest "
               "object a locate found.",
               "A, B, ...: the regions of the zoomed insets on the right, "
               "for windows much smaller than the whole."};
  if (!write_svg(o.svg, pic, l.objects, l.position_of, o.queries)) {
    std::fprintf(stderr, "gen2d: %s: %s\n", shown_name(o.svg).c_str(),
                 std::strerror(errno));
    return false;
  }
  // With --json, standard output holds a single JSON document, and a line of text after it would
  // break a program that parses it.
  if (!o.json)
    std::printf("picture: %s\n", shown_path(o.svg).c_str());
  return true;
}

} // namespace

int cmd_query(args &a) {
  file_command c;
  query_options o;
  auto own = [&](const std::string &s, args &a) { return o.take(s, a); };
  if (!parse_file_command(a, c, query_help, own))
    return exit_ok;
  const std::string &file = c.file;

  progress p;
  loaded l;
  vz::Index index(index_options(c.groups));
  if (!load_and_store(c, l, index, p))
    return exit_input;
  // One result list serves all the queries; run_query copies the hits into the query before the
  // next search reuses the list.
  vz::ResultList list;
  std::vector<query> &queries = o.queries;
  p.start("querying");
  for (size_t i = 0; i < queries.size(); ++i) {
    run_query(index, queries[i], o.sorted, false, list);
    if (queries[i].kind == query_locate)
      queries[i].nearest =
          nearest_outside(l.objects, l.position_of, queries[i]);
    p.update(double(i + 1) / double(queries.size()), i + 1, "queries");
  }
  p.done();

  if (o.json)
    print_json(stdout, file, l.objects.size(), queries, o.sorted);
  else
    print_answers(file, l, queries);
  // The answers have already been printed, so a picture that cannot be written changes the exit
  // status but loses no results.
  if (!o.svg.empty() && !draw_answers(file, l, o))
    return exit_output;
  return exit_ok;
}

} // namespace gen2d
