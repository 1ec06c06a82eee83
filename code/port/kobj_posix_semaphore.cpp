// SPDX-License-Identifier: MIT
// The POSIX layer's semaphore: its count and maximum in the object's page,
// and the reader ledger in the pages after it.
//
// The count is a 32-bit word changed by atomic operations; sleepers are
// counted beside it, and a release makes the futex call only when one
// sleeps.
//
// Reader ledger: the pages after the first hold one net count per process
// slot, what that process released and did not take back. A process owns
// its slot by an OFD write lock on one byte past obj_size, which the kernel
// drops when the process ends, so a slot whose lock can be taken belongs
// to no live process and kobj_semaphore_reclaim takes its units back; pids
// are never trusted. A unit taken by a process that released none (or a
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
    uint32_t top = slots_in_use(s);
    for (uint32_t i = 0; i < top; i++)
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

} // namespace kobj_posix

// The held forms: the caller owns the mutex that orders every change of the
// count, of the ledger and of the sleeper count, so each change is a plain
// load and store. An owner can end at any instruction (killed, or its
// thread ended) and leave the count and its ledger entry half changed, so
// each change is journalled: what it changes is recorded first, then the
// journal marked active, then the stores made, then the mark cleared, each
// a release store, so that the stores land in this order whatever ends
// the maker. The next owner of the mutex finds the mark and puts back what
// the journal recorded (sem_recover): a change is made whole or not at all.
namespace {

std::atomic_ref<int32_t> net_of(shared_obj *s, int slot) {
  return word(ledger_of(s)[slot]);
}

// The mark: live, the slot + 1 (0: no ledger entry changed), and whether
// the change makes a sure ledger unsure, which an undo makes sure again.
constexpr uint32_t journal_live = 0x40000000u;
constexpr uint32_t journal_was_sure = 0x80000000u;
constexpr uint32_t journal_slot_mask = 0x3FFFFFFFu;

// c and n: the count and the slot's entry as they are now. The ledger's
// flag is looked at only by a change that may set it.
void journal_begin(shared_obj *s, int slot, int32_t c, int32_t n,
                   bool sets_unsure) {
  sem_journal &j = s->journal;
  word(j.count).store(c, std::memory_order_relaxed);
  word(j.net).store(n, std::memory_order_relaxed);
  uint32_t mark = journal_live | (uint32_t)(slot + 1);
  if (sets_unsure && !word(s->ledger_unsure).load(std::memory_order_relaxed))
    mark |= journal_was_sure;
  word(j.active).store(mark, std::memory_order_release);
}

void journal_end(shared_obj *s) {
  word(s->journal.active).store(0, std::memory_order_release);
}

// With the count at 0 no unit is anyone's: an unsure ledger starts afresh.
// Not journalled: a maker that ends half-way leaves the ledger unsure.
void forget_ledger_at_zero(shared_obj *s) {
  if (!word(s->ledger_unsure).load(std::memory_order_relaxed) ||
      word(s->sem_count).load(std::memory_order_relaxed) != 0)
    return;
  uint32_t top = slots_in_use(s);
  for (uint32_t i = 0; i < top; i++)
    net_of(s, (int)i).store(0, std::memory_order_relaxed);
  step(24);
  word(s->ledger_unsure).store(0, std::memory_order_release);
}

} // namespace

