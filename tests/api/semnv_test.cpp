// SPDX-License-Identifier: MIT
// The guard through its exported functions, within one process: ids and the
// table, argument checks and their reports, admission of writers and
// readers across two ids of one suffix and across threads, time limits,
// recursion and abandonment. Each case runs in a fresh process under ctest,
// so the table starts uninitialised; suffixes carry the pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#endif

#include "support/log_capture.h"
#include "support/win_objects.h"
#include "videzurariv/gen_semnv.h"

namespace {

using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point t0) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
             clock_type::now() - t0)
      .count();
}

// Runs f on a thread of its own and waits for it.
template <typename F> void on_other_thread(F f) { std::thread(f).join(); }

// The files in the POSIX layer's shared-memory namespace whose names contain
// text. Windows keeps its objects in the kernel, which leaves nothing to see.
std::vector<std::string> objects_named(const std::string &text) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)text;
#else
  DIR *d = opendir("/dev/shm");
  EXPECT_NE(d, nullptr);
  while (dirent *e = d ? readdir(d) : nullptr)
    if (std::strstr(e->d_name, text.c_str()))
      out.push_back(e->d_name);
  if (d)
    closedir(d);
#endif
  return out;
}

uint32_t write_result(int32_t id, uint8_t is_reader, uint32_t ms) {
  uint32_t r = 12345;
  EXPECT_EQ(gen__semnv_wait2write(id, is_reader, ms, &r), 0);
  return r;
}

uint32_t read_result(int32_t id, uint32_t ms) {
  uint32_t r = 12345;
  EXPECT_EQ(gen__semnv_wait2read(id, ms, &r), 0);
  return r;
}

// Admission test from another thread, which gives the writing back at once.
uint32_t other_thread_write(int32_t id, uint8_t is_reader = 0) {
  uint32_t r = 0;
  on_other_thread([&] {
    r = write_result(id, is_reader, 0);
    if (r != GEN_SEMNV_TIMEOUT)
      gen__semnv_donewriting(id);
  });
  return r;
}

class Guard : public ::testing::Test {
protected:
  std::string token = "semnv_" + std::to_string(getpid()) + "_";
  std::vector<int32_t> ids;
  std::vector<std::string> tags;

  int32_t create(const std::string &tag) {
    int32_t id = -7;
    EXPECT_EQ(gen__semnv_create((token + tag).c_str(), &id), 0);
    ids.push_back(id);
    tags.push_back(tag);
    return id;
  }
  void TearDown() override {
    for (int32_t id : ids)
      gen__semnv_close(id);
    EXPECT_EQ(objects_named(token), std::vector<std::string>{})
        << "left behind";
#if defined(_WIN32)
    // Windows cannot list its objects: each guard made here, by name.
    for (const std::string &tag : tags)
      EXPECT_FALSE(win_guard_objects_exist(token + tag))
          << "left behind: " << tag;
#endif
  }
};

TEST_F(Guard, IdsStartAtZeroAndAreReused) {
  EXPECT_EQ(create("a"), 0);
  EXPECT_EQ(create("b"), 1);
  EXPECT_EQ(gen__semnv_close(0), 0);
  ids = {1};
  EXPECT_EQ(create("c"), 0);
  EXPECT_EQ(create("a"), 2);
}

TEST_F(Guard, FreeAndOutOfRangeIdsAreRefused) {
  struct {
    int32_t id;
    const char *text;
  } cases[] = {
      {0, "(*swmrg)->id != -1"},        {1, "(*swmrg)->id != -1"},
      {999, "(*swmrg)->id != -1"},      {-1, "i >= 0 && i < 1000"},
      {1000, "i >= 0 && i < 1000"},     {INT32_MAX, "i >= 0 && i < 1000"},
      {INT32_MIN, "i >= 0 && i < 1000"}};
  auto check_all = [&](bool table_used) {
    for (const auto &c : cases) {
      if (table_used && c.id == 1)
        continue; // id 1 stays live below
      LogCapture log;
      uint32_t r = 777;
      EXPECT_EQ(gen__semnv_close(c.id), GEN_SEMNV_BAD);
      EXPECT_EQ(gen__semnv_wait2write(c.id, 0, 0, &r), GEN_SEMNV_BAD);
      EXPECT_EQ(gen__semnv_donewriting(c.id), GEN_SEMNV_BAD);
      EXPECT_EQ(gen__semnv_wait2read(c.id, 0, &r), GEN_SEMNV_BAD);
      EXPECT_EQ(gen__semnv_donereading(c.id), GEN_SEMNV_BAD);
      EXPECT_EQ(r, 777u) << "nothing written through result_p";
      EXPECT_EQ(log.conditions(), std::vector<std::string>(5, c.text)) << c.id;
      EXPECT_EQ(log.sounds(), 5u);
      size_t status_checks = 0;
      for (const log_line &l : log.lines())
        if (l.category == "STATUS") {
          EXPECT_NE(l.text.find("code/gen/gen_semnv"), std::string::npos);
          status_checks++;
        }
      EXPECT_EQ(status_checks, 5u) << "each operation passes its status up";
    }
  };
  check_all(false); // before the first create
  EXPECT_EQ(create("a"), 0);
  EXPECT_EQ(create("a"), 1);
  EXPECT_EQ(gen__semnv_close(0), 0);
  ids = {1};
  check_all(true); // after a close, a second close included
}

