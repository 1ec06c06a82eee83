// SPDX-License-Identifier: MIT
// The POSIX named-object layer: naming, kinds, lifetime (also with killed
// holders), mutex ownership and abandonment, semaphore limits, events, the
// wait for two objects, time limits, access by another user. Names carry the
// test process's pid, so parallel runs never meet, and every test checks
// that nothing of its own is left in the shared-memory namespace.
//
// The Windows build runs the same cases against the Win32 calls, which
// shows that both backends mean the same. What only concerns the POSIX
// files (names, modes, hashing, the sweep) is skipped there, and killed
// holders are helper processes started with CreateProcess.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>
#if defined(_WIN32)
#include "support/child_process.h"
#include "support/win_objects.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#endif

#include "port/kobj.h"
#if !defined(_WIN32)
#include "fork_holder.h"
#include "port/kobj_posix.h"
#endif
#include "support/log_capture.h"
#include "videzurariv/gen_semnv.h"

namespace {

using clock_type = std::chrono::steady_clock;

#if defined(_WIN32)
bool object_exists(const std::string &name) { return win_object_exists(name); }
#else

std::string shm_path(const std::string &name) {
  char buf[512];
  EXPECT_TRUE(kobj_posix_shm_name(name.c_str(), buf, sizeof buf));
  return std::string("/dev/shm") + buf;
}

bool object_exists(const std::string &name) {
  return access(shm_path(name).c_str(), F_OK) == 0;
}

std::vector<std::string> shm_entries_containing(const std::string &token) {
  std::vector<std::string> out;
  DIR *d = opendir("/dev/shm");
  if (!d)
    return out;
  while (dirent *e = readdir(d))
    if (std::strstr(e->d_name, KOBJ_POSIX_PREFIX) &&
        std::strstr(e->d_name, token.c_str()))
      out.push_back(e->d_name);
  closedir(d);
  return out;
}
#endif

int32_t sem_count(kobj_handle s) {
  int32_t previous = -1;
  if (!kobj_release_semaphore(s, 1, &previous))
    return -1;
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  return previous;
}

uint32_t wait_in_thread(kobj_handle h, uint32_t ms) {
  uint32_t r = 0;
  std::thread([&] { r = kobj_wait(h, ms); }).join();
  return r;
}

struct both_wait;

class Kobj : public ::testing::Test {
protected:
  void wait_for_both_takes_them_together(const both_wait &w);
  void wait_for_both_keeps_an_abandonment(const both_wait &w);
  std::string token = "kobj_" + std::to_string(getpid()) + "_";
  std::vector<std::string> names; // every name made by nm()
  std::string nm(const std::string &tag) {
    names.push_back(token + tag);
    return token + tag;
  }
  void TearDown() override {
#if defined(_WIN32)
    // The namespace cannot be listed: the names made through nm().
    for (const std::string &n : names)
      EXPECT_FALSE(object_exists(n)) << "left behind: " << n;
#else
    EXPECT_EQ(shm_entries_containing(token), std::vector<std::string>{})
        << "objects left behind";
#endif
  }
};

TEST_F(Kobj, CreatingAnExistingNameOpensItAndIgnoresTheSettings) {
  kobj_handle a = kobj_create_semaphore(nm("s").c_str(), 2, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(kobj_last_error(), 0u);
  kobj_handle b = kobj_create_semaphore(nm("s").c_str(), 7, 7);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kobj_last_error(), 183u) << "already exists";
  EXPECT_EQ(sem_count(b), 2);
  int32_t previous = 0;
  EXPECT_TRUE(kobj_release_semaphore(a, 7, &previous)); // maximum 10, not 7
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(sem_count(b), 9);
  EXPECT_TRUE(kobj_close(a));
  EXPECT_TRUE(object_exists(nm("s"))) << "b still holds it";
  EXPECT_EQ(sem_count(b), 9);
  EXPECT_TRUE(kobj_close(b));
  EXPECT_FALSE(object_exists(nm("s")));
}

TEST_F(Kobj, ANameOfAnotherKindFailsWithError6) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle e = kobj_create_event(nm("e").c_str(), true, true);
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 1);
  ASSERT_TRUE(m && e && s);
  struct {
    const char *tag;
    int kind;
  } cases[] = {{"m", 1}, {"m", 2}, {"e", 0}, {"e", 2}, {"s", 0}, {"s", 1}};
  for (const auto &c : cases) {
    std::string n = nm(c.tag);
    kobj_handle h = c.kind == 0   ? kobj_create_mutex(n.c_str())
                    : c.kind == 1 ? kobj_create_event(n.c_str(), true, false)
                                  : kobj_create_semaphore(n.c_str(), 0, 1);
    EXPECT_EQ(h, nullptr) << c.tag << " as kind " << c.kind;
    EXPECT_EQ(kobj_last_error(), kobj_error_invalid_handle);
  }
  // The failed opens changed nothing and hold nothing.
  EXPECT_EQ(kobj_wait(e, 0), kobj_wait_object_0);
  kobj_close(m);
  kobj_close(e);
  kobj_close(s);
}

TEST_F(Kobj, LastCloseDestroysAndTheNextCreateStartsFresh) {
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 100);
  kobj_handle e = kobj_create_event(nm("e").c_str(), true, false);
  ASSERT_TRUE(s && e);
  EXPECT_TRUE(kobj_release_semaphore(s, 5, nullptr));
  EXPECT_TRUE(kobj_set_event(e));
  kobj_close(s);
  kobj_close(e);
  EXPECT_FALSE(object_exists(nm("s")));
  s = kobj_create_semaphore(nm("s").c_str(), 1, 100);
  e = kobj_create_event(nm("e").c_str(), true, false);
  EXPECT_EQ(kobj_last_error(), 0u);
  EXPECT_EQ(sem_count(s), 1);
  EXPECT_EQ(kobj_wait(e, 0), kobj_wait_timeout);
  kobj_close(s);
  kobj_close(e);
}

TEST_F(Kobj, FilesAreOwnerOnly) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: named objects are no files; their access "
                  "comes from the session's default security descriptor";
