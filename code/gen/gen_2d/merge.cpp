// SPDX-License-Identifier: MIT
// The incremental merge: folds the pending objects of a sorted index into its
// two axis arrays in place, keeping every size group a contiguous run in
// ascending lo with each new entry behind the old entries of equal lo.
//
// Per axis the merge works against the array as it stands: a backward walk
// of the pending list takes each queued object once (the last entry of an
// object listed several times), finds its group and the position loc in
// front of which its entry goes, and counts insertions in the entry at loc
// (num_ins) and in the group (num_new); the group searches of 16 entries
// at a time run side by side first, so that their cache misses overlap.
// The group records are then shifted, one backward pass opens the gaps,
// and the new entries, sorted by (loc, group, lo), are written into them.
//
// Nothing is changed before the arrays have room for every object taken: a
// merge that cannot get memory leaves the index exactly as it was. One that
// fails later, on a broken invariant, may have placed objects: it drops the
// per-object table on its way out (derived.h).

#include <string.h>

#include <algorithm>

#include "gen/gen_2d/derived.h"
#include "gen/gen_2d/search.h"

namespace {

constexpr int32_t no_loc = -1;

inline bool takes(const b_rec &b) {
  return (b.flags & (b_present | b_pending)) == (b_present | b_pending);
}

// Number of objects the merge will take: the distinct queued objects that
// are present and pending. The pending bits are cleared while counting, so
// that repeated entries count once, and set again afterwards; index_loc[0]
// marks the counted entries in between. Entries with a bad object number
// are left for the placing pass to report.
int64_t count_taken(indx_rec *indx) {
  int64_t taken = 0;
  for (int32_t i = indx->num_b_unsort - 1; i >= 0; i--) {
    unsort_rec &u = indx->b_unsort_array[i];
    gen2d_set_counted(u, false);
    if (u.ind < 0 || u.ind >= indx->alloc_b)
      continue;
    b_rec &b = indx->b_array[u.ind];
    if (!takes(b))
      continue;
    b.flags &= (uint16_t)~b_pending;
    gen2d_set_counted(u, true);
    taken++;
  }
  for (int32_t i = 0; i < indx->num_b_unsort; i++) {
    unsort_rec &u = indx->b_unsort_array[i];
    if (gen2d_counted(u))
      indx->b_array[u.ind].flags |= b_pending;
    gen2d_set_counted(u, false);
  }
  return taken;
}

// Pending entries whose group searches run together (search_ahead), and
// the mark of a search not made ahead.
constexpr int32_t search_batch = 16;
constexpr int32_t not_found = INT32_MIN;

struct axis_ref {
  ind_rec *e;
  d_group_rec *g;
};

inline axis_ref axis_of(indx_rec *indx, int axis) {
  return axis == 0 ? axis_ref{indx->b_ind_x, indx->d_group_x}
                   : axis_ref{indx->b_ind_y, indx->d_group_y};
}

// Finds the group and insertion position of one object on one axis and
// counts the insertion. ins counts the entries that go in front of an old
// entry; found is the group search's answer when search_ahead made it,
// else not_found.
int32_t place(indx_rec *indx, const gen2d_accel *acc, int axis, unsort_rec &u,
              const b_rec &b, int32_t found, int32_t *ins) {
  axis_ref a = axis_of(indx, axis);
  int16_t key = axis == 0 ? b.x : b.y;
  uint16_t ext = axis == 0 ? b.dx : b.dy;

  int32_t nd = gen2d_group_of(a.g, indx->num_d_groups, ext);
  GEN2D_CHECK(nd < indx->num_d_groups, GEN_2D_BAD_ARG);
  gen2d_set_merge_group(u, axis, (uint16_t)nd);
  d_group_rec &g = a.g[nd];
  g.num_new++;

  int64_t start = g.b_ind_start; // 64 bits: start+num cannot overflow
  int32_t num = g.b_ind_num;
  int32_t index_loc = (int32_t)start;
  if (num > 0) {
    // clang-format off
    GEN2D_CHECK(start+num <= indx->num_index, GEN_2D_BAD_ARG);
    // clang-format on
    if (found == not_found)
      found = gen2d_group_search(acc, axis, nd, a.e, (int32_t)start, num, key);
    index_loc = (int32_t)start + found + 1;
  }
  gen2d_set_merge_loc(u, axis, index_loc);
  gen2d_set_merge_lo(u, axis, key);

  GEN2D_CHECK((int)index_loc <= indx->num_index, GEN_2D_BAD_ARG);
  if (index_loc < indx->num_index) {
    gen2d_ins_before(a.e[index_loc])++;
    (*ins)++;
  }
  return 0;
}

// Moves the old entries up so that the positions of the new entries are
// free. Walking down from the top, each old entry at j moves up by the
// number of insertions at positions <= j; ins of them remain above the
// current position, and the walk stops when none remain. The insertion
// positions come from the pending list, sorted by this axis's index_loc, so
// the runs between them move whole; only the entry at an insertion position
// carries a non-zero num_ins, which its moved copy drops.
void open_gaps(ind_rec *e, int32_t num_index, int32_t ins,
               const unsort_rec *list, int32_t num, int axis) {
  int32_t s = num_index - 1;
  for (int32_t i = num - 1; i >= 0 && ins > 0; i--) {
    int32_t p = gen2d_merge_loc(list[i], axis);
    if (p < 0 || p > s)
      continue; // not taken, appended, or a position already opened
    int32_t here = gen2d_ins_before(e[p]);
    memmove(&e[p + ins], &e[p], (size_t)(s - p + 1) * sizeof(ind_rec));
    gen2d_ins_before(e[p + ins]) = 0;
    s = p - 1;
    ins -= here;
  }
}

inline int cmp_keys(int32_t loc_a, int32_t loc_b, uint16_t nd_a, uint16_t nd_b,
                    int16_t lo_a, int16_t lo_b) {
  if (loc_a != loc_b)
    return loc_a < loc_b ? -1 : 1;
  if (nd_a != nd_b)
    return (int)nd_a - (int)nd_b;
  return (int)lo_a - (int)lo_b;
}

// Opens the axis's gaps and writes the new entries into them, in the
// pending list's order by this axis.
int32_t write_new(indx_rec *indx, int axis, int32_t old_num_index,
                  int32_t ins) {
  // A stable sort by (index_loc, nd, lo) of this axis: entries that compare
  // equal keep their order, as they did under the C library's qsort (a
  // merge sort), so new entries of equal keys land in the same order.
  if (indx->num_b_unsort > 1)
    std::stable_sort(
        indx->b_unsort_array, indx->b_unsort_array + indx->num_b_unsort,
        [axis](const unsort_rec &u, const unsort_rec &v) {
          return cmp_keys(gen2d_merge_loc(u, axis), gen2d_merge_loc(v, axis),
                          gen2d_merge_group(u, axis),
                          gen2d_merge_group(v, axis), gen2d_merge_lo(u, axis),
                          gen2d_merge_lo(v, axis)) < 0;
        });
  ind_rec *e = axis_of(indx, axis).e;
  open_gaps(e, old_num_index, ins, indx->b_unsort_array, indx->num_b_unsort,
            axis);
  int32_t k = 0;
  for (int32_t i = 0; i < indx->num_b_unsort; i++) {
    const unsort_rec &u = indx->b_unsort_array[i];
    if (gen2d_merge_loc(u, axis) < 0)
      continue;
    int32_t ind = u.ind;
    GEN2D_CHECK(ind >= 0 && ind < indx->alloc_b, GEN_2D_BAD_ARG);
    const b_rec &b = indx->b_array[ind];
    if (!(b.flags & b_present))
      continue;
    int64_t index_loc = (int64_t)gen2d_merge_loc(u, axis) + k; // shifted
    k++;
    GEN2D_CHECK(index_loc >= 0 && index_loc < indx->alloc_index,
                GEN_2D_BAD_ARG);
    e[index_loc] = gen2d_make_entry(b, axis, ind);
  }
  return 0;
}

// One search of a batch: the run still searched, from the run's first
// entry at from, and where its answer goes.
struct ahead_search {
  const ind_rec *from, *base;
  int32_t len, key;
  int32_t offset; // the run's first entry, from the group's start
  int32_t *found;
};

// Runs the searches s[0 .. n-1] side by side, each as b_ind_search does
// and with its answer: one halving step of each in turn, so that their
// loads overlap instead of each waiting on the last, and every step fetches
// the entry that search's next step reads.
void run_searches(ahead_search *s, int32_t n) {
  for (bool more = true; more;) {
    more = false;
    for (int32_t i = 0; i < n; i++) {
      ahead_search &q = s[i];
      if (q.len <= 1)
        continue;
      int32_t half = q.len / 2;
      q.base = q.base[half].lo <= q.key ? q.base + half : q.base;
      q.len -= half;
      __builtin_prefetch(&q.base[q.len / 2]);
      more = true;
    }
  }
  for (int32_t i = 0; i < n; i++) {
    const ahead_search &q = s[i];
    *q.found =
        q.offset + (int32_t)(q.base - q.from) + (q.base->lo <= q.key) - 1;
  }
}

// The group searches that placing the entries lo .. hi will make, made
// ahead together: for every entry whose object is taken now, on each axis
// where its group is sound and not empty (place checks and reports the
// rest). An object listed twice in the batch is searched twice and placed
// once; the answers do not depend on the order, as placing changes no lo
// and no group's run.
void search_ahead(indx_rec *indx, const gen2d_accel *acc, int32_t lo,
                  int32_t hi, int32_t found[][2]) {
  ahead_search s[2 * search_batch];
  int32_t n = 0;
  for (int32_t i = hi; i >= lo; i--) {
    int32_t *f = found[hi - i];
    f[0] = f[1] = not_found;
    int32_t ind = indx->b_unsort_array[i].ind;
    if (ind < 0 || ind >= indx->alloc_b || !takes(indx->b_array[ind]))
      continue;
    const b_rec &b = indx->b_array[ind];
    for (int axis = 0; axis < 2; axis++) {
      axis_ref a = axis_of(indx, axis);
      int32_t nd =
          gen2d_group_of(a.g, indx->num_d_groups, axis == 0 ? b.dx : b.dy);
      if (nd >= indx->num_d_groups)
        continue;
      int32_t start = a.g[nd].b_ind_start, num = a.g[nd].b_ind_num;
      if (num <= 0 || (int64_t)start + num > indx->num_index)
        continue;
      int16_t key = axis == 0 ? b.x : b.y;
      gen2d_probe p = gen2d_group_probe(acc, axis, nd, start, num, key);
      if (p.len == 0) {
        f[axis] = p.from - start - 1;
        continue;
      }
      s[n++] = {a.e + p.from, a.e + p.from,   p.len,
                key,          p.from - start, &f[axis]};
    }
  }
  run_searches(s, n);
}

// Counts and places the pending objects that are taken, against the arrays
// as they stand: ins[axis] new entries per axis, *taken objects. The group
// searches go a batch at a time ahead of the placing.
int32_t count_and_place(indx_rec *indx, const gen2d_accel *acc, int32_t ins[2],
                        int32_t *taken) {
  int32_t found[search_batch][2];
  for (int32_t i = indx->num_b_unsort - 1, hi = i; i >= 0; i--) {
    if (hi - i == search_batch || i == indx->num_b_unsort - 1) {
      hi = i;
      search_ahead(indx, acc, std::max(hi - search_batch + 1, 0), hi, found);
    }
    unsort_rec &u = indx->b_unsort_array[i];
    gen2d_set_merge_loc(u, 0, no_loc);
    gen2d_set_merge_loc(u, 1, no_loc);
    int32_t ind = u.ind;
    GEN2D_CHECK(ind >= 0 && ind < indx->alloc_b, GEN_2D_BAD_ARG);
    b_rec &b = indx->b_array[ind];
    if (!takes(b))
      continue;
    b.flags &= (uint16_t)~b_pending;
    for (int axis = 0; axis < 2; axis++) {
      int32_t status =
          place(indx, acc, axis, u, b, found[hi - i][axis], &ins[axis]);
      if (status)
        return status;
    }
    (*taken)++;
  }
  return 0;
}

// Group records: each group starts later by the new entries of the groups
// before it and holds its own new entries as well.
void shift_group_records(indx_rec *indx) {
  for (int axis = 0; axis < 2; axis++) {
    d_group_rec *g = axis_of(indx, axis).g;
    int32_t r = 0;
    for (int32_t nd = 0; nd < indx->num_d_groups; nd++) {
      if (nd >= 1)
        g[nd].b_ind_start += r;
      r += g[nd].num_new;
      g[nd].b_ind_num += g[nd].num_new;
    }
  }
}

// The merge proper; gen2d_merge cleans up after its failures.
int32_t merge(indx_rec *indx) {
  GEN2D_CHECK(indx->sorted, GEN_2D_BAD_ARG);

  // Room first, so that a failure here changes nothing.
  int64_t to_take = count_taken(indx);
  if ((int64_t)indx->num_index + to_take > indx->alloc_index) {
    int32_t status = gen2d_resize_index(
        indx, (int64_t)indx->num_index + 2 * to_take, GEN_2D_NO_MEMORY);
    if (status)
      return status;
  }

  gen2d_each_group(indx, [](d_group_rec &g) { g.num_new = 0; });
  // The buckets, while they still describe the arrays as they stand.
  const gen2d_accel *acc = gen2d_accel_of(indx);

  // Placing rewrites the fields behind ind: the marks hold no longer,
  // until the list is released.
  indx->plain_pending = 1;
  int32_t taken = 0;
  int32_t ins[2] = {0, 0};
  if (int32_t status = count_and_place(indx, acc, ins, &taken))
    return status;
  shift_group_records(indx);

  // Each axis opens its gaps and writes its new entries; the other axis's
  // arrays are not touched meanwhile, so the order of the axes' steps
  // changes nothing.
  for (int axis = 0; axis < 2; axis++) {
    int32_t status = write_new(indx, axis, indx->num_index, ins[axis]);
    if (status)
      return status;
  }

  gen2d_reset_group_caches(indx);
  indx->num_index += taken;
  indx->built++;
  gen2d_derived_after_merge(indx);
  gen2d_release_unsort(indx);
  return 0;
}

} // namespace

int32_t gen2d_merge(indx_rec *indx) {
  int32_t status = merge(indx);
  if (status)
    gen2d_derived_after_failed_merge(indx);
  return status;
}
