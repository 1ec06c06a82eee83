// Building: the build driver, the full build, the group partition, the
// comparators ext_cmp and lo_cmp, and gen__2d_sort.
//
// The driver is the one place that decides when pending objects are built:
// a full build while the index is unsorted and build_thresh objects are
// queued, a merge once it is sorted and merge_thresh are queued. The full
// build gives every queued object that is present and pending one entry per
// axis, sorts each array by extent, cuts it into the size groups and sorts
// each group by low coordinate.
//
// A failing full build leaves the index as usable as before: the objects it
// took get their pending bit back, num_index and the groups go back to empty,
// and alloc_index never claims more than either array block holds, so a later
// build takes every queued object in.

#include <stdlib.h>

#include <algorithm>

#include "gen/gen_2d/gen_2d_int.h"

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

// The two sorts of the full build, with the comparisons inlined. The order
// they give is fully determined: by ext, then ind (ind is unique among the
// entries of one build, so this is ext_cmp's order); and within a group,
// whose entries arrive in that order, by lo, then ext, then ind, which is
// the order a stable sort by lo_cmp leaves (the C library's qsort merge
// sort, which the build used before).
void sort_by_ext(ind_rec *e, int32_t n) {
  std::sort(e, e + n, [](const ind_rec &p, const ind_rec &q) {
    return p.ext != q.ext ? p.ext < q.ext : p.ind < q.ind;
  });
}

void sort_group_by_lo(ind_rec *e, int32_t n) {
  std::sort(e, e + n, [](const ind_rec &p, const ind_rec &q) {
    if (p.lo != q.lo)
      return p.lo < q.lo;
    return p.ext != q.ext ? p.ext < q.ext : p.ind < q.ind;
  });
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

// Puts each entry's group into its num_ins, for one axis. Returns false,
// with every num_ins 0 again, when some extent has no group.
bool assign_axis_groups(ind_rec *e, int32_t n, const d_group_rec *g,
                        int32_t num_d_groups) {
  for (int32_t i = 0; i < n; i++) {
    int32_t nd = gen2d_group_of(g, num_d_groups, e[i].ext);
    if (nd >= num_d_groups) {
      for (int32_t j = 0; j < i; j++)
        e[j].num_ins = 0;
      return false;
    }
    e[i].num_ins = nd;
  }
  return true;
}

// The same for both axes; all or nothing.
bool assign_groups(indx_rec *indx, int32_t n) {
  if (!assign_axis_groups(indx->b_ind_x, n, indx->d_group_x,
                          indx->num_d_groups))
    return false;
  if (assign_axis_groups(indx->b_ind_y, n, indx->d_group_y, indx->num_d_groups))
    return true;
  for (int32_t i = 0; i < n; i++)
    indx->b_ind_x[i].num_ins = 0;
  return false;
}

// The full build's order and groups for one axis in a few linear passes,
// the group of each entry in its num_ins (assign_groups): the entries end
// sorted by (group, lo, ext, ind), which is the order the comparison sorts
// and the partition give (ext before group, since a group's extents are all
// at or below its bound and above the bounds of the groups before it), and
// the groups get the same starts and counts. num_ins leaves 0 as always.
// scratch holds n entries.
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
    pass([b](const ind_rec &r) { return ((uint32_t)r.num_ins >> b) & 0xFF; });
  if (src != e)
    for (int32_t i = 0; i < n; i++)
      e[i] = src[i];

  // Groups: the run of each, in order; empty groups start where the next
  // entries would.
  for (int32_t k = 0; k < num_d_groups; k++) {
    g[k].b_ind_num = 0;
    g[k].last_coord = no_cached_coord;
    g[k].last_loc = 0;
  }
  for (int32_t i = 0; i < n; i++) {
    g[e[i].num_ins].b_ind_num++;
    e[i].num_ins = 0;
  }
  int32_t start = 0;
  for (int32_t k = 0; k < num_d_groups; k++) {
    g[k].b_ind_start = start;
    start += g[k].b_ind_num;
  }
}

// Sorts one closed group by lo.
int32_t close_group(ind_rec *e, const d_group_rec *this_d) {
  if (this_d->b_ind_num > 1) {
    if (!(this_d->b_ind_start >= 0))
      return GEN2D_FAIL("this_d->b_ind_start >= 0", GEN_2D_BAD_ARG);
    sort_group_by_lo(e + this_d->b_ind_start, this_d->b_ind_num);
  }
  return 0;
}

} // namespace

int ext_cmp(const void *a, const void *b) {
  const ind_rec *p = (const ind_rec *)a;
  const ind_rec *q = (const ind_rec *)b;
  if (p->ext != q->ext)
    return (int32_t)p->ext - (int32_t)q->ext;
  return (int32_t)((uint32_t)p->ind - (uint32_t)q->ind);
}

int lo_cmp(const void *a, const void *b) {
  return (int32_t)((const ind_rec *)a)->lo - (int32_t)((const ind_rec *)b)->lo;
}

