// SPDX-License-Identifier: MIT
// swmr: runs a command as the writer or as a reader of a named guard, as
// flock(1) runs it under a lock on a file.
//
//   swmr [-x|-s] NAME [OPTIONS] [--] COMMAND [ARGS...]
//   swmr [-x|-s] NAME [OPTIONS] -c 'SHELL COMMAND'
//   swmr read|write NAME [OPTIONS] [--] COMMAND [ARGS...]
//
// The guard is taken, the command runs as a child, and the guard is given
// back when the child has ended, whatever way it ends. The parts: the
// command line (options.cpp), the signals (signals.cpp), running the
// command (run.cpp), messages (output.cpp); here the guard is taken and
// given back.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "options.h"
#include "run.h"
#include "signals.h"
#include "swmr.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;
using namespace swmr;

namespace {

// A closed 0, 1 or 2 would be handed to the next file that is opened (a
// guard's object among them) and written over by whatever writes to that
// stream; /dev/null takes the place instead.
bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    int got = open("/dev/null", O_RDWR);
    if (got < 0)
      return false;
    if (got != fd) {
      // Only when the lowest free descriptor was not fd (cannot happen
      // while fd is closed, but keep the table right if it does).
      if (dup2(got, fd) < 0)
        return false;
      close(got);
    }
  }
  return true;
}

// Admitted, runs the command and gives the guard back.
int run_admitted(const options &o, const vz::Guard &guard, uint32_t result) {
  auto release = [&] {
    if (o.writer)
      gen__semnv_donewriting(guard.id());
    else
      gen__semnv_donereading(guard.id());
  };
  const std::string name = shown(o.name);
  const char *doing = o.writer ? "writing" : "reading";
  if (o.verbose &&
      !say(stderr, "swmr: %s \"%s\"%s\n", doing, name.c_str(),
           result == GEN_SEMNV_WAIT_ABANDONED
               ? " (the previous writer ended without giving it back)"
               : "")) {
    release();
    return exit_output;
  }
  sigset_t blocked = passed_set(), unblocked;
  sigprocmask(SIG_BLOCK, &blocked, &unblocked);
  int status;
  if (stop_signal != 0) {
    // The signal came before the command started.
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    status = 128 + stop_signal;
  } else if (o.have_shell_command) {
    char sh[] = "/bin/sh", dash_c[] = "-c";
    std::string text = o.shell_command;
    char *argv[] = {sh, dash_c, text.data(), nullptr};
    status = run_child(argv, unblocked);
  } else {
    status = run_child(o.command, unblocked);
  }
  release();
  if (o.verbose &&
      !say(stderr, "swmr: done %s \"%s\"\n", doing, name.c_str()) &&
      status == 0)
    return exit_output;
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // Before anything can open a file.
  if (!open_standard_descriptors())
    return exit_guard_failed;
  ignore_broken_pipe();
  options o;
  if (int done = parse_command_line(argc, argv, o); done >= 0)
    return done;

  install_handlers();
  const vz::Timeout timeout =
      o.have_timeout ? vz::Timeout(o.timeout_ms) : vz::forever();
  arm_limit(o.have_timeout, o.timeout_ms);
  auto started = std::chrono::steady_clock::now();
  auto refused = [&](const char *why) {
    long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    say(stderr, "swmr: not admitted as %s of \"%s\" within %lld ms (%s)\n",
        o.writer ? "the writer" : "a reader", shown(o.name).c_str(), waited,
        why);
    return o.conflict_status;
  };
  try {
    vz::Guard guard(o.name);
    auto keep_waiting = [] { return stop_signal == 0; };
    uint32_t result = GEN_SEMNV_TIMEOUT;
    if (stop_signal == 0)
      result = o.writer
                   ? vz::wait_to_write(guard.id(), timeout, false, keep_waiting)
                   : vz::wait_to_read(guard.id(), timeout, keep_waiting);
    disarm_limit();
    if (result == GEN_SEMNV_TIMEOUT) {
      if (stop_signal != 0)
        return 128 + stop_signal;
      return refused(o.writer ? "readers registered or another writer writing"
                              : "a writer is writing");
    }
    if (result != GEN_SEMNV_WAIT_OBJECT && result != GEN_SEMNV_WAIT_ABANDONED) {
      // Neither admitted nor refused: nothing is known to be held.
      say(stderr,
          "swmr: guard \"%s\": the wait gave %u, neither admitted nor timed "
          "out\n",
          shown(o.name).c_str(), result);
      return exit_guard_failed;
    }
    return run_admitted(o, guard, result);
  } catch (const std::system_error &e) {
    disarm_limit();
    // A signal or the time limit ended the wait for another's set-up.
    if (stop_signal != 0)
      return 128 + stop_signal;
    if (limit_passed)
      return refused("another process is still setting the guard up");
    say(stderr, "swmr: guard \"%s\": %s (status %d)\n", shown(o.name).c_str(),
        e.what(), e.code().value());
    return exit_guard_failed;
  }
}
