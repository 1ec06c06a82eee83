// SPDX-License-Identifier: MIT
// The guard against the cross-process reader/writer locks a program would
// otherwise pick: a process-shared pthread_rwlock_t in shared memory, a
// named sharable mutex of Boost.Interprocess, and flock(2) on a lock file.
// Uncontended round trips in one process, then throughput with 4
// processes, 90% readers.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/interprocess/sync/named_sharable_mutex.hpp>

#include "common.h"
#include "videzurariv/gen_semnv.h"

namespace bench {

namespace {

namespace bip = boost::interprocess;

// The four locks behind one interface, so that the same loops time each of them. A true return
// from wr() must be paired with wr_done(); after false nothing is held and wr_done() must not
// follow.
struct Lock {
  virtual ~Lock() = default;
  virtual void rd() = 0;
  virtual void rd_done() = 0;
  virtual bool wr() = 0; // false: not admitted
  virtual void wr_done() = 0;
};

class GuardLock : public Lock {
  int32_t id_ = -1;

public:
  explicit GuardLock(const std::string &name) {
    int32_t st = gen__semnv_create(name.c_str(), &id_);
    if (st) {
      std::fprintf(stderr, "bench: gen__semnv_create returned %d\n", st);
      std::exit(3);
    }
  }
  ~GuardLock() override { gen__semnv_close(id_); }
  void rd() override {
    uint32_t r = 0;
    gen__semnv_wait2read(id_, GEN_SEMNV_INFINITE, &r);
  }
  void rd_done() override { gen__semnv_donereading(id_); }
  bool wr() override {
    // Preset to a refusal, so only a result the call itself stores can count as admission. An
    // abandoned wait is an admission too and needs its wr_done() like any other.
    uint32_t r = GEN_SEMNV_TIMEOUT;
    if (gen__semnv_wait2write(id_, 0, GEN_SEMNV_INFINITE, &r) != 0)
      return false;
    return r == GEN_SEMNV_WAIT_OBJECT || r == GEN_SEMNV_WAIT_ABANDONED;
  }
  void wr_done() override { gen__semnv_donewriting(id_); }
};

class RwLock : public Lock {
  // Not owned: it points into the shared mapping, which fork leaves at the same address in every
  // worker, so the same pointer reaches the same lock there.
  pthread_rwlock_t *l_;

public:
  explicit RwLock(pthread_rwlock_t *l) : l_(l) {}
  void rd() override { pthread_rwlock_rdlock(l_); }
  void rd_done() override { pthread_rwlock_unlock(l_); }
  bool wr() override { return pthread_rwlock_wrlock(l_) == 0; }
  void wr_done() override { pthread_rwlock_unlock(l_); }
};

class SharableLock : public Lock {
  bip::named_sharable_mutex m_;

public:
  // The first object creates the mutex and later ones attach to it by name. Destroying the object
  // does not remove the name; guard_bench does that.
  explicit SharableLock(const std::string &name)
      : m_(bip::open_or_create, name.c_str()) {}
  void rd() override { m_.lock_sharable(); }
  void rd_done() override { m_.unlock_sharable(); }
  bool wr() override {
    m_.lock();
    return true;
  }
  void wr_done() override { m_.unlock(); }
};

// Each object opens the file itself: flock locks belong to the open file
// description, so one per process (and per lock object) is needed.
class FlockLock : public Lock {
  int fd_;

public:
  explicit FlockLock(const std::string &path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) {
      std::perror(path.c_str());
      std::exit(3);
    }
  }
  ~FlockLock() override { close(fd_); }
  void rd() override { flock(fd_, LOCK_SH); }
  void rd_done() override { flock(fd_, LOCK_UN); }
  bool wr() override { return flock(fd_, LOCK_EX) == 0; }
  void wr_done() override { flock(fd_, LOCK_UN); }
};

// Shared between the parent and the workers.
struct Shared {
  // Lives in a shared mapping made before the fork. Worker k writes only w[k], once, just before
  // it exits, and the parent reads it after waitpid, so the counts need no lock.
  pthread_rwlock_t rw;
  std::atomic<int> go, stop;
  struct {
    uint64_t reads, writes, refused;
    double seconds;
  } w[4];
};

// Median time of n lock and release pairs after one unrecorded run, per pair: 0.02 s for 2000000
// pairs gives 10 ns.
double round_trip_ns(Lock &l, bool writer, long n, int reps) {
  double t = measure(
      1, reps, [] {},
      [&] {
        for (long i = 0; i < n; i++) {
          if (writer) {
            if (l.wr())
              l.wr_done();
          } else {
            l.rd();
            l.rd_done();
          }
        }
      },
      [] {});
  return t * 1e9 / double(n);
}

struct Throughput {
  uint64_t reads = 0, writes = 0, refused = 0;
  double ops_per_s = 0;
};

// Workers each make their own lock object (by name, as another process
// would), wait for the start, then mix 90% reads and 10% writes until told
// to stop. A refused writer tries again at once.
template <class Make>
Throughput throughput(Shared *sh, Make make, double seconds) {
  // The same block serves all four runs, so both flags are cleared before any fork; a stop left at
  // 1 would end the new workers at once.
  sh->go = 0;
  sh->stop = 0;
  pid_t kids[4];
  for (int k = 0; k < 4; k++) {
    kids[k] = fork();
    if (kids[k] == 0) {
      std::unique_ptr<Lock> l(make());
      // Each worker has its own sequence, and the seeds repeat from lock to lock, so every lock
      // meets the same order of reads and writes.
      Rng r(0x6a4d + uint64_t(k));
      uint64_t rd = 0, wr = 0, ref = 0;
      while (!sh->go.load())
        sched_yield();
      // The clock starts after the go flag, which keeps the fork and the opening of the lock out
      // of the rate.
      auto t0 = Clock::now();
      while (!sh->stop.load(std::memory_order_relaxed)) {
        // The stop flag is looked at once per 64 operations to keep its cost out of the figures.
        // The operations finished after the stop are still covered by the worker's own clock.
        for (int j = 0; j < 64; j++) {
          if (r.next() % 10 == 0) {
            bool in = l->wr();
            // Stop is tested here as well, or a writer that keeps being refused could hold up the
            // end of the run. An attempt given up this way counts in ref but not in wr.
            while (!in && !sh->stop.load(std::memory_order_relaxed)) {
              ref++;
              in = l->wr();
            }
            if (in) {
              l->wr_done();
              wr++;
            }
          } else {
            l->rd();
            l->rd_done();
            rd++;
          }
        }
      }
      sh->w[k] = {rd, wr, ref, seconds_since(t0)};
      // _exit runs no destructors, so the lock object is closed by hand. A plain exit would also
      // flush the child's copy of the parent's buffered output and print it twice.
      l.reset();
      _exit(0);
    }
  }
  // Time for the workers to open their locks and reach the wait loop.
  usleep(50000);
  sh->go = 1;
  usleep(useconds_t(seconds * 1e6));
  sh->stop = 1;
  Throughput t;
  for (int k = 0; k < 4; k++) {
    int status = 0;
    waitpid(kids[k], &status, 0);
    t.reads += sh->w[k].reads;
    t.writes += sh->w[k].writes;
    t.refused += sh->w[k].refused;
    // Rates are added per worker, each over its own running time; the test avoids a division by
    // zero.
    if (sh->w[k].seconds > 0)
      t.ops_per_s +=
          double(sh->w[k].reads + sh->w[k].writes) / sh->w[k].seconds;
  }
  return t;
}

struct Row {
  const char *what;
  double v[4]; // ours, rwlock, named sharable mutex, flock
  const char *unit;
};

void print_row(const Row &r) {
  std::printf("  %-36s", r.what);
  for (double v : r.v) {
    char a[32];
    std::snprintf(a, sizeof a, "%.1f %s", v, r.unit);
    std::printf(" %12s", a);
  }
  // Ratios of ours to the rwlock and to the named mutex: 30 ns against 20 ns prints 1.50x. Below 1
  // is better for ours in the round trip rows, but worse in the throughput row.
  std::printf(" %8.2fx %8.2fx\n", r.v[0] / r.v[1], r.v[0] / r.v[2]);
}

} // namespace

