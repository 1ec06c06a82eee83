// SPDX-License-Identifier: MIT
// The full build: it gives every queued object that is present and pending one
// entry per axis and orders each array as sorting it by extent, cutting it into
// the size groups and sorting each group by low coordinate would: by (group,
// lo, ext, ind), in a few stable radix passes.
//
// A failing full build leaves the index as usable as before: the objects it
// took get their pending bit back, num_index and the groups go back to empty,
// and alloc_index never claims more than either array block holds, so a later
// build takes every queued object in.

#include <algorithm>

#include "gen/gen_2d/derived.h"

namespace {

// Undoes what a full build did to the entries, groups and box records when
// it stops after taking objects: the n objects written so far are pending
// again, and the index has no entries.
void undo_full_build(indx_rec *indx, int32_t n) {
  for (int32_t i = 0; i < n; i++)
    indx->b_array[indx->b_ind_x[i].ind].flags |= b_pending;
  indx->num_index = 0;
  gen2d_empty_groups(indx); // num_new is 0 already: the index is unsorted
}

// One stable counting pass over an 8-bit digit, from src into dst. Returns
// false, moving nothing, when every entry has the same digit.
template <class Digit>
bool radix_pass(const ind_rec *src, ind_rec *dst, int32_t n, Digit digit) {
  int32_t count[256] = {};
  for (int32_t i = 0; i < n; i++)
    count[digit(src[i])]++;
  int32_t pos[256];
  int32_t sum = 0;
  for (int i = 0; i < 256; i++) {
    if (count[i] == n)
      return false;
    pos[i] = sum;
    sum += count[i];
  }
  for (int32_t i = 0; i < n; i++)
    dst[pos[digit(src[i])]++] = src[i];
  return true;
}

// Puts each entry's group into its num_ins, for one axis. An extent without
// a group is reported, with every num_ins 0 again.
int32_t assign_axis_groups(ind_rec *e, int32_t n, const d_group_rec *g,
                           int32_t num_d_groups) {
  for (int32_t i = 0; i < n; i++) {
    int32_t nd = gen2d_group_of(g, num_d_groups, e[i].ext);
    if (int32_t status = GEN2D_CHECKED(nd < num_d_groups, GEN_2D_BAD_ARG)) {
      for (int32_t j = 0; j < i; j++)
        gen2d_build_group(e[j]) = 0;
      return status;
    }
    gen2d_build_group(e[i]) = nd;
  }
  return 0;
}

// The same for both axes; all or nothing.
int32_t assign_groups(indx_rec *indx, int32_t n) {
  int32_t status =
      assign_axis_groups(indx->b_ind_x, n, indx->d_group_x, indx->num_d_groups);
  if (status)
    return status;
  status =
      assign_axis_groups(indx->b_ind_y, n, indx->d_group_y, indx->num_d_groups);
  if (status)
    for (int32_t i = 0; i < n; i++)
      gen2d_build_group(indx->b_ind_x[i]) = 0;
  return status;
}

// The full build's order and groups for one axis in a few linear passes,
// the group of each entry in its num_ins (assign_groups): the entries end
// sorted by (group, lo, ext, ind), which is the order of sorting by (ext,
// ind), cutting into groups and sorting each group stably by lo (ext orders
// like group, since a group's extents are all at or below its bound and
// above the bounds of the groups before it); empty groups start where the
// next entries would. num_ins leaves 0 as always.
// scratch holds n entries; with n <= 1 every pass returns at once.
void radix_build_axis(ind_rec *e, int32_t n, d_group_rec *g,
                      int32_t num_d_groups, ind_rec *scratch) {
  // Least significant key first; each pass is stable. The pending walk
  // usually yields the objects in descending or ascending number, and then
  // a reversal or nothing replaces the passes over ind.
  bool ascending = true, descending = true;
  for (int32_t i = 1; i < n; i++) {
    ascending = ascending && e[i - 1].ind < e[i].ind;
    descending = descending && e[i - 1].ind > e[i].ind;
  }
  ind_rec *src = e, *dst = scratch;
  auto pass = [&](auto digit) {
    if (radix_pass(src, dst, n, digit))
      std::swap(src, dst);
  };
  if (descending)
    std::reverse(e, e + n);
  else if (!ascending)
    for (int b = 0; b < 32; b += 8)
      pass([b](const ind_rec &r) { return ((uint32_t)r.ind >> b) & 0xFF; });
  pass([](const ind_rec &r) { return r.ext & 0xFFu; });
  pass([](const ind_rec &r) { return (unsigned)r.ext >> 8; });
  pass([](const ind_rec &r) { return ((uint16_t)r.lo ^ 0x8000u) & 0xFFu; });
  pass([](const ind_rec &r) { return ((uint16_t)r.lo ^ 0x8000u) >> 8; });
  for (int b = 0; b < 32 && ((uint32_t)(num_d_groups - 1) >> b) != 0; b += 8)
    pass([b](const ind_rec &r) {
      return ((uint32_t)gen2d_build_group(r) >> b) & 0xFF;
    });
  if (src != e)
    for (int32_t i = 0; i < n; i++)
      e[i] = src[i];

  // Groups: the run of each, in order; empty groups start where the next
  // entries would.
  for (int32_t k = 0; k < num_d_groups; k++)
    gen2d_empty_group(g[k]);
  for (int32_t i = 0; i < n; i++) {
    g[gen2d_build_group(e[i])].b_ind_num++;
    gen2d_build_group(e[i]) = 0;
  }
  int32_t start = 0;
  for (int32_t k = 0; k < num_d_groups; k++) {
    g[k].b_ind_start = start;
    start += g[k].b_ind_num;
  }
}

} // namespace

