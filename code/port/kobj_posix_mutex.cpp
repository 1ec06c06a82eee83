// SPDX-License-Identifier: MIT
// The POSIX layer's mutex: one 32-bit word in the object's page, taken by a
// compare-and-swap and given back by an exchange, with sleepers on the word
// as a futex. The word holds
//
//   bits 0-29  the owning process's id: its slot + 1 (see own_slot), or
//              no_slot_id for a process without one; 0 while free
//   bit 30     ended: free, and left so by an owning thread that ended
//   bit 31     sleepers: a giver must wake one
//
// Which thread of that process owns it, and how deep, is the process's own
// record (local_obj::owner, depth): no other process needs it.
//
// An owner can end in two ways, and both leave the mutex abandoned:
//  - A thread of ours ends owning it: its exit hook (a thread_local
//    destructor, armed at the thread's first take) finds the mutexes it
//    owns in the table of mappings and leaves their words ended.
//  - The owning process ends: its slot's lock (an OFD lock, which the
//    kernel drops when the process ends) is free while the word still
//    names the slot. A slot the word names is never claimed anew
//    (own_slot), so that state lasts until a taker takes the mutex over;
//    the taker holds the slot's lock meanwhile, so no process can claim it
//    between the look and the swap. A waiter asks this when it has no time
//    to wait and after each sleep that ended without a wake (sleeps are cut
//    short for this, see first_poll_ms), never on the uncontended path.
// A process without a slot (an unnamed object, or every slot in use) cannot
// be found ended: a mutex it owned when it was killed stays owned.

#include "port/kobj_posix_int.h"

#include <fcntl.h>

namespace {

using namespace kobj_posix;

constexpr uint32_t id_mask = 0x3FFFFFFFu;
constexpr uint32_t ended_bit = 0x40000000u;
constexpr uint32_t sleepers_bit = 0x80000000u;
constexpr uint32_t no_slot_id = id_mask;
// A sleep lasts 2 ms at first, twice as long after each that ran out, and
// 64 ms at most: an owner found ended soon, a long wait woken seldom.
constexpr uint32_t first_poll_ms = 2;
constexpr uint32_t last_poll_ms = 64;

std::atomic<uint64_t> last_serial{0}; // the serials given out so far

// Leaves every mutex that the ending thread owns ended, for its next taker.
void abandon_owned(uint64_t serial);

struct exit_hook {
  ~exit_hook() { abandon_owned(own_serial); }
};

// A thread's first take: its serial, and the hook armed.
[[gnu::noinline]] uint64_t first_serial() {
  own_serial = last_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  thread_local exit_hook hook; // runs when this thread ends
  return own_serial;
}

uint64_t this_thread() {
  uint64_t me = own_serial;
  return me ? me : first_serial();
}

std::atomic_ref<uint32_t> word_of(const local_obj *o) {
  return word(o->s->mutex_word);
}

// This process's id in o's word, looked up at the first take.
[[gnu::noinline]] uint32_t first_id(local_obj *o) {
  int slot = own_slot(o);
  uint32_t id = slot < 0 ? no_slot_id : (uint32_t)slot + 1;
  o->mutex_id.store(id, std::memory_order_relaxed);
  return id;
}

uint32_t id_of(local_obj *o) {
  uint32_t id = o->mutex_id.load(std::memory_order_relaxed);
  return id ? id : first_id(o);
}

uint32_t obtained(local_obj *o, uint64_t me, bool abandoned) {
  o->depth = 1;
  o->owner.store(me, std::memory_order_relaxed);
  return abandoned ? kobj_wait_abandoned : kobj_wait_object_0;
}

// Whether the process named by the held word v ended; then takes the mutex
// over (into nv) and says true. Under table_mutex, so that two threads of
// ours never hold the ended slot's lock at once (an OFD lock is one lock
// per open file, and one's unlock would end the other's hold).
bool take_over_ended(local_obj *o, uint32_t v, uint32_t nv) {
  uint32_t id = v & id_mask;
  if (o->fd < 0 || id == no_slot_id ||
      id == o->mutex_id.load(std::memory_order_relaxed))
    return false; // cannot tell; or ours, and our ended threads say so
  size_t slot = id - 1;
  std::lock_guard<std::mutex> lock(table_mutex);
  if (slot >= ledger_slots || !slot_lock(o->fd, slot, F_WRLCK))
    return false; // its process lives
  bool taken =
      word_of(o).compare_exchange_strong(v, nv, std::memory_order_acquire);
  slot_lock(o->fd, slot, F_UNLCK);
  return taken;
}

// Sleeps on the word while it is v (with the sleepers bit), for poll_ms at
// most; false if that sleep ran out.
bool sleep_on(local_obj *o, uint32_t v, const deadline &d, uint32_t poll_ms) {
  deadline until = make_deadline(poll_ms);
  if (d.ms != kobj_infinite &&
      (d.at.tv_sec < until.at.tv_sec ||
       (d.at.tv_sec == until.at.tv_sec && d.at.tv_nsec < until.at.tv_nsec)))
    until = d;
  return futex_sleep(&o->s->mutex_word, v, until);
}

bool passed(const deadline &d) {
  if (d.ms == kobj_infinite)
    return false;
  if (d.ms == 0)
    return true;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > d.at.tv_sec ||
         (now.tv_sec == d.at.tv_sec && now.tv_nsec >= d.at.tv_nsec);
}

} // namespace

