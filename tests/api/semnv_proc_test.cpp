// SPDX-License-Identifier: MIT
// The guard between real processes: semnv_peer helpers, started as child
// processes (posix_spawn, fork and exec for the one that runs as another
// user, CreateProcess on Windows), hold writings and readings, get killed
// with SIGKILL (TerminateProcess), run as another user, and count in shared
// memory under load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>

#include "support/win_objects.h"
#else
#include <dirent.h>
#include <pwd.h>
#include <sys/mman.h>
#endif

#include "semnv_stress.h"
#include "support/child_process.h"
#include "videzurariv/gen_semnv.h"

#ifndef SEMNV_PEER
#error "SEMNV_PEER must name the helper program"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point t0) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
             clock_type::now() - t0)
      .count();
}

// One running helper with a pipe to its stdin and one from its stdout.
class Peer {
public:
  explicit Peer(const std::vector<std::string> &args) {
    proc_.start(SEMNV_PEER, args);
  }
#if !defined(_WIN32)
  // Runs as the user as_uid of group as_gid (the caller must be root).
  Peer(const std::vector<std::string> &args, uid_t as_uid, gid_t as_gid) {
    proc_.start_as(SEMNV_PEER, args, as_uid, as_gid);
  }
#endif
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // The next line of output without its line end; "" after 10 s or at EOF.
  std::string line() {
    std::string l;
    return proc_.read_line(l, 10000) ? l : std::string();
  }
  void end_input() { proc_.close_input(); }
  // Exit status, or -1 if it did not end within limit_ms (it is killed).
  int wait_exit(long limit_ms = 10000) {
    if (!proc_.wait_for((int)limit_ms)) {
      proc_.kill();
      return -1;
    }
    return proc_.wait();
  }
  void kill9() { proc_.kill(); }

private:
  ChildProcess proc_; // killed at destruction if still running
};

// The block the stress peers count in, and what their FD argument gets: a
// memfd they inherit (POSIX) or the name of a file mapping (Windows).
class SharedBlock {
public:
  explicit SharedBlock(const std::string &name) {
    void *p = nullptr;
#if defined(_WIN32)
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                  0, sizeof(stress_block), name.c_str());
    if (mapping_)
      p = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0,
                        sizeof(stress_block));
    arg = name;
#else
    fd_ = memfd_create(name.c_str(), 0);
    if (fd_ >= 0 && ftruncate(fd_, sizeof(stress_block)) == 0) {
      void *m = mmap(nullptr, sizeof(stress_block), PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd_, 0);
      p = m == MAP_FAILED ? nullptr : m;
    }
    arg = std::to_string(fd_);
#endif
    if (p)
      block = new (p) stress_block{};
    if (block)
      block->init_alive();
  }
  ~SharedBlock() {
#if defined(_WIN32)
    if (block)
      UnmapViewOfFile(block);
    if (mapping_)
      CloseHandle(mapping_);
#else
    if (block)
      munmap(block, sizeof(stress_block));
    if (fd_ >= 0)
      close(fd_);
#endif
  }
  SharedBlock(const SharedBlock &) = delete;
  SharedBlock &operator=(const SharedBlock &) = delete;

  stress_block *block = nullptr;
  std::string arg;

private:
#if defined(_WIN32)
  HANDLE mapping_ = nullptr;
#else
  int fd_ = -1;
#endif
};

class GuardProcesses : public ::testing::Test {
protected:
  std::string token = "semnvp_" + std::to_string(getpid()) + "_";
  std::vector<int32_t> ids;
  std::vector<std::string> tags; // every tag used, for the Windows check

