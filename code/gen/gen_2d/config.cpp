// SPDX-License-Identifier: MIT
// Operations on a whole index: first size of the box array, immediate
// building, clearing, duplication and the two statistics.
//
// Their first tests differ and callers see the difference: set_init_quant
// and enable_sort test the id range only, dup tests the id and its output
// pointer in one condition, get_alloc_info tests its outputs and zeroes them
// before it looks at the id.

#include <string.h>

#include "gen/gen_2d/derived.h"

namespace {

constexpr int64_t max_u32 = 4294967295LL;
// Largest multiple of 100 that is a 32-bit signed value.
constexpr int32_t max_init_quant = 2147483600;

// Gives new_indx, a copy of the record indx, blocks of its own: the six
// arrays in the same capacities, of which the elements in use are taken over;
// a capacity of 0 gives null. A block not obtained is reported with its
// array's text; the blocks obtained so far stay in new_indx for the caller's
// deletion to release.
int32_t copy_arrays(indx_rec *new_indx, const indx_rec *indx) {
  struct array_copy {
    void **dst;
    const void *src;
    int32_t cap, used;
    size_t elem_size;
    const char *null_text;
  };
#define GEN2D_ARRAY_COPY(field, cap, used, type)                               \
  {                                                                            \
    (void **)&new_indx->field, indx->field, indx->cap, indx->used,             \
        sizeof(type), GEN_STRINGIFY(GEN_NOT_NULL(new_indx->field))             \
  }
  const array_copy arrays[] = {
      GEN2D_ARRAY_COPY(b_ind_x, alloc_index, num_index, ind_rec),
      GEN2D_ARRAY_COPY(b_ind_y, alloc_index, num_index, ind_rec),
      GEN2D_ARRAY_COPY(b_array, alloc_b, alloc_b, b_rec),
      GEN2D_ARRAY_COPY(d_group_x, num_d_groups, num_d_groups, d_group_rec),
      GEN2D_ARRAY_COPY(d_group_y, num_d_groups, num_d_groups, d_group_rec),
      GEN2D_ARRAY_COPY(b_unsort_array, alloc_b_unsort, num_b_unsort,
                       unsort_rec),
  };
#undef GEN2D_ARRAY_COPY
  // new_indx came as a copy of indx: none of its pointers may be released.
  for (const array_copy &a : arrays)
    *a.dst = nullptr;
  const bound_services &svc = gen_svc();
  for (const array_copy &a : arrays) {
    if (a.cap <= 0)
      continue;
    *a.dst =
        svc.mem_calloc((uint64_t)a.cap, a.elem_size, 1, GEN_2D_FILE, __LINE__);
    if (!(GEN_NOT_NULL(*a.dst)))
      return GEN2D_FAIL(a.null_text, GEN_2D_NO_MEMORY);
    if (a.used > 0 && a.src)
      svc.mem_memcpy(*a.dst, a.src, (uint64_t)a.used * a.elem_size);
  }
  return 0;
}

// What the memory statistic counts for the index record.
constexpr int64_t counted_record_bytes = 128;

inline uint32_t saturate_u32(int64_t v) {
  return v > max_u32 ? (uint32_t)max_u32 : (uint32_t)v;
}

} // namespace

extern "C" {

int32_t gen__2d_set_init_quant(int32_t id, int32_t quant) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_lookup(id, &indx))
    return status;
  // Rounded up to a multiple of 100, truncating toward zero, so -198..0
  // give 0; the top of the range stays a 32-bit value.
  int64_t q = ((int64_t)quant + 99) / 100 * 100;
  indx->init_quant = q > max_init_quant ? max_init_quant : (int32_t)q;
  if (indx->alloc_b == 0)
    indx->next_b_quant = indx->init_quant;
  return 0;
}

int32_t gen__2d_enable_sort(int32_t id, uint8_t enable) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_lookup(id, &indx))
    return status;
  indx->auto_sort = enable;
  return 0;
}

