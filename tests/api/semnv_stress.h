// SPDX-License-Identifier: MIT
// The block the stress test's processes count in, shared through a memfd.
// Each thread of each peer counts its admitted readers and writers in a
// slot of its own, so that a check can leave out what a killed thread left
// behind: on POSIX each thread owns a robust mutex of the block while it
// runs, which the kernel marks abandoned in the same step as the guard's
// mutex that a killed writer thread held.
#ifndef VIDEZURARIV_TESTS_SEMNV_STRESS_H
#define VIDEZURARIV_TESTS_SEMNV_STRESS_H

#include <atomic>
#include <cstdint>

#if !defined(_WIN32)
#include <pthread.h>
#endif

constexpr int stress_max_peers = 8;
constexpr int stress_max_threads = 8; // of one peer
constexpr int stress_slots = stress_max_peers * stress_max_threads;

struct stress_peer_counts {
  std::atomic<int32_t> readers; // admitted readers between their steps
  std::atomic<int32_t> writers; // admitted writers between their steps
};

struct stress_block {
  stress_peer_counts slot[stress_slots]; // peer * stress_max_threads + thread
  std::atomic<int64_t> violations;       // a writer seen beside anyone else
  std::atomic<int64_t> reads, reads_done, writes, writes_done, not_admitted;
  std::atomic<int64_t> final_writes; // the last writing of each thread
#if !defined(_WIN32)
  pthread_mutex_t alive[stress_slots]; // robust, process-shared
#endif

  int32_t readers() const {
    int32_t n = 0;
    for (const stress_peer_counts &p : slot)
      n += p.readers.load();
    return n;
  }
  // Sets the threads' mutexes up (by the process that made the block).
  void init_alive() {
#if !defined(_WIN32)
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    for (pthread_mutex_t &m : alive)
      pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
#endif
  }
  int32_t writers() const {
    int32_t n = 0;
    for (const stress_peer_counts &p : slot)
      n += p.writers.load();
    return n;
  }
};

#endif
