// SPDX-License-Identifier: MIT
// Children made by fork without exec keep nothing of a dead parent's hold
// on the guard. A parent process forks a child before it creates the guard,
// after it, while reading or while writing, and is then killed while the
// child lives on: the next writer of another process is admitted within
// 2 s (with 128 after a parent killed while writing), and the child can
// then still use the handles it inherited.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "videzurariv/gen_semnv.h"

namespace {

#if !defined(_WIN32)

using clock_type = std::chrono::steady_clock;

enum class when { before_create, after_create, while_reading, while_writing };

struct fork_case {
  const char *name;
  when fork_at;
  bool parent_writes; // else it reads
};

const fork_case cases[] = {
    {"forked before create, parent writing", when::before_create, true},
    {"forked after create, parent writing", when::after_create, true},
    {"forked while reading", when::while_reading, false},
    {"forked while writing", when::while_writing, true},
};

void put(int fd, const void *p, size_t n) {
  if (write(fd, p, n) != (ssize_t)n)
    _exit(3);
}

// The child: waits for a command byte, then reads and writes once through
// the id it inherited (or, with none, one of its own) and answers.
[[noreturn]] void child(const std::string &sfx, int32_t id, int cmd_fd,
                        int answer_fd) {
  char c = 0;
  if (read(cmd_fd, &c, 1) != 1)
    _exit(0);
  if (id < 0 && gen__semnv_create(sfx.c_str(), &id) != 0)
    _exit(4);
  uint32_t r = 258, w = 258;
  gen__semnv_wait2read(id, 2000, &r);
  if (r != 258)
    gen__semnv_donereading(id);
  gen__semnv_wait2write(id, 0, 2000, &w);
  if (w != 258)
    gen__semnv_donewriting(id);
  char ok = r != 258 && w != 258 ? 'y' : 'n';
  put(answer_fd, &ok, 1);
  for (;;)
    pause();
}

// The parent: forks the child at the case's moment, reports the child's pid
// once it holds the guard, and waits to be killed.
[[noreturn]] void parent(const std::string &sfx, const fork_case &fc,
                         int report_fd, int cmd_fd, int answer_fd) {
  pid_t kid = -1;
  int32_t id = -1;
  auto fork_child = [&] {
    kid = fork();
    if (kid == 0)
      child(sfx, id, cmd_fd, answer_fd);
  };
  if (fc.fork_at == when::before_create)
    fork_child();
  if (gen__semnv_create(sfx.c_str(), &id) != 0)
    _exit(5);
  if (fc.fork_at == when::after_create)
    fork_child();
  uint32_t r = 258;
  if (fc.parent_writes)
    gen__semnv_wait2write(id, 0, 2000, &r);
  else
    gen__semnv_wait2read(id, 2000, &r);
  if (r == 258)
    _exit(6);
  if (fc.fork_at == when::while_reading || fc.fork_at == when::while_writing)
    fork_child();
  put(report_fd, &kid, sizeof kid);
  for (;;)
    pause();
}

// A writer of another process, retrying for 2 s: its result, 258 if none.
uint32_t writer_within_2s(const std::string &sfx) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int32_t id = -1;
    uint32_t r = 258;
    if (gen__semnv_create(sfx.c_str(), &id) == 0) {
      auto until = clock_type::now() + std::chrono::seconds(2);
      do
        gen__semnv_wait2write(id, 0, 100, &r);
      while (r == 258 && clock_type::now() < until);
      if (r != 258)
        gen__semnv_donewriting(id);
    }
    put(p[1], &r, sizeof r);
    _exit(0);
  }
  close(p[1]);
  uint32_t r = 12345;
  EXPECT_EQ(read(p[0], &r, sizeof r), (ssize_t)sizeof r);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

#endif

TEST(GuardFork, AChildOfAKilledParentKeepsNothingOfItsHold) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: no fork";
#else
  // The children of the killed parents become ours, to be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int n = 0;
  for (const fork_case &fc : cases) {
    SCOPED_TRACE(fc.name);
    std::string sfx =
        "semnvf_" + std::to_string(getpid()) + "_" + std::to_string(n++);
    int report[2], cmd[2], answer[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(cmd), 0);
    ASSERT_EQ(pipe(answer), 0);
    pid_t par = fork();
    if (par == 0)
      parent(sfx, fc, report[1], cmd[0], answer[1]);
    close(report[1]);
    close(cmd[0]);
    close(answer[1]);
    // Opened after the fork: the parent maps the objects from its own
    // descriptors, as a process that did not inherit them does.
    int32_t keeper = -1;
    ASSERT_EQ(gen__semnv_create(sfx.c_str(), &keeper), 0);
    pid_t kid = -1;
    ASSERT_EQ(read(report[0], &kid, sizeof kid), (ssize_t)sizeof kid);
    ASSERT_GT(kid, 0);
    kill(par, SIGKILL);
    waitpid(par, nullptr, 0);

    uint32_t w = writer_within_2s(sfx);
    EXPECT_EQ(w, fc.parent_writes ? 128u : 0u)
        << "258: the child kept the dead parent's hold alive";
    char go = 'g', ok = 0;
    put(cmd[1], &go, 1);
    EXPECT_EQ(read(answer[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y') << "the child's inherited handles work";
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
    close(report[0]);
    close(cmd[1]);
    close(answer[0]);
    uint32_t r = 258;
    EXPECT_EQ(gen__semnv_wait2write(keeper, 0, 2000, &r), 0);
    EXPECT_NE(r, 258u) << "the child killed too: idle";
    gen__semnv_donewriting(keeper);
    EXPECT_EQ(gen__semnv_close(keeper), 0);
  }
#endif
}

} // namespace
