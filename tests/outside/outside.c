// SPDX-License-Identifier: MIT
/* Stores a few boxes, queries them and takes a guard, through the C ABI. */
#include <stdio.h>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"
#include "videzurariv/gen_semnv.h"

static int failures;

static void expect(int ok, const char *what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  // A failed check adds 1 and a passed one 0, and main turns any nonzero total into exit code 1.
  failures += !ok;
}

int main(void) {
  uint32_t id = 0;
  sort_ind_list hits = {0, 0, 0};
  int32_t guard = -1;
  // Starts as the timeout value, so a wait that never writes its result fails the reader check
  // below.
  uint32_t result = GEN_SEMNV_TIMEOUT;
  int i;

  expect(gen__2d_create(NULL, 0, NULL, &id) == GEN_2D_OK, "create");
  for (i = 0; i < 300; ++i)
    gen__2d_update((int32_t)id, (int16_t)(i * 10), 0, (int16_t)(i * 10 + 5), 5,
                   i);
  // Object i spans x from 10i to 10i + 5: object 1 ends at 15 and object 4 starts at 40, so 16..31
  // meets only 20..25 and 30..35. The count is tested first, so a shorter list is never read past
  // its end.
  expect(gen__2d_find((int32_t)id, 16, 1, 31, 2, 1, &hits) == GEN_2D_OK &&
             hits.num_ind == 2 && hits.ind_array[0] == 2 &&
             hits.ind_array[1] == 3,
         "find 16..31 gives objects 2 and 3");
  expect(gen__2d_update((int32_t)id, 5, 0, 4, 1, 7) == GEN_2D_BAD_ARG,
         "a box with x1 > x2 is refused");
  gen__sort_ind_list_free(&hits);
  expect(gen__2d_delete2(&id) == GEN_2D_OK, "delete");

  expect(gen__semnv_create("outside-c", &guard) == GEN_SEMNV_OK, "guard");
  gen__semnv_wait2read(guard, 1000, &result);
  expect(result != GEN_SEMNV_TIMEOUT, "registered as a reader");
  gen__semnv_donereading(guard);
  expect(gen__semnv_close(guard) == GEN_SEMNV_OK, "guard closed");

  printf("%d failed\n", failures);
  return failures != 0;
}