// The array e[0..n-1] is sorted by ext_cmp and every group is empty on entry;
// one forward pass hands each entry to the first group whose bound holds it.
int32_t gen2d_group_partition(ind_rec *e, d_group_rec *g, int32_t num_d_groups,
                              int32_t n) {
  int32_t nd = 0;
  int32_t i = 0;
  while (i < n) {
    d_group_rec *this_d = &g[nd];
    if (this_d->b_ind_num == 0)
      this_d->b_ind_start = i;
    if (e[i].ext > this_d->bound) {
      int32_t status = close_group(e, this_d);
      if (status)
        return status;
      nd++;
      if (!(nd < num_d_groups))
        return GEN2D_FAIL("nd < num_d_groups", GEN_2D_BAD_ARG);
      continue;
    }
    this_d->b_ind_num++;
    i++;
  }
  int32_t status = close_group(e, &g[nd]);
  if (status)
    return status;
  for (int32_t k = nd + 1; k < num_d_groups; k++) {
    g[k].b_ind_start = n;
    g[k].b_ind_num = 0;
  }
  for (int32_t k = 0; k < num_d_groups; k++) {
    g[k].last_coord = no_cached_coord;
    g[k].last_loc = 0;
  }
  return 0;
}

int32_t gen2d_full_build(indx_rec *indx) {
  if (!(!indx->sorted))
    return GEN2D_FAIL("!indx->sorted", GEN_2D_BAD_ARG);
  // Spare room for later merges; a negative quant leaves none.
  int64_t quant = indx->index_quant < 0 ? 0 : indx->index_quant;
  int64_t cap = quant + indx->num_b_unsort;
  if (cap == 0)
    return 0;

  void *block = indx->b_ind_x;
  int32_t status =
      gen2d_realloc(&block, cap, sizeof(ind_rec), GEN_2D_BAD_ARG, __LINE__);
  if (status)
    return status;
  indx->b_ind_x = (ind_rec *)block;
  // b_ind_x may have shrunk below alloc_index (after a clear): alloc_index
  // must fit both blocks whether or not b_ind_y follows.
  if (indx->alloc_index > cap)
    indx->alloc_index = (int32_t)cap;
  block = indx->b_ind_y;
  status =
      gen2d_realloc(&block, cap, sizeof(ind_rec), GEN_2D_BAD_ARG, __LINE__);
  if (status)
    return status;
  indx->b_ind_y = (ind_rec *)block;
  indx->alloc_index = (int32_t)cap;

  // Walk the pending list backwards: an object queued several times is taken
  // at its last entry, whose pending bit clearing makes the others skip.
  int32_t n = 0;
  int32_t alloc_b = indx->alloc_b;
  int32_t alloc_index = indx->alloc_index;
  for (int32_t u = indx->num_b_unsort - 1; u >= 0; u--) {
    int32_t ind = indx->b_unsort_array[u].ind;
    if (!(ind >= 0 && ind < alloc_b)) {
      undo_full_build(indx, n);
      return GEN2D_FAIL("ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
    }
    b_rec *b = &indx->b_array[ind];
    if ((b->flags & b_state_mask) != b_state_mask)
      continue;
    b->flags &= (uint16_t)~b_pending;
    int32_t num_index = n;
    if (!(num_index < alloc_index)) {
      b->flags |= b_pending;
      undo_full_build(indx, n);
      return GEN2D_FAIL("num_index < alloc_index", GEN_2D_BAD_ARG);
    }
    indx->b_ind_x[n] = gen2d_make_entry(*b, 0, ind);
    indx->b_ind_y[n] = gen2d_make_entry(*b, 1, ind);
    n++;
  }
  indx->num_index = n;

  // The radix path needs the pending list's storage as scratch and every
  // extent of both axes to have a group; otherwise the comparison sorts and
  // the group partition do the work, with the partition's reports.
  bool radix = n > 1 &&
               (int64_t)indx->alloc_b_unsort * (int64_t)sizeof(unsort_rec) >=
                   (int64_t)n * (int64_t)sizeof(ind_rec) &&
               assign_groups(indx, n);
  if (radix) {
    ind_rec *scratch = (ind_rec *)(void *)indx->b_unsort_array;
    radix_build_axis(indx->b_ind_x, n, indx->d_group_x, indx->num_d_groups,
                     scratch);
    radix_build_axis(indx->b_ind_y, n, indx->d_group_y, indx->num_d_groups,
                     scratch);
  } else {
    if (n > 1) {
      sort_by_ext(indx->b_ind_x, n);
      sort_by_ext(indx->b_ind_y, indx->num_index);
    }
    status = gen2d_group_partition(indx->b_ind_x, indx->d_group_x,
                                   indx->num_d_groups, n);
    if (!status)
      status = gen2d_group_partition(indx->b_ind_y, indx->d_group_y,
                                     indx->num_d_groups, indx->num_index);
    if (status) {
      undo_full_build(indx, n);
      return GEN2D_PASS_UP(status);
    }
  }

  gen2d_release_unsort(indx);
  indx->built = 1;
  indx->sorted = 1;
  gen2d_accel_refresh(indx);
  return 0;
}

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
  if (!gen2d_id_in_range(id))
    return GEN2D_FAIL(GEN2D_ID_TEXT, GEN_2D_BAD_ARG);
  indx_rec *indx = gen2d_rec(id);
  if (!indx->busy)
    return GEN2D_FAIL("indx->busy", GEN_2D_BAD_ARG);
  int32_t status = indx->sorted ? gen2d_merge(indx) : gen2d_full_build(indx);
  if (status)
    return GEN2D_PASS_UP(status);
  if (free_unsort == 1)
    gen2d_release_unsort(indx);
  return 0;
}

} // extern "C"
