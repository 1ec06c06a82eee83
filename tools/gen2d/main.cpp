// SPDX-License-Identifier: MIT
// gen2d: the box index from the command line.
//
//   gen2d demo   [--seed N] [--svg FILE | --no-svg] [--boxes FILE] [--json]
//   gen2d query  FILE [--find X1 Y1 X2 Y2]... [--pick X Y]...
//                [--locate X1 Y1 X2 Y2]... [--sorted] [--svg OUT] [--json]
//                [--groups B1,B2,...]
//   gen2d stats  FILE [--groups B1,B2,...]
//
// Every command talks to the library through videzurariv.hpp only. This
// file picks the command and turns what it throws into exit statuses.
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "commands.h"
#include "load.h"
#include "output.h"
#include "videzurariv/version.h"

using namespace gen2d;

namespace {

const char *const main_help =
    R"(gen2d - the VidEzuRariv box index from the command line

usage:
  gen2d demo  [--seed N] [--svg FILE | --no-svg] [--boxes FILE] [--json]
  gen2d query FILE [--find X1 Y1 X2 Y2]... [--pick X Y]...
              [--locate X1 Y1 X2 Y2]... [--sorted] [--svg OUT] [--json]
              [--groups B1,B2,...]
  gen2d stats FILE [--groups B1,B2,...] [--suggest-groups]
  gen2d COMMAND --help
  gen2d --version

commands:
  demo   generate a board-like sample layout, run the queries of a layout
         editor on it, print timings and statistics, draw gen2d-demo.svg
  query  load boxes from FILE ('-': standard input) and answer queries
  stats  load boxes from FILE and print the index statistics and the
         size-group histogram

The box file has one box per line: "x1 y1 x2 y2" (object numbers 0, 1, 2...
in the order of the boxes) or "ind x1 y1 x2 y2", separated by blanks or
commas; coordinates -32768..32767, x1 <= x2, y1 <= y2; blank lines, '#'
comments and a byte-order mark at the start are skipped. gen2d demo
--boxes FILE writes one.

exit status:
  0  success
  1  the box file could not be read, or has refused lines (each reported
     as FILE:LINE: reason; nothing is queried then)
  2  bad command line
  3  the library reported a failure, or memory ran out
  4  output could not be written: standard output (full, closed) or the
     SVG picture
)";

// A closed 0, 1 or 2 would be handed to the next file opened (the SVG
// picture, say) and the results written into it. A read-only /dev/null
// keeps the place: reading it gives nothing, and writing to it fails as
// writing to a closed descriptor does, which the output check reports.
void hold_standard_descriptors() {
#if !defined(_WIN32)
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int got = open("/dev/null", O_RDONLY);
      if (got >= 0 && got != fd) {
        dup2(got, fd);
        close(got);
      }
    }
#endif
}

int run(const std::string &cmd, args &a) {
  try {
    if (is_help(cmd)) {
      std::fputs(main_help, stdout);
      return exit_ok;
    }
    if (cmd == "--version") {
      std::printf("gen2d (VidEzuRariv) %s\n", VIDEZURARIV_VERSION_STRING);
      return exit_ok;
    }
    if (cmd == "demo")
      return cmd_demo(a);
    if (cmd == "query")
      return cmd_query(a);
    if (cmd == "stats")
      return cmd_stats(a);
    throw usage_error{"unknown command " + cmd};
  } catch (const usage_error &e) {
    std::fprintf(stderr, "gen2d: %s\n(try: gen2d %s--help)\n", e.text.c_str(),
                 cmd == "demo" || cmd == "query" || cmd == "stats"
                     ? (cmd + " ").c_str()
                     : "");
    return exit_usage;
  } catch (const library_error &e) {
    std::fprintf(stderr, "gen2d: %s\n", e.text.c_str());
    return exit_library;
  } catch (const std::system_error &e) {
    std::fprintf(stderr, "gen2d: %s (status %d)\n", e.what(), e.code().value());
    return exit_library;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "gen2d: out of memory\n");
    return exit_library;
  }
}

} // namespace

int main(int argc, char **argv) {
  hold_standard_descriptors();
  args a;
  for (int i = 1; i < argc; ++i)
    a.v.push_back(argv[i]);
  if (!a.more()) {
    std::fputs(main_help, stderr);
    return exit_usage;
  }
  std::string cmd = a.next("command");
  int status = run(cmd, a);
  if (!stdout_written() && status == exit_ok)
    status = exit_output;
  return status;
}
