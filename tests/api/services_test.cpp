// SPDX-License-Identifier: MIT
// The services stand-in: zeroing memory, fault injection, leak counting, the
// log sink, debug switches, the error signal, the timer and the result list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

// Compares byte by byte and stops at the first non-zero one. With n == 0 the loop never runs and
// the answer is true, so callers must pass the length they mean to check.
bool all_zero(const void *p, size_t n) {
  const unsigned char *c = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    if (c[i])
      return false;
  return true;
}

TEST(Memory, CallocAndReallocFlagOneZeroWhatTheyAdd) {
  int64_t live = gen__mem_live_blocks();
  auto *a = static_cast<unsigned char *>(gen__mem_calloc(10, 7, 1, "t", 1));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(all_zero(a, 70));
  std::memset(a, 0xAB, 70);
  // Growing from 70 to 5000 bytes must keep bytes 0 to 69 and zero bytes 70 to 4999. The 0xAB fill
  // makes the two ranges distinguishable.
  a = static_cast<unsigned char *>(gen__mem_realloc(a, 5000, 1, "t", 2));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 70; i++)
    ASSERT_EQ(a[i], 0xAB) << "old contents kept";
  EXPECT_TRUE(all_zero(a + 70, 5000 - 70));
  // Shrinking to 20 bytes leaves index 19 as the last valid one, so that is the byte checked.
  a = static_cast<unsigned char *>(gen__mem_realloc(a, 20, 1, "t", 3));
  EXPECT_EQ(a[19], 0xAB);
  auto *b =
      static_cast<unsigned char *>(gen__mem_realloc(nullptr, 64, 1, "t", 4));
  EXPECT_TRUE(all_zero(b, 64));
  // The count is of blocks, not of bytes or requests: a went through one calloc and two reallocs
  // but is still one block, and b is the second.
  EXPECT_EQ(gen__mem_live_blocks(), live + 2);
  gen__mem_free(a, 0, "t", 5);
  gen__mem_free(b, 0, "t", 6);
  EXPECT_EQ(gen__mem_live_blocks(), live);
}

TEST(Memory, FailAtCountsEveryKindOfRequestAndFailsOnce) {
  void *keep = gen__mem_malloc(8, 0, "t", 1);
  ASSERT_NE(keep, nullptr);
  // The eighth byte is the terminating zero, which EXPECT_STREQ relies on further down.
  std::memcpy(keep, "abcdefg", 8);
  gen__mem_fail_at(3);
  void *m = gen__mem_malloc(4, 0, "t", 1);         // 1st
  void *c = gen__mem_calloc(2, 2, 1, "t", 1);      // 2nd
  // The result goes into r rather than back into keep, because a failed realloc leaves the old
  // block allocated and its pointer would otherwise be lost.
  void *r = gen__mem_realloc(keep, 99, 1, "t", 1); // 3rd: fails
  void *after = gen__mem_malloc(4, 0, "t", 1);     // fault is spent
  EXPECT_NE(m, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(r, nullptr);
  EXPECT_STREQ(static_cast<char *>(keep), "abcdefg") << "old block valid";
  EXPECT_NE(after, nullptr);
  gen__mem_fail_at(1);
  // Without this call the armed count of 1 would make the very next malloc return null.
  gen__mem_fail_at(0); // switched off again
  void *on = gen__mem_malloc(4, 0, "t", 1);
  EXPECT_NE(on, nullptr);
  for (void *p : {m, c, keep, after, on})
    gen__mem_free(p, 0, "t", 1);
}

TEST(Log, EveryCallGivesOneLineToTheSink) {
  LogCapture log;
  gen__log_write("INTERNAL", "(%s) at %s %d\n", "x > 0", "code/gen/gen_2d", 12);
  gen__log_write_severity(5, " hMutexNoWriter=%d last_error=%d\n", 0, 6);
  gen__log_status_check("code/gen/gen_semnv", 99);
  std::vector<log_line> l = log.lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].category, "INTERNAL");
  EXPECT_EQ(l[0].severity, -1);
  EXPECT_EQ(l[0].text, "(x > 0) at code/gen/gen_2d 12\n");
  EXPECT_EQ(l[1].severity, 5);
  EXPECT_EQ(l[1].text, " hMutexNoWriter=0 last_error=6\n");
  EXPECT_NE(l[2].text.find("code/gen/gen_semnv 99"), std::string::npos);
  // Only the first line has a parenthesised condition, so three captured lines give one entry
  // here.
  EXPECT_EQ(log.conditions(), std::vector<std::string>{"x > 0"});
}

TEST(Log, LongLinesArriveWhole) {
  LogCapture log;
  std::string big(3000, 'q');
  gen__log_write("INTERNAL", "(%s) at %s %d\n", big.c_str(), "f", 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "(" + big + ") at f 1\n");
}

