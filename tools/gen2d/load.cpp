// SPDX-License-Identifier: MIT
#include "load.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
// Brings a box file into memory and into the index, and runs single queries, with timing and a
// progress line around the slow steps. A file is read completely before an object is kept, so one
// refused line leaves the caller's data untouched. After that the objects are stored one by one
// and the index is built at once, which keeps the build out of the query times. Library failures
// leave as library_error with a text that says which step failed.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "boxfile.h"
#include "output.h"
#include "text.h"

namespace gen2d {

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// begun_ marks the start of the whole command, while started_ is set anew for each step. The
// variable is in milliseconds, so 500 gives 0.5 s; text that is not a number becomes 0, which
// shows progress immediately.
progress::progress() : begun_(clock_type::now()) {
  on_ = isatty(fileno(stderr)) != 0;
  const char *e = std::getenv("GEN2D_PROGRESS_AFTER_MS");
  after_ = e ? std::atof(e) / 1000 : 2.0;
}

void progress::start(std::string what) {
  what_ = std::move(what);
  started_ = clock_type::now();
  // With -1 the first update of a step passes the 0.1 s spacing test, whatever the previous step
  // left here.
  last_ = -1;
}

void progress::update(double fraction, uint64_t count, const char *unit,
                      bool one_call) {
  if (!on_)
    return;
  // A single long call cannot report while it runs, so its one update is judged by the age of the
  // command; a step that has only just started would otherwise never be announced.
  double t = seconds_since(one_call ? begun_ : started_);
  if (t < after_ || (!one_call && t - last_ < 0.1))
    return;
  last_ = t;
  // The carriage return and the erase sequence rewrite the same terminal line, so a shorter text
  // leaves no remains of a longer one.
  if (fraction >= 0)
    std::fprintf(stderr, "\r\033[Kgen2d: %s %3.0f%% (%s %s)", what_.c_str(),
                 fraction * 100, with_commas(count).c_str(), unit);
  else
    std::fprintf(stderr, "\r\033[Kgen2d: %s (%s %s)", what_.c_str(),
                 with_commas(count).c_str(), unit);
  std::fflush(stderr);
  shown_ = true;
}

void progress::done() {
  // Acts only when a line is on the screen, so the destructor may call it again. It also clears
  // the line when an exception unwinds, before the error message is printed.
  if (shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }
}

void index_positions(loaded &l) {
  size_t count = 0; // the largest object number + 1 (numbers are >= 0)
  for (const object &o : l.objects)
    count = std::max(count, static_cast<size_t>(o.ind) + 1);
  // Sized by the largest number, not by the count of objects: numbers 5 and 2, in that order, give
  // six entries, -1 -1 1 -1 -1 0. No objects give an empty table.
  l.position_of.assign(count, -1);
  for (size_t i = 0; i < l.objects.size(); ++i)
    l.position_of[static_cast<size_t>(l.objects[i].ind)] =
        static_cast<int32_t>(i);
}

bool load_file(const std::string &file, loaded &l, progress &p) {
  const bool is_stdin = file == "-";
  const std::string shown = is_stdin ? "<stdin>" : shown_name(file);
  std::FILE *in = is_stdin ? stdin : std::fopen(file.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "gen2d: %s: %s\n", shown.c_str(),
                 std::strerror(errno));
    return false;
  }
  // The size serves only for the percentage. It stays -1 for standard input or when seeking fails,
  // and the progress line then shows the line count alone.
  int64_t size = -1;
  if (!is_stdin && std::fseek(in, 0, SEEK_END) == 0) {
    size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
  }
  box_reader reader;
  p.start("reading " + shown);
  int read_errno = read_box_stream(in, reader, [&](uint64_t bytes) {
    p.update(size > 0 ? double(bytes) / double(size) : -1.0,
             static_cast<uint64_t>(reader.lines()), "lines");
  });
  if (!is_stdin)
    std::fclose(in);
  p.done();
  if (read_errno != 0) {
    std::fprintf(stderr, "gen2d: %s: read error: %s\n", shown.c_str(),
                 std::strerror(read_errno));
    return false;
  }
  if (reader.refused() != 0) {
    for (const line_error &e : reader.errors())
      std::fprintf(stderr, "%s:%" PRId64 ": %s\n", shown.c_str(), e.line,
                   e.reason.c_str());
    const uint64_t refused = reader.refused();
    // The reader keeps only the first errors but counts them all: 23 refused lines with 20 kept
    // print "3 more lines refused".
    if (refused > reader.errors().size())
      std::fprintf(stderr, "%s: %" PRIu64 " more lines refused\n",
                   shown.c_str(), refused - reader.errors().size());
    std::string stop;
    if (reader.stopped())
      stop = ", reading stopped at line " + std::to_string(reader.lines());
    std::fprintf(stderr,
                 "gen2d: %s: %" PRIu64 " line%s refused%s; nothing was "
                 "queried\n",
                 shown.c_str(), refused, refused == 1 ? "" : "s", stop.c_str());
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
    // True for i = 0, 4096, 8192 and so on, which keeps the clock reads of update out of most
    // rounds.
    if ((i & 4095) == 0)
      p.update(double(i) / double(n), i, "boxes");
  }
  l.store_seconds = seconds_since(t);
  p.start("building the index");
  // Announced before the call, since build reports nothing until it returns.
  p.update(-1, n, "boxes", true);
  t = clock_type::now();
  try {
    index.build(true);
  } catch (const std::system_error &e) {
    throw library_error{std::string("building the index failed: ") + e.what()};
  }
  l.build_seconds = seconds_since(t);
  p.done();
}

bool load_and_store(const file_command &c, loaded &l, vz::Index &index,
                    progress &p) {
  if (!load_file(c.file, l, p))
    return false;
  store(index, l, p);
  return true;
}

void run_query(vz::Index &index, query &q, bool sorted, bool repeat,
               vz::ResultList &list) {
  auto once = [&] {
    switch (q.kind) {
    case query_find:
      index.find({q.w[0], q.w[1], q.w[2], q.w[3]}, list, sorted, false);
      break;
    case query_pick: // gen__2d_find_p's window: one unit around the point
      index.find({q.w[0] - 1, q.w[1] - 1, q.w[0] + 1, q.w[1] + 1}, list, sorted,
                 false);
      break;
    case query_locate:
      index.locate({q.w[0], q.w[1], q.w[2], q.w[3]}, list, sorted, false);
      break;
    }
  };
  try {
    auto t = clock_type::now();
    once();
    q.seconds = seconds_since(t);
    q.repeats = 1;
    // Copied after the clock was read, so the copy is not timed, and before the repeats use list
    // again.
    q.hits = list.to_vector();
    if (repeat) {
      t = clock_type::now();
      int32_t n = 0;
      // Runs at least once, so n is never 0 in the division. A query of 5 microseconds repeats
      // about 4000 times before 20 ms are over, and its time becomes the mean.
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

} // namespace gen2d
