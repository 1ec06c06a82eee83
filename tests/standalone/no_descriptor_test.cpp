// SPDX-License-Identifier: MIT
// With no descriptor free, the product fails its calls with their statuses
// and never aborts: before the services library is loaded (it cannot be
// loaded then, and is loaded by a later call once descriptors are free) and
// after (a guard's objects then fail to open). Skipped on Windows (status
// 77), whose kernel handles have no per-process table to fill.
#include <cstdio>

#if defined(_WIN32)
int main() {
  std::printf("skipped: no descriptor table on Windows\n");
  return 77;
}
#else
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "videzurariv/gen_2d.h"
#include "videzurariv/gen_semnv.h"

namespace {

int failures = 0;

void expect(bool ok, const char *what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  std::fflush(stdout);
  failures += !ok;
}

// Takes every free descriptor.
std::vector<int> fill_table() {
  std::vector<int> fds;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
    fds.push_back(fd);
  return fds;
}

void free_table(std::vector<int> &fds) {
  for (int fd : fds)
    close(fd);
  fds.clear();
}

} // namespace

int main() {
  rlimit lim{64, 64};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    std::perror("setrlimit");
    return 1;
  }
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "no_descriptor_%d", (int)getpid());

  std::vector<int> fds = fill_table();
  expect(errno == EMFILE && !fds.empty(), "the table is full");
  int32_t id = -7;
  expect(gen__semnv_create(suffix, &id) == GEN_SEMNV_BAD && id == -7,
         "guard create before the services are loaded: 176500");
  uint32_t index = 0;
  expect(gen__2d_create(nullptr, 0, nullptr, &index) == 11002,
         "index create before the services are loaded: 11002");
  free_table(fds);

  expect(gen__semnv_create(suffix, &id) == 0 && id == 0,
         "with descriptors free the guard opens");
  std::vector<int32_t> ids;
  fds = fill_table();
  int32_t status = 0, more = -1;
  while ((status = gen__semnv_create(suffix, &more)) == 0)
    ids.push_back(more);
  expect(status == GEN_SEMNV_BAD,
         "guard create with the table full, services loaded: 176500");
  free_table(fds);
  for (int32_t i : ids)
    gen__semnv_close(i);
  expect(gen__semnv_close(id) == 0, "close");
  expect(gen__2d_create(nullptr, 0, nullptr, &index) == 0 && index == 10000,
         "index create once the services are loaded");
  gen__2d_delete((int32_t)index);
  std::printf("%d failed\n", failures);
  return failures ? 1 : 0;
}
#endif
