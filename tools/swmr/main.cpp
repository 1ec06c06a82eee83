// swmr: runs a command as a reader or as the writer of a named guard.
//
//   swmr read  NAME [--timeout MS] -- COMMAND [ARGS...]
//   swmr write NAME [--timeout MS] -- COMMAND [ARGS...]
//
// The guard is taken, the command runs as a child, and the guard is given
// back when the child has ended, whatever way it ends. Signals that swmr
// gets from other processes while the child runs are passed on to it;
// signals from the terminal reach the child directly through the process
// group. A signal before admission stops the waiting.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;

namespace {

// Exit statuses besides the command's own (documented in --help and the
// README).
constexpr int exit_usage = 2;
constexpr int exit_not_admitted = 75;
constexpr int exit_guard_failed = 125;
constexpr int exit_cannot_run = 126;
constexpr int exit_not_found = 127;

const char *const help =
    R"(usage: swmr read  NAME [--timeout MS] -- COMMAND [ARGS...]
       swmr write NAME [--timeout MS] -- COMMAND [ARGS...]

Runs COMMAND while holding the VidEzuRariv guard named NAME: any number of
readers at a time, or one writer and no reader. Every process that uses
the same NAME shares the guard.

  read   registers a reader (waits while a writer writes), runs COMMAND,
         then unregisters
  write  waits until no reader is registered and no other writer writes
         (retrying with a short backoff), runs COMMAND, then ends writing

options:
  --timeout MS  give up after MS milliseconds (0: try once); without it,
                wait as long as it takes
  -v, --verbose say on stderr when the guard is taken and given back

Signals sent to swmr while COMMAND runs (TERM, INT, HUP, QUIT, USR1,
USR2) are passed on to COMMAND; the guard is given back once COMMAND has
ended. A signal while waiting for the guard stops the waiting. If swmr is
killed outright (KILL), COMMAND gets TERM (on Linux).

exit status:
  the status of COMMAND; 128+N when COMMAND was ended by signal N
  75   not admitted within the time limit
  2    bad command line
  125  the guard could not be opened or used
  126  COMMAND could not be run
  127  COMMAND was not found
)";

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t stop_signal = 0;

// Passes the signal to the child, unless it came from the terminal (the
// child, in the same process group, has it already).
void on_signal(int sig, siginfo_t *info, void *) {
  stop_signal = sig;
  pid_t child = child_pid;
  if (child > 0 && (info == nullptr || info->si_code <= 0))
    kill(child, sig);
}

const int passed_signals[] = {SIGTERM, SIGINT,  SIGHUP,
                              SIGQUIT, SIGUSR1, SIGUSR2};

void install_handlers() {
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : passed_signals)
    sigaction(s, &sa, nullptr);
}

void restore_handlers() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s : passed_signals)
    sigaction(s, &sa, nullptr);
}

int usage(const std::string &why) {
  std::fprintf(stderr, "swmr: %s\n(try: swmr --help)\n", why.c_str());
  return exit_usage;
}

// Runs the command and waits for it; returns its exit status as a shell
// would report it.
int run_child(char **argv) {
  // The child learns through this pipe whether exec failed, and why.
  int fds[2];
  if (pipe(fds) != 0) {
    std::fprintf(stderr, "swmr: pipe: %s\n", std::strerror(errno));
    return exit_cannot_run;
  }
  for (int fd : fds) {
    int flags = fcntl(fd, F_GETFD);
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "swmr: fork: %s\n", std::strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return exit_cannot_run;
  }
  if (pid == 0) {
#if defined(__linux__)
    // Should swmr be killed outright, the command must not go on running
    // outside the guard.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
      _exit(exit_cannot_run);
#endif
    restore_handlers();
    close(fds[0]);
    execvp(argv[0], argv);
    int e = errno;
    ssize_t ignored = write(fds[1], &e, sizeof e);
    (void)ignored;
    _exit(e == ENOENT ? exit_not_found : exit_cannot_run);
  }
  child_pid = pid;
  close(fds[1]);
  // A signal that came before the child existed is passed on now.
  if (stop_signal != 0)
    kill(pid, stop_signal);
  int exec_errno = 0;
  ssize_t got;
  do
    got = read(fds[0], &exec_errno, sizeof exec_errno);
  while (got < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_pid = 0;
  if (got == sizeof exec_errno) {
    std::fprintf(stderr, "swmr: %s: %s\n", argv[0], std::strerror(exec_errno));
    return exec_errno == ENOENT ? exit_not_found : exit_cannot_run;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return exit_cannot_run;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return usage("missing read or write");
  std::string mode = argv[1];
  if (mode == "--help" || mode == "-h" || mode == "help") {
    std::fputs(help, stdout);
    return 0;
  }
  if (mode != "read" && mode != "write")
    return usage("the first argument is read or write, not \"" + mode + "\"");
  int i = 2;
  std::string name;
  bool have_timeout = false, verbose = false;
  long long timeout_ms = 0;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      return 0;
    }
    if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
      std::string v;
      if (a == "--timeout") {
        if (i + 1 >= argc)
          return usage("--timeout needs a number of milliseconds");
        v = argv[++i];
      } else {
        v = a.substr(10);
      }
      char *end = nullptr;
      errno = 0;
      timeout_ms = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno == ERANGE || timeout_ms < 0 ||
          timeout_ms > 0xFFFFFFFEll)
        return usage("--timeout: \"" + v +
                     "\" is not a number of milliseconds (0..4294967294)");
      have_timeout = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (name.empty()) {
      name = a;
    } else {
      return usage("one NAME only, then -- and the command (got \"" + name +
                   "\" and \"" + a + "\")");
    }
  }
  if (name.empty())
    return usage("missing NAME of the guard");
  if (i >= argc)
    return usage("missing -- COMMAND to run");

  install_handlers();
  const bool writer = mode == "write";
  const vz::Timeout timeout =
      have_timeout ? vz::Timeout(timeout_ms) : vz::forever();
  try {
    vz::Guard guard(name);
    auto keep_waiting = [] { return stop_signal == 0; };
    auto started = std::chrono::steady_clock::now();
    uint32_t result =
        writer ? vz::wait_to_write(guard.id(), timeout, false, keep_waiting)
               : vz::wait_to_read(guard.id(), timeout, keep_waiting);
    if (result == GEN_SEMNV_TIMEOUT) {
      if (stop_signal != 0)
        return 128 + stop_signal;
      long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
      std::fprintf(stderr,
                   "swmr: not admitted as %s of \"%s\" within %lld ms (%s)\n",
                   writer ? "the writer" : "a reader", name.c_str(), waited,
                   writer ? "readers registered or another writer writing"
                          : "a writer is writing");
      return exit_not_admitted;
    }
    if (verbose)
      std::fprintf(stderr, "swmr: %s \"%s\"%s\n",
                   writer ? "writing" : "reading", name.c_str(),
                   result == GEN_SEMNV_WAIT_ABANDONED
                       ? " (the previous writer ended without giving it back)"
                       : "");
    int status = run_child(argv + i);
    if (writer)
      gen__semnv_donewriting(guard.id());
    else
      gen__semnv_donereading(guard.id());
    if (verbose)
      std::fprintf(stderr, "swmr: done %s \"%s\"\n",
                   writer ? "writing" : "reading", name.c_str());
    return status;
  } catch (const std::system_error &e) {
    std::string shown = name.size() > 60 ? name.substr(0, 57) + "..." : name;
    std::fprintf(stderr, "swmr: guard \"%s\": %s (status %d)\n", shown.c_str(),
                 e.what(), e.code().value());
    return exit_guard_failed;
  }
}