// Empties the index but keeps its configuration, the blocks of the axis
// arrays (alloc_index), built, build_time and query_stamp. The box array
// becomes init_quant zeroed records; with init_quant 0 or less it is
// released.
int32_t gen__2d_clear(int32_t id) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;

  indx->num_index = 0;
  indx->sorted = 0;
  indx->auto_sort = 0;
  gen2d_derived_release(indx);
  gen2d_release_unsort(indx);
  gen2d_empty_groups(indx);

  if (int32_t status = gen2d_reset_b_array(indx))
    return status;
  indx->next_b_quant = indx->b_quant;
  return 0;
}

// Copies a live index, in any state, into a new slot. Every array keeps its
// capacity and its elements in use; an array of capacity 0 is null in the
// copy. When a block cannot be obtained the new index is deleted again.
int32_t gen__2d_dup(int32_t src_id, uint32_t *new_id_p) {
  const gen2d_id id{src_id};
  GEN2D_CHECK(GEN2D_ID_OK(id) && GEN_PTR_OK(new_id_p), GEN_2D_BAD_ARG);
  const indx_rec *indx = gen2d_rec(src_id);
  GEN2D_CHECK(indx->busy, GEN_2D_BAD_ARG);

  int32_t s = 0;
  int32_t status = gen2d_alloc_slot(&s);
  if (status)
    return GEN2D_PASS_UP(status);
  int32_t new_id = s + GEN_2D_ID_BASE;
  *new_id_p = (uint32_t)new_id;

  // The registry may have moved: look both records up now.
  indx = gen2d_rec(src_id);
  indx_rec *new_indx = &indx_obj[s];
  *new_indx = *indx;
  gen2d_derived_forget(new_indx); // the copy's helpers follow its arrays
  status = copy_arrays(new_indx, indx);
  if (status) {
    int32_t del = gen__2d_delete(new_id);
    if (del)
      GEN2D_PASS_UP(del);
    return status;
  }
  gen2d_derived_copy(new_indx, indx);
  return 0;
}

int32_t gen__2d_get_info(int32_t id, uint32_t *info_p) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;
  GEN2D_CHECK(GEN_PTR_OK(info_p), GEN_2D_BAD_ARG);
  info_p[GEN_2D_INFO_NUM_INDEX] = (uint32_t)indx->num_index;
  info_p[GEN_2D_INFO_ALLOC_INDEX] = (uint32_t)indx->alloc_index;
  info_p[GEN_2D_INFO_NUM_D_GROUPS] = (uint32_t)indx->num_d_groups;
  info_p[GEN_2D_INFO_NUM_B_UNSORT] = (uint32_t)indx->num_b_unsort;
  info_p[GEN_2D_INFO_ALLOC_B_UNSORT] = (uint32_t)indx->alloc_b_unsort;
  info_p[GEN_2D_INFO_BUILT] = indx->built;
  info_p[GEN_2D_INFO_BUILD_TIME] = indx->build_time;
  return 0;
}

// Bytes held and in use: 128 for the record (a fixed figure, whatever the
// record's size), then each array's element size: per entry and axis, per
// box record, per group record and axis, per pending entry. Each sum
// saturates at 4294967295.
int32_t gen__2d_get_alloc_info(int32_t id, uint32_t *mem_alloc_p,
                               uint32_t *mem_used_p) {
  GEN2D_CHECK(GEN_PTR_OK(mem_alloc_p) && GEN_PTR_OK(mem_used_p),
              GEN_2D_BAD_ARG);
  *mem_alloc_p = 0;
  *mem_used_p = 0;
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;

  // Per array: bytes per element (both axes together), elements held and
  // in use; an array counts only while it holds elements.
  const struct {
    int64_t bytes;
    int32_t held, used;
  } arrays[] = {
      {2 * sizeof(ind_rec), indx->alloc_index, indx->num_index},
      {sizeof(b_rec), indx->alloc_b, indx->alloc_b},
      {2 * sizeof(d_group_rec), indx->num_d_groups, indx->num_d_groups},
      {sizeof(unsort_rec), indx->alloc_b_unsort, indx->num_b_unsort}};
  int64_t held = counted_record_bytes, used = counted_record_bytes;
  for (const auto &a : arrays)
    if (a.held > 0) {
      held += a.bytes * a.held;
      used += a.bytes * a.used;
    }
  *mem_alloc_p = saturate_u32(held);
  *mem_used_p = saturate_u32(used);
  return 0;
}

} // extern "C"
