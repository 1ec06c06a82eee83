// SPDX-License-Identifier: MIT
// The POSIX layer's waits: the wait for one object and the wait for two
// together, over the futex sleeps and deadlines of kobj_posix_futex.cpp.
//
// A blocked waiter sleeps on the word with FUTEX_WAIT_BITSET and an
// absolute CLOCK_MONOTONIC deadline, counted in the object's waiter word
// meanwhile, and wakers make the futex call only while that count is
// non-zero. A process killed while waiting leaves at most a raised waiter
// count, which only costs spare wake calls. A mutex is waited for on its
// own word (kobj_posix_mutex.cpp).

#include "port/kobj_posix_int.h"

using namespace kobj_posix;

namespace {

// Blocks until *w is non-zero (taking nothing) or the deadline passes.
uint32_t wait_nonzero(uint32_t *w, uint32_t *waiters, const deadline &d) {
  auto value = word(*w);
  auto count = word(*waiters);
  while (value.load() == 0) {
    if (d.ms == 0)
      return kobj_wait_timeout;
    count.fetch_add(1);
    bool in_time = futex_sleep(w, 0, d);
    count.fetch_sub(1);
    if (!in_time && value.load() == 0)
      return kobj_wait_timeout;
  }
  return kobj_wait_object_0;
}

uint32_t wait_available(local_obj *o, const deadline &d) {
  shared_obj *s = o->s;
  if (o->kind == kind_semaphore)
    return wait_nonzero(sem_word(s), &s->sem_waiters, d);
  return wait_nonzero(&s->event_signalled, &s->event_waiters, d);
}

// Takes a semaphore unit or an event, waiting until the deadline.
[[gnu::noinline]] uint32_t take_counted(local_obj *o, const deadline &d) {
  shared_obj *s = o->s;
  for (;;) {
    if (o->kind == kind_semaphore ? sem_take(o) : event_try(s))
      return kobj_wait_object_0;
    if (wait_available(o, d) == kobj_wait_timeout)
      return kobj_wait_timeout;
  }
}

uint32_t take(local_obj *o, const deadline &d) {
  return o->kind == kind_mutex ? mutex_take(o, d) : take_counted(o, d);
}

// Takes what is free now, the cheapest way: a mutex by its word alone.
uint32_t take_now(local_obj *o) {
  return o->kind == kind_mutex ? mutex_try(o) : take_counted(o, no_wait);
}

// Gives back what a successful take obtained.
void untake(local_obj *o) {
  if (o->kind == kind_mutex)
    mutex_give(o);
  else if (o->kind == kind_semaphore)
    sem_give(o, 1);
  else if (!o->s->event_manual)
    event_set(o->s);
}

// The common case of the wait for two: a free mutex (a) and a semaphore
// (b) with a unit to spare, taken at once. Otherwise holds nothing after;
// *abandoned tells whether the mutex was found abandoned meanwhile.
bool take_mutex_and_unit(local_obj *a, local_obj *b, uint32_t *r,
                         bool *abandoned) {
  *abandoned = false;
  if (a->kind != kind_mutex || b->kind != kind_semaphore)
    return false;
  uint32_t t = mutex_try(a);
  if (t == kobj_wait_timeout)
    return false;
  *abandoned = t == kobj_wait_abandoned;
  if (!sem_take(b)) {
    mutex_give(a);
    return false;
  }
  *r = t;
  return true;
}

// One round of the wait for two (kobj_wait_all2): blocks on obj[*first],
// then only tries the other. *abandoned is the index of a mutex found
// abandoned, -1 while none. Sets *done and returns the wait's result when
// the round decides it; otherwise it holds nothing and the caller goes
// round again.
uint32_t wait_round(local_obj *const obj[2], int *first, int *abandoned,
                    const deadline &d, bool *done) {
  *done = true;
  local_obj *p = obj[*first], *q = obj[1 - *first];
  uint32_t r = take(p, d);
  if (r == kobj_wait_failed || r == kobj_wait_timeout)
    return r;
  if (r == kobj_wait_abandoned)
    *abandoned = *first;
  uint32_t t = take(q, no_wait);
  if (t == kobj_wait_failed) {
    untake(p);
    return t;
  }
  if (t != kobj_wait_timeout) {
    int other = 1 - *first;
    if (t == kobj_wait_abandoned && (*abandoned < 0 || other < *abandoned))
      *abandoned = other;
    return *abandoned < 0 ? kobj_wait_object_0
                          : kobj_wait_abandoned + (uint32_t)*abandoned;
  }
  untake(p);
  if (q->kind == kind_mutex) {
    *first = 1 - *first; // two mutexes: block on the busy one next
    *done = false;
    return 0;
  }
  if (wait_available(q, d) == kobj_wait_timeout)
    return kobj_wait_timeout;
  *done = false;
  return 0;
}

// kobj_wait past its first try.
[[gnu::noinline]] uint32_t wait_longer(local_obj *o, uint32_t timeout_ms) {
  return take(o, make_deadline(timeout_ms));
}

} // namespace

