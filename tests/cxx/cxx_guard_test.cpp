// SPDX-License-Identifier: MIT
// The C++ interface over the guard: scoped locks, time limits, the
// writer's retries, errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

std::string unique_name(const char *what) {
  return std::string("cxx-guard-") + what + "-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(steady_clock::now().time_since_epoch().count());
}

} // namespace

TEST(CxxGuard, WriterWaitsOutReadersWithinItsLimit) {
  const std::string name = unique_name("readers");
  vz::Guard mine(name), other(name); // two ids, one shared guard
  auto reader = std::make_unique<vz::ReadLock>(mine, milliseconds(1000));
  ASSERT_TRUE(reader->owns_lock());

  auto t = steady_clock::now();
  vz::WriteLock refused(other, milliseconds(150));
  EXPECT_FALSE(refused.owns_lock());
  EXPECT_GE(steady_clock::now() - t, milliseconds(140)); // it kept trying

  // Tolerating its own reader registration, a writer is admitted.
  {
    vz::WriteLock upgrade(other, milliseconds(0), true);
    EXPECT_TRUE(upgrade.owns_lock());
  }

  // The reader leaves while a writer retries: the writer gets in.
  std::thread leave([&] {
    std::this_thread::sleep_for(milliseconds(100));
    reader.reset();
  });
  vz::WriteLock admitted(other, milliseconds(5000));
  leave.join();
  EXPECT_TRUE(admitted.owns_lock());
  EXPECT_FALSE(admitted.abandoned());
}

TEST(CxxGuard, ReaderWaitsForTheWriter) {
  const std::string name = unique_name("writer");
  vz::Guard g(name);
  std::atomic<bool> writing{false}, release{false};
  std::thread writer([&] {
    vz::Guard own(name);
    vz::WriteLock w(own);
    writing = w.owns_lock();
    while (!release)
      std::this_thread::sleep_for(milliseconds(5));
  }); // w ends on its own thread
  while (!writing)
    std::this_thread::sleep_for(milliseconds(5));
  {
    vz::ReadLock r(g, milliseconds(120));
    EXPECT_FALSE(r.owns_lock());
    EXPECT_FALSE(static_cast<bool>(r));
  }
  // A caller's KeepWaiting ends an unlimited wait.
  int asked = 0;
  vz::ReadLock stopped(g, vz::forever(), [&] { return ++asked < 3; });
  EXPECT_FALSE(stopped.owns_lock());
  EXPECT_EQ(asked, 3);
  release = true;
  writer.join();
  vz::ReadLock r(g, milliseconds(1000));
  EXPECT_TRUE(r.owns_lock());
  vz::ReadLock moved = std::move(r);
  EXPECT_FALSE(r.owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  moved.unlock();
  vz::WriteLock w(g, milliseconds(0)); // no reader left behind
  EXPECT_TRUE(w.owns_lock());
}

TEST(CxxGuard, FullTableIsASystemError) {
  LogCapture log;
  std::vector<vz::Guard> guards;
  const std::string name = unique_name("full");
  for (int i = 0; i < GEN_SEMNV_MAX_GUARDS; ++i)
    guards.emplace_back(name);
  try {
    vz::Guard one_more(name);
    FAIL() << "no exception";
  } catch (const std::system_error &e) {
    EXPECT_EQ(e.code(), vz::errc::guard_table_full);
    EXPECT_EQ(e.code().value(), GEN_SEMNV_FULL);
  }
  guards.pop_back();
  vz::Guard fits(name);
  EXPECT_GE(fits.id(), 0);
  vz::Guard moved = std::move(fits);
  EXPECT_EQ(fits.id(), -1);
}
