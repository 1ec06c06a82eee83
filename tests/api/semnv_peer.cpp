// SPDX-License-Identifier: MIT
// A second process for the guard's tests, started as a child process
// (support/child_process.h) with pipes on its stdin and stdout.
//
//   semnv_peer hold-write SUFFIX    admitted as writer (no time limit), prints
//   semnv_peer hold-read SUFFIX     "admitted R", keeps it until stdin ends,
//                                   then ends it and prints "done"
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
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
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

int self = 0;      // this peer's slot
int lives_fd = -1; // POSIX: this peer's own open file description of FD

// Holds the lock that says this peer lives (a description of its own: the
// inherited one is shared with every peer).
void claim_life(const char *arg) {
#if !defined(_WIN32)
  std::string path = std::string("/proc/self/fd/") + arg;
  lives_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = self;
  fl.l_len = 1;
  if (lives_fd < 0 || fcntl(lives_fd, F_OFD_SETLK, &fl) != 0)
    std::exit(5);
#else
  (void)arg;
#endif
}

bool peer_lives(int j) {
#if !defined(_WIN32)
  if (j == self)
    return true;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = j;
  fl.l_len = 1;
  return fcntl(lives_fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
#else
  (void)j;
  return true;
#endif
}

// Whether a live peer has a writer (beyond `own_writers` of this peer) or,
// with `readers_too`, a reader between its steps.
bool others_inside(const stress_block *b, bool readers_too, int own_writers) {
  for (int j = 0; j < stress_max_peers; j++) {
    const stress_peer_counts &p = b->peer[j];
    int writers = p.writers.load() - (j == self ? own_writers : 0);
    if ((writers != 0 || (readers_too && p.readers.load() != 0)) &&
        peer_lives(j))
      return true;
  }
  return false;
}

// One admitted writing, checked against everyone else in the block.
void stress_write(int32_t id, stress_block *b, int spin,
                  std::atomic<int> *bad_calls) {
  stress_peer_counts &mine = b->peer[self];
  b->writes.fetch_add(1);
  mine.writers.fetch_add(1);
  if (others_inside(b, true, 1))
    b->violations.fetch_add(1);
  for (int i = 0; i < spin; i++)
    sched_yield();
  if (others_inside(b, true, 1))
    b->violations.fetch_add(1);
  mine.writers.fetch_sub(1);
  b->writes_done.fetch_add(1);
  if (gen__semnv_donewriting(id) != 0)
    bad_calls->fetch_add(1);
}

void stress_thread(int32_t id, stress_block *b, int ms, unsigned seed,
                   std::atomic<int> *bad_calls) {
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
      stress_write(id, b, spin, bad_calls);
    } else {
      if (gen__semnv_wait2read(id, limit, &r) != 0)
        bad_calls->fetch_add(1);
      if (r == GEN_SEMNV_TIMEOUT) {
        b->not_admitted.fetch_add(1);
        continue;
      }
      stress_peer_counts &mine = b->peer[self];
      b->reads.fetch_add(1);
      mine.readers.fetch_add(1);
      if (others_inside(b, false, 0))
        b->violations.fetch_add(1);
      for (int i = 0; i < spin; i++)
        sched_yield();
      if (others_inside(b, false, 0))
        b->violations.fetch_add(1);
      mine.readers.fetch_sub(1);
      b->reads_done.fetch_add(1);
      if (gen__semnv_donereading(id) != 0)
        bad_calls->fetch_add(1);
    }
  }
  // A last writing once no new readers start, so that however the load fell
  // every thread is admitted as a writer at least once. Bounded, because a
  // reader killed while registered keeps writers out for good.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    uint32_t r = 0;
    if (gen__semnv_wait2write(id, 0, GEN_SEMNV_INFINITE, &r) != 0)
      bad_calls->fetch_add(1);
    if (r != GEN_SEMNV_TIMEOUT) {
      b->final_writes.fetch_add(1);
      stress_write(id, b, 0, bad_calls);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    return 64;
  const char *cmd = argv[1];
  bool stress = !std::strcmp(cmd, "stress") && argc == 8;
  if (stress) {
    // Before the guard's objects, so that at its end this peer is seen gone
    // no later than its guard slots are.
    self = std::atoi(argv[7]);
    if (self < 0 || self >= stress_max_peers)
      return 64;
    claim_life(argv[3]);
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
    unsigned seed = (unsigned)std::strtoul(argv[6], nullptr, 10);
    std::atomic<int> bad_calls{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
      pool.emplace_back(stress_thread, id, b, ms, seed * 100 + (unsigned)t,
                        &bad_calls);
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
