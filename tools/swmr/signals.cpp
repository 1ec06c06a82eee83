// SPDX-License-Identifier: MIT
#include "signals.h"

#include <sys/time.h>

namespace swmr {

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t limit_passed = 0;

namespace {

const int passed_signals[] = {SIGTERM, SIGINT,  SIGHUP,
                              SIGQUIT, SIGUSR1, SIGUSR2};
constexpr int passed_count = sizeof passed_signals / sizeof passed_signals[0];

// The dispositions swmr started with, for the child.
struct sigaction original_action[passed_count];

struct sigaction original_pipe_action;

// Passes the signal to the child, unless it came from the terminal (the
// child, in the same process group, has it already). The first signal is
// the one swmr ends with when no child has started.
volatile sig_atomic_t opening = 0; // between arm_limit and disarm_limit

void tick_every(long long first_us) {
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(first_us / 1000000);
  t.it_value.tv_usec = static_cast<suseconds_t>(first_us % 1000000);
  t.it_interval.tv_usec = 10000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

void on_signal(int sig, siginfo_t *info, void *) {
  if (stop_signal == 0)
    stop_signal = sig;
  // One that came between the sleeps of a wait for another's set-up ends
  // nothing by itself: the ticks that follow end the wait.
  if (opening)
    tick_every(1000);
  pid_t child = child_pid;
  if (child > 0 && (info == nullptr || info->si_code <= 0))
    kill(child, sig);
}

void on_limit(int) { limit_passed = 1; }

} // namespace

sigset_t passed_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : passed_signals)
    sigaddset(&set, s);
  return set;
}

void ignore_broken_pipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, &original_pipe_action);
}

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

void restore_handlers() {
  for (int k = 0; k < passed_count; ++k)
    sigaction(passed_signals[k], &original_action[k], nullptr);
  sigaction(SIGPIPE, &original_pipe_action, nullptr);
}

void arm_limit(bool have_timeout, long long timeout_ms) {
  struct sigaction sa {};
  sa.sa_handler = on_limit;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  opening = 1;
  if (stop_signal != 0)
    tick_every(1000);
  else if (have_timeout)
    tick_every(timeout_ms == 0 ? 10000 : timeout_ms * 1000);
}

// SIGALRM keeps its handler: a tick already on its way does no harm, and
// exec gives the command the default back.
void disarm_limit() {
  opening = 0;
  itimerval t{};
  setitimer(ITIMER_REAL, &t, nullptr);
}

} // namespace swmr