#else
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(stat(shm_path(nm("m")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  kobj_close(m);
#endif
}

TEST_F(Kobj, EveryByteButNulIsAnOrdinaryNameCharacter) {
  // Each name is its own object; "a-2fb" is what "a/b" would read as if the
  // escape were not itself escaped.
  std::vector<std::string> tails = {"a/b", "a-2fb", "../../etc/x",  "/",
                                    " ",   "  ",    "\xff\x80\x01", "A",
                                    "a",   ".",     "..",           "a.b"};
  std::vector<kobj_handle> hs;
  for (size_t i = 0; i < tails.size(); i++) {
    std::string n = nm("n") + tails[i];
#if !defined(_WIN32)
    char buf[512];
    ASSERT_TRUE(kobj_posix_shm_name(n.c_str(), buf, sizeof buf));
    EXPECT_EQ(std::strchr(buf + 1, '/'), nullptr) << n;
    EXPECT_NE(std::strstr(buf, ".."), buf) << n;
#endif
    kobj_handle h = kobj_create_semaphore(n.c_str(), (int32_t)i, 100);
    ASSERT_NE(h, nullptr) << n;
    EXPECT_EQ(kobj_last_error(), 0u) << n << " met another name";
    hs.push_back(h);
  }
  for (size_t i = 0; i < hs.size(); i++)
    EXPECT_EQ(sem_count(hs[i]), (int32_t)i) << tails[i];
  for (kobj_handle h : hs)
    kobj_close(h);
}

#if defined(_WIN32)
// The A calls of Windows (and of Wine) take names of fewer than MAX_PATH
// characters and fail longer ones with error 206; the POSIX layer takes
// names of any length. Exactly MAX_PATH is left out: Wine 8 takes it for a
// mutex but not for an event or a semaphore.
TEST_F(Kobj, NamesShorterThanMaxPathCharacters) {
  std::string longest = nm("long");
  longest += std::string(MAX_PATH - 1 - longest.size(), 'x');
  for (int kind = 0; kind < 3; kind++) {
    SCOPED_TRACE(kind);
    auto make = [kind](const std::string &n) {
      return kind == 0   ? kobj_create_mutex(n.c_str())
             : kind == 1 ? kobj_create_event(n.c_str(), true, true)
                         : kobj_create_semaphore(n.c_str(), 0, 1);
    };
    std::string n = longest;
    n.back() = static_cast<char>('0' + kind);
    kobj_handle h = make(n);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kobj_last_error(), 0u);
    EXPECT_EQ(make(n + "xx"), nullptr);
    EXPECT_EQ(kobj_last_error(), 206u);
    kobj_close(h);
  }
}
#endif

TEST_F(Kobj, LongNamesAreHashedNeverTruncated) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: names longer than MAX_PATH fail "
                  "(NamesShorterThanMaxPathCharacters); no hashing";
#else
  std::string base = nm("long") + std::string(1500, 'x');
  std::string a = base + "a", b = base + "b";
  char na[512], nb[512];
  ASSERT_TRUE(kobj_posix_shm_name(a.c_str(), na, sizeof na));
  ASSERT_TRUE(kobj_posix_shm_name(b.c_str(), nb, sizeof nb));
  EXPECT_LE(std::strlen(na), (size_t)NAME_MAX + 1);
  EXPECT_STRNE(na, nb);
  kobj_handle ha = kobj_create_semaphore(a.c_str(), 1, 10);
  kobj_handle hb = kobj_create_semaphore(b.c_str(), 2, 10);
  ASSERT_TRUE(ha && hb);
  EXPECT_EQ(kobj_last_error(), 0u);
  EXPECT_EQ(sem_count(ha), 1);
  EXPECT_EQ(sem_count(hb), 2);
  // The longest readable name and the shortest hashed one do not meet.
  std::string edge;
  for (int n = 1; n < 300; n++) {
    std::string t = nm("e") + std::string(n, 'y');
    char buf[512];
    kobj_posix_shm_name(t.c_str(), buf, sizeof buf);
    if (std::strstr(buf, ".h.")) {
      edge = t;
      break;
    }
  }
  ASSERT_FALSE(edge.empty());
  kobj_handle e1 = kobj_create_event(edge.c_str(), true, true);
  kobj_handle e0 =
      kobj_create_event(edge.substr(0, edge.size() - 1).c_str(), true, false);
  ASSERT_TRUE(e1 && e0);
  EXPECT_EQ(kobj_wait(e1, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(e0, 0), kobj_wait_timeout);
  kobj_close(e0);
  kobj_close(e1);
  kobj_close(ha);
  kobj_close(hb);
  EXPECT_FALSE(object_exists(a));
  EXPECT_FALSE(object_exists(b));
  EXPECT_EQ(kobj_create_mutex(std::string(5000, 'z').c_str()), nullptr);
  EXPECT_EQ(kobj_last_error(), 206u);
#endif
}

TEST_F(Kobj, MutexIsRecursiveForItsOwnerOnly) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(m, kobj_infinite), kobj_wait_object_0);
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_timeout);
  // A release by another thread fails and leaves both levels in place.
  bool released = true;
  uint32_t error = 0;
  std::thread([&] {
    released = kobj_release_mutex(m);
    error = kobj_last_error();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, 288u);
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_timeout) << "one level left";
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_FALSE(kobj_release_mutex(m));
  EXPECT_EQ(kobj_last_error(), 288u);
  // Free now: another thread obtains it (and ends owning it).
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(m, 0), kobj_wait_abandoned);
  EXPECT_TRUE(kobj_release_mutex(m));
  kobj_close(m);
}

TEST_F(Kobj, ThreadEndingWhileOwningAbandonsTheMutex) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle m2 = kobj_create_mutex(nm("m").c_str()); // same object
  ASSERT_TRUE(m && m2);
  std::thread([&] {
    EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
    EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0); // two levels
  }).join();
  EXPECT_EQ(kobj_wait(m2, 100), kobj_wait_abandoned);
  EXPECT_TRUE(kobj_release_mutex(m2)); // one level: the dead thread's are gone
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(m, kobj_infinite), kobj_wait_abandoned);
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
  EXPECT_TRUE(kobj_release_mutex(m));
  kobj_close(m);
  kobj_close(m2);
}

TEST_F(Kobj, ClosingWhileOwningKeepsTheObjectUntilReleased) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: the last CloseHandle removes the name even "
                  "while this thread owns the mutex, so a create after it "
                  "makes a new mutex; only the POSIX layer keeps it";
#endif
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
  kobj_close(m);
  EXPECT_TRUE(object_exists(nm("m")));
  kobj_handle again = kobj_create_mutex(nm("m").c_str());
  EXPECT_EQ(kobj_last_error(), 183u);
  EXPECT_EQ(wait_in_thread(again, 0), kobj_wait_timeout) << "still owned";
  EXPECT_TRUE(kobj_release_mutex(again));
  kobj_close(again);
  EXPECT_FALSE(object_exists(nm("m")));
}

