// SPDX-License-Identifier: MIT
// The POSIX layer's semaphore: its count and maximum in the object's page,
// and the reader ledger in the page after it.
//
// The count is a 32-bit word changed by atomic operations; sleepers are
// counted beside it, and a release makes the futex call only when one
// sleeps.
//
// Reader ledger: the second page holds one net count per process slot,
// what that process released and did not take back. A process owns its
// slot by an OFD write lock on one byte past obj_size, which the kernel
// drops when the process ends, so a slot whose lock can be taken belongs to
// no live process and kobj_semaphore_reclaim takes its units back; pids are
// never trusted. A unit taken by a process that released none (or a
// release without a slot) makes the ledger unsure, and nothing is reclaimed
// until the count is next 0.

#include "port/kobj_posix_int.h"

#include <fcntl.h>

namespace kobj_posix {

uint32_t *sem_word(shared_obj *s) {
  return reinterpret_cast<uint32_t *>(&s->sem_count);
}

} // namespace kobj_posix

using namespace kobj_posix;

namespace {

// Takes one unit if the count is positive.
bool sem_try(shared_obj *s) {
  auto count = word(s->sem_count);
  int32_t c = count.load(std::memory_order_relaxed);
  while (c > 0)
    if (count.compare_exchange_weak(c, c - 1, std::memory_order_acquire))
      return true;
  return false;
}

// Wakes the sleepers, if any, after the count was raised.
void sem_wake(shared_obj *s) {
  if (word(s->sem_waiters).load() != 0)
    futex_wake_all(sem_word(s));
}

int32_t *ledger_of(shared_obj *s) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(s) + page_size);
}

// The ledger of o while it can be trusted to say whose units are left;
// null for an unnamed object or an unsure ledger.
int32_t *sure_ledger(local_obj *o) {
  if (o->fd < 0 || word(o->s->ledger_unsure).load())
    return nullptr;
  return ledger_of(o->s);
}

// After n units were released through o.
void ledger_give(local_obj *o, int32_t n) {
  if (o->fd < 0)
    return;
  int slot = own_slot(o);
  if (slot < 0)
    word(o->s->ledger_unsure).store(1);
  else
    word(ledger_of(o->s)[slot]).fetch_add(n);
}

} // namespace

namespace kobj_posix {

// A slot whose lock is free but whose count is not 0 holds a dead process's
// units, left for kobj_semaphore_reclaim.
bool ledger_names_slot(shared_obj *s, size_t slot) {
  return word(ledger_of(s)[slot]).load() != 0;
}

// Takes one unit through o. The slot is lowered before the count (and
// raised again if no unit came), so a process killed in between leaves the
// ledger short of the count, never above it: the ledger never reclaims a
// unit that a live process holds. A take that is not of this process's own
// units makes the ledger unsure; the take that brings the count to 0 makes
// it sure again.
bool sem_take(local_obj *o) {
  shared_obj *s = o->s;
  if (o->fd < 0)
    return sem_try(s);
  int32_t *net = ledger_of(s);
  int slot = o->slot.load(std::memory_order_acquire);
  bool own = false;
  if (slot >= 0) {
    auto mine = word(net[slot]);
    int32_t n = mine.load();
    while (n > 0 && !mine.compare_exchange_weak(n, n - 1)) {
    }
    own = n > 0;
  }
  if (!own)
    word(s->ledger_unsure).store(1);
  if (!sem_try(s)) {
    if (own)
      word(net[slot]).fetch_add(1);
    return false;
  }
  if (word(s->ledger_unsure).load() && word(s->sem_count).load() == 0) {
    for (size_t i = 0; i < ledger_slots; i++)
      word(net[i]).store(0);
    word(s->ledger_unsure).store(0);
  }
  return true;
}

// Gives back n units that o took (or releases them without a limit).
void sem_give(local_obj *o, int32_t n) {
  word(o->s->sem_count).fetch_add(n);
  ledger_give(o, n);
  sem_wake(o->s);
}

// The held forms: the caller owns the mutex that orders every change of the
// count, of the ledger and of the sleeper count, so each change is a plain
// load and store. A release store keeps the order the rules above need
// against a kill: the slot is lowered before the count, and raised after it.
bool sem_take_held(local_obj *o) {
  shared_obj *s = o->s;
  auto count = word(s->sem_count);
  int32_t c = count.load(std::memory_order_relaxed);
  if (c <= 0)
    return false;
  if (o->fd >= 0) {
    int slot = o->slot.load(std::memory_order_acquire);
    int32_t n = slot >= 0 ? word(ledger_of(s)[slot]).load() : 0;
    if (n > 0)
      word(ledger_of(s)[slot]).store(n - 1, std::memory_order_relaxed);
    else
      word(s->ledger_unsure).store(1, std::memory_order_relaxed);
  }
  count.store(c - 1, std::memory_order_release);
  if (c == 1 && o->fd >= 0 &&
      word(s->ledger_unsure).load(std::memory_order_relaxed)) {
    int32_t *net = ledger_of(s);
    for (size_t i = 0; i < ledger_slots; i++)
      word(net[i]).store(0, std::memory_order_relaxed);
    word(s->ledger_unsure).store(0, std::memory_order_release);
  }
  return true;
}

// Whether o's slot still holds units of this process.
bool holds_units(local_obj *o) {
  int slot = o->slot.load(std::memory_order_acquire);
  return o->fd >= 0 && slot >= 0 && word(ledger_of(o->s)[slot]).load() > 0;
}

} // namespace kobj_posix

