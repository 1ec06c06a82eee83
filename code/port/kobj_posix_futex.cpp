// SPDX-License-Identifier: MIT
// The bottom of the POSIX layer: futex sleeps and wakes on a shared word,
// and deadlines on CLOCK_MONOTONIC. Every other part calls these, and these
// call no other part.

#include "port/kobj_posix_int.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kobj_posix {

void futex_wake_all(uint32_t *w) {
  syscall(SYS_futex, w, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void futex_wake_one(uint32_t *w) {
  syscall(SYS_futex, w, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

deadline make_deadline(uint32_t ms) {
  deadline d{ms, {0, 0}};
  if (ms != 0 && ms != kobj_infinite) {
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += ms / 1000;
    d.at.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
      d.at.tv_sec++;
      d.at.tv_nsec -= 1000000000L;
    }
  }
  return d;
}

bool futex_sleep(uint32_t *w, uint32_t val, const deadline &d) {
  const timespec *at = d.ms == kobj_infinite ? nullptr : &d.at;
  long r = syscall(SYS_futex, w, FUTEX_WAIT_BITSET, val, at, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
  return !(r != 0 && errno == ETIMEDOUT);
}

} // namespace kobj_posix