TEST_F(Kobj, TimeLimitsAreKeptAndBlockedWaitersUseNoCpu) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 1);
  kobj_handle e = kobj_create_event(nm("e").c_str(), false, false);
  ASSERT_TRUE(m && s && e);
  ASSERT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
  // The last cases: a free mutex and an empty semaphore, waited for
  // together by either wait for both.
  kobj_handle free_mutex = kobj_create_mutex(nm("free").c_str());
  ASSERT_NE(free_mutex, nullptr);
  for (int c = 0; c < 5; c++) {
    kobj_handle h = c < 4 ? std::array{m, s, e, free_mutex}[c] : nullptr;
    uint32_t r = 0;
    double cpu_ms = 0;
    auto t0 = clock_type::now();
    std::thread([&] {
      timespec a, b;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      r = c == 3   ? kobj_wait_all2(free_mutex, s, 200)
          : c == 4 ? kobj_wait_mutex_and_unit(free_mutex, s, 200)
                   : kobj_wait(h, 200);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      cpu_ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    }).join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  clock_type::now() - t0)
                  .count();
    EXPECT_EQ(r, kobj_wait_timeout);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    EXPECT_LT(cpu_ms, 50.0) << "the waiter must sleep";
  }
  EXPECT_EQ(kobj_wait(free_mutex, 0), kobj_wait_object_0) << "left free";
  kobj_release_mutex(free_mutex);
  kobj_close(free_mutex);
  kobj_release_mutex(m);
  kobj_close(m);
  kobj_close(s);
  kobj_close(e);
}

TEST_F(Kobj, SemaphoreReleaseGivesThePreviousCountAndKeepsTheMaximum) {
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 1, 3);
  ASSERT_NE(s, nullptr);
  int32_t previous = -1;
  EXPECT_TRUE(kobj_release_semaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  previous = -1;
  EXPECT_FALSE(kobj_release_semaphore(s, 1, &previous));
  EXPECT_EQ(kobj_last_error(), 298u);
  EXPECT_EQ(previous, -1);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_timeout);
  EXPECT_FALSE(kobj_release_semaphore(s, 4, &previous));
  EXPECT_TRUE(kobj_release_semaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  kobj_close(s);
  struct {
    int32_t initial, maximum;
  } bad[] = {{0, 0}, {-1, 5}, {6, 5}, {0, -1}};
  for (const auto &b : bad) {
    EXPECT_EQ(kobj_create_semaphore(nm("bad").c_str(), b.initial, b.maximum),
              nullptr);
    EXPECT_EQ(kobj_last_error(), 87u);
  }
}

// The held release is the release of one unit for an owner of the mutex,
// and ours refuses anyone else; the maximum holds as for any release.
TEST_F(Kobj, HeldReleaseNeedsTheMutexAndKeepsTheMaximum) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 1, 2);
  ASSERT_TRUE(m && s);
  int32_t previous = -1;
#if !defined(_WIN32) // Windows cannot tell who owns a mutex
  EXPECT_FALSE(kobj_release_semaphore_held(s, m, &previous));
  EXPECT_EQ(kobj_last_error(), 288u);
#endif
  ASSERT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
#if !defined(_WIN32)
  bool other = true;
  std::thread([&] {
    other = kobj_release_semaphore_held(s, m, nullptr);
  }).join();
  EXPECT_FALSE(other) << "another thread does not own it";
#endif
  EXPECT_TRUE(kobj_release_semaphore_held(s, m, &previous));
  EXPECT_EQ(previous, 1);
  previous = -1;
  EXPECT_FALSE(kobj_release_semaphore_held(s, m, &previous));
  EXPECT_EQ(kobj_last_error(), 298u);
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(kobj_release_semaphore_held(m, m, nullptr));
  EXPECT_FALSE(kobj_release_semaphore_held(s, s, nullptr));
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_EQ(sem_count(s), -1) << "still at its maximum";
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(kobj_wait_mutex_and_unit(m, s, 0), kobj_wait_object_0) << i;
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_EQ(kobj_wait_mutex_and_unit(m, s, 0), kobj_wait_timeout);
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_object_0) << "nothing kept";
  kobj_close(m);
  kobj_close(s);
}

// The count read changes nothing: the same count read twice, then what
// releases and waits left; only a semaphore has one.
TEST_F(Kobj, SemaphoreCountIsReadWithoutChangingIt) {
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 3, 10);
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_TRUE(s && m);
  int32_t count = -1;
  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(kobj_semaphore_count(s, &count));
    EXPECT_EQ(count, 3);
  }
  EXPECT_TRUE(kobj_release_semaphore(s, 2, nullptr));
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  EXPECT_TRUE(kobj_semaphore_count(s, &count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(sem_count(s), 4);
  EXPECT_TRUE(kobj_release_semaphore(s, 6, nullptr)); // at the maximum
#if defined(_WIN32)
  EXPECT_FALSE(kobj_semaphore_count(s, &count)) << "read by raising it";
#else
  EXPECT_TRUE(kobj_semaphore_count(s, &count));
  EXPECT_EQ(count, 10);
#endif
  for (int i = 0; i < 10; i++)
    ASSERT_EQ(kobj_wait(s, 0), kobj_wait_object_0) << i;
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_timeout);
  count = -1;
  EXPECT_FALSE(kobj_semaphore_count(m, &count));
  EXPECT_FALSE(kobj_semaphore_count(nullptr, &count));
  EXPECT_EQ(count, -1);
  kobj_close(s);
  kobj_close(m);
}

