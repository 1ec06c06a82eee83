// SPDX-License-Identifier: MIT
// swmr: runs a command as a reader or as the writer of a named guard.
//
//   swmr read  NAME [OPTIONS] [--] COMMAND [ARGS...]
//   swmr write NAME [OPTIONS] [--] COMMAND [ARGS...]
//   swmr -s|-x NAME [OPTIONS] -c 'SHELL COMMAND'
//
// The guard is taken, the command runs as a child, and the guard is given
// back when the child has ended, whatever way it ends.
//
// Signals: the handlers are in place before the guard is opened. From then
// on a signal either ends swmr before the command starts (the guard given
// back, 128+N) or reaches the command: the passed signals are blocked
// around fork, so one that comes while the child is being made waits until
// the child's pid is known and is then sent on; the child itself blocks
// them until it has restored the dispositions swmr started with.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "videzurariv/version.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;

namespace {

// Exit statuses besides the command's own (documented in --help and the
// README).
constexpr int exit_usage = 2;
constexpr int exit_output = 74;
constexpr int exit_not_admitted = 75;
constexpr int exit_guard_failed = 125;
constexpr int exit_cannot_run = 126;
constexpr int exit_not_found = 127;

// The library formats "SWMRGEventNoReaders" and the name into a buffer of
// 1008 bytes with its terminating zero.
constexpr size_t max_name_bytes = 988;

// Names in messages are cut to this many bytes.
constexpr size_t shown_name_bytes = 60;

const char *const help =
    R"(usage: swmr read  NAME [OPTIONS] [--] COMMAND [ARGS...]
       swmr write NAME [OPTIONS] [--] COMMAND [ARGS...]
       swmr -s|-x NAME [OPTIONS] [--] COMMAND [ARGS...]
       swmr read|write|-s|-x NAME [OPTIONS] -c 'SHELL COMMAND'

Runs COMMAND while holding the VidEzuRariv guard named NAME: any number of
readers at a time, or one writer and no reader. Every process that uses
the same NAME shares the guard. NAME has 1 to 988 bytes.

  read, -s, --shared     registers a reader (waits while a writer writes),
                         runs COMMAND, then unregisters
  write, -x, --exclusive waits until no reader is registered and no other
                         writer writes (retrying with a short backoff),
                         runs COMMAND, then ends writing

Options come before COMMAND; the first word after NAME that is not an
option begins COMMAND ("--" ends the options explicitly).

options:
  --timeout MS           give up after MS milliseconds (0: try once);
                         without a limit, wait as long as it takes
  -w, --wait SECONDS     give up after SECONDS (fractional: 0.5)
  -n, --nonblock         try once, do not wait (as --timeout 0)
  -E, --conflict-exit-code N
                         exit with N (0..255) when not admitted (default 75)
  -c, --command STRING   run STRING with /bin/sh -c instead of COMMAND
  -v, --verbose          say on stderr when the guard is taken and given back
  -h, --help             print this help
  --version              print the version

Signals sent to swmr (TERM, INT, HUP, QUIT, USR1, USR2) before COMMAND has
started or while swmr waits for the guard end swmr with 128+N, the guard
given back and COMMAND not started. Once COMMAND has started they are
passed on to it, and the guard is given back once COMMAND has ended.
Signals from the terminal reach COMMAND directly. Signals ignored when
swmr starts (as under nohup) stay ignored, for COMMAND too. If swmr is
killed outright (KILL), COMMAND gets TERM (on Linux).

exit status:
  the status of COMMAND; 128+N when COMMAND was ended by signal N, or
  when signal N ended swmr before COMMAND started
  75   not admitted within the time limit (or the -E status)
  74   swmr's own output (--help, --version, the -v lines) could not be
       written; COMMAND is not run when a -v line before it fails, and a
       failed line after it changes only a status of 0
  2    bad command line
  125  the guard could not be opened or used
  126  COMMAND could not be run
  127  COMMAND was not found
)";

// --- standard descriptors ---------------------------------------------------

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

// --- swmr's own output ------------------------------------------------------

// Writes a whole message; false when the stream did not take it.
bool say(std::FILE *f, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(f, format, ap);
  va_end(ap);
  return n >= 0 && std::fflush(f) == 0 && !std::ferror(f);
}

// NAME as messages show it: control bytes as '?', and cut (at a character
// boundary) when long.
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

int usage(const std::string &why) {
  say(stderr, "swmr: %s\n(try: swmr --help)\n", why.c_str());
  return exit_usage;
}

