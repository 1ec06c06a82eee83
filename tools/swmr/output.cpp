// SPDX-License-Identifier: MIT
// swmr's own messages. Names come from the command line and may hold any
// byte: a message never passes a control byte to the terminal, and a long
// name is cut so that a message stays one short line.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "swmr.h"

namespace swmr {

namespace {
constexpr size_t shown_name_bytes = 60;
}

bool say(std::FILE *f, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(f, format, ap);
  va_end(ap);
  return n >= 0 && std::fflush(f) == 0 && !std::ferror(f);
}

std::string shown(const std::string &name) {
  std::string s;
  size_t end = name.size();
  bool cut = false;
  if (end > shown_name_bytes) {
    end = shown_name_bytes - 3;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
      --end;
    cut = true;
  }
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    s += c < 0x20 || c == 0x7F ? '?' : name[i];
  }
  if (cut)
    s += "... (" + std::to_string(name.size()) + " bytes)";
  return s;
}

int print_stdout(const char *text) {
  if (!say(stdout, "%s", text)) {
    say(stderr, "swmr: standard output: %s\n", std::strerror(errno));
    return exit_output;
  }
  return 0;
}

} // namespace swmr
