// SPDX-License-Identifier: MIT
// A second process for the guard's tests, started as a child process
// (support/child_process.h) with pipes on its stdin and stdout.
//
//   semnv_peer hold-write SUFFIX    admitted as writer (no time limit), prints
//   semnv_peer hold-read SUFFIX     "admitted R", keeps it until stdin ends,
//                                   then ends it and prints "done"
//   semnv_peer read-close SUFFIX    registers, closes its id and prints
//                                   "closed R", then lives until stdin ends
//   semnv_peer try-write SUFFIX IS_READER MS   one attempt, "result R";
//   semnv_peer try-read SUFFIX MS              an admission is ended at once
//   semnv_peer stress SUFFIX FD THREADS MS SEED PEER
//       THREADS threads admit readers and writers in random order for MS
//       milliseconds, counting in slot PEER of the shared block at file
//       descriptor FD (on Windows FD is the name of a file mapping)
//
// Exit status 0 when every call returned 0.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <sched.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "semnv_stress.h"
#include "videzurariv/gen_semnv.h"

namespace {

int32_t open_guard(const char *suffix) {
  int32_t id = -1;
  if (gen__semnv_create(suffix, &id) != 0) {
    std::printf("create failed\n");
    std::fflush(stdout);
    std::exit(2);
  }
  return id;
}

void say(const char *what, uint32_t r) {
  std::printf("%s %u\n", what, r);
  std::fflush(stdout);
}

void wait_for_stdin_end() {
  while (std::fgetc(stdin) != EOF) {
  }
}

// The shared counting block named by the stress command's FD argument.
stress_block *map_stress_block(const char *arg) {
#if defined(_WIN32)
  HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, arg);
  void *p =
      m ? MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(stress_block))
        : nullptr;
  return static_cast<stress_block *>(p);
#else
  void *p = mmap(nullptr, sizeof(stress_block), PROT_READ | PROT_WRITE,
                 MAP_SHARED, std::atoi(arg), 0);
  return p == MAP_FAILED ? nullptr : static_cast<stress_block *>(p);
#endif
}

int self = 0; // this peer's number

#if !defined(_WIN32)
stress_block *alive_block = nullptr;
#endif

// Owns the mutex of slot k for as long as this thread runs.
void claim_life(stress_block *b, int k) {
#if !defined(_WIN32)
  alive_block = b;
  int rc = pthread_mutex_lock(&b->alive[k]);
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(&b->alive[k]);
  else if (rc != 0)
    std::exit(5);
#else
  (void)b;
  (void)k;
#endif
}

void give_up_life(stress_block *b, int k) {
#if !defined(_WIN32)
  pthread_mutex_unlock(&b->alive[k]);
#else
  (void)b;
  (void)k;
#endif
}

// Whether the thread of slot k runs. A killed thread's robust list is
// walked in one step, but a survivor may take the guard's mutex between
// two entries of it, and on a loaded machine the dying thread may then wait
// for a processor a long while: a thread that runs still runs two seconds
// later. Only a check that would count a violation waits that long.
bool slot_lives(int k) {
#if !defined(_WIN32)
  pthread_mutex_t *m = &alive_block->alive[k];
  int rc = pthread_mutex_trylock(m);
  for (int tries = 0; rc == EBUSY && tries < 200; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = pthread_mutex_trylock(m);
  }
  if (rc == EBUSY)
    return true;
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(m);
  if (rc == 0 || rc == EOWNERDEAD)
    pthread_mutex_unlock(m);
  return false;
#else
  (void)k;
  return true;
#endif
}

// Whether a running thread other than slot `me` has a writer or, with
// `readers_too`, a reader between its steps.
bool others_inside(const stress_block *b, int me, bool readers_too) {
  for (int k = 0; k < stress_slots; k++) {
    if (k == me)
      continue;
    const stress_peer_counts &p = b->slot[k];
    if ((p.writers.load() != 0 || (readers_too && p.readers.load() != 0)) &&
        slot_lives(k))
      return true;
  }
  return false;
}

// One admitted writing, checked against everyone else in the block.
void stress_write(int32_t id, stress_block *b, int me, int spin,
                  std::atomic<int> *bad_calls) {
  stress_peer_counts &mine = b->slot[me];
  b->writes.fetch_add(1);
  mine.writers.fetch_add(1);
  if (others_inside(b, me, true))
    b->violations.fetch_add(1);
  for (int i = 0; i < spin; i++)
    sched_yield();
  if (others_inside(b, me, true))
    b->violations.fetch_add(1);
  mine.writers.fetch_sub(1);
  b->writes_done.fetch_add(1);
  if (gen__semnv_donewriting(id) != 0)
    bad_calls->fetch_add(1);
}

