// gen2d: the box index from the command line.
#include <cstdio>
#include <cstring>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"

namespace {

void print_line(void *, const char *category, int32_t severity,
                const char *line) {
  if (severity >= 0)
    std::printf("  log %s(%d): %s", category, severity, line);
  else
    std::printf("  log %s: %s", category, line);
}

int demo() {
  gen__log_set_sink(print_line, nullptr);
  uint32_t ids[3] = {};
  for (uint32_t &id : ids) {
    int32_t st = gen__2d_create(nullptr, 0, nullptr, &id);
    std::printf("create -> status %d, id %u\n", st, id);
  }
  std::printf("delete %u -> status %d\n", ids[1],
              gen__2d_delete(static_cast<int32_t>(ids[1])));
  std::printf("delete %u again -> status %d\n", ids[1],
              gen__2d_delete(static_cast<int32_t>(ids[1])));
  uint32_t reused = 0;
  int32_t st = gen__2d_create(nullptr, 0, nullptr, &reused);
  std::printf("create -> status %d, id %u (slot reused)\n", st, reused);
  const uint32_t bad[] = {20, 400};
  uint32_t none = 0;
  std::printf("create with a table not ending in 0xFFFF -> status %d\n",
              gen__2d_create(bad, 2, nullptr, &none));
  std::printf("legal_id(9999) = %d, legal_id(%u) = %d\n", gen__2d_legal_id(9999),
              ids[0], gen__2d_legal_id(static_cast<int32_t>(ids[0])));
  uint32_t all[] = {ids[0], reused, ids[2]};
  for (uint32_t id : all)
    gen__2d_delete2(&id);
  gen__log_set_sink(nullptr, nullptr);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "demo") == 0)
    return demo();
  std::fprintf(stderr, "usage: gen2d demo\n");
  return 2;
}
