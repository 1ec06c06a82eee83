// SPDX-License-Identifier: MIT
// Long runs of the guard across many processes, labelled "stress" (ctest
// -L stress); their sizes are set by the environment:
//
//   VIDEZURARIV_STORM_KILLS    SIGKILLs of the kill storm (default 2,000)
//   VIDEZURARIV_MANY_READERS   readers registered at once (default 2,000)
//
// The kill storm: this process keeps the guard open while reader and
// writer processes of two threads each run through the guard's operations
// and are killed after random delays, wherever they are; after each round
// of kills a writer must be admitted within 2 s (else a lockout), and no
// thread may ever see a writer beside anyone else (a violation). The many
// readers: that many processes registered at once, all within a generous
// bound, and one of them killed taken back by the next writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "gen/gen_semnv/gen_semnv_int.h"

namespace {

#if !defined(_WIN32)

using clock_type = std::chrono::steady_clock;

long env_count(const char *name, long fallback) {
  const char *v = std::getenv(name);
  long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}

constexpr int storm_procs = 4;
constexpr int storm_threads = 2;
constexpr int storm_slots = storm_procs * storm_threads;

// Shared with the victims (an anonymous shared mapping they inherit). Each
// thread owns the robust mutex of its slot for its whole life, so a check
// can tell a killed thread's counts (its mutex's owner died) from a live
// one's: the kernel marks the mutex before it drops the dead process's
// locks, and with them its hold on the guard.
struct storm_block {
  pthread_mutex_t alive[storm_slots];
  std::atomic<int32_t> readers[storm_slots];
  std::atomic<int32_t> writers[storm_slots];
  std::atomic<int64_t> reads, writes, abandoned, violations;
};

// A checker that found a slot's owner dead holds its mutex for a moment:
// a mutex busy for two seconds has a live owner.
bool slot_lives(storm_block *b, int k) {
  int rc = pthread_mutex_trylock(&b->alive[k]);
  for (int tries = 0; rc == EBUSY && tries < 200; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = pthread_mutex_trylock(&b->alive[k]);
  }
  if (rc == EBUSY)
    return true;
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(&b->alive[k]);
  if (rc == 0 || rc == EOWNERDEAD)
    pthread_mutex_unlock(&b->alive[k]);
  return false;
}

bool others_inside(storm_block *b, int me, bool readers_too) {
  for (int k = 0; k < storm_slots; k++)
    if (k != me &&
        (b->writers[k].load() || (readers_too && b->readers[k].load())) &&
        slot_lives(b, k))
      return true;
  return false;
}

void storm_thread(storm_block *b, int32_t id, int me, unsigned seed) {
  int rc = pthread_mutex_lock(&b->alive[me]);
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(&b->alive[me]);
  std::mt19937 rng(seed);
  for (;;) {
    uint32_t r = 258;
    if (rng() % 4 == 0) {
      gen__semnv_wait2write(id, 0, rng() % 2 ? 0 : 5, &r);
      if (r == 258)
        continue;
      b->writes++;
      if (r == 128)
        b->abandoned++;
      b->writers[me]++;
      if (others_inside(b, me, true))
        b->violations++;
      b->writers[me]--;
      gen__semnv_donewriting(id);
    } else {
      gen__semnv_wait2read(id, 5, &r);
      if (r == 258)
        continue;
      b->reads++;
      if (r == 128)
        b->abandoned++;
      b->readers[me]++;
      if (others_inside(b, me, false))
        b->violations++;
      b->readers[me]--;
      gen__semnv_donereading(id);
    }
  }
}

[[noreturn]] void storm_victim(storm_block *b, const std::string &sfx, int v,
                               unsigned seed) {
  int32_t id = -1;
  if (gen__semnv_create(sfx.c_str(), &id) != 0)
    _exit(2);
  std::thread other(storm_thread, b, id, v * storm_threads + 1, seed + 1);
  storm_thread(b, id, v * storm_threads, seed);
  other.join();
  _exit(0);
}

// Every holder gone: this process's writer is admitted within 2 s, and
// while it writes no live thread is inside.
bool writer_admitted(storm_block *b, int32_t id, int64_t *abandoned) {
  auto until = clock_type::now() + std::chrono::seconds(2);
  uint32_t r = 258;
  do
    gen__semnv_wait2write(id, 0, 100, &r);
  while (r == 258 && clock_type::now() < until);
  if (r == 258)
    return false;
  if (r == 128)
    ++*abandoned;
  if (others_inside(b, -1, true))
    b->violations++;
  gen__semnv_donewriting(id);
  return true;
}

#endif

TEST(GuardStorm, KillsAtRandomMomentsNeverLockWritersOut) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: a killed reader stays counted there";
#else
  const long kills_wanted = env_count("VIDEZURARIV_STORM_KILLS", 2000);
  std::string sfx = "semnvs_" + std::to_string(getpid());
  void *p = mmap(nullptr, sizeof(storm_block), PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  storm_block *b = new (p) storm_block{};
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  for (pthread_mutex_t &m : b->alive)
    pthread_mutex_init(&m, &a);
  int32_t keeper = -1;
  ASSERT_EQ(gen__semnv_create(sfx.c_str(), &keeper), 0);
  std::mt19937 rng((unsigned)getpid());
  long kills = 0, lockouts = 0, rounds = 0;
  int64_t keeper_abandoned = 0;
  auto t0 = clock_type::now();
  while (kills < kills_wanted && lockouts == 0) {
    pid_t pids[storm_procs];
    for (int v = 0; v < storm_procs; v++) {
      unsigned seed = (unsigned)rng();
      pids[v] = fork();
      if (pids[v] == 0)
        storm_victim(b, sfx, v, seed);
    }
    // Each is killed after its own delay: a few at their first calls,
    // most while warm.
    for (int v = 0; v < storm_procs; v++) {
      unsigned us = rng() % 8 == 0 ? rng() % 300 : 200 + rng() % 3000;
      std::this_thread::sleep_for(std::chrono::microseconds(us));
      kill(pids[v], SIGKILL);
    }
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        kills++;
    }
    rounds++;
    // What the killed threads were inside is over (before anyone starts
    // again, so no new thread is taken for one that was inside).
    for (int k = 0; k < storm_slots; k++) {
      b->readers[k] = 0;
      b->writers[k] = 0;
    }
    if (!writer_admitted(b, keeper, &keeper_abandoned))
      lockouts++;
  }
  double s = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("kill storm: %ld kills in %ld rounds (%.1f s), %lld reader and "
              "%lld writer admissions, %lld + %lld handovers with 128, %ld "
              "lockouts, %lld violations\n",
              kills, rounds, s, (long long)b->reads.load(),
              (long long)b->writes.load(), (long long)b->abandoned.load(),
              (long long)keeper_abandoned, lockouts,
              (long long)b->violations.load());
  EXPECT_EQ(lockouts, 0) << "after " << kills << " kills";
  EXPECT_EQ(b->violations.load(), 0);
  EXPECT_GE(kills, kills_wanted);
  EXPECT_GT(b->reads.load(), 0);
  EXPECT_GT(b->writes.load(), 0);
  EXPECT_EQ(gen__semnv_close(keeper), 0);
  munmap(p, sizeof(storm_block));
#endif
}

