// SPDX-License-Identifier: MIT
// The order of a full build written the plain way, as a reference for the
// white-box tests: sort the entries of one axis by extent (ext_cmp), cut
// them into the size groups in one forward pass, and sort each group by low
// coordinate (lo_cmp, stable, so that equal coordinates keep the extent
// order). The library reaches the same order by radix passes.
#ifndef VIDEZURARIV_TESTS_INTERNAL_BUILD_REFERENCE_H
#define VIDEZURARIV_TESTS_INTERNAL_BUILD_REFERENCE_H

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gen/gen_2d/gen_2d_int.h"

namespace build_reference {

// ext, then ind: a total order on the entries of one build.
inline int ext_cmp(const void *a, const void *b) {
  const ind_rec *p = (const ind_rec *)a;
  const ind_rec *q = (const ind_rec *)b;
  if (p->ext != q->ext)
    return (int32_t)p->ext - (int32_t)q->ext;
  return (int32_t)((uint32_t)p->ind - (uint32_t)q->ind);
}

// lo alone, signed.
inline int lo_cmp(const void *a, const void *b) {
  return (int32_t)((const ind_rec *)a)->lo - (int32_t)((const ind_rec *)b)->lo;
}

// e[0..n-1] sorted by ext_cmp, every group empty on entry. Each entry goes
// to the first group whose bound holds it; groups without entries start
// where the next entries would. 11001 when an extent has no group.
inline int32_t group_partition(ind_rec *e, d_group_rec *g, int32_t num_d_groups,
                               int32_t n) {
  auto close = [&](d_group_rec &d) {
    std::stable_sort(
        e + d.b_ind_start, e + d.b_ind_start + d.b_ind_num,
        [](const ind_rec &p, const ind_rec &q) { return lo_cmp(&p, &q) < 0; });
  };
  int32_t nd = 0;
  for (int32_t i = 0; i < n;) {
    d_group_rec &d = g[nd];
    if (d.b_ind_num == 0)
      d.b_ind_start = i;
    if (e[i].ext > d.bound) {
      close(d);
      if (++nd >= num_d_groups)
        return GEN_2D_BAD_ARG;
      continue;
    }
    d.b_ind_num++;
    i++;
  }
  close(g[nd]);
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

// One axis built the reference way from entries in the build's walk order.
struct axis {
  std::vector<ind_rec> e;
  std::vector<d_group_rec> g;
};

inline axis build_axis(std::vector<ind_rec> e, const d_group_rec *bounds,
                       int32_t num_d_groups) {
  axis a{std::move(e), {}};
  for (int32_t k = 0; k < num_d_groups; k++) {
    d_group_rec d{};
    d.bound = bounds[k].bound;
    a.g.push_back(d);
  }
  if (a.e.size() > 1)
    qsort(a.e.data(), a.e.size(), sizeof(ind_rec), ext_cmp);
  group_partition(a.e.data(), a.g.data(), num_d_groups, (int32_t)a.e.size());
  return a;
}

} // namespace build_reference

#endif
