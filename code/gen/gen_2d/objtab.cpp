// SPDX-License-Identifier: MIT
// The per-object search helper (objtab.h). Nothing here reports: a block
// that cannot be had leaves the index without the table.
#include <string.h>

#include "gen/gen_2d/objtab.h"

namespace {

size_t map_bytes(int32_t cap) { return ((size_t)cap + 7) / 8; }

uint64_t bytes_for(int32_t cap) {
  return sizeof(gen2d_objtab) + 2 * (uint64_t)map_bytes(cap);
}

void lay_out(gen2d_objtab *t, int32_t cap) {
  t->cap = cap;
  t->single = (uint8_t *)(t + 1);
  t->indexed = t->single + map_bytes(cap);
}

// A zeroed table for cap objects in place of indx's, or none.
gen2d_objtab *fresh(indx_rec *indx, int32_t cap) {
  gen2d_objtab_release(indx);
  void *block = gen_svc().mem_malloc(bytes_for(cap), 0, GEN_2D_FILE, __LINE__);
  if (!gen_ptr_ok(block))
    return nullptr;
  auto *t = (gen2d_objtab *)block;
  lay_out(t, cap);
  memset(t->single, 0, 2 * map_bytes(cap));
  indx->objtab = t;
  return t;
}

// A zeroed table for every object number of indx, or none (and none kept)
// while indx is below the helpers' size.
gen2d_objtab *fresh_for_arrays(indx_rec *indx) {
  if (indx->num_index < gen2d_tuning().min_entries) {
    gen2d_objtab_release(indx);
    return nullptr;
  }
  return fresh(indx, indx->alloc_b);
}

// ind gains an entry: single if it had none, else not.
inline void gains_entry(gen2d_objtab *t, int32_t ind) {
  uint8_t bit = (uint8_t)(1u << (ind & 7));
  if (t->indexed[ind >> 3] & bit) {
    t->single[ind >> 3] &= (uint8_t)~bit;
  } else {
    t->indexed[ind >> 3] |= bit;
    t->single[ind >> 3] |= bit;
  }
}

// The whole table from the x array: indexed for every object with an
// entry, single for the present ones with exactly one and no pending bit.
void from_arrays(indx_rec *indx) {
  gen2d_objtab *t = fresh_for_arrays(indx);
  if (!t)
    return;
  for (int32_t i = 0; i < indx->num_index; i++) {
    int32_t ind = indx->b_ind_x[i].ind;
    if (ind >= 0 && ind < t->cap)
      gains_entry(t, ind);
  }
  for (int32_t ind = 0; ind < t->cap; ind++)
    if ((indx->b_array[ind].flags & (b_present | b_pending)) != b_present)
      gen2d_obj_changed(t, ind);
}

} // namespace

void gen2d_objtab_release(indx_rec *indx) {
  if (indx->objtab) {
    gen_svc().mem_free(indx->objtab, 0, GEN_2D_FILE, __LINE__);
    indx->objtab = nullptr;
  }
}

// The full build took each queued object that was present once, cleared
// its pending bit and gave it its only entry.
void gen2d_objtab_after_full_build(indx_rec *indx) {
  gen2d_objtab *t = fresh_for_arrays(indx);
  if (!t)
    return;
  for (int32_t i = 0; i < indx->num_index; i++) {
    int32_t ind = indx->b_ind_x[i].ind;
    if (ind >= 0 && ind < t->cap) {
      uint8_t bit = (uint8_t)(1u << (ind & 7));
      t->single[ind >> 3] |= bit;
      t->indexed[ind >> 3] |= bit;
    }
  }
}

void gen2d_objtab_after_merge(indx_rec *indx) {
  gen2d_objtab *t = indx->objtab;
  if (!t || indx->num_index < gen2d_tuning().min_entries) {
    from_arrays(indx);
    return;
  }
  if (t->cap < indx->alloc_b) {
    // The numbers added since the last build have no entries: a new block
    // with the old bits and zeros after them.
    gen2d_objtab *old = t;
    indx->objtab = nullptr;
    t = fresh(indx, indx->alloc_b);
    if (t) {
      memcpy(t->single, old->single, map_bytes(old->cap));
      memcpy(t->indexed, old->indexed, map_bytes(old->cap));
    }
    gen_svc().mem_free(old, 0, GEN_2D_FILE, __LINE__);
    if (!t)
      return;
  }
  // Taken entries carry their insertion position; the others -1.
  for (int32_t i = 0; i < indx->num_b_unsort; i++) {
    const unsort_rec &u = indx->b_unsort_array[i];
    if (gen2d_merge_loc(u, 0) >= 0 && u.ind >= 0 && u.ind < t->cap)
      gains_entry(t, u.ind);
  }
}

void gen2d_objtab_copy(indx_rec *dst, const indx_rec *src) {
  dst->objtab = nullptr;
  const gen2d_objtab *s = src->objtab;
  if (!s)
    return;
  if (gen2d_objtab *t = fresh(dst, s->cap)) {
    memcpy(t->single, s->single, map_bytes(s->cap));
    memcpy(t->indexed, s->indexed, map_bytes(s->cap));
  }
}
