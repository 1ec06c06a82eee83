// SPDX-License-Identifier: MIT
// Filling the bands of a group's run (accel.h): per slab, its narrow reach
// T and its entries' bands by other_lo.
//
// A slab's bands come from a histogram of its narrow entries' other_lo in
// at most 4,096 bins, each band a run of whole bins holding about an equal
// share of them: lo_k is the lowest value of band k's first bin (lo_0 the
// slab's least other_lo), so every entry of band k lies from lo_k up to one
// below the next band's first value, and bands left without a bin start at
// the slab's largest other_lo, which keeps lo_k rising and every entry at
// most lo_{k+1}. T is the reach 2^c - 1 that makes the fewest entries the
// query tests for it: the wide ones, tested whatever the window, and those
// of the bands that reaching T further down the other axis adds.
#include <math.h>
#include <string.h>

#include "gen/gen_2d/accel.h"

namespace {

constexpr int32_t most_bins = 4096;
// Extent classes: 0 for 0 (and a wrapped other_hi), c for 2^(c-1) .. 2^c - 1.
constexpr int reach_classes = 18;

int reach_class(int32_t d) {
  return d <= 0 ? 0 : 32 - __builtin_clz((uint32_t)d);
}

// The narrow reach of a slab of len entries over other_lo from vmin to vmax.
uint32_t narrow_reach(const ind_rec *e, int32_t len, int32_t vmin,
                      int32_t vmax) {
  int32_t count[reach_classes] = {};
  for (int32_t i = 0; i < len; i++)
    count[reach_class((int32_t)e[i].other_hi - e[i].other_lo)]++;
  const double per_unit = (double)len / ((double)vmax - vmin + 1);
  double best = 0;
  uint32_t reach = 0;
  int32_t wider = len;
  for (int c = 0; c < reach_classes - 1; c++) {
    wider -= count[c];
    const uint32_t t = (1u << c) - 1;
    const double cost = per_unit * t + wider;
    if (c == 0 || cost < best) {
      best = cost;
      reach = t;
    }
  }
  return reach;
}

void fill_slab(const ind_rec *e, int32_t len, int32_t nb, uint8_t *code,
               int16_t *rec) {
  int32_t vmin = INT16_MAX, vmax = INT16_MIN;
  for (int32_t i = 0; i < len; i++) {
    vmin = e[i].other_lo < vmin ? e[i].other_lo : vmin;
    vmax = e[i].other_lo > vmax ? e[i].other_lo : vmax;
  }
  const uint32_t t = narrow_reach(e, len, vmin, vmax);
  auto narrow = [t](const ind_rec &r) {
    return (int64_t)r.other_hi - r.other_lo <= (int64_t)t;
  };
  int32_t bins = 16;
  while (bins < most_bins && bins < 2 * len)
    bins *= 2;
  int shift = 0;
  while (((vmax - vmin) >> shift) >= bins)
    shift++;
  uint16_t bin[most_bins];
  memset(bin, 0, sizeof(uint16_t) * (size_t)bins);
  int64_t narrow_count = 0;
  for (int32_t i = 0; i < len; i++)
    if (narrow(e[i])) {
      bin[(e[i].other_lo - vmin) >> shift]++;
      narrow_count++;
    }
  rec[0] = (int16_t)(uint16_t)(t > UINT16_MAX ? UINT16_MAX : t);
  int16_t *lo = rec + 1;
  lo[0] = (int16_t)vmin;
  int32_t k = 0;
  int64_t below = 0; // narrow entries in the bins before b
  for (int32_t b = 0; b < bins; b++) {
    if (k < nb - 1 && bin[b] && below >= (k + 1) * narrow_count / nb) {
      k++;
      lo[k] = (int16_t)(vmin + (b << shift));
    }
    below += bin[b];
    bin[b] = (uint16_t)k; // from here on the bin's band
  }
  for (int32_t j = k + 1; j < nb; j++)
    lo[j] = (int16_t)vmax;
  for (int32_t i = 0; i < len; i++)
    code[i] = narrow(e[i]) ? (uint8_t)bin[(e[i].other_lo - vmin) >> shift]
                           : gen2d_band_wide;
}

} // namespace

int32_t gen2d_bands_for(int32_t num) {
  if (num < gen2d_tuning().band_min_entries || num < 2 * gen2d_band_entries)
    return 0;
  int32_t nb = (int32_t)lround(sqrt((double)num / gen2d_band_entries));
  return nb < 2 ? 2 : nb > gen2d_most_bands ? gen2d_most_bands : nb;
}

int64_t gen2d_band_values_for(int32_t num) {
  const int32_t nb = gen2d_bands_for(num);
  if (!nb)
    return 0;
  const int32_t slab = nb * gen2d_band_entries;
  return (int64_t)((num + slab - 1) / slab) * (nb + 1);
}

void gen2d_fill_bands(const ind_rec *e, int32_t num, int32_t nb, uint8_t *code,
                      int16_t *rec) {
  const int32_t slab = nb * gen2d_band_entries;
  for (int32_t s0 = 0; s0 < num; s0 += slab, rec += nb + 1)
    fill_slab(e + s0, num - s0 < slab ? num - s0 : slab, nb, code + s0, rec);
}
