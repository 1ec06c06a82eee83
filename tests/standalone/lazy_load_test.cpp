// SPDX-License-Identifier: MIT
// The product loads the services library at the first call that needs it,
// never at load time: this program links only the product.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>

#include "videzurariv/gen_2d.h"

static bool services_loaded() {
#if defined(_WIN32)
  return GetModuleHandleA("lumivant.win64.opt.DudIzeVidor.dll") != nullptr;
#else
  void *h = dlopen("libDudIzeVidor.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (h)
    dlclose(h);
  return h != nullptr;
#endif
}

int main() {
  int failures = 0;
  auto expect = [&](bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += !ok;
  };
  expect(!services_loaded(), "services library not loaded at start");
  expect(gen__2d_legal_id(10000) == 0, "legal_id before any create");
  expect(!services_loaded(), "legal_id does not load the services library");
  uint32_t id = 0;
  expect(gen__2d_create(nullptr, 0, nullptr, &id) == 0 && id == 10000,
         "first create returns 10000");
  expect(services_loaded(), "services library loaded by the first create");
  expect(gen__2d_delete(static_cast<int32_t>(id)) == 0, "delete");
  std::printf("%d passed, %d failed\n", 5 - failures, failures);
  return failures ? 1 : 0;
}