int print_stdout(const char *text) {
  if (!say(stdout, "%s", text)) {
    say(stderr, "swmr: standard output: %s\n", std::strerror(errno));
    return exit_output;
  }
  return 0;
}

// --- signals ----------------------------------------------------------------

const int passed_signals[] = {SIGTERM, SIGINT,  SIGHUP,
                              SIGQUIT, SIGUSR1, SIGUSR2};
constexpr int passed_count = sizeof passed_signals / sizeof passed_signals[0];

// The dispositions swmr started with, for the child.
struct sigaction original_action[passed_count];

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t stop_signal = 0;

// Passes the signal to the child, unless it came from the terminal (the
// child, in the same process group, has it already). The first signal is
// the one swmr ends with when no child has started.
void on_signal(int sig, siginfo_t *info, void *) {
  if (stop_signal == 0)
    stop_signal = sig;
  pid_t child = child_pid;
  if (child > 0 && (info == nullptr || info->si_code <= 0))
    kill(child, sig);
}

sigset_t passed_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : passed_signals)
    sigaddset(&set, s);
  return set;
}

// Signals ignored from the start (nohup, a shell's background job) stay
// ignored.
void install_handlers() {
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sa.sa_mask = passed_set();
  for (int k = 0; k < passed_count; ++k) {
    sigaction(passed_signals[k], nullptr, &original_action[k]);
    if (original_action[k].sa_handler != SIG_IGN)
      sigaction(passed_signals[k], &sa, nullptr);
  }
}

// --- the time limit while the guard is opened --------------------------------

// Opening the guard may wait for another process that is setting it up; the
// library ends that wait when a signal handler runs. A timer at the time
// limit (10 ms for -n, time enough for any set-up that is not stuck), then
// every 10 ms, so a limit that passes meanwhile ends it too.
volatile sig_atomic_t limit_passed = 0;

void on_limit(int) { limit_passed = 1; }

void arm_limit(long long timeout_ms) {
  struct sigaction sa {};
  sa.sa_handler = on_limit;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  long long first_us = timeout_ms == 0 ? 10000 : timeout_ms * 1000;
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(first_us / 1000000);
  t.it_value.tv_usec = static_cast<suseconds_t>(first_us % 1000000);
  t.it_interval.tv_usec = 10000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

void disarm_limit() {
  itimerval t{};
  setitimer(ITIMER_REAL, &t, nullptr);
  signal(SIGALRM, SIG_DFL);
}

void restore_handlers() {
  for (int k = 0; k < passed_count; ++k)
    sigaction(passed_signals[k], &original_action[k], nullptr);
}

// --- the command line -------------------------------------------------------

struct options {
  int mode = 0; // 'r' or 'w'
  const char *mode_word = nullptr;
  std::string name;
  bool have_name = false;
  bool have_timeout = false;
  long long timeout_ms = 0;
  int conflict_status = exit_not_admitted;
  bool verbose = false;
  bool have_shell_command = false;
  std::string shell_command;
  char **command = nullptr; // COMMAND [ARGS...], null-terminated
};

struct usage_error {
  std::string text;
};

void set_mode(options &o, int mode, const char *word) {
  if (o.mode != 0 && o.mode != mode)
    throw usage_error{std::string(o.mode_word) + " and " + word +
                      " both given: a guard is taken to read or to write"};
  o.mode = mode;
  o.mode_word = word;
}

long long milliseconds(const std::string &v) {
  char *end = nullptr;
  errno = 0;
  long long ms = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE || ms < 0 ||
      ms > 0xFFFFFFFEll)
    throw usage_error{"--timeout: \"" + v +
                      "\" is not a number of milliseconds (0..4294967294)"};
  return ms;
}

long long seconds_as_ms(const std::string &opt, const std::string &v) {
  char *end = nullptr;
  errno = 0;
  double s = std::strtod(v.c_str(), &end);
  bool digits = v.find_first_of("0123456789") != std::string::npos;
  if (v.empty() || !digits || *end != '\0' || !std::isfinite(s) || s < 0 ||
      s > 4294967.294 || v.find_first_of("xXpP") != std::string::npos)
    throw usage_error{opt + ": \"" + v +
                      "\" is not a number of seconds (0..4294967.294)"};
  return std::llround(s * 1000);
}

int exit_code(const std::string &opt, const std::string &v) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE || n < 0 || n > 255)
    throw usage_error{opt + ": \"" + v + "\" is not an exit status (0..255)"};
  return static_cast<int>(n);
}

// The words of the command line, taken one at a time.
struct cursor {
  int argc;
  char **argv;
  int i;
  bool more() const { return i < argc; }
};

