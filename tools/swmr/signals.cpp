// SPDX-License-Identifier: MIT
#include "signals.h"

namespace swmr {

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t stop_signal = 0;

namespace {

const int passed_signals[] = {SIGTERM, SIGINT,  SIGHUP,
                              SIGQUIT, SIGUSR1, SIGUSR2};
constexpr int passed_count = sizeof passed_signals / sizeof passed_signals[0];

// The dispositions swmr started with, for the child.
struct sigaction original_action[passed_count];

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

} // namespace

sigset_t passed_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : passed_signals)
    sigaddset(&set, s);
  return set;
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
}

} // namespace swmr
