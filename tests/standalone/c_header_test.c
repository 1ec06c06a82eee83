// SPDX-License-Identifier: MIT
/* The public headers are plain C11. */
#include <stdio.h>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"
#include "videzurariv/gen_semnv.h"

// Runs the calls in order and stops at the first wrong result with exit code 1, so a later step
// can rely on the earlier ones.
int main(void) {
  uint32_t id = 0;
  sort_ind_list list = {0, 0, 0};
  int32_t status = gen__2d_create(NULL, 0, NULL, &id);
  if (status != GEN_2D_OK || id != GEN_2D_ID_BASE) {
    printf("create: status %d id %u\n", (int)status, (unsigned)id);
    return 1;
  }
  // One stored unit is 65536 caller units: 5 * 65536 + 65535 is the last value that still gives 5.
  if (GEN_2D_COORD(-65536) != -1 || GEN_2D_COORD(5 * 65536 + 65535) != 5 ||
      GEN_2D_CALLER(-1) != -65536) {
    printf("coordinate macros\n");
    return 1;
  }
  if (gen__sort_ind_list_add(&list, 7) != 0 || list.num_ind != 1 ||
      list.ind_array[0] != 7) {
    printf("result list\n");
    return 1;
  }
  gen__sort_ind_list_free(&list);
  // Besides its status, delete2 must set the caller's id to 0.
  if (gen__2d_delete2(&id) != GEN_2D_OK || id != 0) {
    printf("delete2\n");
    return 1;
  }
  printf("c headers ok\n");
  return 0;
}