// An option's value: what was attached to it (after '=' or the letter),
// or else the next word.
struct option_value {
  cursor &c;
  const std::string &attached;
  bool has_attached;

  std::string take(const std::string &opt) const {
    if (has_attached)
      return attached;
    if (c.i + 1 >= c.argc)
      throw usage_error{opt + " needs a value"};
    return c.argv[++c.i];
  }
  void none(const std::string &opt) const {
    if (has_attached)
      throw usage_error{opt + " takes no value"};
  }
};

// Applies one option, given by its long name. Returns false when it was
// --help or --version (printed, with its status in `done`).
bool apply_option(options &o, const std::string &opt, const option_value &v,
                  int &done) {
  if (opt == "--help") {
    done = print_stdout(help);
    return false;
  } else if (opt == "--version") {
    done = print_stdout("swmr (VidEzuRariv) " VIDEZURARIV_VERSION_STRING "\n");
    return false;
  } else if (opt == "--verbose") {
    v.none(opt);
    o.verbose = true;
  } else if (opt == "--shared") {
    v.none(opt);
    set_mode(o, 'r', "-s/--shared");
  } else if (opt == "--exclusive") {
    v.none(opt);
    set_mode(o, 'w', "-x/--exclusive");
  } else if (opt == "--nonblock") {
    v.none(opt);
    o.have_timeout = true;
    o.timeout_ms = 0;
  } else if (opt == "--timeout") {
    o.timeout_ms = milliseconds(v.take(opt));
    o.have_timeout = true;
  } else if (opt == "--wait") {
    o.timeout_ms = seconds_as_ms(opt, v.take(opt));
    o.have_timeout = true;
  } else if (opt == "--conflict-exit-code") {
    o.conflict_status = exit_code(opt, v.take(opt));
  } else if (opt == "--command") {
    if (o.have_shell_command)
      throw usage_error{"-c/--command given twice"};
    o.shell_command = v.take(opt);
    o.have_shell_command = true;
  } else {
    throw usage_error{"unknown option " + opt};
  }
  return true;
}

struct short_option {
  char letter;
  const char *name;
  bool takes_value;
};

const short_option short_options[] = {{'h', "--help", false},
                                      {'v', "--verbose", false},
                                      {'s', "--shared", false},
                                      {'x', "--exclusive", false},
                                      {'n', "--nonblock", false},
                                      {'w', "--wait", true},
                                      {'E', "--conflict-exit-code", true},
                                      {'c', "--command", true}};

// A cluster of short options (-xnv, -w0.5, -xw 0.5): letters without a
// value, then at most one that takes the rest of the word or the next.
bool apply_short_options(options &o, cursor &c, int &done) {
  const std::string a = c.argv[c.i];
  for (size_t k = 1; k < a.size(); ++k) {
    const short_option *found = nullptr;
    for (const short_option &s : short_options)
      if (s.letter == a[k])
        found = &s;
    if (!found)
      throw usage_error{"unknown option -" + std::string(1, a[k]) +
                        (a.size() > 2 ? " (in " + a + ")" : "")};
    std::string rest = a.substr(k + 1);
    bool attached = found->takes_value && !rest.empty();
    if (!apply_option(o, found->name, {c, rest, attached}, done))
      return false;
    if (found->takes_value)
      break;
  }
  return true;
}

// What must hold once the options are read; sets o.command.
void check_options(options &o, cursor &c) {
  if (o.mode == 0)
    throw usage_error{"missing read or write (or -s/--shared, "
                      "-x/--exclusive)"};
  if (!o.have_name)
    throw usage_error{"missing NAME of the guard"};
  if (o.name.empty())
    throw usage_error{"NAME is empty"};
  if (o.name.size() > max_name_bytes)
    throw usage_error{"NAME has " + std::to_string(o.name.size()) +
                      " bytes; a guard name has at most " +
                      std::to_string(max_name_bytes)};
  if (o.have_shell_command) {
    if (c.more())
      throw usage_error{"-c/--command and a COMMAND both given (\"" +
                        std::string(c.argv[c.i]) + "\")"};
  } else {
    if (!c.more())
      throw usage_error{"missing COMMAND to run (after NAME, or -c STRING)"};
    o.command = c.argv + c.i;
  }
}

