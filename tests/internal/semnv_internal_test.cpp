// SPDX-License-Identifier: MIT
// The guard's records and objects: the table's start, the event kept in
// step with the reader count, failed object creations with their
// severity-5 lines, the record given back and the objects made so far
// closed, and failed waits, which change nothing (also as the C++ locks see
// them).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <chrono>

#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include "gen/gen_semnv/gen_semnv_int.h"
#ifndef _WIN32
#include "fork_holder.h"
#include "port/kobj_posix.h"
#endif
#include "support/log_capture.h"
#include "support/win_objects.h"
#include "videzurariv/videzurariv.hpp"

// The waits of the object layer and two guard calls pass through these
// wrappers (the test links with --wrap for them). By default each
// calls the real function. A wait on failing_wait fails for real: the layer
// is handed a null handle, which it fails with 0xFFFFFFFF and error 6. While
// fake_result is not 258, the two guard calls return 0 with that result
// without doing anything, as a guard whose wait went wrong once did.
namespace {
std::atomic<kobj_handle> failing_wait{nullptr};
std::atomic<uint32_t> fake_result{258};
} // namespace

extern "C" {
uint32_t __real_kobj_wait(kobj_handle h, uint32_t ms);
uint32_t __real_kobj_wait_all2(kobj_handle a, kobj_handle b, uint32_t ms);
uint32_t __real_kobj_wait_mutex_and_unit(kobj_handle m, kobj_handle h,
                                         uint32_t ms);
int32_t __real_gen__semnv_wait2read(int32_t id, uint32_t ms, uint32_t *r);
int32_t __real_gen__semnv_wait2write(int32_t id, uint8_t is_reader, uint32_t ms,
                                     uint32_t *r);

uint32_t __wrap_kobj_wait(kobj_handle h, uint32_t ms) {
  if (h && h == failing_wait.load())
    return __real_kobj_wait(nullptr, 0);
  return __real_kobj_wait(h, ms);
}
uint32_t __wrap_kobj_wait_all2(kobj_handle a, kobj_handle b, uint32_t ms) {
  if (a && a == failing_wait.load())
    return __real_kobj_wait_all2(nullptr, nullptr, 0);
  return __real_kobj_wait_all2(a, b, ms);
}
uint32_t __wrap_kobj_wait_mutex_and_unit(kobj_handle m, kobj_handle h,
                                         uint32_t ms) {
  if (m && m == failing_wait.load())
    return __real_kobj_wait_mutex_and_unit(nullptr, nullptr, 0);
  return __real_kobj_wait_mutex_and_unit(m, h, ms);
}
int32_t __wrap_gen__semnv_wait2read(int32_t id, uint32_t ms, uint32_t *r) {
  if (fake_result.load() != GEN_SEMNV_TIMEOUT) {
    *r = fake_result.load();
    return 0;
  }
  return __real_gen__semnv_wait2read(id, ms, r);
}
int32_t __wrap_gen__semnv_wait2write(int32_t id, uint8_t is_reader, uint32_t ms,
                                     uint32_t *r) {
  if (fake_result.load() != GEN_SEMNV_TIMEOUT) {
    *r = fake_result.load();
    return 0;
  }
  return __real_gen__semnv_wait2write(id, is_reader, ms, r);
}
}

