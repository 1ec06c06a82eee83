// SPDX-License-Identifier: MIT
// gen2d demo: a board-like sample layout, the queries a layout editor
// makes on it, their times, the statistics and a picture.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "load.h"
#include "output.h"
#include "sample.h"
#include "text.h"

namespace gen2d {

namespace {

// Generates a sample board from a seed, stores it in an index, times five fixed queries on it and
// reports them as text or JSON, with an optional box file and picture. cmd_demo drives it all: the
// shapes become numbered objects, the index is built from them, and the list from demo_queries is
// filled in place with hits and times before the printing and drawing helpers read it. Two
// conventions tie the parts together: an object's number is its position in the list, and the
// locate query is the fourth.
const char *const demo_help =
    R"(usage: gen2d demo [--seed N] [--svg FILE | --no-svg] [--boxes FILE]
                  [--json]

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
  --boxes FILE write the board as a box file, for gen2d query and stats
               (which then answer as the demo does)
  --json       print the queries as JSON (as gen2d query --json does)

exit status: 0 success, 2 bad command line, 3 library failure or out of
memory, 4 output not written (standard output or the picture).
)";

// The queries a layout editor makes, aimed at the places the sample chose.
std::vector<query> demo_queries(const sample &smp) {
  // The order matters to print_demo_text, which takes the locate query from index 3. A query
  // inserted before it moves that index.
  std::vector<query> queries;
  query q{};
  const shape &pad = smp.shapes[static_cast<size_t>(smp.pick_pad)];
  q.kind = query_pick;
  q.label = "pick on a pad";
  // Both corners get the same value, so the window is the single point at the pad's centre. The
  // division drops a half: x1 = 10 and x2 = 21 give 15.
  q.w[0] = q.w[2] = static_cast<int16_t>((pad.x1 + pad.x2) / 2);
  q.w[1] = q.w[3] = static_cast<int16_t>((pad.y1 + pad.y2) / 2);
  queries.push_back(q);
  // Clears what the pick left in q before the next kind is set up. The viewport below reuses q
  // without clearing, because it is a find as well and replaces both label and window.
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
  return queries;
}

// The summary, the table of queries and the nearest object, as text.
void print_demo_text(uint64_t seed, const loaded &l,
                     const size_t per_kind[kind_count], double gen_seconds,
                     const std::vector<query> &queries) {
  std::printf("gen2d demo: a board of 150 x 100 mm (1 unit = 2.5 um), "
              "seed %" PRIu64 "\n",
              seed);
  std::printf("  %s shapes:", with_commas(l.objects.size()).c_str());
  // Fixes the order in which the kinds are printed, whatever their enum values; the counts are
  // looked up by kind. The loop bound of 5 has to match this list, and a kind left out of it is
  // not shown.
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
    // Large enough for any values: four 32-bit numbers of at most 11 characters, three blanks and
    // the terminator come to 48 bytes.
    char wt[64];
    std::snprintf(wt, sizeof wt, "%d %d %d %d", w[0], w[1], w[2], w[3]);
    // The column widths repeat those of the heading above, so the two formats have to change
    // together.
    std::printf("  %-22s %-26s %6zu  %-28s %s\n", q.label.c_str(), wt,
                q.hits.size(), hits_text(q.hits, 4).c_str(),
                duration_text(q.seconds).c_str());
  }
  const query &loc = queries[3];
  // A negative value means that no nearest object was found, and the sentence is left out.
  // Otherwise the object number serves directly as an index, which holds because cmd_demo numbers
  // the objects by position.
  if (loc.nearest >= 0) {
    const object &o = l.objects[static_cast<size_t>(loc.nearest)];
    std::printf("  the nearest object to the empty window is %d, a %s at "
                "%d %d %d %d\n",
                loc.nearest, kind_name(o.kind), o.x1, o.y1, o.x2, o.y2);
  }
  std::printf("  (each time is the mean of repeated runs of one query)\n\n");
}