// Reads the arguments from `first` on: options, NAME, then COMMAND (at the
// first word after NAME that is not an option, or after "--"). Returns
// false when help or the version was printed (with its status in `done`).
bool parse(int argc, char **argv, int first, options &o, int &done) {
  cursor c{argc, argv, first};
  for (; c.more(); ++c.i) {
    const std::string a = argv[c.i];
    if (a == "--") {
      ++c.i;
      break;
    }
    if (a.rfind("--", 0) == 0) {
      size_t eq = a.find('=');
      bool attached = eq != std::string::npos;
      std::string value = attached ? a.substr(eq + 1) : "";
      if (!apply_option(o, a.substr(0, eq), {c, value, attached}, done))
        return false;
    } else if (a.size() > 1 && a[0] == '-') {
      if (!apply_short_options(o, c, done))
        return false;
    } else if (!o.have_name) {
      o.name = a;
      o.have_name = true;
    } else {
      break; // COMMAND begins
    }
  }
  check_options(o, c);
  return true;
}

// --- running the command ----------------------------------------------------

// Runs the command and waits for it; returns its exit status as a shell
// would report it. The passed signals are blocked on entry (see the top of
// the file).
int run_child(char **argv, const sigset_t &unblocked) {
  // The child learns through this pipe whether exec failed, and why.
  int fds[2];
  if (pipe(fds) != 0) {
    say(stderr, "swmr: pipe: %s\n", std::strerror(errno));
    return exit_cannot_run;
  }
  for (int fd : fds)
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    say(stderr, "swmr: fork: %s\n", std::strerror(e));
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
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    close(fds[0]);
    execvp(argv[0], argv);
    int e = errno;
    ssize_t ignored = write(fds[1], &e, sizeof e);
    (void)ignored;
    _exit(e == ENOENT ? exit_not_found : exit_cannot_run);
  }
  child_pid = pid;
  close(fds[1]);
  // What came while the child was being made is delivered now, and sent on.
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  int exec_errno = 0;
  ssize_t got;
  do
    got = read(fds[0], &exec_errno, sizeof exec_errno);
  while (got < 0 && errno == EINTR);
  close(fds[0]);
  // Wait for the end without reaping, so that the pid cannot be reused
  // while the handler may still send to it.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  sigset_t blocked = passed_set();
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  child_pid = 0;
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof exec_errno) {
    say(stderr, "swmr: %s: %s\n", argv[0], std::strerror(exec_errno));
    return exec_errno == ENOENT ? exit_not_found : exit_cannot_run;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return exit_cannot_run;
}

// Admitted, runs the command and gives the guard back.
int run_admitted(const options &o, const vz::Guard &guard, uint32_t result) {
  const bool writer = o.mode == 'w';
  auto release = [&] {
    if (writer)
      gen__semnv_donewriting(guard.id());
    else
      gen__semnv_donereading(guard.id());
  };
  const std::string name = shown(o.name);
  const char *doing = writer ? "writing" : "reading";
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
  options o;
  int first = 1;
  if (argc >= 2) {
    std::string mode = argv[1];
    if (mode == "help")
      return print_stdout(help);
    if (mode == "read" || mode == "write") {
      set_mode(o, mode == "read" ? 'r' : 'w', argv[1]);
      first = 2;
    } else if (mode.empty() || mode[0] != '-') {
      return usage("the first argument is read or write (or an option), "
                   "not \"" +
                   shown(mode) + "\"");
    }
  }
  try {
    int done = 0;
    if (!parse(argc, argv, first, o, done))
      return done;
  } catch (const usage_error &e) {
    return usage(e.text);
  }

  install_handlers();
  const bool writer = o.mode == 'w';
  const vz::Timeout timeout =
      o.have_timeout ? vz::Timeout(o.timeout_ms) : vz::forever();
  if (o.have_timeout)
    arm_limit(o.timeout_ms);
  auto started = std::chrono::steady_clock::now();
  auto refused = [&](const char *why) {
    long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    say(stderr, "swmr: not admitted as %s of \"%s\" within %lld ms (%s)\n",
        writer ? "the writer" : "a reader", shown(o.name).c_str(), waited, why);
    return o.conflict_status;
  };
  try {
    vz::Guard guard(o.name);
    auto keep_waiting = [] { return stop_signal == 0; };
    uint32_t result = GEN_SEMNV_TIMEOUT;
    if (stop_signal == 0)
      result = writer
                   ? vz::wait_to_write(guard.id(), timeout, false, keep_waiting)
                   : vz::wait_to_read(guard.id(), timeout, keep_waiting);
    disarm_limit();
    if (result == GEN_SEMNV_TIMEOUT) {
      if (stop_signal != 0)
        return 128 + stop_signal;
      return refused(writer ? "readers registered or another writer writing"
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
