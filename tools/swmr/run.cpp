// SPDX-License-Identifier: MIT
// The child is made with the passed signals blocked (see signals.h); its
// pid is published before they are unblocked, and it is waited for without
// reaping first, so that a signal sent on can never reach a reused pid.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "run.h"
#include "signals.h"
#include "swmr.h"

namespace swmr {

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
    say(stderr, "swmr: %s: %s\n", shown(argv[0]).c_str(),
        std::strerror(exec_errno));
    return exec_errno == ENOENT ? exit_not_found : exit_cannot_run;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return exit_cannot_run;
}

} // namespace swmr