TEST_F(Kobj, EventsResetManuallyOrByOneWait) {
  kobj_handle manual = kobj_create_event(nm("m").c_str(), true, true);
  kobj_handle single = kobj_create_event(nm("a").c_str(), false, true);
  ASSERT_TRUE(manual && single);
  EXPECT_EQ(kobj_wait(manual, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(manual, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(single, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(single, 0), kobj_wait_timeout);
  EXPECT_TRUE(kobj_reset_event(manual));
  EXPECT_EQ(kobj_wait(manual, 0), kobj_wait_timeout);
  // A sleeping waiter is woken by the set.
  uint32_t r = 1;
  std::thread waiter([&] { r = kobj_wait(manual, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(kobj_set_event(manual));
  waiter.join();
  EXPECT_EQ(r, kobj_wait_object_0);
  // Calls of the wrong kind fail with error 6 and change nothing.
  EXPECT_FALSE(kobj_release_mutex(manual));
  EXPECT_EQ(kobj_last_error(), kobj_error_invalid_handle);
  EXPECT_FALSE(kobj_release_semaphore(manual, 1, nullptr));
  EXPECT_EQ(kobj_wait(manual, 0), kobj_wait_object_0);
  kobj_close(manual);
  kobj_close(single);
}

// The set and release in one call means the two calls in turn, whoever
// makes it: the event ends set, the mutex loses one level if the caller
// owned it, and the result is false if either part failed.
TEST_F(Kobj, SetEventAndReleaseMutexIsTheTwoCallsInTurn) {
  kobj_handle e = kobj_create_event(nm("e").c_str(), true, false);
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_TRUE(e && m);
  struct row {
    const char *what;
    int levels;        // how often this thread takes the mutex first
    bool other_thread; // the call is made by a thread that owns nothing
    bool bad_event;    // the mutex's handle passed as the event
    bool result;
    uint32_t levels_left; // of this thread's, after the call
  };
  const row rows[] = {
      {"owner, one level", 1, false, false, true, 0},
      {"owner, two levels", 2, false, false, true, 1},
      {"not the owner", 1, true, false, false, 1},
      {"not an event", 1, false, true, false, 0},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kobj_reset_event(e));
    for (int i = 0; i < c.levels; i++)
      ASSERT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
    bool result = !c.result;
    uint32_t error = 0;
    auto call = [&] {
      result = kobj_set_event_and_release_mutex(c.bad_event ? m : e, m);
      error = kobj_last_error();
    };
    if (c.other_thread)
      std::thread(call).join();
    else
      call();
    EXPECT_EQ(result, c.result);
    if (c.other_thread) {
      EXPECT_EQ(error, 288u);
    }
    EXPECT_EQ(kobj_wait(e, 0),
              c.bad_event ? kobj_wait_timeout : kobj_wait_object_0);
    EXPECT_EQ(wait_in_thread(m, 0),
              c.levels_left ? kobj_wait_timeout : kobj_wait_object_0);
    // Each row leaves the mutex free: the helper thread ended owning it
    // (abandoned), or this thread still owns its levels.
    if (c.levels_left == 0) {
      EXPECT_EQ(kobj_wait(m, 0), kobj_wait_abandoned);
    }
    EXPECT_TRUE(kobj_release_mutex(m));
  }
  EXPECT_FALSE(kobj_set_event_and_release_mutex(e, nullptr));
  EXPECT_EQ(kobj_wait(e, 0), kobj_wait_object_0) << "set with a bad mutex";
  // Sleepers on the event are woken, whenever they went to sleep: one left
  // asleep would find the event set only when its 10 s ran out.
  for (int round = 0; round < 200; round++) {
    ASSERT_TRUE(kobj_reset_event(e));
    uint32_t r = 1;
    std::thread waiter([&] { r = kobj_wait(e, 10000); });
    if (round % 2)
      std::this_thread::sleep_for(std::chrono::microseconds(round * 10));
    ASSERT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
    auto set_at = clock_type::now();
    EXPECT_TRUE(kobj_set_event_and_release_mutex(e, m));
    waiter.join();
    ASSERT_EQ(r, kobj_wait_object_0) << "round " << round;
    ASSERT_LT(clock_type::now() - set_at, std::chrono::seconds(5))
        << "round " << round << ": not woken";
  }
  kobj_close(m);
  kobj_close(e);
}

// The two waits for a mutex and a unit, and the release each goes with:
// the general ones, and the held forms for a semaphore that the mutex
// orders (every change below is made owning the mutex).
struct both_wait {
  const char *name;
  uint32_t (*wait)(kobj_handle m, kobj_handle s, uint32_t ms);
  bool (*release)(kobj_handle s, kobj_handle m, int32_t *previous);
};
const both_wait both_waits[] = {
    {"kobj_wait_all2", kobj_wait_all2,
     [](kobj_handle s, kobj_handle, int32_t *previous) {
       return kobj_release_semaphore(s, 1, previous);
     }},
    {"kobj_wait_mutex_and_unit", kobj_wait_mutex_and_unit,
     kobj_release_semaphore_held},
};

TEST_F(Kobj, WaitForBothTakesThemTogetherAndHoldsNothingMeanwhile) {
  for (const both_wait &w : both_waits) {
    SCOPED_TRACE(w.name);
    wait_for_both_takes_them_together(w);
  }
}

void Kobj::wait_for_both_takes_them_together(const both_wait &w) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 10);
  ASSERT_TRUE(m && s);
  std::atomic<bool> done{false};
  uint32_t r = 1;
  std::thread waiter([&] {
    r = w.wait(m, s, kobj_infinite);
    done = true;
    while (done) // keep the mutex until the main thread has looked
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kobj_release_mutex(m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The waiter holds neither: the mutex can be taken (the limit only covers
  // the moment in which the waiter tries its two), the count is 0.
  EXPECT_FALSE(done);
  EXPECT_EQ(kobj_wait(m, 1000), kobj_wait_object_0);
  EXPECT_TRUE(kobj_release_mutex(m));
  // Owning the mutex, raise the count: the waiter still cannot have both.
  ASSERT_EQ(kobj_wait(m, 1000), kobj_wait_object_0);
  EXPECT_TRUE(w.release(s, m, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_EQ(sem_count(s), 1);
  EXPECT_TRUE(kobj_release_mutex(m));
  while (!done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(r, kobj_wait_object_0);
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_timeout);
  int32_t previous = -1;
  EXPECT_TRUE(kobj_release_semaphore(s, 1, &previous));
  EXPECT_EQ(previous, 0) << "the waiter took the unit";
  done = false;
  waiter.join();
  // With time limits, and with an abandoned mutex.
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  EXPECT_EQ(w.wait(m, s, 100), kobj_wait_timeout);
  EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0) << "time-out keeps nothing";
  EXPECT_TRUE(kobj_release_mutex(m));
  std::thread([&] { kobj_wait(m, 0); }).join();
  EXPECT_TRUE(kobj_release_semaphore(s, 1, nullptr));
  EXPECT_EQ(w.wait(m, s, 0), kobj_wait_abandoned);
  EXPECT_EQ(sem_count(s), 0);
  EXPECT_TRUE(kobj_release_mutex(m));
#if !defined(_WIN32)
  // Windows refuses the same handle twice (ERROR_INVALID_PARAMETER), but
  // Wine 8 takes it, so the Windows build does not check it.
  EXPECT_EQ(w.wait(m, m, 0), kobj_wait_failed);
#endif
  kobj_close(m);
  kobj_close(s);
}

#if defined(_WIN32)
// A helper process (kobj_peer) that takes the objects, reports and then
// waits to be killed.
struct holder {
  std::unique_ptr<ChildProcess> proc;
};

holder child_holding(const std::string &mutex_name, const std::string &sem_name,
                     int32_t sem_units) {
  holder h{std::make_unique<ChildProcess>()};
  EXPECT_TRUE(h.proc->start(KOBJ_PEER,
                            {mutex_name, sem_name, std::to_string(sem_units)}));
  std::string l;
  EXPECT_TRUE(h.proc->read_line(l, 10000));
  EXPECT_EQ(l, "y");
  return h;
}

void kill_and_reap(holder h) { h.proc->kill(); }
#else
// A child made by fork (no exec) that takes the objects, reports through a
// pipe and then waits to be killed.
pid_t child_holding(const std::string &mutex_name, const std::string &sem_name,
                    int32_t sem_units) {
  bool ok = false;
  pid_t pid = fork_holder(
      [&] {
        kobj_handle m = kobj_create_mutex(mutex_name.c_str());
        kobj_handle s = kobj_create_semaphore(sem_name.c_str(), 0, 100);
        return m && s && kobj_wait(m, 0) == kobj_wait_object_0 &&
               kobj_release_semaphore(s, sem_units, nullptr);
      },
      &ok);
  EXPECT_TRUE(ok);
  return pid;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}
#endif

// A wait for both that finds the mutex abandoned but no unit yet holds
// nothing meanwhile, and the abandonment is reported exactly once: to a
// wait on the mutex meanwhile (Windows), or by the wait for both once the
// unit comes (ours takes the mutex and gives it back while it waits).
TEST_F(Kobj, WaitForBothKeepsAnAbandonmentFoundWhileTheUnitWasMissing) {
  for (const both_wait &w : both_waits) {
    SCOPED_TRACE(w.name);
    wait_for_both_keeps_an_abandonment(w);
  }
}

void Kobj::wait_for_both_keeps_an_abandonment(const both_wait &w) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 10);
  ASSERT_TRUE(m && s);
  std::thread([&] { kobj_wait(m, 0); }).join(); // ends owning it
  uint32_t r = 0, after = 0;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    r = w.wait(m, s, kobj_infinite);
    done = true;
    after = sem_count(s);
    kobj_release_mutex(m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load()) << "no unit yet";
  uint32_t free_meanwhile = kobj_wait_failed;
  std::thread([&] {
    free_meanwhile = kobj_wait(m, 0);
    kobj_release_mutex(m);
  }).join();
  EXPECT_TRUE(free_meanwhile == kobj_wait_object_0 ||
              free_meanwhile == kobj_wait_abandoned)
      << "holds nothing meanwhile: " << free_meanwhile;
  EXPECT_TRUE(kobj_release_semaphore(s, 1, nullptr));
  waiter.join();
  EXPECT_TRUE(r == kobj_wait_object_0 || r == kobj_wait_abandoned) << r;
  EXPECT_NE(r == kobj_wait_abandoned, free_meanwhile == kobj_wait_abandoned)
      << "reported once";
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_object_0) << "released again";
  kobj_close(m);
  kobj_close(s);
}

TEST_F(Kobj, KilledHoldersAbandonTheMutexAndLeaveNothingStale) {
  // With a survivor holding handles: the mutex is abandoned, the count kept.
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 100);
  ASSERT_TRUE(m && s);
  kill_and_reap(child_holding(nm("m"), nm("s"), 4));
  EXPECT_EQ(kobj_wait(m, 1000), kobj_wait_abandoned);
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_EQ(sem_count(s), 4);
  kobj_close(m);
  kobj_close(s);
  EXPECT_FALSE(object_exists(nm("m")));

  // With every holder killed: the next create starts afresh.
  kill_and_reap(child_holding(nm("m"), nm("s"), 4));
  m = kobj_create_mutex(nm("m").c_str());
  s = kobj_create_semaphore(nm("s").c_str(), 0, 100);
  ASSERT_TRUE(m && s);
  EXPECT_EQ(kobj_last_error(), 0u) << "a fresh object, not the dead one";
  EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
  EXPECT_TRUE(kobj_release_mutex(m));
  EXPECT_EQ(sem_count(s), 0);
  kobj_close(m);
  kobj_close(s);
}

// A waiter already asleep when the owner ends is woken with the
// abandonment, whether a thread of this process or another process owned
// the mutex, and well before its own limit.
TEST_F(Kobj, AWaiterAsleepWhenTheOwnerEndsGetsTheAbandonment) {
  for (bool process : {false, true}) {
    SCOPED_TRACE(process ? "owner: a killed process" : "owner: a thread");
    kobj_handle m = kobj_create_mutex(nm("m").c_str());
    kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 100);
    ASSERT_TRUE(m && s);
    std::atomic<bool> go_on{false};
    std::atomic<bool> owning{false};
    std::thread owner;
    decltype(child_holding("", "", 0)) child{};
    if (process) {
      child = child_holding(nm("m"), nm("s"), 1);
    } else {
      owner = std::thread([&] {
        EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
        owning = true;
        while (!go_on)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }); // ends owning it
      while (!owning)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint32_t r = 0;
    bool released = false;
    std::atomic<bool> done{false};
    auto t0 = clock_type::now();
    std::thread waiter([&] {
      r = kobj_wait(m, 20000);
      done = true;
      released = kobj_release_mutex(m);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the owner lives";
    if (process)
      kill_and_reap(std::move(child));
    else
      go_on = true;
    waiter.join();
    if (owner.joinable())
      owner.join();
    EXPECT_EQ(r, kobj_wait_abandoned);
    EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(10))
        << "woken by the end, not by the limit";
    EXPECT_TRUE(released) << "the waiter owned it";
    EXPECT_EQ(wait_in_thread(m, 0), kobj_wait_object_0);
    kobj_close(m);
    kobj_close(s);
  }
}

#if !defined(_WIN32)
// A process made after the owner was killed may find the killed one's slot
// free; it must still see the mutex as abandoned (its first try takes it
// over), not as its own. A child that forks owns none of the mutexes its
// parent's threads own, and cannot give them back.
TEST_F(Kobj, OwnersAreNamedApartFromProcessesMadeLater) {
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 100);
  ASSERT_TRUE(m && s);
  kill_and_reap(child_holding(nm("m"), nm("s"), 1));
  pid_t pid = fork();
  if (pid == 0) {
    kobj_handle later = kobj_create_mutex(nm("m").c_str());
    bool ok = later && kobj_wait(later, 0) == kobj_wait_abandoned &&
              kobj_release_mutex(later);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the later process did not take the abandoned mutex over";
  EXPECT_EQ(kobj_wait(m, 0), kobj_wait_object_0) << "given back by it";

  // Owned here now: a forked child can neither take it nor give it back.
  pid = fork();
  if (pid == 0) {
    bool ok = kobj_wait(m, 0) == kobj_wait_timeout && !kobj_release_mutex(m) &&
              kobj_last_error() == 288u &&
              kobj_wait(m, 50) == kobj_wait_timeout;
    _exit(ok ? 0 : 1);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child took or gave its parent's mutex";
  EXPECT_TRUE(kobj_release_mutex(m)) << "still the parent's";
  EXPECT_FALSE(kobj_release_mutex(m));
  kobj_close(m);
  kobj_close(s);
}
#endif

// Two processes that create and close one name over and over: the last
// close unlinks the file while the other may have opened it and not yet
// looked at it. Such a file is gone, not planted: every create succeeds.
TEST_F(Kobj, CreatesRacingTheLastCloseAllSucceed) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: the kernel keeps its own namespace";
#else
  const std::string name = nm("churn");
  constexpr int rounds = 3000;
  auto churn = [&] {
    int failed = 0;
    for (int i = 0; i < rounds; i++) {
      kobj_handle m = kobj_create_mutex(name.c_str());
      if (!m)
        failed++;
      else
        kobj_close(m);
    }
    return failed;
  };
  pid_t pid = fork();
  if (pid == 0)
    _exit(churn() == 0 ? 0 : 1);
  int failed_here = churn();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(failed_here, 0) << "last error " << kobj_last_error();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the other process saw failed creates";
#endif
}

TEST_F(Kobj, AForkedChildHoldsWhatItInheritsOnItsOwn) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: no fork; a process made by CreateProcess "
                  "inherits none of these handles (made not inheritable)";
#else
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 3, 10);
  ASSERT_NE(s, nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child's close must not end the parent's object ...
    bool ok = sem_count(s) == 3 && kobj_close(s);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(object_exists(nm("s")));
  kobj_handle again = kobj_create_semaphore(nm("s").c_str(), 0, 10);
  EXPECT_EQ(kobj_last_error(), 183u);
  EXPECT_EQ(sem_count(again), 3);
  kobj_close(again);
  // ... and a child killed holding it keeps nothing alive.
  pid = fork();
  if (pid == 0) {
    for (;;)
      pause();
  }
  kill_and_reap(pid);
  kobj_close(s);
  EXPECT_FALSE(object_exists(nm("s")));
#endif
}

TEST_F(Kobj, AnotherUserCannotReachTheObjects) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: switching to another user needs that "
                  "user's credentials, and Wine has one user per prefix";
#else
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to the user nobody";
  passwd *nobody = getpwnam("nobody");
  if (!nobody)
    GTEST_SKIP() << "no user nobody on this machine";
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(kobj_wait(m, 0), kobj_wait_object_0);
  std::string path = shm_path(nm("m"));
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
      _exit(10);
    // The file itself is closed to this user.
    if (open(path.c_str(), O_RDWR) >= 0 || errno != EACCES)
      _exit(11);
    // The same name is this user's own object, not the one held above.
    kobj_handle h = kobj_create_mutex(nm("m").c_str());
    if (!h || kobj_last_error() != 0)
      _exit(12);
    if (kobj_wait(h, 0) != kobj_wait_object_0)
      _exit(13);
    kobj_release_mutex(h);
    kobj_close(h);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  kobj_release_mutex(m);
  kobj_close(m);
#endif
}

#if !defined(_WIN32)
// Runs f in a child made by fork; f's value is the exit status, 0 when
// every check held.
template <typename F> int in_child(F f) {
  pid_t pid = fork();
  if (pid == 0)
    _exit(f());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The descriptors of this process open on the layer's files.
std::vector<int> layer_fds() {
  std::vector<int> out;
  DIR *d = opendir("/proc/self/fd");
  if (!d)
    return out;
  while (dirent *e = readdir(d)) {
    char link[300], target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    if (std::strstr(target, "/dev/shm/" KOBJ_POSIX_PREFIX))
      out.push_back(std::atoi(e->d_name));
  }
  closedir(d);
  return out;
}
#endif

// With 0, 1 or 2 closed, the layer's descriptors still stay above 2, so a
// write to the closed number reaches none of the guard's pages; every
// descriptor is close-on-exec.
TEST_F(Kobj, DescriptorsAreCloseOnExecAndNeverStandard) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: the objects are kernel handles, made not "
                  "inheritable; there are no descriptors to share numbers";
#else
  for (int closed = 0; closed <= 2; closed++) {
    std::string tag = "d";
    tag += std::to_string(closed);
    std::string sfx = nm(tag);
    nm(tag); // the guard's names contain it
    int rc = in_child([&] {
      close(closed);
      int32_t id = -1;
      if (gen__semnv_create(sfx.c_str(), &id) != 0)
        return 10;
      kobj_handle m = kobj_create_mutex((sfx + "m").c_str());
      if (!m)
        return 11;
      std::vector<int> fds = layer_fds();
      if (fds.size() < 4)
        return 12;
      for (int fd : fds)
        if (fd <= 2 || !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
          return 13;
      // What a program writes to its closed standard stream goes nowhere.
      std::vector<unsigned char> junk(4096, 0xff);
      if (write(closed, junk.data(), junk.size()) != -1 || errno != EBADF)
        return 14;
      uint32_t r = 0;
      if (gen__semnv_wait2write(id, 0, 0, &r) != 0 || r != 0)
        return 15;
      uint32_t other = 0;
      std::thread([&] { gen__semnv_wait2write(id, 0, 0, &other); }).join();
      if (other != 258 || gen__semnv_donewriting(id) != 0)
        return 16;
      if (gen__semnv_wait2read(id, 0, &r) != 0 || r != 0 ||
          gen__semnv_wait2write(id, 0, 0, &r) != 0 || r != 258 ||
          gen__semnv_donereading(id) != 0)
        return 17;
      if (kobj_wait(m, 0) != kobj_wait_object_0 || !kobj_release_mutex(m))
        return 18;
      kobj_close(m);
      return gen__semnv_close(id) == 0 ? 0 : 19;
    });
    EXPECT_EQ(rc, 0) << "descriptor " << closed << " closed";
  }
#endif
}

// A full descriptor table fails a create with 4 (too many open files) and
// leaves no file behind: with no descriptor free, with one free above 2
// (one object fits, the next fails), and with only 2 free, which the layer
// cannot keep.
TEST_F(Kobj, AFullDescriptorTableFailsWithError4AndLeavesNoFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: kernel handles have no per-process table "
                  "limit to lower";
#else
  enum { none_free, one_free, only_2_free };
  for (int c : {none_free, one_free, only_2_free}) {
    std::string n = nm("full" + std::to_string(c));
    int rc = in_child([&] {
      // Bind the services library (a report does) and sweep while
      // descriptors are free.
      LogCapture log;
      int32_t id = -7;
      if (gen__semnv_create(n.c_str(), &id) != 0 || gen__semnv_close(id) != 0 ||
          gen__semnv_close(id) != GEN_SEMNV_BAD)
        return 9;
      rlimit lim{64, 64};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 10;
      std::vector<int> fillers;
      for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(fd);
      if (errno != EMFILE || fillers.empty())
        return 11;
      if (c == one_free) {
        close(fillers.back());
      } else if (c == only_2_free) {
        close(2);
      }
      kobj_handle first = kobj_create_mutex((n + "a").c_str());
      if (c == one_free) {
        if (!first)
          return 13;
        if (kobj_create_event((n + "b").c_str(), true, true) != nullptr)
          return 14;
        if (kobj_last_error() != 4)
          return 15;
        kobj_close(first);
      } else {
        if (first != nullptr)
          return 16;
        if (kobj_last_error() != 4)
          return 17;
      }
      // The guard's create says the same.
      id = -7;
      if (c != one_free &&
          (gen__semnv_create(n.c_str(), &id) != GEN_SEMNV_BAD || id != -7))
        return 18;
      return 0;
    });
    EXPECT_EQ(rc, 0) << "case " << c;
    EXPECT_EQ(shm_entries_containing(n), std::vector<std::string>{})
        << "case " << c;
  }
#endif
}

#if !defined(_WIN32)
// A file of this user at another name (not the layer's), for planting.
struct other_file {
  std::string path;
  explicit other_file(const std::string &token, mode_t mode) {
    path = "/dev/shm/" + token + "other";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fchmod(fd, mode), 0);
    EXPECT_EQ(write(fd, "keep", 4), 4);
    close(fd);
  }
  ~other_file() { unlink(path.c_str()); }
};

struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}
#endif

// Whatever sits at an object's name that the layer did not make as its own
// is refused with error 5 and left exactly as it was: a hard link to a file
// another program writes, a file of another mode, a FIFO, a directory, a
// symbolic link.
TEST_F(Kobj, PlantedFilesAtANameAreRefusedAndLeftAsTheyWere) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: named objects are no files";
#else
  struct plant {
    const char *what;
    void (*make)(const std::string &at, const other_file &other);
  } plants[] = {
      {"a hard link to a file of mode 0666",
       [](const std::string &at, const other_file &other) {
         ASSERT_EQ(link(other.path.c_str(), at.c_str()), 0);
       }},
      {"a hard link to a file of mode 0600",
       [](const std::string &at, const other_file &other) {
         ASSERT_EQ(chmod(other.path.c_str(), 0600), 0);
         ASSERT_EQ(link(other.path.c_str(), at.c_str()), 0);
       }},
      {"a file of mode 0644",
       [](const std::string &at, const other_file &) {
         int fd = open(at.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(fchmod(fd, 0644), 0);
         close(fd);
       }},
      {"a FIFO",
       [](const std::string &at, const other_file &) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       }},
      {"a directory",
       [](const std::string &at, const other_file &) {
         ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
       }},
      {"a symbolic link",
       [](const std::string &at, const other_file &other) {
         ASSERT_EQ(symlink(other.path.c_str(), at.c_str()), 0);
       }},
  };
  // The sweep at the first create of a process removes files that nobody
  // holds; a planter keeps its file held, so the sweep is done first here.
  kobj_close(kobj_create_mutex(nm("first").c_str()));
  for (const plant &p : plants) {
    SCOPED_TRACE(p.what);
    other_file other(token, 0666);
    std::string at = shm_path(nm("planted"));
    p.make(at, other);
    // Held as a planter holds it, so that no sweep (of a process started
    // meanwhile) removes it.
    int held = open(at.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (held >= 0)
      fcntl(held, F_OFD_SETLK, &fl);
    struct stat before = stat_of(at), other_before = stat_of(other.path);
    EXPECT_EQ(kobj_create_semaphore(nm("planted").c_str(), 0, 10), nullptr);
    EXPECT_EQ(kobj_last_error(), 5u);
    if (held >= 0)
      close(held);
    struct stat after = stat_of(at), other_after = stat_of(other.path);
    EXPECT_EQ(after.st_mode, before.st_mode) << "mode unchanged";
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_ino, before.st_ino) << "still there";
    EXPECT_EQ(other_after.st_mode, other_before.st_mode);
    EXPECT_EQ(other_after.st_size, 4) << "contents untouched";
    if (S_ISDIR(before.st_mode))
      rmdir(at.c_str());
    else
      unlink(at.c_str());
  }
#endif
}

#if !defined(_WIN32)
// A process that made an object's file and holds it locked exclusively, as
// an initialiser stopped in its set-up would. After hold_ms it links the
// file to link_to (if given) and keeps only a shared lock (so that no
// sweep of another process removes the file) until it is killed.
pid_t stuck_initialiser(const std::string &path, long hold_ms,
                        const std::string &link_to) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    char c = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
    if (write(p[1], &c, 1) != 1)
      _exit(3);
    usleep((useconds_t)hold_ms * 1000);
    if (!link_to.empty() && link(path.c_str(), link_to.c_str()) != 0)
      _exit(4);
    fl.l_type = F_RDLCK;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
      _exit(5);
    for (;;)
      pause();
  }
  close(p[1]);
  char c = 0;
  EXPECT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  close(p[0]);
  return pid;
}

