// SPDX-License-Identifier: MIT
// A holder process for the guard's and the kernel objects' tests: a child
// made by fork (no exec) that runs setup, tells the parent whether setup
// succeeded and then waits to be killed, so that it ends only as the test
// chooses (by a signal, as a crash would).
#ifndef VIDEZURARIV_TESTS_FORK_HOLDER_H
#define VIDEZURARIV_TESTS_FORK_HOLDER_H

#if !defined(_WIN32)
#include <sys/types.h>
#include <unistd.h>

// The child's pid (-1 if none could be made); *ok tells whether its setup
// returned true. The parent returns once the child has reported.
template <typename Setup> pid_t fork_holder(Setup setup, bool *ok) {
  *ok = false;
  int p[2];
  if (pipe(p) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    char c = setup() ? 'y' : 'n';
    if (write(p[1], &c, 1) != 1)
      _exit(3);
    for (;;)
      pause();
  }
  close(p[1]);
  char c = 0;
  *ok = pid > 0 && read(p[0], &c, 1) == 1 && c == 'y';
  close(p[0]);
  return pid;
}
#endif

#endif
