// SPDX-License-Identifier: MIT
// Threads, each with indexes of its own, calling the box index under its
// threading rule: calls on different indexes overlap freely, while create,
// dup and delete run alone (here: under a writer lock that every other call
// holds shared, as the Python binding does). Each index holds more than the
// 1,024 entries at which it gets search helpers, so the helpers are made by
// builds, grown by merges, filled by queries and released by clears and
// deletes while the other threads query theirs. Under ThreadSanitizer a race
// on anything shared between indexes fails the test; elsewhere the results
// are checked against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "videzurariv/gen_2d.h"

namespace {

constexpr int num_threads = 4;
constexpr int rounds = 6;
constexpr int32_t first_boxes = 17000; // above the helpers' 1,024 entries
constexpr int32_t merged_boxes = 300;  // enough pending for a merge
constexpr int windows_per_check = 24;  // more than the helpers' patience

struct box {
  int16_t x1, y1, x2, y2;
};

struct list {
  sort_ind_list l{};
  ~list() { gen__sort_ind_list_free(&l); }
  std::vector<int32_t> items() const {
    return std::vector<int32_t>(l.ind_array, l.ind_array + l.num_ind);
  }
};

// A writer lock with writers first. Not std::shared_mutex: the MinGW
// build's, over its threads library's read/write lock, can deadlock with
// readers and writers that keep meeting, as these threads do.
class writer_lock {
public:
  void lock() {
    std::unique_lock l(m_);
    writers_waiting_++;
    cv_.wait(l, [&] { return !writing_ && readers_ == 0; });
    writers_waiting_--;
    writing_ = true;
  }
  void unlock() {
    {
      std::lock_guard l(m_);
      writing_ = false;
    }
    cv_.notify_all();
  }
  void lock_shared() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !writing_ && writers_waiting_ == 0; });
    readers_++;
  }
  void unlock_shared() {
    bool last = false;
    {
      std::lock_guard l(m_);
      last = --readers_ == 0;
    }
    if (last)
      cv_.notify_all();
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  int readers_ = 0, writers_waiting_ = 0;
  bool writing_ = false;
};

writer_lock registry; // exclusive: create, dup, delete

box random_box(std::mt19937 &rng, int32_t span, int32_t size) {
  std::uniform_int_distribution<int32_t> at(-span, span), ext(0, size);
  int32_t x = at(rng), y = at(rng);
  return {(int16_t)x, (int16_t)y, (int16_t)(x + ext(rng)),
          (int16_t)(y + ext(rng))};
}

std::vector<int32_t> brute(const std::vector<box> &boxes, const box &w) {
  std::vector<int32_t> hits;
  for (size_t i = 0; i < boxes.size(); i++) {
    const box &b = boxes[i];
    if (b.x1 <= w.x2 && b.x2 >= w.x1 && b.y1 <= w.y2 && b.y2 >= w.y1)
      hits.push_back((int32_t)i);
  }
  return hits;
}

// One thread's work; the first fault found, or "".
class worker {
public:
  explicit worker(int t) : rng_(1000u + (unsigned)t) {}

  std::string run(std::latch &start) {
    start.arrive_and_wait(); // all at once, not one after the other
    if (!call_alone([&] { return create(&id_); }, "create"))
      return fault_;
    for (int round = 0; round < rounds && fault_.empty(); round++)
      one_round(round);
    call_alone([&] { return gen__2d_delete(id_); }, "delete");
    return fault_;
  }

private:
  static int32_t create(int32_t *id) {
    uint32_t u = 0;
    int32_t st = gen__2d_create(nullptr, 0, nullptr, &u);
    *id = (int32_t)u;
    return st;
  }

  template <class F> bool call_alone(F f, const char *what) {
    std::unique_lock lock(registry);
    return ok(f(), what);
  }
  template <class F> bool call(F f, const char *what) {
    std::shared_lock lock(registry);
    return ok(f(), what);
  }
  bool ok(int32_t status, const char *what) {
    if (status != 0 && fault_.empty())
      fault_ = std::string(what) + " returned " + std::to_string(status);
    return status == 0;
  }

  bool add(int32_t id, int32_t count) {
    for (int32_t k = 0; k < count; k++) {
      box b = random_box(rng_, 20000, 400);
      auto ind = (int32_t)boxes_.size();
      boxes_.push_back(b);
      if (!call([&] { return gen__2d_update(id, b.x1, b.y1, b.x2, b.y2, ind); },
                "update"))
        return false;
    }
    return true;
  }

  // Queries of id against the boxes stored, sorted and as found; then a
  // locate, which lists at least what meets its window.
  bool check(int32_t id, const char *when) {
    for (int k = 0; k < windows_per_check; k++) {
      box w = random_box(rng_, 20000, 3000);
      if (!call(
              [&] {
                return gen__2d_find(id, w.x1, w.y1, w.x2, w.y2, 1, &result_.l);
              },
              "find"))
        return false;
      if (result_.items() != brute(boxes_, w)) {
        fault_ =
            std::string("find after ") + when + " differs from brute force";
        return false;
      }
    }
    box w = random_box(rng_, 20000, 3000);
    if (!call(
            [&] {
              return gen__2d_locate(id, w.x1, w.y1, w.x2, w.y2, 1, &result_.l);
            },
            "locate"))
      return false;
    std::vector<int32_t> got = result_.items(), want = brute(boxes_, w);
    if (!std::includes(got.begin(), got.end(), want.begin(), want.end())) {
      fault_ = std::string("locate after ") + when + " misses objects";
      return false;
    }
    return true;
  }

  void one_round(int round) {
    // A full build (the first query switches building on), then a merge.
    if (!add(id_, first_boxes) || !check(id_, "the build") ||
        !add(id_, merged_boxes) || !check(id_, "the merge"))
      return;
    // A copy made and deleted while the others work; every other round the
    // index itself is deleted and made anew.
    int32_t copy = 0;
    if (!call_alone(
            [&] {
              uint32_t u = 0;
              int32_t st = gen__2d_dup(id_, &u);
              copy = (int32_t)u;
              return st;
            },
            "dup") ||
        !check(copy, "dup") ||
        !call_alone([&] { return gen__2d_delete(copy); }, "delete of the copy"))
      return;
    if (round % 2) {
      if (!call_alone([&] { return gen__2d_delete(id_); }, "delete") ||
          !call_alone([&] { return create(&id_); }, "create"))
        return;
    } else if (!call([&] { return gen__2d_clear(id_); }, "clear")) {
      return;
    }
    boxes_.clear();
  }

  std::mt19937 rng_;
  int32_t id_ = 0;
  std::vector<box> boxes_;
  list result_;
  std::string fault_;
};

TEST(IndexThreads, IndexesOfTheirOwnWithSearchHelpersWorkInParallel) {
  std::vector<std::string> faults(num_threads);
  std::vector<std::thread> threads;
  std::latch start(num_threads);
  for (int t = 0; t < num_threads; t++)
    threads.emplace_back(
        [t, &faults, &start] { faults[(size_t)t] = worker(t).run(start); });
  for (std::thread &th : threads)
    th.join();
  for (int t = 0; t < num_threads; t++)
    EXPECT_EQ(faults[(size_t)t], "") << "thread " << t;
  EXPECT_EQ(gen__mem_live_blocks(), 1) << "only the registry stays";
}

} // namespace