uint32_t kobj_wait(kobj_handle h, uint32_t timeout_ms) {
  local_obj *o = object_of(h);
  if (!o)
    return kobj_wait_failed;
  // What is free now is taken at once: no clock read for a deadline, and
  // the cheaper try of the mutex.
  uint32_t r = take_now(o);
  if (r != kobj_wait_timeout)
    return r;
  return wait_longer(o, timeout_ms);
}

// A mutex among the two is always taken first, blocking on it while holding
// nothing; the other object is then only tried. If that fails, the first is
// given back and the wait sleeps until the other looks available, so a
// semaphore's count is never lowered without the mutex held.
uint32_t kobj_wait_all2(kobj_handle a, kobj_handle b, uint32_t timeout_ms) {
  local_obj *oa = object_of(a);
  local_obj *ob = oa ? object_of(b) : nullptr;
  if (!oa || !ob)
    return kobj_wait_failed;
  if (oa == ob) {
    fail(error_invalid_parameter);
    return kobj_wait_failed;
  }
  uint32_t quick = 0;
  bool quick_abandoned = false;
  if (take_mutex_and_unit(oa, ob, &quick, &quick_abandoned))
    return quick;
  local_obj *const obj[2] = {oa, ob};
  int first = (ob->kind == kind_mutex && oa->kind != kind_mutex) ? 1 : 0;
  deadline d = make_deadline(timeout_ms);
  int abandoned = quick_abandoned ? 0 : -1;
  for (;;) {
    bool done = false;
    uint32_t r = wait_round(obj, &first, &abandoned, d, &done);
    if (done)
      return r;
  }
}

namespace {

// kobj_wait_mutex_and_unit past its first try, which left r: the mutex
// busy (kobj_wait_timeout), or owned with the count at 0.
[[gnu::noinline]] uint32_t wait_mutex_and_unit(local_obj *lm, local_obj *o,
                                               uint32_t r,
                                               uint32_t timeout_ms) {
  shared_obj *s = o->s;
  deadline d = make_deadline(timeout_ms);
  bool abandoned = false;
  for (;;) {
    if (r == kobj_wait_timeout)
      r = mutex_take(lm, d);
    if (r == kobj_wait_failed || r == kobj_wait_timeout)
      return r;
    abandoned = abandoned || r == kobj_wait_abandoned;
    if (sem_take_held(o))
      return abandoned ? kobj_wait_abandoned : kobj_wait_object_0;
    auto waiters = word(s->sem_waiters);
    if (timeout_ms != 0)
      waiters.fetch_add(1, std::memory_order_relaxed);
    mutex_give(lm);
    if (timeout_ms == 0)
      return kobj_wait_timeout;
    bool in_time = futex_sleep(sem_word(s), 0, d);
    waiters.fetch_sub(1);
    if (!in_time && word(s->sem_count).load() == 0)
      return kobj_wait_timeout;
    r = mutex_try(lm);
  }
}

} // namespace

// The wait for a mutex and one unit of the semaphore it orders (kobj.h):
// with the mutex owned the unit is taken with plain stores; without one the
// waiter counts itself a sleeper before giving the mutex back, so the next
// releaser, who must own the mutex, sees it and wakes it.
uint32_t kobj_wait_mutex_and_unit(kobj_handle m, kobj_handle h,
                                  uint32_t timeout_ms) {
  local_obj *lm = object_of(m, kind_mutex);
  local_obj *o = lm ? object_of(h, kind_semaphore) : nullptr;
  if (!o)
    return kobj_wait_failed;
  uint32_t r = mutex_try(lm);
  if (r != kobj_wait_timeout && sem_take_held(o))
    return r;
  return wait_mutex_and_unit(lm, o, r, timeout_ms);
}