namespace {

// Writes the entries of the full build from position 0: the pending list
// walked backwards, so that an object queued several times is taken at its
// last entry, whose pending bit clearing makes the others skip. On a bad
// entry everything taken so far is undone.
int32_t take_pending(indx_rec *indx, int32_t *n_p) {
  int32_t n = 0;
  int32_t alloc_b = indx->alloc_b;
  int32_t alloc_index = indx->alloc_index;
  for (int32_t u = indx->num_b_unsort - 1; u >= 0; u--) {
    int32_t ind = indx->b_unsort_array[u].ind;
    if (int32_t st = GEN2D_CHECKED(ind >= 0 && ind < alloc_b, GEN_2D_BAD_ARG)) {
      undo_full_build(indx, n);
      return st;
    }
    b_rec *b = &indx->b_array[ind];
    if ((b->flags & b_state_mask) != b_state_mask)
      continue;
    int32_t num_index = n;
    if (int32_t st = GEN2D_CHECKED(num_index < alloc_index, GEN_2D_BAD_ARG)) {
      undo_full_build(indx, n);
      return st;
    }
    b->flags &= (uint16_t)~b_pending;
    indx->b_ind_x[n] = gen2d_make_entry(*b, 0, ind);
    indx->b_ind_y[n] = gen2d_make_entry(*b, 1, ind);
    n++;
  }
  *n_p = n;
  return 0;
}

} // namespace

int32_t gen2d_full_build(indx_rec *indx) {
  GEN2D_CHECK(!indx->sorted, GEN_2D_BAD_ARG);
  // Spare room for later merges; a negative quant leaves none.
  int64_t quant = indx->index_quant < 0 ? 0 : indx->index_quant;
  int64_t cap = quant + indx->num_b_unsort;
  if (cap == 0)
    return 0;
  int32_t status = gen2d_resize_index(indx, cap, GEN_2D_BAD_ARG);
  if (status)
    return status;
  int32_t n = 0;
  status = take_pending(indx, &n);
  if (status)
    return status;
  indx->num_index = n;

  status = assign_groups(indx, n);
  if (status) {
    undo_full_build(indx, n);
    return GEN2D_PASS_UP(status);
  }
  // REQUIRES (gen2d_unsort_as_scratch): n <= num_b_unsort, as take_pending
  // writes at most one entry per pending entry; the list is released below.
  ind_rec *scratch = gen2d_unsort_as_scratch(indx);
  radix_build_axis(indx->b_ind_x, n, indx->d_group_x, indx->num_d_groups,
                   scratch);
  radix_build_axis(indx->b_ind_y, n, indx->d_group_y, indx->num_d_groups,
                   scratch);
  gen2d_release_unsort(indx);
  indx->built = 1;
  indx->sorted = 1;
  gen2d_derived_after_full_build(indx);
  return 0;
}