void on_alarm(int) {}
#endif

// Create waits for another process's set-up of the same file for a bounded
// time (error 1460 after a second), a signal handler that runs meanwhile
// ends the wait (995), and what it finds once the lock is free is checked
// again (a link made meanwhile: 5).
TEST_F(Kobj, CreateWaitsForAnotherSetUpABoundedTimeAndNotPastASignal) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: the kernel makes named objects at once";
#else
  std::string at = shm_path(nm("busy"));
  std::string linked = "/dev/shm/" + token + "linked";
  struct {
    const char *what;
    long hold_ms;     // the holder ends after this
    long alarm_ms;    // a SIGALRM (SA_RESTART) after this, 0 for none
    bool link;        // the holder links the file before it ends
    uint32_t error;   // create's last error
    long at_least_ms; // create's failure comes after ...
    long before_ms;   // ... and before
  } cases[] = {
      {"a holder that stays", 4000, 0, false, 1460, 950, 3000},
      {"a signal meanwhile", 4000, 150, false, 995, 140, 900},
      {"a link made meanwhile", 200, 0, true, 5, 190, 900},
  };
  // The sweep at the first create of a process, done before the clock runs.
  kobj_close(kobj_create_mutex(nm("first").c_str()));
  struct sigaction sa {
  }, old{};
  sa.sa_handler = on_alarm;
  sa.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pid_t holder = stuck_initialiser(at, c.hold_ms, c.link ? linked : "");
    if (c.alarm_ms) {
      // Repeated, as a program that bounds its waits by a timer arms it: a
      // handler that runs between the wait's sleeps ends nothing.
      itimerval t{};
      t.it_value.tv_usec = c.alarm_ms * 1000;
      t.it_interval.tv_usec = 20000;
      setitimer(ITIMER_REAL, &t, nullptr);
    }
    auto t0 = clock_type::now();
    kobj_handle h = kobj_create_mutex(nm("busy").c_str());
    uint32_t error = kobj_last_error();
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                  clock_type::now() - t0)
                  .count();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_GE(ms, c.at_least_ms);
    EXPECT_LT(ms, c.before_ms);
    kill_and_reap(holder);
    unlink(at.c_str());
    unlink(linked.c_str());
  }
  sigaction(SIGALRM, &old, nullptr);