namespace kobj_posix {

__thread uint64_t own_serial = 0;

bool mutex_names_slot(const shared_obj *s, size_t slot) {
  uint32_t v = word(const_cast<shared_obj *>(s)->mutex_word).load();
  return (v & id_mask) == slot + 1;
}

uint32_t mutex_try(local_obj *o) {
  uint64_t me = this_thread();
  if (o->owner.load(std::memory_order_relaxed) == me) {
    if (o->depth == UINT32_MAX)
      return kobj_wait_timeout; // mutex_take reports the limit
    o->depth++;
    return kobj_wait_object_0;
  }
  uint32_t id = id_of(o);
  auto w = word_of(o);
  uint32_t v = w.load(std::memory_order_relaxed);
  while ((v & id_mask) == 0)
    if (w.compare_exchange_weak(v, id | (v & sleepers_bit),
                                std::memory_order_acquire))
      return obtained(o, me, (v & ended_bit) != 0);
  return kobj_wait_timeout;
}

uint32_t mutex_take(local_obj *o, const deadline &d) {
  uint64_t me = this_thread();
  if (o->owner.load(std::memory_order_relaxed) == me) {
    if (o->depth == UINT32_MAX) {
      fail(error_gen_failure); // the recursion limit
      return kobj_wait_failed;
    }
    o->depth++;
    return kobj_wait_object_0;
  }
  uint32_t id = id_of(o);
  auto w = word_of(o);
  // A waiter that slept takes the mutex with the sleepers bit, since others
  // may sleep still: the bit is cleared by each give.
  uint32_t keep = 0;
  bool ask = d.ms == 0;
  uint32_t poll_ms = first_poll_ms;
  uint32_t v = w.load(std::memory_order_relaxed);
  for (;;) {
    if ((v & id_mask) == 0) {
      if (w.compare_exchange_weak(v, id | keep | (v & sleepers_bit),
                                  std::memory_order_acquire))
        return obtained(o, me, (v & ended_bit) != 0);
      continue;
    }
    if (ask && take_over_ended(o, v, id | keep | (v & sleepers_bit)))
      return obtained(o, me, true);
    if (passed(d)) {
      // A wake meant for us may have come as our time ran out: it is passed
      // on, so that no sleeper stays asleep for a waiter that gave up.
      if (keep)
        futex_wake_one(&o->s->mutex_word);
      return kobj_wait_timeout;
    }
    if (!(v & sleepers_bit) &&
        !w.compare_exchange_weak(v, v | sleepers_bit,
                                 std::memory_order_relaxed))
      continue;
    keep = sleepers_bit;
    ask = !sleep_on(o, v | sleepers_bit, d, poll_ms);
    if (ask && poll_ms < last_poll_ms)
      poll_ms *= 2;
    v = w.load(std::memory_order_relaxed);
  }
}

bool mutex_give(local_obj *o) {
  if (!owned_by_caller(o))
    return false;
  if (--o->depth > 0)
    return true;
  o->owner.store(0, std::memory_order_relaxed);
  // Sequentially consistent (the same instruction as a release exchange on
  // x86-64): kobj_set_event_and_release_mutex looks for the event's
  // sleepers after it, and that load must not move ahead of it.
  if (word_of(o).exchange(0, std::memory_order_seq_cst) & sleepers_bit)
    futex_wake_one(&o->s->mutex_word);
  return true;
}

// Whether a live thread of this process owns the mutex of o: an owner that
// ended gave up its record in its exit hook.
bool owned_here(const local_obj *o) {
  return o->kind == kind_mutex && o->owner.load(std::memory_order_relaxed);
}

// The child's only thread owns nothing: what its parent's threads owned
// stays theirs, under the parent's id, and the child claims a slot anew.
void forget_mutex_owners(local_obj *o) {
  o->owner.store(0, std::memory_order_relaxed);
  o->depth = 0;
  o->mutex_id.store(0, std::memory_order_relaxed);
}

} // namespace kobj_posix

namespace {

void abandon_owned(uint64_t serial) {
  std::lock_guard<std::mutex> lock(table_mutex);
  for (local_obj *o = table_first(); o; o = o->next) {
    if (o->kind != kind_mutex ||
        o->owner.load(std::memory_order_relaxed) != serial)
      continue;
    o->depth = 0;
    o->owner.store(0, std::memory_order_relaxed);
    if (word_of(o).exchange(ended_bit, std::memory_order_release) &
        sleepers_bit)
      futex_wake_one(&o->s->mutex_word);
  }
}

} // namespace

using namespace kobj_posix;

bool kobj_release_mutex(kobj_handle h) {
  local_obj *o = object_of(h, kind_mutex);
  if (!o)
    return false;
  if (!mutex_give(o)) {
    fail(error_not_owner);
    return false;
  }
  return true;
}
