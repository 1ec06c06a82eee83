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

void print_found(const char *what, int32_t st, const sort_ind_list &list) {
  std::printf("%s -> status %d, found:", what, st);
  for (int32_t i = 0; i < list.num_ind; i++)
    std::printf(" %d", list.ind_array[i]);
  std::printf("\n");
}

void print_counts(int32_t id) {
  uint32_t info[GEN_2D_NUM_INFO] = {};
  gen__2d_get_info(id, info);
  std::printf("  %u entries per axis, %u pending, built %u\n",
              info[GEN_2D_INFO_NUM_INDEX], info[GEN_2D_INFO_NUM_B_UNSORT],
              info[GEN_2D_INFO_BUILT]);
}

// Boxes stored, found while pending, built by gen__2d_sort, found again.
void store_build_find() {
  uint32_t uid = 0;
  gen__2d_create(nullptr, 0, nullptr, &uid);
  int32_t id = static_cast<int32_t>(uid);
  struct {
    int16_t x1, y1, x2, y2;
    int32_t ind;
  } boxes[] = {{10, 20, 30, 25, 7},
               {0, 0, 5, 5, 3},
               {28, 0, 40, 100, 12},
               {-50, -50, -40, -40, 1}};
  for (const auto &b : boxes)
    std::printf("update %d: (%d,%d)-(%d,%d) -> status %d\n", b.ind, b.x1, b.y1,
                b.x2, b.y2, gen__2d_update(id, b.x1, b.y1, b.x2, b.y2, b.ind));
  print_counts(id);
  sort_ind_list list{};
  print_found("find (0,0)-(15,22), pending objects, scan order",
              gen__2d_find(id, 0, 0, 15, 22, 0, &list), list);
  std::printf("sort -> status %d\n", gen__2d_sort(id, 0));
  print_counts(id);
  print_found("find (0,0)-(30,30), sorted result",
              gen__2d_find(id, 0, 0, 30, 30, 1, &list), list);
  std::printf("remove 12 -> status %d\n", gen__2d_remove(id, 12));
  print_found("find (0,0)-(30,30)", gen__2d_find(id, 0, 0, 30, 30, 1, &list),
              list);
  const int32_t pt[2] = {GEN_2D_CALLER(5), GEN_2D_CALLER(6)};
  print_found("find_p near (5,6)", gen__2d_find_p(id, pt, 1, &list), list);
  std::printf("update with x2 < x1 -> status %d\n",
              gen__2d_update(id, 9, 0, 8, 0, 2));
  gen__sort_ind_list_free(&list);
  gen__2d_delete(id);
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
  std::printf("legal_id(9999) = %d, legal_id(%u) = %d\n",
              gen__2d_legal_id(9999), ids[0],
              gen__2d_legal_id(static_cast<int32_t>(ids[0])));
  uint32_t all[] = {ids[0], reused, ids[2]};
  for (uint32_t id : all)
    gen__2d_delete2(&id);
  store_build_find();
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