#endif
}

// The units a process released and did not take back are taken back on
// request once it has ended, never while it lives (also after it closed its
// handle), and not at all once a process took units it did not release,
// until the count is next 0.
TEST_F(Kobj, UnitsOfEndedProcessesAreTakenBackOnRequest) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: a kernel semaphore keeps no record of who "
                  "released its units (see kobj.h)";
#else
  kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 100);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(kobj_release_semaphore(s, 2, nullptr)); // our own, kept
  int32_t taken = -1;
  // Each time, the hint first says whether there is anything to take back.
  auto reclaim = [&] {
    bool any = false;
    EXPECT_TRUE(kobj_semaphore_ended_holders(s, &any));
    taken = -1;
    EXPECT_TRUE(kobj_semaphore_reclaim(s, &taken));
    EXPECT_EQ(any, taken > 0) << "the hint foretells the taking back";
    return taken;
  };
  EXPECT_EQ(reclaim(), 0);

  // A holder with 3 units: kept while it lives, taken back after.
  pid_t a = child_holding(nm("ma"), nm("s"), 3);
  EXPECT_EQ(reclaim(), 0) << "it lives";
  EXPECT_EQ(sem_count(s), 5);
  kill_and_reap(a);
  EXPECT_EQ(sem_count(s), 5) << "nothing happens by itself";
  EXPECT_EQ(reclaim(), 3);
  EXPECT_EQ(sem_count(s), 2);
  EXPECT_EQ(reclaim(), 0);

  // One that closed its handle with units outstanding keeps them while it
  // lives.
  bool set_up = false;
  pid_t b = fork_holder(
      [&] {
        kobj_handle t = kobj_create_semaphore(nm("s").c_str(), 0, 100);
        return t && kobj_release_semaphore(t, 4, nullptr) && kobj_close(t);
      },
      &set_up);
  ASSERT_GT(b, 0);
  EXPECT_TRUE(set_up);
  EXPECT_EQ(reclaim(), 0);
  EXPECT_EQ(sem_count(s), 6);
  kill_and_reap(b);
  EXPECT_EQ(reclaim(), 4);

  // Our process takes a unit the holder released: whose units are left is
  // unknown, so nothing is taken back ...
  pid_t d = child_holding(nm("md"), nm("s"), 1);
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  EXPECT_EQ(kobj_wait(s, 0), kobj_wait_object_0);
  EXPECT_EQ(sem_count(s), 0);
  // ... until the count has been 0: then the record starts afresh.
  pid_t e = child_holding(nm("me"), nm("s"), 2);
  kill_and_reap(d);
  kill_and_reap(e);
  EXPECT_EQ(reclaim(), 2) << "only the units released since";
  EXPECT_EQ(sem_count(s), 0);
  kobj_close(s);
  for (const char *m : {"ma", "md", "me"}) // left by the killed holders
    kobj_close(kobj_create_mutex(nm(m).c_str()));
