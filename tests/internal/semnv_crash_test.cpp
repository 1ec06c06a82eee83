// SPDX-License-Identifier: MIT
// The guard survives the end of any holder at any step of any operation.
// A victim process, made by fork, opens the guard this process keeps open
// and ends (SIGKILL to itself, or its operating thread ends) at the k-th
// step of one operation, for every step each operation passes (found by a
// first run that only counts them). After each end: a writer of another
// process is admitted within 2 s, and the guard still excludes: a live
// reader keeps writers out, a live writer keeps readers and writers out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fork_holder.h"
#include "gen/gen_semnv/gen_semnv_int.h"

namespace {

#if !defined(_WIN32) && defined(KOBJ_STEP_HOOK)

using clock_type = std::chrono::steady_clock;

enum class op_kind {
  wait2read,
  donereading,
  wait2write,
  reclaiming,
  donewriting
};

const char *op_name(op_kind o) {
  switch (o) {
  case op_kind::wait2read:
    return "wait2read";
  case op_kind::donereading:
    return "donereading";
  case op_kind::wait2write:
    return "wait2write";
  case op_kind::reclaiming:
    return "wait2write taking back a killed reader";
  case op_kind::donewriting:
    return "donewriting";
  }
  return "?";
}

enum class ending { none, process, thread };

// The victim's hook: counts the steps and ends at the target.
int steps_seen = 0;
int target_step = 0;
ending how = ending::none;
int seen_ids[64];

void victim_hook(int step) {
  if (steps_seen < 64)
    seen_ids[steps_seen] = step;
  if (++steps_seen != target_step)
    return;
  if (how == ending::process)
    kill(getpid(), SIGKILL);
  else if (how == ending::thread)
    pthread_exit(nullptr);
}

int32_t open_guard(const std::string &sfx) {
  int32_t id = -1;
  if (gen__semnv_create(sfx.c_str(), &id) != 0)
    _exit(90);
  return id;
}

// A process that registers and is killed while registered.
void leave_a_killed_reader(const std::string &sfx) {
  bool ok = false;
  pid_t pid = fork_holder(
      [&] {
        int32_t id = open_guard(sfx);
        uint32_t r = 258;
        gen__semnv_wait2read(id, 1000, &r);
        return r == 0;
      },
      &ok);
  if (!ok)
    _exit(92);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void run_op(int32_t id, op_kind o) {
  uint32_t r = 258;
  switch (o) {
  case op_kind::wait2read:
    gen__semnv_wait2read(id, 2000, &r);
    break;
  case op_kind::donereading:
    gen__semnv_donereading(id);
    break;
  case op_kind::wait2write:
  case op_kind::reclaiming:
    gen__semnv_wait2write(id, 0, 2000, &r);
    break;
  case op_kind::donewriting:
    gen__semnv_donewriting(id);
    break;
  }
}

// The victim, in a child: sets the operation up, then runs it with the hook
// armed. Writes the steps it passed to fd when it ends by itself.
[[noreturn]] void victim(const std::string &sfx, op_kind o, int k, ending e,
                         int fd) {
  int32_t id = open_guard(sfx);
  uint32_t r = 258;
  if (o == op_kind::donereading)
    gen__semnv_wait2read(id, 2000, &r);
  if (o == op_kind::reclaiming)
    leave_a_killed_reader(sfx);
  target_step = k;
  how = e;
  if (e == ending::thread) {
    // donewriting belongs to the thread that was admitted.
    std::thread t([&] {
      if (o == op_kind::donewriting) {
        kobj_step_hook = nullptr;
        gen__semnv_wait2write(id, 0, 2000, &r);
      }
      kobj_step_hook = victim_hook;
      run_op(id, o);
    });
    t.join();
    kobj_step_hook = nullptr;
    // The process lives on: its guard must still work (a thread that
    // ended owning the mutex left it abandoned, not held).
    uint32_t again = 258;
    gen__semnv_wait2read(id, 2000, &again);
    if (again == 258)
      _exit(20);
    gen__semnv_donereading(id);
  } else {
    if (o == op_kind::donewriting)
      gen__semnv_wait2write(id, 0, 2000, &r);
    kobj_step_hook = victim_hook;
    run_op(id, o);
    kobj_step_hook = nullptr;
  }
  int n = steps_seen < 64 ? steps_seen : 64;
  if (write(fd, &n, sizeof n) != sizeof n ||
      write(fd, seen_ids, sizeof(int) * (size_t)n) !=
          (ssize_t)(sizeof(int) * (size_t)n))
    _exit(4);
  _exit(0);
}

struct victim_end {
  bool killed = false; // by its SIGKILL
  int exit_code = -1;
  std::vector<int> steps; // what it passed, if it ended by itself
};

victim_end run_victim(const std::string &sfx, op_kind o, int k, ending e) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    victim(sfx, o, k, e, p[1]);
  }
  close(p[1]);
  victim_end out;
  int n = 0;
  if (read(p[0], &n, sizeof n) == sizeof n && n >= 0 && n <= 64) {
    out.steps.resize((size_t)n);
    if (n > 0 && read(p[0], out.steps.data(), sizeof(int) * (size_t)n) !=
                     (ssize_t)(sizeof(int) * (size_t)n))
      out.steps.clear();
  }
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Runs f in a child made by fork; its value is the exit status.
template <typename F> int in_child(F f) {
  pid_t pid = fork();
  if (pid == 0)
    _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Another process asks to write, retrying, for 2 s: 0 or 128 if admitted
// (then it writes and is done), 2 if not.
int writer_admitted_within_2s(const std::string &sfx) {
  return in_child([&] {
    int32_t id = open_guard(sfx);
    auto until = clock_type::now() + std::chrono::seconds(2);
    uint32_t r = 258;
    do {
      gen__semnv_wait2write(id, 0, 100, &r);
      if (r == 258)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (r == 258 && clock_type::now() < until);
    if (r == 258)
      return 2;
    gen__semnv_donewriting(id);
    return r == 0 ? 0 : 1;
  });
}

// One attempt from another process: 0 admitted, 1 refused (258).
int try_in_other_process(const std::string &sfx, bool write) {
  return in_child([&] {
    int32_t id = open_guard(sfx);
    uint32_t r = 258;
    if (write)
      gen__semnv_wait2write(id, 0, 50, &r);
    else
      gen__semnv_wait2read(id, 50, &r);
    if (r == 258)
      return 1;
    if (write)
      gen__semnv_donewriting(id);
    else
      gen__semnv_donereading(id);
    return 0;
  });
}

// The event says what the count says: set exactly while no reader is
// registered. Read owning the mutex, as the guard reads the count.
bool event_agrees_with_count(int32_t id) {
  const swmrg_rec &g = swmrg_tab[id];
  uint32_t r = kobj_wait(g.hMutexNoWriter, 2000);
  if (r != kobj_wait_object_0 && r != kobj_wait_abandoned)
    return false;
  int32_t count = -1;
  bool got = kobj_semaphore_count(g.hSemNumReaders, &count);
  bool set = kobj_wait(g.hMutexNoReaders, 0) == kobj_wait_object_0;
  kobj_release_mutex(g.hMutexNoWriter);
  return got && set == (count == 0);
}

// The guard excludes as before: this process's live reader keeps every
// other writer out, its live writer keeps readers and writers out, and
// once both are done the guard is idle.
void expect_exclusion(int32_t id, const std::string &sfx) {
  uint32_t r = 258;
  ASSERT_EQ(gen__semnv_wait2read(id, 2000, &r), 0);
  ASSERT_NE(r, 258u) << "a reader registers";
  EXPECT_EQ(try_in_other_process(sfx, true), 1)
      << "a writer beside a live reader";
  EXPECT_EQ(gen__semnv_donereading(id), 0);
  ASSERT_EQ(gen__semnv_wait2write(id, 0, 2000, &r), 0);
  ASSERT_NE(r, 258u) << "a writer is admitted once the reader is done";
  EXPECT_EQ(try_in_other_process(sfx, false), 1)
      << "a reader beside a live writer";
  EXPECT_EQ(try_in_other_process(sfx, true), 1)
      << "a writer beside a live writer";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  int32_t count = -1;
  ASSERT_EQ(gen__semnv_wait2write(id, 0, 2000, &r), 0);
  ASSERT_NE(r, 258u);
  EXPECT_TRUE(kobj_semaphore_count(swmrg_tab[id].hSemNumReaders, &count));
  EXPECT_EQ(count, 0) << "every count and ledger made whole";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

#endif

TEST(GuardCrash, AHolderEndingAtAnyStepOfAnyOperationLocksNoOneOut) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: the kernel's objects have no steps of ours, "
                  "and no fork";
#elif !defined(KOBJ_STEP_HOOK)
  GTEST_SKIP() << "a build with NDEBUG: the step hook is compiled out";
#else
  std::string sfx = "semnvc_" + std::to_string(getpid());
  int32_t keeper = -1;
  ASSERT_EQ(gen__semnv_create(sfx.c_str(), &keeper), 0);
  int rows = 0;
  for (op_kind o :
       {op_kind::wait2read, op_kind::donereading, op_kind::wait2write,
        op_kind::reclaiming, op_kind::donewriting}) {
    victim_end counted = run_victim(sfx, o, 0, ending::none);
    ASSERT_EQ(counted.exit_code, 0) << op_name(o);
    ASSERT_FALSE(counted.steps.empty()) << op_name(o) << " passes no step";
    // The counting run ends as a holder that finished (a writer that ends
    // admitted hands on 128).
    int after_count = writer_admitted_within_2s(sfx);
    ASSERT_TRUE(after_count == 0 || after_count == 1) << op_name(o);
    for (size_t k = 1; k <= counted.steps.size(); k++) {
      for (ending e : {ending::process, ending::thread}) {
        std::string row =
            std::string(op_name(o)) + ", step " + std::to_string(k) + " (" +
            std::to_string(counted.steps[k - 1]) + "), " +
            (e == ending::process ? "process" : "thread") + " ends";
        SCOPED_TRACE(row);
        victim_end v = run_victim(sfx, o, (int)k, e);
        if (e == ending::process)
          EXPECT_TRUE(v.killed) << "exit " << v.exit_code;
        else
          EXPECT_EQ(v.exit_code, 0) << "its process lived on with the guard";
        int w = writer_admitted_within_2s(sfx);
        EXPECT_TRUE(w == 0 || w == 1) << "no writer admitted within 2 s";
        EXPECT_TRUE(event_agrees_with_count(keeper));
        expect_exclusion(keeper, sfx);
        rows++;
      }
    }
  }
  std::printf("%d cases, each followed by the liveness and exclusion checks\n",
              rows);
  EXPECT_GE(rows, 30);
  EXPECT_EQ(gen__semnv_close(keeper), 0);
#endif
}

} // namespace