  std::string sfx(const std::string &tag) {
    tags.push_back(tag);
    return token + tag;
  }
  int32_t create(const std::string &tag) {
    int32_t id = -1;
    EXPECT_EQ(gen__semnv_create(sfx(tag).c_str(), &id), 0);
    ids.push_back(id);
    return id;
  }
  static uint32_t write_result(int32_t id, uint8_t is_reader, uint32_t ms) {
    uint32_t r = 12345;
    EXPECT_EQ(gen__semnv_wait2write(id, is_reader, ms, &r), 0);
    return r;
  }
  static uint32_t read_result(int32_t id, uint32_t ms) {
    uint32_t r = 12345;
    EXPECT_EQ(gen__semnv_wait2read(id, ms, &r), 0);
    return r;
  }
  // The files of this test's objects in the shared-memory namespace. On
  // Windows, which cannot list its namespace, the tags whose objects exist.
  std::vector<std::string> objects_left() {
    std::vector<std::string> out;
#if defined(_WIN32)
    for (const std::string &tag : tags)
      if (win_guard_objects_exist(token + tag))
        out.push_back(tag);
    return out;
#else
    DIR *d = opendir("/dev/shm");
    if (!d)
      return out;
    while (dirent *e = readdir(d))
      if (std::strstr(e->d_name, token.c_str()))
        out.push_back(e->d_name);
    closedir(d);
    return out;
#endif
  }
  void TearDown() override {
    for (int32_t id : ids)
      gen__semnv_close(id);
    EXPECT_EQ(objects_left(), std::vector<std::string>{});
  }
};

TEST_F(GuardProcesses, AWriterKeepsReadersOfAnotherProcessOut) {
  int32_t id = create("g");
  Peer writer({"hold-write", sfx("g")});
  ASSERT_EQ(writer.line(), "admitted 0");
  auto t0 = clock_type::now();
  EXPECT_EQ(read_result(id, 100), GEN_SEMNV_TIMEOUT);
  long ms = elapsed_ms(t0);
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(write_result(id, 0, 0), GEN_SEMNV_TIMEOUT);
  {
    Peer reader({"try-read", sfx("g"), "0"});
    EXPECT_EQ(reader.line(), "result 258");
    EXPECT_EQ(reader.wait_exit(), 0);
  }
  writer.end_input();
  EXPECT_EQ(writer.line(), "done 0");
  EXPECT_EQ(writer.wait_exit(), 0);
  EXPECT_EQ(read_result(id, 0), 0u);
  EXPECT_EQ(gen__semnv_donereading(id), 0);
}

