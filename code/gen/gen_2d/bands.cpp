// SPDX-License-Identifier: MIT
// Filling the bands of a group's run (accel.h): per slab, its narrow reach
// T and its entries' bands by other_lo.
//
// A slab's bands come from a histogram of its entries' other_lo in the
// group's bins (at most 4,096, about two an entry), each band a run of whole
// bins holding about an equal share of them, its first bin one that holds
// entries: lo_k is the lowest value of band k's first bin, so every entry of
// band k lies from lo_k up to one below the next band's first value, and
// bands left without a bin start at the slab's largest other_lo, which
// keeps lo_k rising and every entry at most lo_{k+1}. T is the reach 2^c -
// 1 that makes the fewest entries the query tests for it: the wide ones,
// tested whatever the window, and those of the bands that reaching T
// further down the other axis adds.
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

// The bins of a group's slabs: other_lo v lies in bin (v - base) >> shift,
// at most bins of them, about two for each entry of a full slab.
struct bin_frame {
  int32_t base;
  int shift;
  int32_t bins;
};

bin_frame frame_of(const ind_rec *e, int32_t num, int32_t slab) {
  int32_t vmin = INT16_MAX, vmax = INT16_MIN;
  for (int32_t i = 0; i < num; i++) {
    vmin = e[i].other_lo < vmin ? e[i].other_lo : vmin;
    vmax = e[i].other_lo > vmax ? e[i].other_lo : vmax;
  }
  int32_t want = 16;
  while (want < most_bins && want < 2 * slab)
    want *= 2;
  int shift = 0;
  while (((vmax - vmin) >> shift) >= want)
    shift++;
  return {vmin, shift, ((vmax - vmin) >> shift) + 1};
}

// The narrow reach 2^c - 1 that makes the fewest entries tested: the
// wider ones, and those that reaching it further adds, per_unit a unit.
uint32_t narrow_reach(const int32_t *count, int32_t len, double per_unit) {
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

// One slab: a pass counting the bins and the extent classes, the bands
// from the bins (each a run of whole bins holding about an equal share of
// the slab's entries), then a pass giving each entry its code.
void fill_slab(const ind_rec *e, int32_t len, int32_t nb, const bin_frame &f,
               uint8_t *code, int16_t *rec) {
  uint16_t bin[most_bins];
  memset(bin, 0, sizeof(uint16_t) * (size_t)f.bins);
  int32_t count[reach_classes] = {};
  int32_t vmax = INT16_MIN;
  for (int32_t i = 0; i < len; i++) {
    bin[(e[i].other_lo - f.base) >> f.shift]++;
    count[reach_class((int32_t)e[i].other_hi - e[i].other_lo)]++;
    vmax = e[i].other_lo > vmax ? e[i].other_lo : vmax;
  }
  const double span = ((double)f.bins) * (1 << f.shift);
  const uint32_t t = narrow_reach(count, len, len / span);
  rec[0] = (int16_t)(uint16_t)(t > UINT16_MAX ? UINT16_MAX : t);
  int16_t *lo = rec + 1;
  int32_t k = -1;
  int64_t below = 0, next = 0; // entries in the bins before b; k + 1's share
  for (int32_t b = 0; b < f.bins; b++) {
    if (bin[b] && below >= next && k < nb - 1) {
      lo[++k] = (int16_t)(f.base + (b << f.shift));
      next = (k + 1) * (int64_t)len / nb;
    }
    below += bin[b];
    bin[b] = (uint16_t)(k < 0 ? 0 : k); // from here on the bin's band
  }
  for (int32_t j = k + 1; j < nb; j++)
    lo[j] = (int16_t)vmax;
  for (int32_t i = 0; i < len; i++)
    code[i] = (int64_t)e[i].other_hi - e[i].other_lo <= (int64_t)t
                  ? (uint8_t)bin[(e[i].other_lo - f.base) >> f.shift]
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
  const bin_frame f = frame_of(e, num, slab);
  for (int32_t s0 = 0; s0 < num; s0 += slab, rec += nb + 1)
    fill_slab(e + s0, num - s0 < slab ? num - s0 : slab, nb, f, code + s0, rec);
}
