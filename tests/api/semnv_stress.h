// SPDX-License-Identifier: MIT
// The block the stress test's processes count in, shared through a memfd.
// Each peer counts its admitted readers and writers in its own slot, so that
// a check can leave out what a killed peer left behind: on POSIX each peer
// holds an OFD lock on the byte of its slot number of the memfd while it
// lives.
#ifndef VIDEZURARIV_TESTS_SEMNV_STRESS_H
#define VIDEZURARIV_TESTS_SEMNV_STRESS_H

#include <atomic>
#include <cstdint>

constexpr int stress_max_peers = 8;

struct stress_peer_counts {
  std::atomic<int32_t> readers; // admitted readers between their steps
  std::atomic<int32_t> writers; // admitted writers between their steps
};

struct stress_block {
  stress_peer_counts peer[stress_max_peers];
  std::atomic<int64_t> violations; // a writer seen beside anyone else
  std::atomic<int64_t> reads, reads_done, writes, writes_done, not_admitted;
  std::atomic<int64_t> final_writes; // the last writing of each thread

  int32_t readers() const {
    int32_t n = 0;
    for (const stress_peer_counts &p : peer)
      n += p.readers.load();
    return n;
  }
  int32_t writers() const {
    int32_t n = 0;
    for (const stress_peer_counts &p : peer)
      n += p.writers.load();
    return n;
  }
};

#endif