TEST_F(Guard, BadPointersAndSuffixesAreRefusedBeforeAnythingIsMade) {
  LogCapture log;
  int32_t id = -7;
  std::string too_long = token + std::string(989 - token.size(), 's');
  struct {
    const char *suffix;
    int32_t *id_p;
    const char *text;
  } cases[] = {
      {"x", nullptr, "((ullong)(id_p) > 1000)"},
      {"x", reinterpret_cast<int32_t *>(1000), "((ullong)(id_p) > 1000)"},
      {nullptr, &id, "((ullong)(name_suffix) > 1000)"},
      {reinterpret_cast<const char *>(1000), &id,
       "((ullong)(name_suffix) > 1000)"},
      {too_long.c_str(), &id, "strlen(name_suffix) <= swmrg_max_suffix"},
  };
  for (const auto &c : cases) {
    log.clear();
    EXPECT_EQ(gen__semnv_create(c.suffix, c.id_p), GEN_SEMNV_BAD);
    EXPECT_EQ(log.conditions(), std::vector<std::string>{c.text});
    EXPECT_EQ(log.sounds(), 1u);
    EXPECT_EQ(id, -7);
  }
  // The longest suffix that fits the buffer goes on to the platform, which
  // here takes it (Windows limits object names to MAX_PATH and refuses it
  // with the severity-5 line); no slot was used before.
  std::string longest = too_long.substr(1);
  log.clear();
#ifdef _WIN32
  EXPECT_EQ(gen__semnv_create(longest.c_str(), &id), GEN_SEMNV_BAD);
  EXPECT_EQ(id, -7);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0].severity, 5);
  EXPECT_EQ(log.lines()[0].text.rfind(" hMutexNoWriter=0 last_error=", 0), 0u);
  id = create("g");
#else
  EXPECT_EQ(gen__semnv_create(longest.c_str(), &id), 0);
  ids.push_back(id);
  EXPECT_EQ(log.lines().size(), 0u);
#endif
  EXPECT_EQ(id, 0);
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);

  // result_p follows the pointer rule and nothing is taken.
  log.clear();
  EXPECT_EQ(gen__semnv_wait2write(id, 0, 0, nullptr), GEN_SEMNV_BAD);
  EXPECT_EQ(gen__semnv_wait2read(id, 0, reinterpret_cast<uint32_t *>(1000)),
            GEN_SEMNV_BAD);
  EXPECT_EQ(log.conditions(),
            std::vector<std::string>(2, "((ullong)(result_p) > 1000)"));
  EXPECT_EQ(other_thread_write(id), 0u) << "no writer and no reader was left";
}

