// SPDX-License-Identifier: MIT
// The C++ interface over an installed tree.
#include <cstdio>
#include <system_error>

#include "videzurariv/videzurariv.hpp"

namespace vz = videzurariv;

int main() {
  int failures = 0;
  auto expect = [&](bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += !ok;
  };

  vz::Index index;
  for (int16_t i = 0; i < 300; ++i)
    index.update(i, {int16_t(i * 10), 0, int16_t(i * 10 + 5), 5});
  // Object 1 ends at x 15, just short of 16, and object 4 starts at 40. The vector comparison also
  // fixes the order of the hits.
  expect(index.find({16, 1, 31, 2}, true) == std::vector<int32_t>{2, 3},
         "find 16..31 gives objects 2 and 3");
  try {
    index.update(7, {5, 0, 4, 1});
    // Reached only when update returns without throwing, so a box accepted by mistake counts as a
    // failure.
    expect(false, "a box with x1 > x2 throws");
  } catch (const std::system_error &e) {
    expect(e.code() == vz::errc::bad_argument, "a box with x1 > x2 throws");
  }

  vz::Guard guard("outside-cxx");
  {
    // The inner block bounds the reader's life: its lock goes at the closing brace, before the
    // writer below asks for the same guard.
    vz::ReadLock reading(guard, vz::Timeout(1000));
    expect(reading.owns_lock(), "registered as a reader");
    vz::WriteLock refused(guard, vz::Timeout(30));
    expect(!refused.owns_lock(), "no writer while a reader is registered");
  }
  vz::WriteLock writing(guard, vz::Timeout(1000));
  expect(writing.owns_lock(), "writer once the reader is gone");

  std::printf("%d failed\n", failures);
  return failures != 0;
}
