// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "load.h"
#include "options.h"
#include "text.h"

namespace gen2d {

// Turns counts, times, paths and query results into text, and writes the longer reports to
// standard output or to a stream the caller picks. The small formatters return strings and keep no
// state; the reports build on them. Writes are not checked one by one: a failure stays recorded in
// the stream, and stdout_written, called after the last output, flushes and tells whether anything
// was lost.
std::string with_commas(uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  s.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is still to come: for 1234567, before index
    // 1 (6 left) and index 4 (3 left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      s += ',';
    s += digits[i];
  }
  return s;
}

std::string count_text(uint64_t n, const char *one, const char *many) {
  return with_commas(n) + " " + (n == 1 ? one : many);
}

std::string duration_text(double seconds) {
  char buf[32];
  if (seconds < 1e-3)
    std::snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
  else if (seconds < 1)
    std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  return buf;
}

std::string shown_path(const std::string &path) {
#if defined(_WIN32)
  char buf[4096];
  if (_fullpath(buf, path.c_str(), sizeof buf))
    return shown_name(buf);
#else
  // A null buffer makes realpath allocate the result, so it is copied and then freed here. If the
  // path cannot be resolved, it is shown as given.
  if (char *full = realpath(path.c_str(), nullptr)) {
    std::string s = full;
    std::free(full);
    return shown_name(s);
  }
#endif
  return shown_name(path);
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
  std::string name = json_escaped(file);
  std::fprintf(out, "{\n  \"file\": \"%s\",\n  \"boxes\": %zu,\n", name.c_str(),
               boxes);
  std::fprintf(out, "  \"sorted\": %s,\n  \"queries\": [",
               sorted ? "true" : "false");
  for (size_t i = 0; i < queries.size(); ++i) {
    const query &q = queries[i];
    int32_t w[4];
    // searched_window widens a pick by one unit on each side, within the 16-bit range, so its
    // "window" is not just the "point" repeated.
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
  // Separators precede the entries, so there is no trailing comma; an empty list closes as [] on
  // one line.
  std::fprintf(out, "%s]\n}\n", queries.empty() ? "" : "\n  ");
}

void print_loaded(const std::string &file, const loaded &l) {
  std::printf("%s: %s, stored in %s, built in %s\n",
              file == "-" ? "<stdin>" : shown_name(file).c_str(),
              count_text(l.objects.size(), "box", "boxes").c_str(),
              duration_text(l.store_seconds).c_str(),
              duration_text(l.build_seconds).c_str());
}

void print_statistics(std::FILE *out, vz::Index &index,
                      const std::vector<object> &objects,
                      const std::vector<uint32_t> &groups_given) {
  vz::IndexInfo info;
  vz::MemoryUse mem;
  try {
    // Both calls finish before the first line is printed, so a std::system_error leaves no partial
    // report and reaches the caller as library_error.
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
    // An object counts once per axis, in the first group whose limit reaches its extent, so the
    // limits must ascend. An extent above the last limit is counted in no group.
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
  // Starting at 1 keeps the division in bar defined when all groups are empty.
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
      // Rounds up so that even one object shows a mark: with most at 1000, a count of 1 gives (24
      // + 999) / 1000 = 1, and 1000 gives 24.
      return std::string(static_cast<size_t>((v * 24 + most - 1) / most), '#');
    };
    char row[160];
    std::snprintf(row, sizeof row, "  %11s %9s %9s  %-24s %s", range,
                  with_commas(gx[k]).c_str(), with_commas(gy[k]).c_str(),
                  bar(gx[k]).c_str(), bar(gy[k]).c_str());
    std::string line = row;
    // The x bar is padded to 24 columns to line up the y bars, which leaves trailing blanks when
    // the y bar is empty.
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", line.c_str());
    lo = groups[k] + 1;
  }
}

bool stdout_written() {
  // Cleared first so that an old errno is not blamed on the flush. The flush can succeed while
  // ferror still reports an earlier failed write; with errno at 0 the message is "write error".
  errno = 0;
  bool failed = std::fflush(stdout) != 0;
  int e = errno;
  if (!failed && !std::ferror(stdout))
    return true;
  std::fprintf(stderr, "gen2d: standard output: %s\n",
               e != 0 ? std::strerror(e) : "write error");
  return false;
}

} // namespace gen2d
