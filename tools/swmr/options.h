// SPDX-License-Identifier: MIT
// swmr's command line: flock(1)'s options with a guard's name in place of
// the file, and swmr's own read/write words and millisecond limit.
#pragma once

#include <string>

#include "swmr.h"

namespace swmr {

struct options {
  bool writer = true; // flock's default: exclusive
  std::string name;
  bool have_timeout = false;
  long long timeout_ms = 0;
  int conflict_status = exit_conflict;
  bool verbose = false;
  bool have_shell_command = false;
  std::string shell_command;
  char **command = nullptr; // COMMAND [ARGS...], null-terminated
};

// Reads the whole command line into o. Returns -1 when the command is to be
// run, otherwise swmr's exit status (after --help or --version, or a usage
// error, which it has reported).
int parse_command_line(int argc, char **argv, options &o);

} // namespace swmr
