// SPDX-License-Identifier: MIT
// The POSIX layer's mutex: a robust, recursive, process-shared pthread
// mutex in the object's page, and the layer's own record of who owns it.
//
// Owner death gives EOWNERDEAD, which we mark consistent and report as
// abandoned; timed waits use pthread_mutex_clocklock on CLOCK_MONOTONIC.
// The owner's thread id and its recursion depth sit beside the mutex, set
// by each lock and cleared by the last unlock, so the layer knows whether a
// thread of this process owns the mutex (the mapping must then stay, see
// kobj_posix_files.cpp) without reading the C library's private fields. A
// thread that dies owning it leaves a stale id, which the next lock
// (EOWNERDEAD) overwrites; until then it names no live thread of ours.

#include "port/kobj_posix_int.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// This thread's id, once asked. Initial-exec: a lock and an unlock read it,
// and the general model would call into the loader each time (4 bytes of
// the static TLS reserve that the C library keeps for loaded modules).
__attribute__((tls_model("initial-exec"))) thread_local uint32_t own_tid = 0;

uint32_t this_thread_id() {
  if (own_tid == 0)
    own_tid = (uint32_t)syscall(SYS_gettid);
  return own_tid;
}

} // namespace

namespace kobj_posix {

void forget_thread_id() { own_tid = 0; }

bool mutex_init(shared_obj *s) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0)
    return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&s->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  s->owner_tid = 0;
  s->owner_depth = 0;
  return ok;
}

namespace {

// After a lock call returned rc: records an ownership that it gave.
uint32_t obtained(shared_obj *s, int rc) {
  switch (rc) {
  case EOWNERDEAD:
    pthread_mutex_consistent(&s->mutex); // or lost at its next unlock
    s->owner_depth = 0;
    [[fallthrough]];
  case 0:
    if (s->owner_depth++ == 0)
      word(s->owner_tid).store(this_thread_id(), std::memory_order_relaxed);
    return rc == 0 ? kobj_wait_object_0 : kobj_wait_abandoned;
  case EBUSY:
  case ETIMEDOUT:
    return kobj_wait_timeout;
  default: // EAGAIN (recursion limit), ENOTRECOVERABLE
    fail(error_gen_failure);
    return kobj_wait_failed;
  }
}

} // namespace

uint32_t mutex_take(local_obj *o, const deadline &d) {
  pthread_mutex_t *m = &o->s->mutex;
  int rc;
  if (d.ms == 0)
    rc = pthread_mutex_trylock(m);
  else if (d.ms == kobj_infinite)
    rc = pthread_mutex_lock(m);
  else
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &d.at);
  return obtained(o->s, rc);
}

bool mutex_try(shared_obj *s, bool *abandoned) {
  int rc = pthread_mutex_trylock(&s->mutex);
  *abandoned = rc == EOWNERDEAD;
  uint32_t r = obtained(s, rc);
  return r == kobj_wait_object_0 || r == kobj_wait_abandoned;
}

bool owned_by_caller(shared_obj *s) {
  return word(s->owner_tid).load(std::memory_order_relaxed) == this_thread_id();
}

bool mutex_give(shared_obj *s) {
  if (!owned_by_caller(s))
    return false;
  if (--s->owner_depth == 0)
    word(s->owner_tid).store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&s->mutex);
  return true;
}

// Whether a live thread of this process owns the mutex of o.
bool owned_here(const local_obj *o) {
  if (o->kind != kind_mutex)
    return false;
  uint32_t tid = word(const_cast<shared_obj *>(o->s)->owner_tid)
                     .load(std::memory_order_relaxed);
  return tid != 0 && syscall(SYS_tgkill, getpid(), (pid_t)tid, 0) == 0;
}

} // namespace kobj_posix

using namespace kobj_posix;

bool kobj_release_mutex(kobj_handle h) {
  local_obj *o = object_of(h, kind_mutex);
  if (!o)
    return false;
  if (!mutex_give(o->s)) {
    fail(error_not_owner);
    return false;
  }
  return true;
}