#if !defined(_WIN32)
// A reader process: registers, says so on the ready pipe, then waits to be
// killed, or for the done pipe to close and unregisters.
pid_t start_reader(const std::string &sfx, const int ready[2],
                   const int done[2]) {
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  close(ready[0]);
  close(done[1]);
  int ready_fd = ready[1], done_fd = done[0];
  int32_t id = -1;
  uint32_t r = 258;
  char c = 'n';
  if (gen__semnv_create(sfx.c_str(), &id) == 0 &&
      gen__semnv_wait2read(id, 30000, &r) == 0 && r != 258)
    c = 'y';
  if (write(ready_fd, &c, 1) != 1)
    _exit(3);
  char x;
  while (read(done_fd, &x, 1) > 0) {
  }
  if (c == 'y')
    gen__semnv_donereading(id);
  _exit(0);
}

int32_t registered(int32_t id) {
  uint32_t r = 258;
  int32_t count = -1;
  if (gen__semnv_wait2write(id, 0, 5000, &r) != 0)
    return -1;
  // Refused while readers are registered: the count, read under the mutex.
  if (kobj_wait(swmrg_tab[id].hMutexNoWriter, 5000) == kobj_wait_timeout)
    return -1;
  kobj_semaphore_count(swmrg_tab[id].hSemNumReaders, &count);
  kobj_release_mutex(swmrg_tab[id].hMutexNoWriter);
  if (r != 258)
    gen__semnv_donewriting(id);
  return count;
}
#endif

TEST(GuardStorm, ThousandsOfReadersRegisterAndAKilledOneIsTakenBack) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: a killed reader stays counted there";
#else
  const int n = (int)env_count("VIDEZURARIV_MANY_READERS", 2000);
  std::string sfx = "semnvm_" + std::to_string(getpid());
  int32_t keeper = -1;
  ASSERT_EQ(gen__semnv_create(sfx.c_str(), &keeper), 0);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  auto t0 = clock_type::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    pid_t pid = start_reader(sfx, ready, done);
    ASSERT_GT(pid, 0) << "fork " << i;
    pids.push_back(pid);
  }
  close(ready[1]);
  close(done[0]);
  int yes = 0;
  for (int i = 0; i < n; i++) {
    char c = 0;
    if (read(ready[0], &c, 1) != 1)
      break;
    yes += c == 'y';
  }
  double s = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("%d of %d readers registered at once, in %.2f s\n", yes, n, s);
  EXPECT_EQ(yes, n);
  EXPECT_LT(s, 120.0) << "a generous bound: each registration is cheap";
  EXPECT_EQ(registered(keeper), n);
  // One killed: the next writer takes it back, the rest stay counted.
  kill(pids[n / 2], SIGKILL);
  waitpid(pids[n / 2], nullptr, 0);
  EXPECT_EQ(registered(keeper), n - 1);
  close(done[1]);
  for (int i = 0; i < n; i++)
    if (i != n / 2)
      waitpid(pids[i], nullptr, 0);
  EXPECT_EQ(registered(keeper), 0);
  uint32_t r = 258;
  EXPECT_EQ(gen__semnv_wait2write(keeper, 0, 0, &r), 0);
  EXPECT_EQ(r, 0u);
  gen__semnv_donewriting(keeper);
  close(ready[0]);
  EXPECT_EQ(gen__semnv_close(keeper), 0);
#endif
}

} // namespace