namespace {

std::string token() { return "semnvi_" + std::to_string(getpid()) + "_"; }

// Whether the object exists: the POSIX layer's file for it, or on Windows
// an object that opens by that name.
bool object_exists(const std::string &name) {
#ifdef _WIN32
  return win_object_exists(name);
#else
  char buf[512];
  EXPECT_TRUE(kobj_posix_shm_name(name.c_str(), buf, sizeof buf));
  return access((std::string("/dev/shm") + buf).c_str(), F_OK) == 0;
#endif
}

bool event_set(int32_t id) {
  return kobj_wait(swmrg_tab[id].hMutexNoReaders, 0) == kobj_wait_object_0;
}

// The reader count, read as the guard reads it.
int32_t reader_count(int32_t id) {
  int32_t previous = -1;
  kobj_handle s = swmrg_tab[id].hSemNumReaders;
  if (!kobj_release_semaphore(s, 1, &previous))
    return -1;
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  return previous;
}

// Whether another thread could take the writer's mutex at once.
bool mutex_free(int32_t id) {
  uint32_t r = kobj_wait_failed;
  std::thread([&] {
    r = kobj_wait(swmrg_tab[id].hMutexNoWriter, 0);
    if (r == kobj_wait_object_0 || r == kobj_wait_abandoned)
      kobj_release_mutex(swmrg_tab[id].hMutexNoWriter);
  }).join();
  return r == kobj_wait_object_0;
}

// Arms a failure of every wait on the guard's mutex for the scope.
struct FailingWaits {
  explicit FailingWaits(int32_t id) {
    failing_wait = swmrg_tab[id].hMutexNoWriter;
  }
  ~FailingWaits() { failing_wait = nullptr; }
};

TEST(GuardRecords, FirstCreateInitialisesTheTable) {
  EXPECT_EQ(swmrg_tab_initialised, 0);
  int32_t id = -7;
  EXPECT_EQ(gen__semnv_create(nullptr, &id), GEN_SEMNV_BAD);
  EXPECT_EQ(swmrg_tab_initialised, 0) << "a refused create changes nothing";
  ASSERT_EQ(gen__semnv_create((token() + "t").c_str(), &id), 0);
  EXPECT_EQ(swmrg_tab_initialised, 1);
  EXPECT_EQ(swmrg_tab[0].id, 0);
  for (int32_t i = 1; i < swmrg_tab_size; i++)
    ASSERT_EQ(swmrg_tab[i].id, -1) << i;
  EXPECT_TRUE(swmrg_tab[0].hMutexNoWriter && swmrg_tab[0].hMutexNoReaders &&
              swmrg_tab[0].hSemNumReaders);
  EXPECT_EQ(gen__semnv_close(id), 0);
  EXPECT_EQ(swmrg_tab[0].id, -1);
  EXPECT_FALSE(object_exists("SWMRGMutexNoWriter" + token() + "t"));
}

TEST(GuardRecords, EventIsResetByTheFirstReaderAndSetByTheLast) {
  std::string sfx = token() + "e";
  int32_t id = -1, other = -1;
  ASSERT_EQ(gen__semnv_create(sfx.c_str(), &id), 0);
  ASSERT_EQ(gen__semnv_create(sfx.c_str(), &other), 0);
  EXPECT_TRUE(event_set(id));
  uint32_t r = 1;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(gen__semnv_wait2read(i == 1 ? other : id, 0, &r), 0);
    ASSERT_EQ(r, 0u);
    EXPECT_FALSE(event_set(id)) << "after registration " << i + 1;
  }
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(gen__semnv_donereading(i == 0 ? other : id), 0);
    EXPECT_EQ(event_set(other), i == 2) << "after donereading " << i + 1;
  }
  // A writer admitted with is_reader over one registration leaves it reset.
  ASSERT_EQ(gen__semnv_wait2read(id, 0, &r), 0);
  ASSERT_EQ(gen__semnv_wait2write(id, 1, 0, &r), 0);
  EXPECT_EQ(r, 0u);
  EXPECT_FALSE(event_set(id));
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(gen__semnv_donereading(id), 0);
  EXPECT_TRUE(event_set(id));
  gen__semnv_close(id);
  gen__semnv_close(other);
}

