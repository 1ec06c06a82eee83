/* SPDX-License-Identifier: MIT */
/* The failure the guide shows as its example of a log line: a box whose
   corners are swapped. The stand-in writes the report to standard error;
   guide_log_line.cmake finds that line in the guide. */
#include <stddef.h>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"

int main(void) {
  uint32_t id = 0;
  int32_t status;
  if (gen__2d_create(NULL, 0, NULL, &id) != GEN_2D_OK)
    return 2;
  status = gen__2d_update((int32_t)id, 10, 0, 0, 5, 1); /* x1 > x2 */
  gen__2d_delete((int32_t)id);
  return status == GEN_2D_BAD_ARG ? 0 : 1;
}