TEST(Log, ThreadsLoggingAtOnceLoseNoLine) {
  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) {
        gen__log_write("INTERNAL", "(%d:%d) at f %d\n", t, i, i);
        gen__err_sound();
      }
    });
  // All threads must be joined before the totals are read: 8 threads times 200 rounds gives 1600
  // lines and 1600 sounds.
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(log.lines().size(), 1600u);
  EXPECT_EQ(log.sounds(), 1600u);
}

TEST(Debug, SwitchByNameAndFromTheEnvironment) {
  // The environment is read at first use; this test sets it first.
#if defined(_WIN32)
  ::_putenv_s("DUDIZEVIDOR_DEBUG", "alpha,gen_2d,,beta");
#else
  ::setenv("DUDIZEVIDOR_DEBUG", "alpha,gen_2d,,beta", 1);
#endif
  EXPECT_EQ(gen__log_print_debug("gen_2d"), 1);
  EXPECT_EQ(gen__log_print_debug("alpha"), 1);
  EXPECT_EQ(gen__log_print_debug("gamma"), 0);
  // The doubled comma in the variable leaves an empty item, which must not switch on the empty
  // name.
  EXPECT_EQ(gen__log_print_debug(""), 0);
  // A call overrides what the environment said for that one name; beta, checked last, stays on.
  gen__log_set_debug("gen_2d", 0);
  EXPECT_EQ(gen__log_print_debug("gen_2d"), 0);
  gen__log_set_debug("gamma", 1);
  EXPECT_EQ(gen__log_print_debug("gamma"), 1);
  EXPECT_EQ(gen__log_print_debug("beta"), 1);
}

TEST(ErrSound, CountsCalls) {
  // The counter may already be above zero, so the test compares the difference.
  uint64_t before = gen__err_sound_count();
  gen__err_sound();
  gen__err_sound();
  EXPECT_EQ(gen__err_sound_count(), before + 2);
}

TEST(Timer, MeasuresMicrosecondsSinceStart) {
  gen__unix_start_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t us = 0;
  gen__unix_end_time(&us);
  // The lower bound leaves 1 ms of slack under the 20 ms sleep; the upper one, 20 seconds, only
  // catches a wrong unit or a garbage value on a slow machine.
  EXPECT_GE(us, 19000u);
  EXPECT_LT(us, 20000000u);
}

TEST(ResultList, GrowsAndRefusesWithoutChangeWhenMemoryFails) {
  ResultList r;
  for (int32_t i = 0; i < 1000; i++)
    ASSERT_EQ(gen__sort_ind_list_add(r.get(), i), 0);
  EXPECT_EQ(r.list.num_ind, 1000);
  EXPECT_GE(r.list.alloc_ind, 1000);
  // Fills the spare capacity so that the next add has to request memory. With room left, the add
  // would succeed without reaching the injected fault.
  while (r.list.num_ind < r.list.alloc_ind)
    ASSERT_EQ(gen__sort_ind_list_add(r.get(), 1), 0);
  // A shallow copy that shares ind_array with r. It serves for comparison only and must not be
  // freed.
  sort_ind_list before = r.list;
  {
    FailAt fail(1);
    EXPECT_EQ(gen__sort_ind_list_add(r.get(), 5), 11002);
  }
  EXPECT_EQ(r.list.ind_array, before.ind_array);
  EXPECT_EQ(r.list.num_ind, before.num_ind);
  EXPECT_EQ(r.list.alloc_ind, before.alloc_ind);
  EXPECT_EQ(gen__sort_ind_list_add(r.get(), 5), 0);
  // The new entry lands at the old count. It is read through r.list because growing may have moved
  // the array, leaving before.ind_array stale.
  EXPECT_EQ(r.list.ind_array[before.num_ind], 5);
}

TEST(ResultList, ZeroedListIsEmptyAndFreeResetsIt) {
  int64_t live = gen__mem_live_blocks();
  // Value initialisation zeroes every field, and the first add must work on that without a call to
  // gen__sort_ind_list_init.
  sort_ind_list l{};
  ASSERT_EQ(gen__sort_ind_list_add(&l, 3), 0);
  EXPECT_EQ(gen__mem_live_blocks(), live + 1);
  gen__sort_ind_list_free(&l);
  EXPECT_EQ(l.ind_array, nullptr);
  EXPECT_EQ(l.num_ind, 0);
  EXPECT_EQ(l.alloc_ind, 0);
  EXPECT_EQ(gen__mem_live_blocks(), live);
  gen__sort_ind_list_init(&l);
  EXPECT_EQ(l.alloc_ind, 0);
}

} // namespace
