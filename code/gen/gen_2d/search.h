// SPDX-License-Identifier: MIT
// The group search: in one size group's run (ascending lo), the last entry
// whose lo is at most a key. The query starts its walk there and the merge
// places new entries behind it. With current buckets (accel.cpp, described
// in gen_2d_int.h) the search first narrows the run to one bucket's
// entries; the answer is the same. Everything is inline: the query's loop
// over the groups runs it for every group.
#ifndef VIDEZURARIV_GEN_2D_SEARCH_H
#define VIDEZURARIV_GEN_2D_SEARCH_H

#include "gen/gen_2d/accel.h"
#include "gen/gen_2d/isa.h"

// Where the answer of one group's search lies: the run of len entries from
// from (absolute positions), narrowed by the buckets or the whole group.
struct gen2d_probe {
  int32_t from, len;
  bool narrowed; // by the buckets
};

inline namespace GEN2D_ISA {

// Group k's bucket record on axis if it describes the group's current run
// (start, num), else null.
inline const gen2d_accel_group *gen2d_accel_group_of(const gen2d_accel *a,
                                                     int axis, int32_t k,
                                                     int32_t start,
                                                     int32_t num) {
  if (k >= a->num_groups)
    return nullptr;
  const gen2d_accel_group &g = a->groups[axis][k];
  return g.start == start && g.num == num ? &g : nullptr;
}

// Position of the last entry of e[0 .. n-1] (ascending lo) whose lo is at
// most key, among equal lo the last one; -1 when there is none. n >= 1.
// Branch-free halving: base[0] always has lo <= key once it has moved, and
// the answer lies in [base - 1, base + len - 1]; the loads of one step do not
// wait on a mispredicted branch.
inline int32_t b_ind_search(const ind_rec *e, int32_t n, int32_t key) {
  const ind_rec *base = e;
  int32_t len = n;
  while (len > 1) {
    int32_t half = len / 2;
    // Both places the next step may look at, fetched while this one waits.
    __builtin_prefetch(&base[half / 2]);
    __builtin_prefetch(&base[half + half / 2]);
    base = base[half].lo <= key ? base + half : base;
    len -= half;
  }
  return (int32_t)(base - e) + (base->lo <= key) - 1;
}

// The bucket lookup of key in g, group record of a run (start, num) that
// describes it: the one every probe makes.
inline gen2d_probe gen2d_bucket_probe(const gen2d_accel *a, int axis,
                                      const gen2d_accel_group &g, int32_t start,
                                      int32_t num, int32_t key) {
  if (key < g.base)
    return {start, 0, true};
  int32_t j = (key - g.base) >> g.shift;
  if (j >= g.nb)
    return {start + num, 0, true};
  const int32_t *f = a->firsts[axis] + g.first;
  return {start + f[j], f[j + 1] - f[j], true};
}

// The first entry of the bucket of coordinate c (clamped to the buckets) in
// the run from start that g describes: every entry before it has lo < c.
inline int32_t gen2d_bucket_floor(const gen2d_accel *a, int axis,
                                  const gen2d_accel_group &g, int32_t start,
                                  int32_t c) {
  int32_t j = 0;
  if (c > g.base) {
    j = (c - g.base) >> g.shift;
    j = j < g.nb ? j : g.nb;
  }
  return start + a->firsts[axis][g.first + j];
}

// The probe of group k on axis (its run start, num, num >= 1): the buckets'
// run when a is not null and its buckets describe the group, else the
// whole group. Reads only the buckets. A key below the group's first lo has
// no answer (an empty run at the start); one past the last bucket has the
// group's last entry (an empty run at the end); otherwise the answer lies
// between first[j] - 1 and first[j + 1] - 1 for the key's bucket j.
inline gen2d_probe gen2d_group_probe(const gen2d_accel *a, int axis, int32_t k,
                                     int32_t start, int32_t num, int32_t key) {
  const gen2d_accel_group *g =
      a ? gen2d_accel_group_of(a, axis, k, start, num) : nullptr;
  if (!g)
    return {start, num, false};
  return gen2d_bucket_probe(a, axis, *g, start, num, key);
}

// The group search's answer from its probe: the position, from the group's
// start, of the last entry with lo <= key, -1 when there is none; the same
// as b_ind_search over the whole group.
inline int32_t gen2d_probe_search(const ind_rec *e, int32_t start,
                                  const gen2d_probe &p, int32_t key) {
  int32_t loc = p.len ? b_ind_search(e + p.from, p.len, key) : -1;
  return p.from - start + loc;
}

// Probe and answer: the group search of the query, the merge and the tests.
inline int32_t gen2d_group_search(const gen2d_accel *a, int axis, int32_t k,
                                  const ind_rec *e, int32_t start, int32_t num,
                                  int32_t key) {
  return gen2d_probe_search(
      e, start, gen2d_group_probe(a, axis, k, start, num, key), key);
}

} // namespace GEN2D_ISA

#endif
