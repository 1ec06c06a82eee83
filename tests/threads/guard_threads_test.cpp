// SPDX-License-Identifier: MIT
// Threads of one process sharing one guard: readers and writers admitted
// through it touch a plain pair of counters, which writers raise together
// and readers compare. Exclusion is checked by counts of who is inside;
// under ThreadSanitizer an admission that does not order the pair (a
// reader's count and ledger are changed with plain stores under the
// guard's mutex) also fails the test as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "videzurariv/gen_semnv.h"

namespace {

constexpr int num_threads = 4;
constexpr int rounds = 3000;
constexpr int stay = 200; // steps spent inside, so that threads meet there

// Time inside the guard that the compiler cannot drop.
void linger() {
  for (int i = 0; i < stay; i++)
    asm volatile("" ::: "memory");
}

struct shared_state {
  int32_t id = -1;
  int64_t pair[2] = {0, 0}; // plain: ordered by the guard alone
  std::atomic<int> readers_in{0}, writers_in{0};
  std::atomic<int> bad_reads{0}, overlaps{0};
  std::atomic<int64_t> writes{0};
};

void reader(shared_state &s) {
  uint32_t r = GEN_SEMNV_TIMEOUT;
  ASSERT_EQ(gen__semnv_wait2read(s.id, GEN_SEMNV_INFINITE, &r), 0);
  ASSERT_EQ(r, (uint32_t)GEN_SEMNV_WAIT_OBJECT);
  s.readers_in++;
  if (s.writers_in.load() != 0)
    s.overlaps++;
  int64_t first = s.pair[0];
  linger();
  if (first != s.pair[1])
    s.bad_reads++;
  s.readers_in--;
  ASSERT_EQ(gen__semnv_donereading(s.id), 0);
}

// A writer refused while readers are registered tries again later.
void writer(shared_state &s) {
  uint32_t r = GEN_SEMNV_TIMEOUT;
  ASSERT_EQ(gen__semnv_wait2write(s.id, 0, GEN_SEMNV_INFINITE, &r), 0);
  if (r == GEN_SEMNV_TIMEOUT)
    return;
  ASSERT_EQ(r, (uint32_t)GEN_SEMNV_WAIT_OBJECT);
  if (s.writers_in++ != 0 || s.readers_in.load() != 0)
    s.overlaps++;
  s.pair[0]++;
  linger();
  s.pair[1]++;
  s.writes++;
  s.writers_in--;
  ASSERT_EQ(gen__semnv_donewriting(s.id), 0);
}

TEST(GuardThreads, ReadersAndWritersOfOneGuardNeverOverlap) {
  shared_state s;
  std::string name = "guard_threads_" + std::to_string(getpid());
  ASSERT_EQ(gen__semnv_create(name.c_str(), &s.id), 0);
  std::vector<std::thread> threads;
  std::latch start(num_threads);
  for (int t = 0; t < num_threads; t++)
    threads.emplace_back([&s, &start, t] {
      std::mt19937 rng(1234 + t);
      start.arrive_and_wait();
      for (int i = 0; i < rounds; i++) {
        if (rng() % 4 == 0)
          writer(s);
        else
          reader(s);
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(s.overlaps.load(), 0);
  EXPECT_EQ(s.bad_reads.load(), 0);
  EXPECT_GT(s.writes.load(), 0) << "some writer got in";
  EXPECT_EQ(s.pair[0], s.writes.load());
  // Every reader left: a writer is admitted at once.
  uint32_t r = GEN_SEMNV_TIMEOUT;
  EXPECT_EQ(gen__semnv_wait2write(s.id, 0, 0, &r), 0);
  EXPECT_EQ(r, (uint32_t)GEN_SEMNV_WAIT_OBJECT);
  EXPECT_EQ(gen__semnv_donewriting(s.id), 0);
  EXPECT_EQ(gen__semnv_close(s.id), 0);
}

} // namespace