// The board as a box file, one "x1 y1 x2 y2" per object in the order of
// its numbers; false with errno set when it could not be written.
bool write_boxes(const std::string &file, uint64_t seed,
                 const std::vector<object> &objects) {
  // Binary mode keeps each line end a single newline byte on platforms that would translate it in
  // text mode.
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (!f)
    return false;
  // The reader skips lines starting with '#', so this heading does not shift the object numbers of
  // the boxes below it.
  std::fprintf(f,
               "# gen2d demo --seed %" PRIu64 ": %s shapes of a 150 x 100 mm "
               "board, 1 unit = 2.5 um\n"
               "# x1 y1 x2 y2; the object number is the box's position, "
               "from 0\n",
               seed, with_commas(objects.size()).c_str());
  for (const object &o : objects)
    std::fprintf(f, "%d %d %d %d\n", o.x1, o.y1, o.x2, o.y2);
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier in the loop.
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // Saved at once because fclose may change errno. A failed close replaces it only if all went
  // well until then, so the caller reports the first failure; the file is closed in either case.
  int e = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  errno = e;
  return ok;
}

// The picture of the board, its queries and the insets; false (with the
// message printed) when it could not be written.
bool draw_demo(const std::string &svg, uint64_t seed, const loaded &l,
               const std::vector<query> &queries, bool json) {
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
    std::fprintf(stderr, "gen2d: %s: %s\n", shown_name(svg).c_str(),
                 std::strerror(errno));
    return false;
  }
  // With --json, standard output carries the JSON document, and a line of text after it would make
  // it unparsable.
  if (!json)
    std::printf("\npicture: %s (open it in a browser or image viewer)\n",
                shown_path(svg).c_str());
  return true;
}

} // namespace

// Output failures return exit_output, while a bad argument leaves by throwing usage_error. Options
// are applied in order and the last one wins: "--no-svg --svg a.svg" draws a.svg, and the reverse
// draws nothing.
int cmd_demo(args &a) {
  uint64_t seed = 1;
  std::string svg = "gen2d-demo.svg";
  std::string boxes;
  bool json = false;
  while (a.more()) {
    std::string s = a.next("argument");
    if (is_help(s)) {
      std::fputs(demo_help, stdout);
      return exit_ok;
    } else if (s == "--seed") {
      // The upper limit is INT64_MAX although the seed is unsigned, so the parsed number is never
      // negative and the cast keeps its value.
      seed = static_cast<uint64_t>(
          parse_number(a.next("number after --seed"), "--seed", 0, INT64_MAX));
    } else if (s == "--svg") {
      svg = file_arg(a, "--svg");
    } else if (s == "--boxes") {
      boxes = file_arg(a, "--boxes");
    } else if (s == "--no-svg") {
      // An empty name stands for no picture, here and in the tests of svg further down.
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
    // The position becomes the object number. The box file relies on this, since it writes no
    // numbers and a reader counts the boxes from 0, so queries on that file name the same objects.
    l.objects.push_back(
        {static_cast<int32_t>(i), s.x1, s.y1, s.x2, s.y2, s.kind});
    ++per_kind[s.kind];
  }
  // Has to wait until the objects are all in the list; the nearest-object search and the picture
  // use l.position_of together with it.
  index_positions(l);

  // Written before the index is built, so a file that cannot be written ends the command before
  // any query runs or any result is printed. The line confirming it comes last, after the picture.
  if (!boxes.empty() && !write_boxes(boxes, seed, l.objects)) {
    std::fprintf(stderr, "gen2d: %s: %s\n", shown_name(boxes).c_str(),
                 std::strerror(errno));
    return exit_output;
  }

  progress p;
  vz::Index index;
  // The queries need the filled index, so this precedes them. The store and build times printed
  // later are read from l.
  store(index, l, p);

  std::vector<query> queries = demo_queries(smp);
  vz::ResultList list;
  // By reference, because the results are stored in the query itself and read from there by the
  // output code. One result list is passed to all the runs.
  for (query &q : queries) {
    run_query(index, q, false, true, list);
    if (q.kind == query_locate)
      q.nearest = nearest_outside(l.objects, l.position_of, q);
  }

  if (json) {
    print_json(stdout, "demo", l.objects.size(), queries, false);
  } else {
    print_demo_text(seed, l, per_kind, gen_seconds, queries);
    print_statistics(stdout, index, l.objects, {});
  }
  // Comes after the results are printed, so a picture that cannot be written costs only the exit
  // status and not the output already made.
  if (!svg.empty() && !draw_demo(svg, seed, l, queries, json))
    return exit_output;
  if (!boxes.empty() && !json)
    std::printf("%sboxes: %s (gen2d query or stats FILE)\n",
                svg.empty() ? "\n" : "", shown_path(boxes).c_str());
  return exit_ok;
}

} // namespace gen2d
