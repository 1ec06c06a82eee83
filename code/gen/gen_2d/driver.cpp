// SPDX-License-Identifier: MIT
// The build driver and gen__2d_sort: the one place that decides when pending
// objects are built. A full build (build.cpp) while the index is unsorted
// and build_thresh objects are queued, a merge (merge.cpp) once it is
// sorted and merge_thresh are queued; with "gen_2d" debugging on, each run
// is timed and logged.

#include "gen/gen_2d/derived.h"

int32_t gen2d_build_driver(indx_rec *indx) {
  const bound_services &svc = gen_svc();
  uint8_t debug = svc.log_print_debug("gen_2d");
  if (debug)
    svc.unix_start_time();
  const char *prefix = "";
  if (!indx->sorted) {
    if (indx->num_b_unsort >= indx->build_thresh) {
      int32_t status = gen2d_full_build(indx);
      if (status)
        return GEN2D_PASS_UP(status);
    }
  } else if (indx->num_b_unsort >= indx->merge_thresh) {
    int32_t status = gen2d_merge(indx);
    if (status)
      return GEN2D_PASS_UP(status);
    prefix = "re";
  }
  if (!debug)
    return 0;
  uint32_t elapsed = 0;
  svc.unix_end_time(&elapsed);
  indx->build_time += elapsed;
  svc.log_write_severity(0, "GEN_2D (%sbuild): %05d %05d %d\n", prefix,
                         indx->num_index, indx->num_b_unsort, (int)elapsed);
  return 0;
}

extern "C" {

int32_t gen__2d_sort(int32_t id, int32_t free_unsort) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;
  int32_t status = indx->sorted ? gen2d_merge(indx) : gen2d_full_build(indx);
  if (status)
    return GEN2D_PASS_UP(status);
  gen2d_derived_ready_now(indx);
  if (free_unsort == 1)
    gen2d_release_unsort(indx);
  return 0;
}

} // extern "C"
