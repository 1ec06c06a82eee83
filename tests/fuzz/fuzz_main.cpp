// SPDX-License-Identifier: MIT
// libFuzzer entry: each input is a program of box-index operations.
#include <cstdio>
#include <cstdlib>

#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  gen2d_fuzz::Harness harness;
  std::string fault = harness.run(data, size);
  if (!fault.empty()) {
    fprintf(stderr, "fault: %s\n", fault.c_str());
    abort();
  }
  return 0;
}
