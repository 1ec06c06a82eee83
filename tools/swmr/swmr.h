// SPDX-License-Identifier: MIT
// What the parts of swmr share: its own exit statuses and its messages.
#pragma once

#include <cstdio>
#include <string>

namespace swmr {

// Exit statuses besides the command's own (documented in --help, swmr(1)
// and the README). The conflict status follows flock(1); the others are
// swmr's own and differ from flock's sysexits values on purpose: they are
// the ones a shell gives for the same faults.
constexpr int exit_conflict = 1;
constexpr int exit_usage = 2;
constexpr int exit_output = 74;
constexpr int exit_guard_failed = 125;
constexpr int exit_cannot_run = 126;
constexpr int exit_not_found = 127;

// Writes a whole message; false when the stream did not take it.
bool say(std::FILE *f, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// A name as messages show it: control bytes as '?', and cut (at a
// character boundary) when long.
std::string shown(const std::string &name);

// Prints text on standard output: 0, or exit_output with a message.
int print_stdout(const char *text);

} // namespace swmr
