// SPDX-License-Identifier: MIT
// The signals swmr passes on to its command, or ends with before the
// command has started.
//
// The handlers are in place before the guard is opened. From then on a
// signal either ends swmr before the command starts (the guard given back,
// 128+N) or reaches the command: the passed signals are blocked around
// fork, so one that comes while the child is being made waits until the
// child's pid is known and is then sent on; the child itself blocks them
// until it has restored the dispositions swmr started with.
#pragma once

#include <csignal>

namespace swmr {

// The child whose signals are passed on (0: none), and the first passed
// signal that reached swmr (0: none yet).
extern volatile sig_atomic_t child_pid;
extern volatile sig_atomic_t stop_signal;

// TERM, INT, HUP, QUIT, USR1 and USR2.
sigset_t passed_set();

// SIGPIPE is ignored from the start, so that a write of swmr's own into a
// closed pipe fails with EPIPE (exit_output, the guard given back) instead
// of ending swmr; the command gets the disposition swmr started with.
void ignore_broken_pipe();

// Catches the passed signals, except those ignored from the start (nohup,
// a shell's background job), which stay ignored.
void install_handlers();

// The dispositions swmr started with, SIGPIPE's too (in the child, before
// exec).
void restore_handlers();

// Opening the guard may wait for another process that is setting it up;
// the library ends that wait when a signal handler runs during it. With a
// time limit, arm_limit starts a timer at the limit (10 ms for 0, time
// enough for any set-up that is not stuck), then every 10 ms, so a limit
// that passes meanwhile ends the wait; limit_passed says it did. Until
// disarm_limit (before fork), a passed signal starts the same ticks.
extern volatile sig_atomic_t limit_passed;
void arm_limit(bool have_timeout, long long timeout_ms);
void disarm_limit();

} // namespace swmr