TEST_F(GuardProcesses, ReadersKeepWritersOfAnotherProcessOut) {
  int32_t id = create("g");
  Peer reader({"hold-read", sfx("g")});
  ASSERT_EQ(reader.line(), "admitted 0");
  EXPECT_EQ(write_result(id, 0, 1000), GEN_SEMNV_TIMEOUT);
  EXPECT_EQ(write_result(id, 1, 0), 0u) << "one reader tolerated";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  {
    Peer writer({"try-write", sfx("g"), "0", "0"});
    EXPECT_EQ(writer.line(), "result 258");
    EXPECT_EQ(writer.wait_exit(), 0);
  }
  ASSERT_EQ(read_result(id, 0), 0u);
  {
    Peer writer({"try-write", sfx("g"), "1", "0"});
    EXPECT_EQ(writer.line(), "result 258") << "two readers registered";
    EXPECT_EQ(writer.wait_exit(), 0);
  }
  EXPECT_EQ(gen__semnv_donereading(id), 0);
  reader.end_input();
  EXPECT_EQ(reader.line(), "done 0");
  EXPECT_EQ(reader.wait_exit(), 0);
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

TEST_F(GuardProcesses, AWriterKilledWhileWritingGivesTheNextWriter128) {
  int32_t id = create("g");
  Peer writer({"hold-write", sfx("g")});
  ASSERT_EQ(writer.line(), "admitted 0");
  Peer waiting({"try-write", sfx("g"), "0", "10000"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writer.kill9();
  EXPECT_EQ(waiting.line(), "result 128") << "the waiting writer is next";
  EXPECT_EQ(waiting.wait_exit(), 0);
  EXPECT_EQ(write_result(id, 0, 0), 0u) << "abandonment is reported once";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);

  Peer again({"hold-write", sfx("g")});
  ASSERT_EQ(again.line(), "admitted 0");
  again.kill9();
  EXPECT_EQ(write_result(id, 0, 1000), GEN_SEMNV_WAIT_ABANDONED);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

// While this process keeps the guard open, a reader killed while registered
// is taken back when the next writer comes (on Linux; Windows keeps it
// counted, as its kernel semaphore does).
TEST_F(GuardProcesses, AReaderKilledWhileRegisteredLetsTheNextWriterIn) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: a killed reader stays counted there";
#else
  int32_t id = create("g");
  {
    Peer reader({"hold-read", sfx("g")});
    ASSERT_EQ(reader.line(), "admitted 0");
    reader.kill9();
    EXPECT_EQ(reader.wait_exit(), -1) << "killed";
  }
  Peer writer({"try-write", sfx("g"), "0", "2000"});
  EXPECT_EQ(writer.line(), "result 0");
  EXPECT_EQ(writer.wait_exit(), 0);
  EXPECT_EQ(write_result(id, 0, 0), 0u) << "and every writer after it";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
#endif
}

// A registration whose process closed its id stays counted for as long as
// that process lives: the objects outlive it, whoever else closes, and a
// later process's sweep of stale files leaves them. Once it is killed, the
// next writer takes it back.
TEST_F(GuardProcesses, ARegistrationLeftByCloseKeepsWritersOut) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: the kernel removes the objects at their "
                  "last CloseHandle, registrations and all";
#else
  for (bool others_held : {true, false}) {
    SCOPED_TRACE(others_held ? "another holder closes after it"
                             : "it was the last holder");
    std::string tag = others_held ? "c1" : "c2";
    int32_t id = -1;
    if (others_held) {
      ASSERT_EQ(gen__semnv_create(sfx(tag).c_str(), &id), 0);
    }
    Peer reader({"read-close", sfx(tag)});
    ASSERT_EQ(reader.line(), "closed 0");
    if (others_held) {
      EXPECT_EQ(gen__semnv_close(id), 0); // the only other holder
    }
    {
      // A new process: its first create sweeps what no one holds.
      Peer writer({"try-write", sfx(tag), "0", "0"});
      EXPECT_EQ(writer.line(), "result 258") << "admitted beside a reader";
      EXPECT_EQ(writer.wait_exit(), 0);
    }
    id = create(tag);
    EXPECT_EQ(write_result(id, 0, 0), GEN_SEMNV_TIMEOUT);
    reader.kill9();
    EXPECT_EQ(reader.wait_exit(), -1);
    EXPECT_EQ(write_result(id, 0, 2000), 0u) << "taken back once it ended";
    EXPECT_EQ(gen__semnv_donewriting(id), 0);
  }
#endif
}

TEST_F(GuardProcesses, AfterEveryHolderIsKilledTheGuardStartsFresh) {
  {
    Peer r1({"hold-read", sfx("g")}), r2({"hold-read", sfx("g")});
    ASSERT_EQ(r1.line(), "admitted 0");
    ASSERT_EQ(r2.line(), "admitted 0");
    r1.kill9();
    r2.kill9();
  }
  int32_t id = create("g");
  EXPECT_EQ(write_result(id, 0, 0), 0u) << "the dead readers are forgotten";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
  EXPECT_EQ(gen__semnv_close(id), 0);
  ids.clear();
  EXPECT_EQ(objects_left(), std::vector<std::string>{});

  {
    Peer w({"hold-write", sfx("g")});
    ASSERT_EQ(w.line(), "admitted 0");
    w.kill9();
  }
  // A killed holder cannot clean up; any later process removes what no one
  // holds at its first create.
  {
    Peer other({"try-read", sfx("other"), "0"});
    EXPECT_EQ(other.line(), "result 0");
    EXPECT_EQ(other.wait_exit(), 0);
  }
  EXPECT_EQ(objects_left(), std::vector<std::string>{});
  id = create("g");
  EXPECT_EQ(write_result(id, 0, 0), 0u) << "not 128: a new mutex";
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

TEST_F(GuardProcesses, AnotherUserCannotOpenTheGuard) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows build: starting a peer as another user needs that "
                  "user's credentials (CreateProcessAsUser), and Wine runs "
                  "every program as the one user of its prefix";
#else
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a peer as the user nobody";
  passwd *nobody = getpwnam("nobody");
  if (!nobody)
    GTEST_SKIP() << "no user nobody on this machine";
  int32_t id = create("g");
  ASSERT_EQ(write_result(id, 0, 0), 0u);
  {
    Peer same_user({"try-write", sfx("g"), "0", "0"});
    EXPECT_EQ(same_user.line(), "result 258");
    EXPECT_EQ(same_user.wait_exit(), 0);
  }
  Peer stranger({"try-write", sfx("g"), "0", "0"}, nobody->pw_uid,
                nobody->pw_gid);
  std::string l = stranger.line();
  int rc = stranger.wait_exit();
  if (rc == 126)
    GTEST_SKIP() << "the user nobody cannot run the helper from this folder";
  EXPECT_EQ(l, "result 0") << "the stranger works on objects of its own";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
#endif
}

TEST_F(GuardProcesses, StressOfProcessesAndThreads) {
  SharedBlock shared(token + "block");
  ASSERT_NE(shared.block, nullptr);
  stress_block *b = shared.block;
  const int processes = 4, threads = 4, ms = 2500;
  auto t0 = clock_type::now();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < processes; i++)
    peers.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "stress", sfx("s"), shared.arg, std::to_string(threads),
        std::to_string(ms), std::to_string(getpid() + i), std::to_string(i)}));
  for (auto &peer : peers) {
    EXPECT_EQ(peer->line(), "stressed 0");
    EXPECT_EQ(peer->wait_exit(30000), 0);
  }
  EXPECT_LT(elapsed_ms(t0), 30000) << "no deadlock";
  EXPECT_EQ(b->violations.load(), 0);
  EXPECT_EQ(b->reads.load(), b->reads_done.load());
  EXPECT_EQ(b->writes.load(), b->writes_done.load());
  // Readers are never waited for, so under load writers may get in seldom;
  // once the readers stop, every thread is admitted as a writer.
  EXPECT_GT(b->reads.load(), 0);
  EXPECT_EQ(b->final_writes.load(), processes * threads);
  EXPECT_EQ(b->readers(), 0);
  EXPECT_EQ(b->writers(), 0);
  std::printf("reads %lld, writes %lld, not admitted %lld\n",
              (long long)b->reads.load(), (long long)b->writes.load(),
              (long long)b->not_admitted.load());
  // Everyone finished cleanly: the guard is idle.
  int32_t id = create("s");
  EXPECT_EQ(write_result(id, 0, 0), 0u);
  EXPECT_EQ(gen__semnv_donewriting(id), 0);
}