namespace kobj_posix {

uint32_t slots_in_use(const shared_obj *s) {
  uint32_t top = word(const_cast<shared_obj *>(s)->slot_top).load();
  return top < ledger_slots ? top : (uint32_t)ledger_slots;
}

bool sem_undo(shared_obj *s, uint32_t mark) {
  sem_journal &j = s->journal;
  int32_t slot = (int32_t)(mark & journal_slot_mask) - 1;
  word(s->sem_count)
      .store(word(j.count).load(std::memory_order_relaxed),
             std::memory_order_release);
  if (slot >= 0 && (size_t)slot < ledger_slots)
    net_of(s, slot).store(word(j.net).load(std::memory_order_relaxed),
                          std::memory_order_release);
  if (mark & journal_was_sure)
    word(s->ledger_unsure).store(0, std::memory_order_release);
  journal_end(s);
  forget_ledger_at_zero(s);
  return true;
}

bool sem_take_held(local_obj *o) {
  shared_obj *s = o->s;
  sem_recover(s);
  auto count = word(s->sem_count);
  int32_t c = count.load(std::memory_order_relaxed);
  if (c <= 0)
    return false;
  if (o->fd < 0) {
    count.store(c - 1, std::memory_order_release);
    return true;
  }
  int slot = own_slot(o);
  int32_t n = slot >= 0 ? net_of(s, slot).load(std::memory_order_relaxed) : 0;
  journal_begin(s, slot, c, n, n <= 0);
  step(21);
  if (n > 0)
    net_of(s, slot).store(n - 1, std::memory_order_release);
  else
    word(s->ledger_unsure).store(1, std::memory_order_release);
  step(22);
  count.store(c - 1, std::memory_order_release);
  step(23);
  journal_end(s);
  forget_ledger_at_zero(s);
  return true;
}

// Whether o's slot still holds units of this process.
bool holds_units(local_obj *o) {
  int slot = o->slot.load(std::memory_order_acquire);
  return o->kind == kind_semaphore && o->fd >= 0 && slot >= 0 &&
         word(ledger_of(o->s)[slot]).load() > 0;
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
  sem_recover(s);
  auto count = word(s->sem_count);
  int32_t c = count.load(std::memory_order_relaxed);
  if (c >= s->sem_maximum) {
    fail(error_too_many_posts);
    return false;
  }
  if (o->fd < 0) {
    count.store(c + 1, std::memory_order_relaxed);
  } else {
    // The slot is claimed before anything changes: a claim scans locks.
    int slot = own_slot(o);
    if (!o->held_units.load(std::memory_order_relaxed))
      o->held_units.store(true, std::memory_order_relaxed);
    int32_t n = slot >= 0 ? net_of(s, slot).load(std::memory_order_relaxed) : 0;
    journal_begin(s, slot, c, n, slot < 0);
    step(11);
    count.store(c + 1, std::memory_order_release);
    step(12);
    if (slot < 0)
      word(s->ledger_unsure).store(1, std::memory_order_release);
    else
      net_of(s, slot).store(n + 1, std::memory_order_release);
    step(13);
    journal_end(s);
  }
  if (previous)
    *previous = c;
  // A sleeper counted itself while owning m, before this owner took it.
  if (word(s->sem_waiters).load(std::memory_order_relaxed) != 0)
    futex_wake_all(sem_word(s));
  return true;
}

// Each slot's units are taken back as one journalled change, so that a
// taker that ends half-way leaves nothing that no slot owns.
bool kobj_semaphore_reclaim(kobj_handle h, int32_t *taken) {
  local_obj *o = object_of(h, kind_semaphore);
  if (!o)
    return false;
  *taken = 0;
  shared_obj *s = o->s;
  if (o->fd < 0)
    return true;
  sem_recover(s);
  int mine = o->slot.load(std::memory_order_acquire);
  uint32_t top = slots_in_use(s);
  for (uint32_t i = 0; i < top && sure_ledger(o); i++) {
    if ((int)i == mine || net_of(s, (int)i).load() == 0 ||
        !slot_lock(o->fd, i, F_WRLCK)) // empty, or its process lives
      continue;
    auto count = word(s->sem_count);
    int32_t n = net_of(s, (int)i).load(std::memory_order_relaxed);
    int32_t c = count.load(std::memory_order_relaxed);
    int32_t d = c < n ? c : n;
    journal_begin(s, (int)i, c, n, d < n);
    step(31);
    net_of(s, (int)i).store(0, std::memory_order_release);
    step(32);
    count.store(c - d, std::memory_order_release);
    if (d < n)
      word(s->ledger_unsure).store(1, std::memory_order_release);
    step(33);
    journal_end(s);
    slot_lock(o->fd, i, F_UNLCK);
    forget_ledger_at_zero(s);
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
  uint32_t top = net ? slots_in_use(o->s) : 0;
  for (uint32_t i = 0; i < top && !*any; i++)
    *any = (int)i != mine && word(net[i]).load() != 0 && !slot_held(o->fd, i);
  return true;
}

// A plain load: the caller excludes every other change (it owns the mutex
// that orders them), and whatever ordered the last change before this call
// makes it visible. A change its maker did not finish is undone first.
bool kobj_semaphore_count(kobj_handle h, int32_t *count) {
  local_obj *o = object_of(h, kind_semaphore);
  if (!o)
    return false;
  sem_recover(o->s);
  *count = word(o->s->sem_count).load(std::memory_order_relaxed);
  return true;
}
