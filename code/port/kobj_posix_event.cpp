// SPDX-License-Identifier: MIT
// The POSIX layer's event: one 32-bit word in the object's page, set or
// not, taken by a wait only when the event resets by itself. Sleepers are
// counted beside it, so a set makes the futex call only when one sleeps.

#include "port/kobj_posix_int.h"

namespace kobj_posix {

bool event_try(shared_obj *s) {
  auto state = word(s->event_signalled);
  if (s->event_manual)
    return state.load(std::memory_order_acquire) != 0;
  uint32_t one = 1;
  return state.compare_exchange_strong(one, 0, std::memory_order_acquire);
}

void event_set(shared_obj *s) {
  word(s->event_signalled).store(1);
  if (word(s->event_waiters).load() != 0)
    futex_wake_all(&s->event_signalled);
}

} // namespace kobj_posix

using namespace kobj_posix;

bool kobj_set_event(kobj_handle h) {
  local_obj *o = object_of(h, kind_event);
  if (!o)
    return false;
  event_set(o->s);
  return true;
}

bool kobj_reset_event(kobj_handle h) {
  local_obj *o = object_of(h, kind_event);
  if (!o)
    return false;
  // Nothing sleeps until an event is reset, so no waker needs to see this
  // before its next load; release keeps it after what came before.
  word(o->s->event_signalled).store(0, std::memory_order_release);
  return true;
}

// The set's store and the look at the sleepers are ordered by the exchange
// that gives the mutex back between them, a full barrier on every processor
// this layer runs on (x86-64: a locked instruction; AArch64: a release
// store then an acquire load), as the set's own exchange orders them in
// kobj_set_event. A waiter counts itself before it looks at the word, so
// either it finds the event set or the setter finds it counted. Anything
// but an owner giving the mutex up at last makes the two calls.
bool kobj_set_event_and_release_mutex(kobj_handle e, kobj_handle m) {
  local_obj *eo = object_of(e, kind_event);
  local_obj *mo = eo ? object_of(m, kind_mutex) : nullptr;
  if (!mo || !owned_by_caller(mo) || mo->depth != 1) {
    bool set = kobj_set_event(e);
    return kobj_release_mutex(m) && set;
  }
  shared_obj *s = eo->s;
  word(s->event_signalled).store(1, std::memory_order_release);
  step(41);
  mutex_give(mo);
  if (word(s->event_waiters).load() != 0)
    futex_wake_all(&s->event_signalled);
  return true;
}