TEST_F(GuardProcesses, KillingAPeerUnderLoadHangsNoOne) {
  SharedBlock shared(token + "block");
  ASSERT_NE(shared.block, nullptr);
  auto t0 = clock_type::now();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; i++)
    peers.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "stress", sfx("k"), shared.arg, "4", "1500",
        std::to_string(getpid() + 7 * i), std::to_string(i)}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  peers[0]->kill9(); // wherever its threads were in the guard
  for (size_t i = 1; i < peers.size(); i++) {
    EXPECT_EQ(peers[i]->line(), "stressed 0");
    EXPECT_EQ(peers[i]->wait_exit(30000), 0);
  }
  EXPECT_LT(elapsed_ms(t0), 30000) << "no deadlock";
#if !defined(_WIN32)
  // What the killed peer left in its counts is no violation: the checks
  // leave out peers that are gone (Windows has no such check).
  EXPECT_EQ(shared.block->violations.load(), 0);
#endif
  // The guard still admits readers, and on Linux writers too: a reader
  // killed while registered is taken back (Windows keeps it counted).
  int32_t id = create("k");
  uint32_t r = read_result(id, 5000);
  EXPECT_TRUE(r == 0 || r == GEN_SEMNV_WAIT_ABANDONED) << r;
  if (r != GEN_SEMNV_TIMEOUT) {
    EXPECT_EQ(gen__semnv_donereading(id), 0);
  }
#if !defined(_WIN32)
  auto t1 = clock_type::now();
  do
    r = write_result(id, 0, 100);
  while (r == GEN_SEMNV_TIMEOUT && elapsed_ms(t1) < 2000);
  EXPECT_TRUE(r == 0 || r == GEN_SEMNV_WAIT_ABANDONED) << r;
  if (r != GEN_SEMNV_TIMEOUT) {
    EXPECT_EQ(gen__semnv_donewriting(id), 0);
  }
#endif
}

} // namespace
