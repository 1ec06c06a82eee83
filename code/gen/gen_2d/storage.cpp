// SPDX-License-Identifier: MIT
// Storage of an index: every growth and release of its box array, its two
// axis arrays and its pending list (the size-group blocks are made by create
// and released by delete, beside the others).
//
// Blocks grow by reallocation in steps through gen2d_realloc, which asks
// the services for zeroed growth and reports a block not obtained; sizes
// are computed in 64 bits, and a block beyond INT32_MAX elements is refused
// as one not obtained. A step below 1 counts as 1, so growth always makes
// room for what is being stored.

#include <string.h>

#include "gen/gen_2d/gen_2d_int.h"

namespace {

// The pending list grows by at least twice its size, by at most this.
constexpr int64_t max_unsort_raise = 1000000;

} // namespace

int32_t gen2d_realloc(void **block, int64_t cap, size_t elem_size,
                      int32_t fail_status, int32_t line) {
  void *_new_buf = nullptr;
  if (cap > 0 && cap <= INT32_MAX)
    _new_buf = gen_svc().mem_realloc(*block, (uint64_t)cap * elem_size, 1,
                                     GEN_2D_FILE, line);
  GEN_CHECK_AT(GEN_2D_FILE, line, GEN_PTR_OK(_new_buf), fail_status);
  *block = _new_buf;
  return 0;
}

int32_t gen2d_grow_b_array(indx_rec *indx, int32_t ind) {
  int64_t step = indx->next_b_quant < 1 ? 1 : indx->next_b_quant;
  int64_t cap = (int64_t)ind + step; // > INT32_MAX: refused by gen2d_realloc
  void *block = indx->b_array;
  int32_t status =
      gen2d_realloc(&block, cap, sizeof(b_rec), GEN_2D_NO_MEMORY, __LINE__);
  if (status)
    return status;
  b_rec *b = (b_rec *)block;
  memset(b + indx->alloc_b, 0, (size_t)(cap - indx->alloc_b) * sizeof(b_rec));
  indx->b_array = b;
  indx->alloc_b = (int32_t)cap;
  indx->next_b_quant = indx->b_quant;
  return 0;
}

// REQUIRES: no per-object table (gen_2d_int.h).
int32_t gen2d_reset_b_array(indx_rec *indx) {
  if (indx->init_quant <= 0) {
    if (indx->b_array)
      gen_svc().mem_free(indx->b_array, 0, GEN_2D_FILE, __LINE__);
    indx->b_array = nullptr;
    indx->alloc_b = 0;
    return 0;
  }
  void *b = indx->b_array;
  int32_t status = gen2d_realloc(&b, indx->init_quant, sizeof(b_rec),
                                 GEN_2D_NO_MEMORY, __LINE__);
  if (status)
    return status;
  indx->b_array = (b_rec *)b;
  indx->alloc_b = indx->init_quant;
  memset(indx->b_array, 0, (size_t)indx->alloc_b * sizeof(b_rec));
  return 0;
}

int32_t gen2d_resize_index(indx_rec *indx, int64_t cap, int32_t fail_status) {
  void *block = indx->b_ind_x;
  int32_t status =
      gen2d_realloc(&block, cap, sizeof(ind_rec), fail_status, __LINE__);
  if (status)
    return status;
  indx->b_ind_x = (ind_rec *)block;
  // b_ind_x may have shrunk below alloc_index (a full build after a clear):
  // alloc_index must fit both blocks whether or not b_ind_y follows.
  if (indx->alloc_index > cap)
    indx->alloc_index = (int32_t)cap;
  block = indx->b_ind_y;
  status = gen2d_realloc(&block, cap, sizeof(ind_rec), fail_status, __LINE__);
  if (status)
    return status;
  indx->b_ind_y = (ind_rec *)block;
  indx->alloc_index = (int32_t)cap;
  return 0;
}

