// Operations on a whole index: first size of the box array, immediate
// building, clearing, duplication and the two statistics.
//
// Their first tests differ and callers see the difference: set_init_quant
// and enable_sort test the id range only, dup tests the id and its output
// pointer in one condition, get_alloc_info tests its outputs and zeroes them
// before it looks at the id.

#include <string.h>

#include "gen/gen_2d/gen_2d_int.h"

namespace {

constexpr int64_t max_u32 = 4294967295LL;
// Largest multiple of 100 that is a 32-bit signed value.
constexpr int32_t max_init_quant = 2147483600;

// Gives dst, a copy of the record src, blocks of its own: the six arrays in
// the same capacities, of which the elements in use are taken over; a capacity
// of 0 gives null. A block not obtained is reported with its array's text; the
// blocks obtained so far stay in dst for the caller's deletion to release.
int32_t copy_arrays(indx_rec *dst, const indx_rec *src) {
  struct array_copy {
    void **dst;
    const void *src;
    int32_t cap, used;
    size_t elem_size;
    const char *null_text;
  };
  const array_copy arrays[] = {
      {(void **)&dst->b_ind_x, src->b_ind_x, src->alloc_index, src->num_index,
       sizeof(ind_rec), "(new_indx->b_ind_x) != ((void *)0)"},
      {(void **)&dst->b_ind_y, src->b_ind_y, src->alloc_index, src->num_index,
       sizeof(ind_rec), "(new_indx->b_ind_y) != ((void *)0)"},
      {(void **)&dst->b_array, src->b_array, src->alloc_b, src->alloc_b,
       sizeof(b_rec), "(new_indx->b_array) != ((void *)0)"},
      {(void **)&dst->d_group_x, src->d_group_x, src->num_d_groups,
       src->num_d_groups, sizeof(d_group_rec),
       "(new_indx->d_group_x) != ((void *)0)"},
      {(void **)&dst->d_group_y, src->d_group_y, src->num_d_groups,
       src->num_d_groups, sizeof(d_group_rec),
       "(new_indx->d_group_y) != ((void *)0)"},
      {(void **)&dst->b_unsort_array, src->b_unsort_array, src->alloc_b_unsort,
       src->num_b_unsort, sizeof(unsort_rec),
       "(new_indx->b_unsort_array) != ((void *)0)"},
  };
  // dst came as a copy of src: none of its pointers may be released.
  for (const array_copy &a : arrays)
    *a.dst = nullptr;
  const bound_services &svc = gen_svc();
  for (const array_copy &a : arrays) {
    if (a.cap <= 0)
      continue;
    void *p =
        svc.mem_calloc((uint64_t)a.cap, a.elem_size, 1, GEN_2D_FILE, __LINE__);
    if (p == nullptr)
      return GEN2D_FAIL(a.null_text, GEN_2D_NO_MEMORY);
    if (a.used > 0 && a.src)
      svc.mem_memcpy(p, a.src, (uint64_t)a.used * a.elem_size);
    *a.dst = p;
  }
  return 0;
}

inline uint32_t saturate_u32(int64_t v) {
  return v > max_u32 ? (uint32_t)max_u32 : (uint32_t)v;
}

} // namespace

