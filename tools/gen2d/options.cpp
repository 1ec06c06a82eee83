// SPDX-License-Identifier: MIT
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace gen2d {

// Turns argument strings into checked values for the commands that load a box file. The shared
// parser walks the arguments with one cursor, offers them to the command's own handler, and then
// tries --groups and FILE itself. The value parsers move that same cursor forward, so they must be
// called in the order in which the values are typed. Anything malformed leaves as usage_error,
// whose text names the option concerned where there is one.
const std::vector<uint32_t> default_groups = {20,  40,  60,   80,   100,
                                              200, 400, 2000, 65535};

// The reference points into v, so it holds only while v is left unchanged.
const std::string &args::next(const char *what) {
  if (i >= v.size())
    throw usage_error{std::string("missing ") + what};
  return v[i++];
}

bool is_help(const std::string &s) {
  return s == "--help" || s == "-h" || s == "help";
}

// Blanks around a number are ignored on both sides; beyond 64 bits it is
// out of range like any other, and shown as typed.
int64_t parse_number(const std::string &s, const char *what, int64_t lo,
                     int64_t hi) {
  const char *blanks = " \t\r\n\v\f";
  size_t from = s.find_first_not_of(blanks);
  std::string t = from == std::string::npos
                      ? std::string()
                      : s.substr(from, s.find_last_not_of(blanks) - from + 1);
  size_t digits = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // Refuses an empty string, a lone sign and any inner blank such as "1 2". As only a sign and
  // digits remain, strtoll reads the whole text and needs no end pointer.
  if (digits == t.size() ||
      t.find_first_not_of("0123456789", digits) != std::string::npos)
    throw usage_error{std::string(what) + ": \"" + s + "\" is not an integer"};
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < lo || v > hi)
    throw usage_error{std::string(what) + ": " + t + " is outside " +
                      std::to_string(lo) + ".." + std::to_string(hi)};
  return v;
}

int16_t coord(args &a, const char *option, const char *name) {
  std::string what = std::string(option) + " " + name;
  // The range check makes the cast to 16 bits lossless.
  return static_cast<int16_t>(
      parse_number(a.next(what.c_str()), what.c_str(), -32768, 32767));
}

void window_arg(args &a, const char *option, int16_t w[4]) {
  w[0] = coord(a, option, "X1");
  w[1] = coord(a, option, "Y1");
  w[2] = coord(a, option, "X2");
  w[3] = coord(a, option, "Y2");
  // Equal corners pass, so a window may be a line or a single point.
  if (w[0] > w[2] || w[1] > w[3])
    throw usage_error{std::string(option) + " " + std::to_string(w[0]) + " " +
                      std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                      std::to_string(w[3]) +
                      ": the low corner comes first (X1 <= X2, Y1 <= Y2)"};
}

std::string file_arg(args &a, const char *option) {
  std::string what = std::string("file name after ") + option;
  std::string name = a.next(what.c_str());
  if (name.empty())
    throw usage_error{std::string(option) + ": the file name is empty"};
  return name;
}

std::vector<uint32_t> groups_arg(const std::string &s) {
  std::vector<uint32_t> g;
  size_t start = 0;
  // "20,400,65535" is cut at start 0, 3 and 7. The <= lets a trailing comma yield one last empty
  // item, which parse_number refuses.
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
  // 65535 is the widest extent that 16-bit coordinates allow, 32767 - (-32768).
  if (g.empty() || g.back() != 65535)
    throw usage_error{"--groups: the last bound must be 65535, so that every "
                      "extent has a group"};
  return g;
}

bool parse_file_command(
    args &a, file_command &c, const char *help_text,
    const std::function<bool(const std::string &, args &)> &own) {
  bool have_file = false;
  while (a.more()) {
    std::string s = a.next("argument");
    if (is_help(s)) {
      std::fputs(help_text, stdout);
      return false;
    }
    // The handler sees FILE and --groups too, so it must return false for what it does not know.
    if (own && own(s, a))
      continue;
    if (s == "--groups") {
      c.groups = groups_arg(a.next("bounds after --groups"));
    } else if (s.size() > 1 && s[0] == '-') {
      throw usage_error{"unknown option " + s};
    } else {
      if (have_file)
        throw usage_error{"one FILE only (got " + c.file + " and " + s + ")"};
      c.file = s;
      have_file = true;
    }
  }
  if (!have_file)
    throw usage_error{"missing FILE (use - for standard input)"};
  return true;
}

} // namespace gen2d
