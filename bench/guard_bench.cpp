// The guard against a process-shared pthread_rwlock_t in shared memory:
// uncontended round trips in one process, then throughput with 4
// processes, 90% readers.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common.h"
#include "weak_api.h"

namespace bench {

namespace {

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
    uint32_t r = 0;
    gen__semnv_wait2write(id_, 0, GEN_SEMNV_INFINITE, &r);
    return r != GEN_SEMNV_TIMEOUT;
  }
  void wr_done() override { gen__semnv_donewriting(id_); }
};

class RwLock : public Lock {
  pthread_rwlock_t *l_;

public:
  explicit RwLock(pthread_rwlock_t *l) : l_(l) {}
  void rd() override { pthread_rwlock_rdlock(l_); }
  void rd_done() override { pthread_rwlock_unlock(l_); }
  bool wr() override { return pthread_rwlock_wrlock(l_) == 0; }
  void wr_done() override { pthread_rwlock_unlock(l_); }
};

// Shared between the parent and the workers.
struct Shared {
  pthread_rwlock_t rw;
  std::atomic<int> go, stop;
  struct {
    uint64_t reads, writes, refused;
    double seconds;
  } w[4];
};

template <class L> double round_trip_ns(L &l, bool writer, long n, int reps) {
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

// Workers each make their own lock object (the guard by name, as another
// process would), wait for the start, then mix 90% reads and 10% writes
// until told to stop. A refused writer tries again at once.
template <class Make>
void throughput(Shared *sh, Make make, double seconds, uint64_t *reads,
                uint64_t *writes, uint64_t *refused, double *ops_per_s) {
  sh->go = 0;
  sh->stop = 0;
  pid_t kids[4];
  for (int k = 0; k < 4; k++) {
    kids[k] = fork();
    if (kids[k] == 0) {
      Lock *l = make();
      Rng r(0x6a4d + uint64_t(k));
      uint64_t rd = 0, wr = 0, ref = 0;
      while (!sh->go.load())
        sched_yield();
      auto t0 = Clock::now();
      while (!sh->stop.load(std::memory_order_relaxed)) {
        for (int j = 0; j < 64; j++) {
          if (r.next() % 10 == 0) {
            bool in = l->wr();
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
      _exit(0);
    }
  }
  usleep(50000);
  sh->go = 1;
  usleep(useconds_t(seconds * 1e6));
  sh->stop = 1;
  *reads = *writes = *refused = 0;
  *ops_per_s = 0;
  for (int k = 0; k < 4; k++) {
    int status = 0;
    waitpid(kids[k], &status, 0);
    *reads += sh->w[k].reads;
    *writes += sh->w[k].writes;
    *refused += sh->w[k].refused;
    if (sh->w[k].seconds > 0)
      *ops_per_s += double(sh->w[k].reads + sh->w[k].writes) / sh->w[k].seconds;
  }
}

} // namespace

void guard_bench(bool quick) {
  std::printf("\n== guard: gen__semnv_* vs a process-shared pthread_rwlock_t "
              "in shared memory ==\n");
  if (!gen__semnv_create || !gen__semnv_wait2read || !gen__semnv_wait2write ||
      !gen__semnv_donereading || !gen__semnv_donewriting || !gen__semnv_close) {
    std::printf("  ours: n/a, the library lacks the guard\n");
  }
  bool have = gen__semnv_create != nullptr && gen__semnv_close != nullptr;
  void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    std::perror("mmap");
    return;
  }
  Shared *sh = new (mem) Shared();
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  pthread_rwlockattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_rwlock_init(&sh->rw, &a);
  pthread_rwlockattr_destroy(&a);

  const long n = quick ? 100000 : 2000000;
  const int reps = quick ? 2 : 5;
  const std::string name = "videzurariv_bench_" + std::to_string(getpid());
  RwLock rw(&sh->rw);
  double rw_rd = round_trip_ns(rw, false, n, reps);
  double rw_wr = round_trip_ns(rw, true, n, reps);
  double g_rd = NAN, g_wr = NAN;
  if (have) {
    GuardLock g(name);
    g_rd = round_trip_ns(g, false, n, reps);
    g_wr = round_trip_ns(g, true, n, reps);
  }
  const double secs = quick ? 0.2 : 1.0;
  uint64_t rr, rwr, rref, gr = 0, gw = 0, gref = 0;
  double rw_tp = 0, g_tp = NAN;
  throughput(
      sh, [&]() -> Lock * { return new RwLock(&sh->rw); }, secs, &rr, &rwr,
      &rref, &rw_tp);
  if (have) {
    GuardLock keep_alive(name); // the objects exist before the workers open
    throughput(
        sh, [&]() -> Lock * { return new GuardLock(name); }, secs, &gr, &gw,
        &gref, &g_tp);
  }
  std::printf("  %-38s %14s %14s %10s\n", "workload", "ours", "rwlock",
              "ours/rwl");
  auto line = [](const char *what, double o, double r, const char *unit) {
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%.1f %s", o, unit);
    std::snprintf(b, sizeof b, "%.1f %s", r, unit);
    std::printf("  %-38s %14s %14s %9.2fx\n", what, std::isnan(o) ? "n/a" : a,
                b, o / r);
  };
  line("reader round trip (uncontended)", g_rd, rw_rd, "ns");
  line("writer round trip (uncontended)", g_wr, rw_wr, "ns");
  line("4 processes, 90% readers (kops/s)", g_tp / 1e3, rw_tp / 1e3, "k");
  std::printf("  4 processes: ours %llu reads, %llu writes, %llu writer "
              "attempts refused while readers were registered; rwlock %llu "
              "reads, %llu writes\n",
              (unsigned long long)gr, (unsigned long long)gw,
              (unsigned long long)gref, (unsigned long long)rr,
              (unsigned long long)rwr);
  if (have) {
    bool met = g_rd <= 2 * rw_rd && g_wr <= 2 * rw_wr;
    std::printf("  target round trips at most 2x the rwlock's: reader "
                "x%.2f, writer x%.2f: %s\n",
                g_rd / rw_rd, g_wr / rw_wr, met ? "met" : "MISSED");
  }
  pthread_rwlock_destroy(&sh->rw);
  munmap(mem, sizeof(Shared));
}

} // namespace bench