bool kobj_release_semaphore(kobj_handle h, int32_t count, int32_t *previous) {
  local_obj *o = object_of(h, kind_semaphore);
  if (!o)
    return false;
  if (count <= 0) {
    fail(error_invalid_parameter);
    return false;
  }
  shared_obj *s = o->s;
  auto value = word(s->sem_count);
  int32_t c = value.load(std::memory_order_relaxed);
  // Sequentially consistent, like a sleeper's count: either we see its count
  // below or it sees our new value before it sleeps.
  do {
    if (count > s->sem_maximum - c) {
      fail(error_too_many_posts);
      return false;
    }
  } while (!value.compare_exchange_weak(c, c + count));
  ledger_give(o, count);
  if (previous)
    *previous = c;
  sem_wake(s);
  return true;
}

bool kobj_release_semaphore_held(kobj_handle h, kobj_handle m,
                                 int32_t *previous) {
  local_obj *o = object_of(h, kind_semaphore);
  local_obj *lm = o ? object_of(m, kind_mutex) : nullptr;
  if (!lm)
    return false;
  if (!owned_by_caller(lm)) {
    fail(error_not_owner);
    return false;
  }
  shared_obj *s = o->s;
  auto count = word(s->sem_count);
  int32_t c = count.load(std::memory_order_relaxed);
  if (c >= s->sem_maximum) {
    fail(error_too_many_posts);
    return false;
  }
  count.store(c + 1, std::memory_order_relaxed);
  if (o->fd >= 0) {
    int slot = own_slot(o);
    if (slot < 0) {
      word(s->ledger_unsure).store(1, std::memory_order_relaxed);
    } else {
      auto mine = word(ledger_of(s)[slot]);
      mine.store(mine.load(std::memory_order_relaxed) + 1,
                 std::memory_order_release);
    }
  }
  if (previous)
    *previous = c;
  // A sleeper counted itself while owning m, before this owner took it.
  if (word(s->sem_waiters).load(std::memory_order_relaxed) != 0)
    futex_wake_all(sem_word(s));
  return true;
}

bool kobj_semaphore_reclaim(kobj_handle h, int32_t *taken) {
  local_obj *o = object_of(h, kind_semaphore);
  if (!o)
    return false;
  *taken = 0;
  shared_obj *s = o->s;
  int32_t *net = sure_ledger(o);
  int mine = o->slot.load(std::memory_order_acquire);
  for (size_t i = 0; net && i < ledger_slots; i++) {
    if ((int)i == mine || word(net[i]).load() == 0 ||
        !slot_lock(o->fd, i, F_WRLCK)) // empty, or its process lives
      continue;
    int32_t n = word(net[i]).exchange(0);
    slot_lock(o->fd, i, F_UNLCK);
    auto count = word(s->sem_count);
    int32_t c = count.load(), d;
    do
      d = c < n ? c : n;
    while (!count.compare_exchange_weak(c, c - d));
    if (d < n)
      word(s->ledger_unsure).store(1);
    *taken += d;
  }
  return true;
}

bool kobj_semaphore_ended_holders(kobj_handle h, bool *any) {
  local_obj *o = object_of(h, kind_semaphore);
  if (!o)
    return false;
  *any = false;
  int32_t *net = sure_ledger(o);
  int mine = o->slot.load(std::memory_order_acquire);
  for (size_t i = 0; net && i < ledger_slots && !*any; i++)
    *any = (int)i != mine && word(net[i]).load() != 0 && !slot_held(o->fd, i);
  return true;
}

// A plain load: the caller excludes every other change, and whatever
// ordered the last change before this call (the guard's mutex) makes it
// visible.
bool kobj_semaphore_count(kobj_handle h, int32_t *count) {
  local_obj *o = object_of(h, kind_semaphore);
  if (!o)
    return false;
  *count = word(o->s->sem_count).load(std::memory_order_relaxed);
  return true;
}