extern "C" {

int32_t gen__2d_set_init_quant(int32_t id, int32_t quant) {
  if (!gen2d_id_in_range(id))
    return GEN2D_FAIL(GEN2D_ID_TEXT, GEN_2D_BAD_ARG);
  indx_rec *indx = gen2d_rec(id);
  // Rounded up to a multiple of 100, truncating toward zero, so -198..0
  // give 0; the top of the range stays a 32-bit value.
  int64_t q = ((int64_t)quant + 99) / 100 * 100;
  indx->init_quant = q > max_init_quant ? max_init_quant : (int32_t)q;
  if (indx->alloc_b == 0)
    indx->next_b_quant = indx->init_quant;
  return 0;
}

int32_t gen__2d_enable_sort(int32_t id, uint8_t enable) {
  if (!gen2d_id_in_range(id))
    return GEN2D_FAIL(GEN2D_ID_TEXT, GEN_2D_BAD_ARG);
  gen2d_rec(id)->auto_sort = enable;
  return 0;
}

// Empties the index but keeps its configuration, the blocks of the axis
// arrays (alloc_index), built, build_time and query_stamp. The box array
// becomes init_quant zeroed records; with init_quant 0 or less it is
// released.
int32_t gen__2d_clear(int32_t id) {
  if (!gen2d_id_in_range(id))
    return GEN2D_FAIL(GEN2D_ID_TEXT, GEN_2D_BAD_ARG);
  indx_rec *indx = gen2d_rec(id);
  if (!indx->busy)
    return GEN2D_FAIL("indx->busy", GEN_2D_BAD_ARG);

  const bound_services &svc = gen_svc();
  indx->num_index = 0;
  indx->sorted = 0;
  indx->auto_sort = 0;
  gen2d_accel_release(indx);
  gen2d_release_unsort(indx);
  gen2d_empty_groups(indx);

  if (indx->init_quant <= 0) {
    if (indx->b_array)
      svc.mem_free(indx->b_array, 0, GEN_2D_FILE, __LINE__);
    indx->b_array = nullptr;
    indx->alloc_b = 0;
  } else {
    void *b = indx->b_array;
    int32_t status = gen2d_realloc(&b, indx->init_quant, sizeof(b_rec),
                                   GEN_2D_NO_MEMORY, __LINE__);
    if (status)
      return status;
    indx->b_array = (b_rec *)b;
    indx->alloc_b = indx->init_quant;
    memset(indx->b_array, 0, (size_t)indx->alloc_b * sizeof(b_rec));
  }
  indx->next_b_quant = indx->b_quant;
  return 0;
}

// Copies a live index, in any state, into a new slot. Every array keeps its
// capacity and its elements in use; an array of capacity 0 is null in the
// copy. When a block cannot be obtained the new index is deleted again.
int32_t gen__2d_dup(int32_t id, uint32_t *new_id_p) {
  if (!gen2d_id_in_range(id) || !gen_ptr_ok(new_id_p))
    return GEN2D_FAIL("(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num)) "
                      "&& ((ullong)(new_id_p) > 1000)",
                      GEN_2D_BAD_ARG);
  if (!gen2d_rec(id)->busy)
    return GEN2D_FAIL("indx->busy", GEN_2D_BAD_ARG);

  int32_t s = 0;
  int32_t status = gen2d_alloc_slot(&s);
  if (status)
    return GEN2D_PASS_UP(status);
  int32_t new_id = s + GEN_2D_ID_BASE;
  *new_id_p = (uint32_t)new_id;

  // The registry may have moved: look both records up now.
  const indx_rec *indx = gen2d_rec(id);
  indx_rec *new_indx = &indx_obj[s];
  *new_indx = *indx;
  status = copy_arrays(new_indx, indx);
  if (status) {
    int32_t del = gen__2d_delete(new_id);
    if (del)
      GEN2D_PASS_UP(del);
    return status;
  }
  gen2d_accel_refresh(new_indx);
  return 0;
}

int32_t gen__2d_get_info(int32_t id, uint32_t *info_p) {
  if (!gen2d_id_in_range(id))
    return GEN2D_FAIL(GEN2D_ID_TEXT, GEN_2D_BAD_ARG);
  const indx_rec *indx = gen2d_rec(id);
  if (!indx->busy)
    return GEN2D_FAIL("indx->busy", GEN_2D_BAD_ARG);
  if (!gen_ptr_ok(info_p))
    return GEN2D_FAIL("((ullong)(info_p) > 1000)", GEN_2D_BAD_ARG);
  info_p[GEN_2D_INFO_NUM_INDEX] = (uint32_t)indx->num_index;
  info_p[GEN_2D_INFO_ALLOC_INDEX] = (uint32_t)indx->alloc_index;
  info_p[GEN_2D_INFO_NUM_D_GROUPS] = (uint32_t)indx->num_d_groups;
  info_p[GEN_2D_INFO_NUM_B_UNSORT] = (uint32_t)indx->num_b_unsort;
  info_p[GEN_2D_INFO_ALLOC_B_UNSORT] = (uint32_t)indx->alloc_b_unsort;
  info_p[GEN_2D_INFO_BUILT] = indx->built;
  info_p[GEN_2D_INFO_BUILD_TIME] = indx->build_time;
  return 0;
}

// Bytes held and in use: 128 for the record, 16 per entry and axis, 10 per
// box record, 24 per group record and axis, 20 per pending entry. Each sum
// saturates at 4294967295.
int32_t gen__2d_get_alloc_info(int32_t id, uint32_t *mem_alloc_p,
                               uint32_t *mem_used_p) {
  if (!gen_ptr_ok(mem_alloc_p) || !gen_ptr_ok(mem_used_p))
    return GEN2D_FAIL("((ullong)(mem_alloc_p) > 1000) && "
                      "((ullong)(mem_used_p) > 1000)",
                      GEN_2D_BAD_ARG);
  *mem_alloc_p = 0;
  *mem_used_p = 0;
  if (!gen2d_id_in_range(id))
    return GEN2D_FAIL(GEN2D_ID_TEXT, GEN_2D_BAD_ARG);
  const indx_rec *indx = gen2d_rec(id);
  if (!indx->busy)
    return GEN2D_FAIL("indx->busy", GEN_2D_BAD_ARG);

  int64_t held = 128, used = 128;
  if (indx->alloc_index > 0) {
    held += 32 * (int64_t)indx->alloc_index;
    used += 32 * (int64_t)indx->num_index;
  }
  if (indx->alloc_b > 0) {
    held += 10 * (int64_t)indx->alloc_b;
    used += 10 * (int64_t)indx->alloc_b;
  }
  if (indx->num_d_groups > 0) {
    held += 48 * (int64_t)indx->num_d_groups;
    used += 48 * (int64_t)indx->num_d_groups;
  }
  if (indx->alloc_b_unsort > 0) {
    held += 20 * (int64_t)indx->alloc_b_unsort;
    used += 20 * (int64_t)indx->num_b_unsort;
  }
  *mem_alloc_p = saturate_u32(held);
  *mem_used_p = saturate_u32(used);
  return 0;
}

} // extern "C"