void guard_bench(bool quick) {
  std::printf("\n== guard: gen__semnv_* vs a process-shared pthread_rwlock_t "
              "in shared memory, Boost.Interprocess named_sharable_mutex and "
              "flock(2) on a lock file ==\n");
  void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    std::perror("mmap");
    return;
  }
  Shared *sh = new (mem) Shared();
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  // Without this attribute the lock may only be used by threads of one process.
  pthread_rwlockattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_rwlock_init(&sh->rw, &a);
  pthread_rwlockattr_destroy(&a);

  const long n = quick ? 100000 : 2000000;
  const int reps = quick ? 2 : 5;
  // The process id keeps runs at the same time from sharing a lock.
  const std::string name = "videzurariv_bench_" + std::to_string(getpid());
  const char *tmp = std::getenv("TMPDIR");
  const std::string lock_path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".lock";
  // open_or_create would otherwise attach to a mutex left under this name, along with whatever
  // state it was left in.
  bip::named_sharable_mutex::remove(name.c_str());

  // Round trips, each lock measured back to back with the others.
  Row rd{"reader round trip (uncontended)", {}, "ns"};
  Row wr{"writer round trip (uncontended)", {}, "ns"};
  {
    GuardLock g(name);
    RwLock rw(&sh->rw);
    SharableLock nsm(name);
    FlockLock fl(lock_path);
    // This order is the column order of Row::v, and the runs into tp below follow it too.
    Lock *locks[4] = {&g, &rw, &nsm, &fl};
    for (int i = 0; i < 4; i++) {
      // flock makes a system call for each step, so it gets a tenth of the rounds; the result is
      // per round trip and stays comparable.
      rd.v[i] = round_trip_ns(*locks[i], false, i == 3 ? n / 10 : n, reps);
      wr.v[i] = round_trip_ns(*locks[i], true, i == 3 ? n / 10 : n, reps);
    }
  }

  const double secs = quick ? 0.2 : 1.0;
  Throughput tp[4];
  {
    // The objects exist before the workers open them.
    GuardLock keep_guard(name);
    SharableLock keep_nsm(name);
    tp[0] = throughput(
        sh, [&]() -> Lock * { return new GuardLock(name); }, secs);
    tp[1] = throughput(
        sh, [&]() -> Lock * { return new RwLock(&sh->rw); }, secs);
    tp[2] = throughput(
        sh, [&]() -> Lock * { return new SharableLock(name); }, secs);
    tp[3] = throughput(
        sh, [&]() -> Lock * { return new FlockLock(lock_path); }, secs);
  }
  bip::named_sharable_mutex::remove(name.c_str());
  unlink(lock_path.c_str());
  Row mix{"4 processes, 90% readers (kops/s)", {}, "k"};
  for (int i = 0; i < 4; i++)
    mix.v[i] = tp[i].ops_per_s / 1e3;

  std::printf("  %-36s %12s %12s %12s %12s %9s %9s\n", "workload", "ours",
              "rwlock", "nsm", "flock", "ours/rwl", "ours/nsm");
  print_row(rd);
  print_row(wr);
  print_row(mix);
  std::printf("  (nsm: Boost.Interprocess named_sharable_mutex; measured back "
              "to back in this run)\n");
  std::printf("  4 processes: ours %llu reads, %llu writes, %llu writer "
              "attempts refused while readers were registered\n",
              (unsigned long long)tp[0].reads, (unsigned long long)tp[0].writes,
              (unsigned long long)tp[0].refused);
  // Both limits must hold: a reader at 30 ns against 20 just meets x1.5, while a writer at 21
  // against 20 misses x1.0. The verdict is only printed.
  bool met = rd.v[0] <= 1.5 * rd.v[2] && wr.v[0] <= 1.0 * wr.v[2];
  std::printf("  target round trips at most named_sharable_mutex's x1.5 "
              "(reader) and x1.0 (writer): "
              "reader x%.2f, writer x%.2f: %s\n",
              rd.v[0] / rd.v[2], wr.v[0] / wr.v[2], met ? "met" : "MISSED");
  // By now throughput has waited for its workers. The lock lies inside the mapping, so it is
  // destroyed before the unmap.
  pthread_rwlock_destroy(&sh->rw);
  munmap(mem, sizeof(Shared));
}

} // namespace bench
