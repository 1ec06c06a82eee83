// SPDX-License-Identifier: MIT
// Loading a box file and storing objects in a box index, with progress on
// a terminal, and running one query against the index.
#ifndef GEN2D_LOAD_H
#define GEN2D_LOAD_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "scene.h"
#include "videzurariv/videzurariv.hpp"

namespace gen2d {

namespace vz = videzurariv;

// Thrown when the library refuses a call; main prints it and ends with
// exit_library.
struct library_error {
  std::string text;
};

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t);

// Progress on stderr, only on a terminal and only once a step has run for
// a while (GEN2D_PROGRESS_AFTER_MS, default 2000).
class progress {
public:
  progress();
  ~progress() { done(); }
  void start(std::string what);
  // fraction < 0: unknown, count only. A step that is one long call
  // (building) announces itself once the command has run for a while.
  void update(double fraction, uint64_t count, const char *unit,
              bool one_call = false);
  void done();

private:
  bool on_ = false, shown_ = false;
  double after_ = 2, last_ = -1;
  std::string what_;
  clock_type::time_point begun_, started_;
};

struct loaded {
  std::vector<object> objects;
  std::vector<int32_t> position_of; // object number -> position, or -1
  double store_seconds = 0, build_seconds = 0;
};

// Fills position_of from the objects' numbers.
void index_positions(loaded &l);

// Reads FILE ('-': stdin) into objects; refused lines go to stderr.
bool load_file(const std::string &file, loaded &l, progress &p);

vz::IndexOptions index_options(const std::vector<uint32_t> &groups);

// Stores every object, then builds the index at once, so that the queries
// that follow measure searching only.
void store(vz::Index &index, loaded &l, progress &p);

// load_file, then store into index (made with index_options(c.groups)).
bool load_and_store(const file_command &c, loaded &l, vz::Index &index,
                    progress &p);

// Runs one query; with repeat, again until about 20 ms have passed, for a
// steadier time.
void run_query(vz::Index &index, query &q, bool sorted, bool repeat,
               vz::ResultList &list);

} // namespace gen2d

#endif