// Each of the three names taken beforehand by an object of another kind.
TEST(GuardRecords, FailedObjectCreationIsLoggedAndUndone) {
  struct {
    const char *prefix;
    const char *line;
    int made_before; // objects of the guard made before the failing one
  } cases[] = {
      {"SWMRGMutexNoWriter", " hMutexNoWriter=0 last_error=6\n", 0},
      {"SWMRGEventNoReaders", " hMutexNoReaders=0 last_error=6\n", 1},
      {"SWMRGSemNumReaders", " hSemNumReaders=0 last_error=6\n", 2},
  };
  const char *prefixes[] = {"SWMRGMutexNoWriter", "SWMRGEventNoReaders",
                            "SWMRGSemNumReaders"};
  for (const auto &c : cases) {
    std::string sfx = token() + "f" + std::to_string(c.made_before);
    std::string taken = std::string(c.prefix) + sfx;
    // A semaphore stands in the way of the mutex, a mutex of the others.
    kobj_handle blocker = c.made_before == 0
                              ? kobj_create_semaphore(taken.c_str(), 0, 1)
                              : kobj_create_mutex(taken.c_str());
    ASSERT_NE(blocker, nullptr);
    LogCapture log;
    int32_t id = -7;
    EXPECT_EQ(gen__semnv_create(sfx.c_str(), &id), GEN_SEMNV_BAD);
    EXPECT_EQ(id, -7) << "nothing written through id_p";
    std::vector<log_line> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << c.prefix;
    EXPECT_EQ(lines[0].category, "LOG");
    EXPECT_EQ(lines[0].severity, 5);
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(lines[1].category, "STATUS");
    EXPECT_NE(lines[1].text.find("code/gen/gen_semnv"), std::string::npos);
    EXPECT_EQ(log.sounds(), 0u);
    EXPECT_EQ(swmrg_tab[0].id, -1) << "record given back";
    for (int k = 0; k < c.made_before; k++)
      EXPECT_FALSE(object_exists(prefixes[k] + sfx))
          << prefixes[k] << " must be closed again";
    kobj_close(blocker);
    EXPECT_FALSE(object_exists(taken));
  }
  // The next create takes the same record and sets its handles anew.
  int32_t id = -7;
  ASSERT_EQ(gen__semnv_create((token() + "ok").c_str(), &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(swmrg_tab[0].hSemNumReaders != nullptr);
  gen__semnv_close(id);
}

// A wait that fails owns nothing: each operation whose wait fails logs the
// result and the layer's error, reports, returns 176500 and leaves the
// registrations, the mutex, the event and *result_p as they were.
TEST(GuardWaits, AFailedWaitChangesNothing) {
  enum op { write0, write1, read, done_reading };
  struct {
    op what;
    int readers; // registered before the call
    const char *condition;
  } cases[] = {
      {write0, 0, "swmrg_wait_done(r)"},
      {write1, 1, "swmrg_wait_done(r)"},
      {read, 0, "swmrg_wait_done(r)"},
      {read, 2, "swmrg_wait_done(r)"},
      {done_reading, 1, "swmrg_wait_both_done(r)"},
      {done_reading, 2, "swmrg_wait_both_done(r)"},
  };
  int32_t id = -1;
  ASSERT_EQ(gen__semnv_create((token() + "w").c_str(), &id), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.what << " with "
                                    << c.readers << " readers");
    uint32_t r = 0;
    for (int i = 0; i < c.readers; i++) {
      ASSERT_EQ(gen__semnv_wait2read(id, 0, &r), 0);
      ASSERT_EQ(r, 0u);
    }
    LogCapture log;
    r = 12345;
    int32_t status = -1;
    {
      FailingWaits failing(id);
      switch (c.what) {
      case write0:
      case write1:
        status = gen__semnv_wait2write(id, c.what == write1, 0, &r);
        break;
      case read:
        status = gen__semnv_wait2read(id, 0, &r);
        break;
      case done_reading:
        status = gen__semnv_donereading(id);
        break;
      }
    }
    EXPECT_EQ(status, GEN_SEMNV_BAD);
    EXPECT_EQ(r, 12345u) << "nothing written through result_p";
    std::vector<log_line> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, 5);
    EXPECT_EQ(lines[0].text, " wait_result=4294967295 last_error=6\n");
    EXPECT_EQ(log.conditions(), std::vector<std::string>{c.condition});
    EXPECT_EQ(log.sounds(), 1u);
    EXPECT_EQ(reader_count(id), c.readers);
    EXPECT_EQ(event_set(id), c.readers == 0);
    EXPECT_TRUE(mutex_free(id));
    for (int i = 0; i < c.readers; i++)
      ASSERT_EQ(gen__semnv_donereading(id), 0);
    // The guard works as before.
    ASSERT_EQ(gen__semnv_wait2write(id, 0, 0, &r), 0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(gen__semnv_donewriting(id), 0);
    EXPECT_TRUE(event_set(id));
  }
  gen__semnv_close(id);
}

// The C++ locks count as admission only a call that returned 0 with the
// result 0 or 128; any other result admits nothing and is not undone.
TEST(GuardWaits, TheCxxLocksAdmitOnlyOnZeroOr128) {
  namespace vz = videzurariv;
  std::string sfx = token() + "x";
  vz::Guard g(sfx);
  uint32_t r = 0;
  // A registration of our own, and the writing: a lock that wrongly thinks
  // itself admitted ends one of them when it is destroyed.
  ASSERT_EQ(gen__semnv_wait2read(g.id(), 0, &r), 0);
  for (uint32_t result : {0xFFFFFFFFu, 1u, 129u, 257u, 259u}) {
    SCOPED_TRACE(result);
    fake_result = result;
    {
      vz::ReadLock rl(g, std::chrono::milliseconds(0));
      EXPECT_FALSE(rl.owns_lock());
      EXPECT_FALSE(rl.abandoned());
      EXPECT_EQ(vz::wait_to_read(g.id(), std::chrono::milliseconds(0)), result);
    }
    fake_result = GEN_SEMNV_TIMEOUT;
    EXPECT_EQ(reader_count(g.id()), 1) << "the registration stays";
    ASSERT_EQ(gen__semnv_wait2write(g.id(), 1, 0, &r), 0);
    ASSERT_EQ(r, 0u);
    fake_result = result;
    {
      vz::WriteLock wl(g, std::chrono::milliseconds(0));
      EXPECT_FALSE(wl.owns_lock());
    }
    fake_result = GEN_SEMNV_TIMEOUT;
    EXPECT_FALSE(mutex_free(g.id())) << "the writing stays";
    ASSERT_EQ(gen__semnv_donewriting(g.id()), 0);
  }
  // 0 and 128 are admissions.
  for (uint32_t result : {0u, 128u}) {
    fake_result = result;
    vz::ReadLock rl(g, std::chrono::milliseconds(0));
    fake_result = GEN_SEMNV_TIMEOUT;
    EXPECT_TRUE(rl.owns_lock());
    EXPECT_EQ(rl.abandoned(), result == 128);
    ASSERT_EQ(gen__semnv_wait2read(g.id(), 0, &r), 0); // what rl ends
  }
  EXPECT_EQ(reader_count(g.id()), 1);
  // A failed wait is an error of the call: the lock throws.
  {
    FailingWaits failing(g.id());
    LogCapture log;
    try {
      vz::ReadLock rl(g, std::chrono::milliseconds(0));
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error &e) {
      EXPECT_EQ(e.code(), vz::errc::guard_bad);
    }
  }
  EXPECT_EQ(reader_count(g.id()), 1);
  ASSERT_EQ(gen__semnv_donereading(g.id()), 0);
  EXPECT_TRUE(event_set(g.id()));
}

#ifndef _WIN32
// A process made by fork that opens the guard sfx, registers a reader,
// reports and waits to be killed.
pid_t registered_reader(const std::string &sfx) {
  bool ok = false;
  pid_t pid = fork_holder(
      [&] {
        int32_t id = -1;
        uint32_t r = 1;
        return gen__semnv_create(sfx.c_str(), &id) == 0 &&
               gen__semnv_wait2read(id, 0, &r) == 0 && r == 0;
      },
      &ok);
  EXPECT_TRUE(ok);
  return pid;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
#endif

// A reader killed while registered is taken back as its donereading would
// have (the event set once no reader is left): found by a writer that
// starts to wait, or while one waits; a live reader is never taken back.
TEST(GuardReaders, AReaderKilledWhileRegisteredLetsTheWriterIn) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows build: the kernel's semaphore keeps a killed "
                  "reader counted (gen_semnv.h)";
#else
  namespace vz = videzurariv;
  using clock_type = std::chrono::steady_clock;
  std::string sfx = token() + "k";
  int32_t id = -1; // this process keeps the objects alive throughout
  ASSERT_EQ(gen__semnv_create(sfx.c_str(), &id), 0);
  uint32_t r = 1;

  // Killed before the writer comes.
  kill_and_reap(registered_reader(sfx));
  EXPECT_FALSE(event_set(id)) << "nothing happens by itself";
  ASSERT_EQ(gen__semnv_wait2write(id, 0, 0, &r), 0);
  EXPECT_EQ(r, 0u) << "admitted at its first try";
  EXPECT_TRUE(event_set(id));
  EXPECT_EQ(reader_count(id), 0);
  ASSERT_EQ(gen__semnv_donewriting(id), 0);

  // Killed while a writer waits (retrying, with a 2 s limit).
  pid_t reader = registered_reader(sfx);
  clock_type::time_point killed{};
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    killed = clock_type::now();
    kill_and_reap(reader);
  });
  r = vz::wait_to_write(id, std::chrono::milliseconds(2000));
  auto admitted = clock_type::now();
  killer.join();
  EXPECT_EQ(r, 0u);
  EXPECT_GE(admitted, killed);
  EXPECT_LT(admitted - killed, std::chrono::milliseconds(500));
  EXPECT_TRUE(event_set(id));
  ASSERT_EQ(gen__semnv_donewriting(id), 0);

  // A live reader beside a killed one keeps the writer out.
  pid_t live = registered_reader(sfx);
  kill_and_reap(registered_reader(sfx));
  ASSERT_EQ(gen__semnv_wait2write(id, 0, 0, &r), 0);
  EXPECT_EQ(r, GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(reader_count(id), 1) << "the killed one taken back";
  EXPECT_FALSE(event_set(id));
  kill_and_reap(live);
  ASSERT_EQ(gen__semnv_wait2write(id, 0, 0, &r), 0);
  EXPECT_EQ(r, 0u);
  EXPECT_TRUE(event_set(id));
  ASSERT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(gen__semnv_close(id), 0);
#endif
}

} // namespace
