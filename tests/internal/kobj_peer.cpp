// SPDX-License-Identifier: MIT
// Windows helper of the kernel-object tests: a holder that is killed.
//
//   kobj_peer MUTEX SEMAPHORE UNITS
//
// Opens the mutex and the semaphore (maximum 100), takes the mutex, raises
// the semaphore by UNITS, prints "y" (or "n" if a step failed) and waits
// until its input ends.
#include <cstdio>
#include <cstdlib>

#include "port/kobj.h"

int main(int argc, char **argv) {
  if (argc != 4)
    return 64;
  kobj_handle m = kobj_create_mutex(argv[1]);
  kobj_handle s = kobj_create_semaphore(argv[2], 0, 100);
  bool ok = m && s && kobj_wait(m, 0) == kobj_wait_object_0 &&
            kobj_release_semaphore(s, std::atoi(argv[3]), nullptr);
  std::printf("%s\n", ok ? "y" : "n");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
