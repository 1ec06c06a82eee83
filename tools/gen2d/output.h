// SPDX-License-Identifier: MIT
// What gen2d prints: numbers and times for people, query answers as text
// and JSON, and the index statistics with the size-group histogram.
#ifndef GEN2D_OUTPUT_H
#define GEN2D_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scene.h"
#include "videzurariv/videzurariv.hpp"

namespace gen2d {

struct loaded;

std::string with_commas(uint64_t v);
// "1 box", "2,000 boxes".
std::string count_text(uint64_t n, const char *one, const char *many);
std::string duration_text(double seconds);

// The full path of a file just written, so that it is found from anywhere
// (shown as shown_name() shows it).
std::string shown_path(const std::string &path);

// "X Y" for a pick, "X1 Y1 X2 Y2" otherwise.
std::string window_text(const query &q);
// The first `limit` hits, " ..." when there are more.
std::string hits_text(const std::vector<int32_t> &hits, size_t limit);

void print_json(std::FILE *out, const std::string &file, size_t boxes,
                const std::vector<query> &queries, bool sorted);

// "FILE: N boxes, stored in ..., built in ..." on stdout.
void print_loaded(const std::string &file, const loaded &l);

// gen__2d_get_info and gen__2d_get_alloc_info, then how many objects fall
// in each size group (groups_given, or the defaults when empty).
void print_statistics(std::FILE *out, videzurariv::Index &index,
                      const std::vector<object> &objects,
                      const std::vector<uint32_t> &groups_given);

// Flushes standard output and reports on stderr if anything written to it
// was lost; false then (the command ends with exit_output).
bool stdout_written();

} // namespace gen2d

#endif
