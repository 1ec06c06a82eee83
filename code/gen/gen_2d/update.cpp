// SPDX-License-Identifier: MIT
// Storing and removing boxes: update, update_l, update_exact_p, remove.
//
// An update writes the object's box record and appends its number to the
// pending list, marked (storage.cpp); the next build makes its entries. A
// box within the stored one changes nothing (the stored box stays larger).
// Both arrays grow by steps (storage.cpp): b_array to ind + next_b_quant
// records, the pending list geometrically; a failed growth changes no box.
// Constant time but for growth, the build and an object already pending.

#include "gen/gen_2d/derived.h"

extern "C" {

int32_t gen__2d_update(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                       int16_t y2, int32_t ind) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;
  int32_t dx = (int32_t)x2 - x1;
  int32_t dy = (int32_t)y2 - y1;
  GEN2D_CHECK(dx >= 0 && dy >= 0, GEN_2D_BAD_ARG);
  GEN2D_CHECK(ind >= 0, GEN_2D_BAD_ARG);

  if (ind >= indx->alloc_b) {
    int32_t status = gen2d_grow_b_array(indx, ind);
    if (status)
      return status;
  }

  b_rec *b = &indx->b_array[ind];
  const bool was_pending = b->flags & b_pending;
  if (b->flags & b_present) {
    if (x1 >= b->x && (int32_t)x2 <= (int32_t)b->x + b->dx && y1 >= b->y &&
        (int32_t)y2 <= (int32_t)b->y + b->dy)
      return 0;
  }
  // Room in the pending list before the box changes: a box stored with its
  // pending bit but never queued would be invisible to queries, and a retry
  // of the same update would take the containment shortcut.
  if (indx->num_b_unsort >= indx->alloc_b_unsort) {
    int32_t status = gen2d_grow_unsort(indx);
    if (status)
      return status;
  }
  b->x = x1;
  b->y = y1;
  b->dx = (uint16_t)dx;
  b->dy = (uint16_t)dy;
  b->flags |= b_present | b_pending;
  gen2d_derived_object_changed(indx, ind);
  indx->b_unsort_array[indx->num_b_unsort].ind = ind;
  gen2d_mark_pending(indx, indx->num_b_unsort, was_pending);
  indx->num_b_unsort++;

  if (indx->auto_sort) {
    int32_t status = gen2d_build_driver(indx);
    if (status)
      return GEN2D_PASS_UP(status);
  }
  return 0;
}

int32_t gen__2d_update_l(int32_t id, const int32_t *box, int32_t ind) {
  GEN2D_CHECK(GEN_PTR_OK(box), GEN_2D_BAD_ARG);
  return gen__2d_update(id, GEN_2D_COORD(box[0]), GEN_2D_COORD(box[1]),
                        GEN_2D_COORD(box[2]), GEN_2D_COORD(box[3]), ind);
}

int32_t gen__2d_update_exact_p(int32_t id, const int32_t *pt, int32_t ind) {
  GEN2D_CHECK(GEN_PTR_OK(pt), GEN_2D_BAD_ARG);
  int16_t x = GEN_2D_COORD(pt[0]);
  int16_t y = GEN_2D_COORD(pt[1]);
  return gen__2d_update(id, x, y, x, y, ind);
}

int32_t gen__2d_remove(int32_t id, int32_t ind) {
  indx_rec *indx = nullptr;
  if (int32_t status = gen2d_live(id, &indx))
    return status;
  GEN2D_CHECK(ind >= 0 && ind < indx->alloc_b, GEN_2D_BAD_ARG);
  indx->b_array[ind].flags &= (uint16_t)~b_present;
  gen2d_derived_object_changed(indx, ind);
  return 0;
}

} // extern "C"
