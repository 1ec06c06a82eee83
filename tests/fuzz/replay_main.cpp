// SPDX-License-Identifier: MIT
// Replays fuzz inputs through the harness: each argument is a file or a
// folder of files. Exits non-zero on the first fault. With GEN2D_FUZZ_TRACE
// set, every operation and its status is printed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/harness.h"

namespace fs = std::filesystem;

static bool replay(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  gen2d_fuzz::Harness harness;
  std::string fault = harness.run(bytes.data(), bytes.size());
  if (fault.empty())
    return true;
  fprintf(stderr, "%s: %s\n", file.string().c_str(), fault.c_str());
  return false;
}

int main(int argc, char **argv) {
  gen2d_fuzz::set_trace(getenv("GEN2D_FUZZ_TRACE") != nullptr);
  int files = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<fs::path> paths;
    if (fs::is_directory(argv[i])) {
      for (const auto &e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file())
          paths.push_back(e.path());
    } else {
      paths.push_back(argv[i]);
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path &p : paths) {
      if (!replay(p))
        return 1;
      files++;
    }
  }
  printf("%d inputs replayed\n", files);
  return files > 0 ? 0 : 1;
}
