// SPDX-License-Identifier: MIT
// The block the stress test's processes count in, shared through a memfd.
#ifndef VIDEZURARIV_TESTS_SEMNV_STRESS_H
#define VIDEZURARIV_TESTS_SEMNV_STRESS_H

#include <atomic>
#include <cstdint>

struct stress_block {
  std::atomic<int32_t> readers;    // admitted readers between their steps
  std::atomic<int32_t> writers;    // admitted writers between their steps
  std::atomic<int64_t> violations; // a writer seen beside anyone else
  std::atomic<int64_t> reads, reads_done, writes, writes_done, not_admitted;
  std::atomic<int64_t> final_writes; // the last writing of each thread
};

#endif