#endif
}

// What the same user can do to a file in use behind the layer's back. A
// file cut or grown to another size is refused (5) to a process joining
// it, not mapped (its holders' pages past the end would raise SIGBUS); its
// holders keep it. A name whose file was removed (a clean-up script, the
// login manager's removal of a user's objects at logout) or replaced is
// refused (5) to a process that holds the old file, instead of making a
// second object of the same name beside the first.
TEST_F(Kobj, FilesCutOrRemovedBehindTheLayerAreRefusedWithError5) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: named objects are no files";
#else
  struct cut {
    const char *what;
    off_t size; // the file's new size
  } cuts[] = {
      {"cut to nothing", 0}, {"cut to one page", 4096}, {"grown", 64 << 20}};
  for (const cut &c : cuts) {
    SCOPED_TRACE(c.what);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Forked first, so that it holds nothing of the object.
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char x;
      if (read(go[0], &x, 1) != 1)
        _exit(10);
      kobj_handle h = kobj_create_semaphore(nm("s").c_str(), 0, 10);
      _exit(h == nullptr && kobj_last_error() == 5u ? 0 : 11);
    }
    close(go[0]);
    kobj_handle s = kobj_create_semaphore(nm("s").c_str(), 0, 10);
    ASSERT_NE(s, nullptr);
    off_t size = stat_of(shm_path(nm("s"))).st_size;
    // Nothing here touches the pages while the file is cut: that would end
    // this process with SIGBUS.
    ASSERT_EQ(truncate(shm_path(nm("s")).c_str(), c.size), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the joiner did not get 5";
    close(go[1]);
    EXPECT_TRUE(object_exists(nm("s"))) << "left to its holder";
    ASSERT_EQ(truncate(shm_path(nm("s")).c_str(), size), 0);
    kobj_close(s);
  }

  // Removed, then asked for again by a holder: refused; and once another
  // process made a new file at the name, still refused.
  kobj_handle m = kobj_create_mutex(nm("m").c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(unlink(shm_path(nm("m")).c_str()), 0);
  EXPECT_EQ(kobj_create_mutex(nm("m").c_str()), nullptr);
  EXPECT_EQ(kobj_last_error(), 5u);
  EXPECT_FALSE(object_exists(nm("m"))) << "no second object made";
  pid_t pid = fork();
  if (pid == 0) {
    // A process that never held it (the forked copy is closed first).
    kobj_close(m);
    kobj_handle fresh = kobj_create_mutex(nm("m").c_str());
    _exit(fresh && kobj_last_error() == 0u ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(object_exists(nm("m"))) << "the other process's new file";
  EXPECT_EQ(kobj_create_mutex(nm("m").c_str()), nullptr);
  EXPECT_EQ(kobj_last_error(), 5u);
  kobj_close(m);
  // Once this process holds the old file no more, the name is usable again.
  kobj_handle again = kobj_create_mutex(nm("m").c_str());
  EXPECT_NE(again, nullptr);
  kobj_close(again);
#endif
}

TEST_F(Kobj, BadHandlesFail) {
  int junk = 0;
  kobj_handle bad = &junk;
#if !defined(_WIN32) // there it asks nothing of the handle
  bool any = false;
  EXPECT_FALSE(kobj_semaphore_ended_holders(nullptr, &any));
#endif
  EXPECT_EQ(kobj_wait(nullptr, 0), kobj_wait_failed);
  EXPECT_EQ(kobj_last_error(), kobj_error_invalid_handle);
  EXPECT_EQ(kobj_wait(bad, 0), kobj_wait_failed);
  EXPECT_FALSE(kobj_close(nullptr));
  EXPECT_FALSE(kobj_set_event(bad));
}

} // namespace
