// SPDX-License-Identifier: MIT
// The lifecycle of an index's derived state (derived.h): the operations call
// these, and these call the accelerators (accel.cpp) and the per-object table
// (objtab.cpp) in the order that keeps their memory requests after the
// operation's own.
#include "gen/gen_2d/derived.h"

void gen2d_derived_after_full_build(indx_rec *indx) {
  gen2d_accel_refresh(indx, true);
  gen2d_objtab_after_full_build(indx);
}

void gen2d_derived_after_merge(indx_rec *indx) {
  gen2d_objtab_after_merge(indx);
  gen2d_accel_refresh_later(indx);
}

void gen2d_derived_after_failed_merge(indx_rec *indx) {
  gen2d_objtab_release(indx);
}

void gen2d_derived_ready_now(indx_rec *indx) { gen2d_accel_fill_now(indx); }

void gen2d_derived_copy(indx_rec *dst, const indx_rec *src) {
  gen2d_accel_refresh(dst, false);
  gen2d_objtab_copy(dst, src);
}

void gen2d_derived_release(indx_rec *indx) {
  gen2d_accel_release(indx);
  gen2d_objtab_release(indx);
}
