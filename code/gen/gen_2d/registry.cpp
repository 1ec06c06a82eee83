// SPDX-License-Identifier: MIT
// The index registry: slot allocation, create, delete, delete2, legal_id.
//
// Slots 0..indx_obj_num-1 have been handed out, each live (busy 1) or free
// (all zero); the table grows to 20, 60, 180, ... records, tripling while
// below 500,000 and by 1,000,000 after that, and never shrinks. Free slots
// are reused lowest first. Every slot below low_free is live, so the search
// for the lowest free slot starts there: each slot it passes over is one
// that a creation filled, and each deletion lowers low_free by at most its
// own slot, which makes the search amortised constant time.

#include <string.h>

#include "gen/gen_2d/derived.h"

indx_rec *indx_obj = nullptr;
int32_t indx_obj_num = 0;
int32_t indx_obj_alloc = 0;

namespace {

constexpr uint32_t default_d_groups[] = {20,  40,  60,   80,    100,
                                         200, 400, 2000, 0xFFFF};
constexpr int32_t num_default_d_groups = 9;
constexpr int64_t max_slots = INT32_MAX;

int32_t low_free = 0; // no free slot below it

// The four parameters from params, or the defaults, taken as they are.
void set_params(indx_rec *indx, const int32_t *params) {
  indx->build_thresh =
      params ? params[GEN_2D_PARAM_BUILD_THRESH] : GEN_2D_DEFAULT_BUILD_THRESH;
  indx->merge_thresh =
      params ? params[GEN_2D_PARAM_MERGE_THRESH] : GEN_2D_DEFAULT_MERGE_THRESH;
  indx->b_quant =
      params ? params[GEN_2D_PARAM_B_QUANT] : GEN_2D_DEFAULT_B_QUANT;
  indx->index_quant =
      params ? params[GEN_2D_PARAM_INDEX_QUANT] : GEN_2D_DEFAULT_INDEX_QUANT;
  indx->init_quant = indx->b_quant;
  indx->next_b_quant = indx->b_quant;
}

// The size-group blocks of both axes, each group empty with its bound (the
// low 16 bits of its table value). On failure nothing stays allocated.
int32_t make_groups(indx_rec *indx, const uint32_t *bounds, int32_t n) {
  const bound_services &svc = gen_svc();
  uint64_t bytes = (uint64_t)n * sizeof(d_group_rec);
  indx->d_group_x =
      (d_group_rec *)svc.mem_malloc(bytes, 0, GEN_2D_FILE, __LINE__);
  GEN2D_CHECK(GEN_PTR_OK(indx->d_group_x), GEN_2D_NO_MEMORY);
  indx->d_group_y =
      (d_group_rec *)svc.mem_malloc(bytes, 0, GEN_2D_FILE, __LINE__);
  int32_t status = GEN2D_CHECKED(GEN_PTR_OK(indx->d_group_y), GEN_2D_NO_MEMORY);
  if (status) {
    svc.mem_free(indx->d_group_x, 0, GEN_2D_FILE, __LINE__);
    return status;
  }
  indx->num_d_groups = n;
  for (d_group_rec *g : {indx->d_group_x, indx->d_group_y})
    for (int32_t i = 0; i < n; i++) {
      g[i].bound = (uint16_t)bounds[i];
      gen2d_empty_group(g[i]);
    }
  return 0;
}

} // namespace

int32_t gen2d_alloc_slot(int32_t *slot) {
  while (low_free < indx_obj_num && indx_obj[low_free].busy)
    low_free++;
  if (low_free < indx_obj_num) {
    *slot = low_free; // stays free if the caller's creation fails
    return 0;
  }
  int32_t s = indx_obj_num;
  if (s >= indx_obj_alloc) {
    int64_t step = 2 * (int64_t)indx_obj_alloc;
    if (step >= 1000000)
      step = 1000000;
    else if (step < 20)
      step = 20;
    // The id s + 10000 must stay a 32-bit value: the table stops at
    // max_slots records, and growing a full one asks for more than
    // gen2d_realloc accepts, so it fails as a reallocation does.
    int64_t cap = (int64_t)s + step;
    if (cap > max_slots && s < max_slots)
      cap = max_slots;
    void *table = indx_obj;
    int32_t status = gen2d_realloc(&table, cap, sizeof(indx_rec),
                                   GEN_2D_NO_MEMORY, __LINE__);
    if (status)
      return status;
    indx_obj = (indx_rec *)table;
    indx_obj_alloc = (int32_t)cap;
  }
  indx_obj_num = s + 1;
  *slot = s;
  return 0;
}

extern "C" {

int32_t gen__2d_create(const uint32_t *d_groups, int32_t num_d_groups,
                       const int32_t *params, uint32_t *id_p) {
  GEN2D_CHECK(GEN_PTR_OK(id_p), GEN_2D_BAD_ARG);
  // Null tables mean the defaults; other values follow the pointer rule.
  if (d_groups)
    GEN2D_CHECK(GEN_PTR_OK(d_groups), GEN_2D_BAD_ARG);
  if (params)
    GEN2D_CHECK(GEN_PTR_OK(params), GEN_2D_BAD_ARG);
  int32_t s = 0;
  int32_t status = gen2d_alloc_slot(&s);
  if (status)
    return GEN2D_PASS_UP(status);

  indx_rec *indx = &indx_obj[s];
  memset(indx, 0, sizeof *indx);
  set_params(indx, params);
  const uint32_t *bounds = d_groups ? d_groups : default_d_groups;
  int32_t n = d_groups ? num_d_groups : num_default_d_groups;
  if (d_groups) {
    status = GEN2D_CHECKED(num_d_groups > 0, GEN_2D_BAD_ARG);
    // clang-format off
    if (!status)
      status = GEN2D_CHECKED(d_groups[num_d_groups-1] == 0xFFFF,
                             GEN_2D_BAD_ARG);
    // clang-format on
  }
  if (!status)
    status = make_groups(indx, bounds, n);
  if (status) {
    memset(indx, 0, sizeof *indx); // the slot stays handed out and free
    return status;
  }
  indx->busy = 1;
  *id_p = (uint32_t)(s + GEN_2D_ID_BASE);
  return 0;
}

int32_t gen__2d_delete(int32_t id) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;
  gen2d_release_arrays(indx);
  gen2d_derived_release(indx);
  memset(indx, 0, sizeof *indx);
  int32_t slot = (int32_t)(indx - indx_obj);
  if (slot < low_free)
    low_free = slot;
  return 0;
}

int32_t gen__2d_delete2(uint32_t *id_p) {
  GEN2D_CHECK(GEN_PTR_OK(id_p), GEN_2D_BAD_ARG);
  int32_t id = (int32_t)*id_p;
  *id_p = 0;
  if (!gen2d_id_in_range(id))
    return 0;
  int32_t status = gen__2d_delete(id);
  if (status)
    return GEN2D_PASS_UP(status);
  return 0;
}

int32_t gen__2d_legal_id(int32_t id) { return gen2d_id_in_range(id) ? 1 : 0; }

} // extern "C"
