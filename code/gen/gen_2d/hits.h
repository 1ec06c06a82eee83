// SPDX-License-Identifier: MIT
// Reporting a query's hits: each object once per query, by its stamp or,
// for an object the per-object table calls single, without its box record.
#ifndef VIDEZURARIV_GEN_2D_HITS_H
#define VIDEZURARIV_GEN_2D_HITS_H

#include "gen/gen_2d/derived.h"
#include "gen/gen_2d/isa.h"

// The services' append, the one call a hit makes out of the library.
using gen2d_add_fn = int32_t (*)(sort_ind_list *, int32_t);

// What reporting a query's hits reads, taken from the index once per query
// rather than again after every append (which the compiler must assume
// changes memory).
struct hit_sink {
  b_rec *b_array;
  int32_t alloc_b;
  const uint8_t *single; // the per-object table's single bits, or null
  int32_t single_cap;    // object numbers it covers
  gen2d_add_fn add;
  sort_ind_list *ind_list;
  uint16_t stamp;
};

inline namespace GEN2D_ISA {

// Appends object ind (box record b) to the result once per query: unless
// it is absent or already carries the query's stamp, which it then gets.
// Each object is reported once per query: a reported object carries the
// query's stamp in flags bits 2..15, so no per-query set is needed. A
// single object (objtab.h) is met once at most, so it is appended without
// its box record being read or stamped; a failure to append is passed up
// from the same place either way.
inline int32_t gen2d_report_object(gen2d_add_fn add, b_rec *b, int32_t ind,
                                   uint16_t stamp, sort_ind_list *ind_list,
                                   bool single = false) {
  if (!single &&
      (!(b->flags & b_present) || (b->flags >> b_stamp_shift) == stamp))
    return 0;
  int32_t status = add(ind_list, ind);
  if (status)
    return gen2d_pass_up_at(__LINE__, status);
  if (!single)
    b->flags = (uint16_t)((b->flags & b_state_mask) | (stamp << b_stamp_shift));
  return 0;
}

inline hit_sink gen2d_hit_sink(const indx_rec *indx, uint16_t stamp,
                               sort_ind_list *ind_list) {
  const gen2d_objtab *t = indx->objtab;
  return {indx->b_array,
          indx->alloc_b,
          t ? t->single : nullptr,
          t ? t->cap : 0,
          gen_svc().sort_ind_list_add,
          ind_list,
          stamp};
}

// Reports the object of a hit entry, after checking its number. The table
// covers no more numbers than the box array holds (the REQUIRES of
// gen2d_reset_b_array, gen_2d_int.h), so a number it covers needs no other
// check.
inline int32_t gen2d_report_entry(const hit_sink &s, const ind_rec *r) {
  int32_t ind = r->ind;
  bool single = (uint32_t)ind < (uint32_t)s.single_cap &&
                (s.single[ind >> 3] >> (ind & 7) & 1);
  if (!single && !(ind >= 0 && ind < s.alloc_b))
    return gen2d_fail_at(__LINE__, "ind >= 0 && ind < alloc_b", GEN_2D_BAD_ARG);
  return gen2d_report_object(s.add, &s.b_array[ind], ind, s.stamp, s.ind_list,
                             single);
}

} // namespace GEN2D_ISA

#endif