int32_t gen2d_grow_unsort(indx_rec *indx) {
  int64_t step = indx->auto_sort           ? indx->index_quant
                 : indx->num_b_unsort == 0 ? indx->init_quant
                                           : indx->next_b_quant;
  if (step < 1)
    step = 1;
  int64_t raise = 2 * (int64_t)indx->alloc_b_unsort;
  if (raise > max_unsort_raise)
    raise = max_unsort_raise;
  if (raise >= step)
    step = raise;
  int64_t cap = (int64_t)indx->num_b_unsort + step;
  if (cap > INT32_MAX && indx->num_b_unsort < INT32_MAX)
    cap = INT32_MAX;
  void *block = indx->b_unsort_array;
  int32_t status = gen2d_realloc(&block, cap, sizeof(unsort_rec),
                                 GEN_2D_NO_MEMORY, __LINE__);
  if (status)
    return status;
  indx->b_unsort_array = (unsort_rec *)block;
  indx->alloc_b_unsort = (int32_t)cap;
  return 0;
}

void gen2d_release_unsort(indx_rec *indx) {
  indx->num_b_unsort = 0;
  indx->plain_pending = 0;
  if (indx->b_unsort_array) {
    gen_svc().mem_free(indx->b_unsort_array, 0, GEN_2D_FILE, __LINE__);
    indx->b_unsort_array = nullptr;
  }
  indx->alloc_b_unsort = 0;
}

void gen2d_release_arrays(indx_rec *indx) {
  void *blocks[] = {indx->b_ind_x,   indx->b_ind_y,   indx->b_array,
                    indx->d_group_x, indx->d_group_y, indx->b_unsort_array};
  for (void *b : blocks)
    if (b)
      gen_svc().mem_free(b, 0, GEN_2D_FILE, __LINE__);
}

namespace {

// How far back an update looks for its object's first pending entry;
// beyond it the marks are given up until the list is released.
constexpr int32_t max_first_search = 16384;
constexpr int32_t not_listed = -1;
constexpr int32_t unknown = -2;

void copy_box(unsort_rec &u, const b_rec &b) {
  gen2d_set_copy(u, b.x, b.y, b.dx, b.dy);
}

// The position of ind's first marked entry before position pos; not_listed
// when ind has no entry there, unknown when that cannot be told (an
// unmarked entry of ind, or one further back than max_first_search).
int32_t find_first(const indx_rec *indx, int32_t pos, int32_t ind) {
  const unsort_rec *l = indx->b_unsort_array;
  int32_t stop = pos > max_first_search ? pos - max_first_search : 0;
  for (int32_t i = pos - 1; i >= stop; i--) {
    if (l[i].ind != ind)
      continue;
    int32_t f = gen2d_mark(l[i]) == pending_again ? gen2d_first_of(l[i]) : i;
    bool marked = f >= 0 && f <= i && l[f].ind == ind &&
                  gen2d_mark(l[f]) == pending_first;
    return marked ? f : unknown;
  }
  return stop == 0 ? not_listed : unknown;
}

} // namespace

// An object that was not pending has no entry in the list (a build clears
// the bit of every object it takes and releases the list), so only a
// pending one is looked for.
void gen2d_mark_pending(indx_rec *indx, int32_t pos, bool was_pending) {
  unsort_rec &u = indx->b_unsort_array[pos];
  gen2d_set_mark(u, no_pending_mark);
  if (indx->plain_pending)
    return;
  const b_rec &b = indx->b_array[u.ind];
  int32_t first = was_pending ? find_first(indx, pos, u.ind) : not_listed;
  if (first == unknown) {
    indx->plain_pending = 1;
  } else if (first == not_listed) {
    copy_box(u, b);
    gen2d_set_mark(u, pending_first);
  } else {
    copy_box(indx->b_unsort_array[first], b);
    gen2d_set_first(u, first);
    gen2d_set_mark(u, pending_again);
  }
}