TEST_F(Guard, TableOfAThousandGuards) {
  for (int32_t i = 0; i < 1000; i++)
    ASSERT_EQ(create("shared"), i);
  LogCapture log;
  int32_t id = -7;
  std::string other = token + "other";
  EXPECT_EQ(gen__semnv_create(other.c_str(), &id), GEN_SEMNV_FULL);
  EXPECT_EQ(id, -7);
  EXPECT_EQ(log.conditions(), std::vector<std::string>{"i < 1000"});
  EXPECT_EQ(objects_named(other), std::vector<std::string>{})
      << "no object may be made";
#if defined(_WIN32)
  EXPECT_FALSE(win_guard_objects_exist(other)) << "no object may be made";
#endif
  // All 1000 share one guard.
  EXPECT_EQ(write_result(999, 0, 0), 0u);
  EXPECT_EQ(other_thread_write(0), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(gen__semnv_donewriting(999), 0);
}

TEST_F(Guard, TwoIdsOfOneSuffixShareTheGuard) {
  int32_t a = create("g"), b = create("g");
  // A writer through a keeps a reader through b out for about 100 ms.
  ASSERT_EQ(write_result(a, 0, 0), 0u);
  uint32_t r = 0;
  long ms = 0;
  on_other_thread([&] {
    auto t0 = clock_type::now();
    r = read_result(b, 100);
    ms = elapsed_ms(t0);
  });
  EXPECT_EQ(r, GEN_SEMNV_TIMEOUT);
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(gen__semnv_donewriting(a), 0);
  EXPECT_EQ(other_thread_write(b), 0u) << "the timed-out reader left nothing";

  // A reader through a keeps a writer through b out.
  ASSERT_EQ(read_result(a, 0), 0u);
  EXPECT_EQ(other_thread_write(b), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(gen__semnv_donereading(b), 0); // any id, any thread
  EXPECT_EQ(other_thread_write(a), 0u);
}

TEST_F(Guard, SuffixesDifferingInAnyByteAreSeparateGuards) {
  const char *tails[] = {"a/b", "a-2fb",    "../..", "/",
                         " ",   "\xff\x80", "A",     "a"};
  std::vector<int32_t> g;
  for (const char *t : tails)
    g.push_back(create(std::string("x") + t));
  for (size_t i = 0; i < g.size(); i++) {
    ASSERT_EQ(write_result(g[i], 0, 0), 0u) << tails[i];
    for (size_t k = 0; k < g.size(); k++)
      if (k != i) {
        EXPECT_EQ(other_thread_write(g[k]), 0u)
            << tails[i] << " vs " << tails[k];
      }
    EXPECT_EQ(gen__semnv_donewriting(g[i]), 0);
  }
}

TEST_F(Guard, OnlyOneWriterAtATime) {
  int32_t id = create("g");
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(other_thread_write(id), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(other_thread_write(id, 1), GEN_SEMNV_TIMEOUT);
  // A donewriting by another thread changes nothing and still succeeds.
  on_other_thread([&] { EXPECT_EQ(gen__semnv_donewriting(id), 0); });
  EXPECT_EQ(other_thread_write(id), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(other_thread_write(id), 0u);
  // A writer waiting without limit is admitted once the writing ends.
  ASSERT_EQ(write_result(id, 0, 0), 0u);
  uint32_t r = 0;
  std::thread waiter([&] {
    r = write_result(id, 0, GEN_SEMNV_INFINITE);
    gen__semnv_donewriting(id);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  waiter.join();
  EXPECT_EQ(r, 0u);
}

TEST_F(Guard, ReadersAgainstWritersWithAndWithoutIsReader) {
  int32_t id = create("g");
  ASSERT_EQ(read_result(id, 0), 0u);
  EXPECT_EQ(write_result(id, 0, 1000), GEN_SEMNV_TIMEOUT)
      << "readers are not waited for";
  EXPECT_EQ(write_result(id, 1, 0), 0u) << "one reader tolerated";
  EXPECT_EQ(other_thread_write(id), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  ASSERT_EQ(read_result(id, 0), 0u);
  EXPECT_EQ(write_result(id, 1, 0), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(write_result(id, 0, 0), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(gen__semnv_donereading(id), 0);
  EXPECT_EQ(write_result(id, 0, 0), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(gen__semnv_donereading(id), 0);
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

TEST_F(Guard, WriterIsAdmittedTwiceAndEndsTwice) {
  int32_t id = create("g");
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(other_thread_write(id), GEN_SEMNV_TIMEOUT) << "still writing";
  EXPECT_EQ(read_result(id, 0), 0u) << "its own thread may register";
  EXPECT_EQ(gen__semnv_donereading(id), 0);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(other_thread_write(id), 0u);
}

TEST_F(Guard, AWriterThreadThatEndsGivesTheNextWriter128) {
  int32_t id = create("g");
  on_other_thread([&] { EXPECT_EQ(write_result(id, 0, 0), 0u); });
  EXPECT_EQ(write_result(id, 0, 1000), GEN_SEMNV_WAIT_ABANDONED);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  // A reader waiting on the mutex is admitted with 128 as well.
  on_other_thread([&] { EXPECT_EQ(write_result(id, 0, 0), 0u); });
  EXPECT_EQ(read_result(id, 1000), GEN_SEMNV_WAIT_ABANDONED);
  EXPECT_EQ(write_result(id, 0, 0), GEN_SEMNV_TIMEOUT) << "reader registered";
  EXPECT_EQ(gen__semnv_donereading(id), 0);
}

TEST_F(Guard, DonereadingWithoutRegistrationWaitsForAReader) {
  int32_t id = create("g");
  bool done = false;
  std::thread waiter([&] {
    gen__semnv_donereading(id);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The limit only covers the moment in which the waiter tries its two.
  EXPECT_EQ(write_result(id, 0, 1000), 0u) << "the waiter holds nothing";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  ASSERT_EQ(read_result(id, GEN_SEMNV_INFINITE), 0u);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(write_result(id, 0, 0), 0u) << "the registration was ended";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

} // namespace
