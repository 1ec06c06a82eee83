// SPDX-License-Identifier: MIT
// The command line of gen2d: exit statuses, the argument cursor, the
// parsers of numbers, windows and size groups, and the options that query
// and stats share (the FILE operand and --groups).
#ifndef GEN2D_OPTIONS_H
#define GEN2D_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gen2d {

// Exit statuses (documented in the help texts and the README).
constexpr int exit_ok = 0;
constexpr int exit_input = 1;   // the box file was not read or has bad lines
constexpr int exit_usage = 2;   // bad command line
constexpr int exit_library = 3; // the library reported a failure
constexpr int exit_output = 4;  // the SVG picture was not written

// Thrown for a bad command line; main prints it with a hint to --help.
struct usage_error {
  std::string text;
};

// The arguments after the command name, taken one at a time.
struct args {
  std::vector<std::string> v;
  size_t i = 0;
  bool more() const { return i < v.size(); }
  const std::string &next(const char *what);
};

bool is_help(const std::string &s);

int64_t parse_number(const std::string &s, const char *what, int64_t lo,
                     int64_t hi);
// One coordinate after `option` (its name in messages: "--pick X").
int16_t coord(args &a, const char *option, const char *name);
// X1 Y1 X2 Y2 after `option`, low corner first.
void window_arg(args &a, const char *option, int16_t w[4]);
// The file name after `option` (an empty one is refused).
std::string file_arg(args &a, const char *option);
// "B1,B2,...": rising bounds, the last 65535.
std::vector<uint32_t> groups_arg(const std::string &s);

extern const std::vector<uint32_t> default_groups;

// What query and stats both take: one FILE ('-': standard input) and the
// size groups (empty: the library's defaults).
struct file_command {
  std::string file;
  std::vector<uint32_t> groups;
};

// Parses the arguments of a command that loads a box file. Each argument
// that is not FILE, --groups or help goes to `own` first, which returns
// true when it took it (and any values after it from `a`). Returns false
// when help was asked for (help_text printed); throws usage_error.
bool parse_file_command(
    args &a, file_command &c, const char *help_text,
    const std::function<bool(const std::string &, args &)> &own = {});

} // namespace gen2d

#endif
