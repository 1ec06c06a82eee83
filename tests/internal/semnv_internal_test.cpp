// The guard's records and objects: the table's start, the event kept in
// step with the reader count, and failed object creations with their
// severity-5 lines, the record given back and the objects made so far
// closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "gen/gen_semnv/gen_semnv_int.h"
#ifndef _WIN32
#include "port/kobj_posix.h"
#endif
#include "support/log_capture.h"
#include "support/win_objects.h"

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

} // namespace
