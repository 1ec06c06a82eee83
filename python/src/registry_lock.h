// SPDX-License-Identifier: MIT
// The registry lock: shared for every operation on an index, exclusive for
// creation, duplication and deletion. It prefers its writer: once one waits
// for the exclusive side, no new holder of the shared side is let in, so a
// create, copy or close waits only for the calls already under way, however
// many threads keep querying (a lock that lets readers in past a waiting
// writer starves it for as long as their holds overlap).
#ifndef VIDEZURARIV_PYTHON_REGISTRY_LOCK_H
#define VIDEZURARIV_PYTHON_REGISTRY_LOCK_H

#include <condition_variable>
#include <mutex>

namespace vz {

class registry_mutex {
public:
  void lock_shared() {
    std::unique_lock l(m_);
    readers_may_enter_.wait(l,
                            [&] { return !writing_ && writers_waiting_ == 0; });
    ++readers_;
  }

  void unlock_shared() {
    std::lock_guard l(m_);
    if (--readers_ == 0 && writers_waiting_ != 0)
      writer_may_enter_.notify_one();
  }

  void lock() {
    std::unique_lock l(m_);
    ++writers_waiting_;
    writer_may_enter_.wait(l, [&] { return !writing_ && readers_ == 0; });
    --writers_waiting_;
    writing_ = true;
  }

  void unlock() {
    std::lock_guard l(m_);
    writing_ = false;
    if (writers_waiting_ != 0)
      writer_may_enter_.notify_one();
    else
      readers_may_enter_.notify_all();
  }

private:
  std::mutex m_;
  std::condition_variable readers_may_enter_, writer_may_enter_;
  unsigned readers_ = 0;         // holders of the shared side
  unsigned writers_waiting_ = 0; // waiting for the exclusive side
  bool writing_ = false;         // the exclusive side is held
};

} // namespace vz

#endif