void stress_thread(int32_t id, stress_block *b, int me, int ms, unsigned seed,
                   std::atomic<int> *bad_calls) {
  claim_life(b, me);
  std::mt19937 rng(seed);
  const uint32_t limits[] = {0, 1, 5, GEN_SEMNV_INFINITE};
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // Readers are never waited for, so busy readers would keep writers out
    // for good: every other 20 ms of the (machine-wide) monotonic clock
    // only writers are started, the rest mostly readers.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    bool writer = (now_ms / 20) % 2 == 1 || rng() % 8 == 0;
    uint32_t limit = limits[rng() % 4];
    uint32_t r = 0;
    int spin = (int)(rng() % 20);
    if (writer) {
      if (gen__semnv_wait2write(id, 0, limit, &r) != 0)
        bad_calls->fetch_add(1);
      if (r == GEN_SEMNV_TIMEOUT) {
        b->not_admitted.fetch_add(1);
        continue;
      }
      stress_write(id, b, me, spin, bad_calls);
    } else {
      if (gen__semnv_wait2read(id, limit, &r) != 0)
        bad_calls->fetch_add(1);
      if (r == GEN_SEMNV_TIMEOUT) {
        b->not_admitted.fetch_add(1);
        continue;
      }
      stress_peer_counts &mine = b->slot[me];
      b->reads.fetch_add(1);
      mine.readers.fetch_add(1);
      if (others_inside(b, me, false))
        b->violations.fetch_add(1);
      for (int i = 0; i < spin; i++)
        sched_yield();
      if (others_inside(b, me, false))
        b->violations.fetch_add(1);
      mine.readers.fetch_sub(1);
      b->reads_done.fetch_add(1);
      if (gen__semnv_donereading(id) != 0)
        bad_calls->fetch_add(1);
    }
  }
  // A last writing once no new readers start, so that however the load fell
  // every thread is admitted as a writer at least once. Bounded, because a
  // reader killed while registered keeps writers out (for good on Windows).
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    uint32_t r = 0;
    if (gen__semnv_wait2write(id, 0, GEN_SEMNV_INFINITE, &r) != 0)
      bad_calls->fetch_add(1);
    if (r != GEN_SEMNV_TIMEOUT) {
      b->final_writes.fetch_add(1);
      stress_write(id, b, me, 0, bad_calls);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  give_up_life(b, me);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    return 64;
  const char *cmd = argv[1];
  bool stress = !std::strcmp(cmd, "stress") && argc == 8;
  if (stress) {
    self = std::atoi(argv[7]);
    if (self < 0 || self >= stress_max_peers)
      return 64;
  }
  int32_t id = open_guard(argv[2]);
  uint32_t r = 0;
  int32_t status = 0;
  if (!std::strcmp(cmd, "hold-write") || !std::strcmp(cmd, "hold-read")) {
    bool write = cmd[5] == 'w';
    status = write ? gen__semnv_wait2write(id, 0, GEN_SEMNV_INFINITE, &r)
                   : gen__semnv_wait2read(id, GEN_SEMNV_INFINITE, &r);
    say("admitted", r);
    wait_for_stdin_end();
    status |= write ? gen__semnv_donewriting(id) : gen__semnv_donereading(id);
    say("done", 0);
  } else if (!std::strcmp(cmd, "read-close")) {
    status = gen__semnv_wait2read(id, GEN_SEMNV_INFINITE, &r);
    status |= gen__semnv_close(id);
    say("closed", r);
    wait_for_stdin_end();
    return status == 0 ? 0 : 1;
  } else if (!std::strcmp(cmd, "try-write") && argc == 5) {
    status =
        gen__semnv_wait2write(id, (uint8_t)std::atoi(argv[3]),
                              (uint32_t)std::strtoul(argv[4], nullptr, 10), &r);
    if (r != GEN_SEMNV_TIMEOUT)
      status |= gen__semnv_donewriting(id);
    say("result", r);
  } else if (!std::strcmp(cmd, "try-read") && argc == 4) {
    status = gen__semnv_wait2read(
        id, (uint32_t)std::strtoul(argv[3], nullptr, 10), &r);
    if (r != GEN_SEMNV_TIMEOUT)
      status |= gen__semnv_donereading(id);
    say("result", r);
  } else if (stress) {
    stress_block *b = map_stress_block(argv[3]);
    if (!b)
      return 3;
    int threads = std::atoi(argv[4]), ms = std::atoi(argv[5]);
    if (threads < 1 || threads > stress_max_threads)
      return 64;
    unsigned seed = (unsigned)std::strtoul(argv[6], nullptr, 10);
    std::atomic<int> bad_calls{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
      pool.emplace_back(stress_thread, id, b, self * stress_max_threads + t, ms,
                        seed * 100 + (unsigned)t, &bad_calls);
    for (std::thread &t : pool)
      t.join();
    status = bad_calls.load();
    say("stressed", 0);
  } else {
    return 64;
  }
  status |= gen__semnv_close(id);
  return status == 0 ? 0 : 1;
}
