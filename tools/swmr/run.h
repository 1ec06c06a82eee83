// SPDX-License-Identifier: MIT
// Running the command as a child of swmr.
#pragma once

#include <csignal>

namespace swmr {

// Runs argv (null-terminated) and waits for it; returns its exit status as
// a shell would report it (128+N for signal N, 126 or 127 when it could not
// be run). The passed signals are blocked on entry; `unblocked` is the mask
// to return to, in swmr and in the child.
int run_child(char **argv, const sigset_t &unblocked);

} // namespace swmr
