// SPDX-License-Identifier: MIT
// The WebAssembly side of the JavaScript package: one js_index per Index
// object, over the box index's C functions.
//
// Each js_index keeps the current box of every object number beside the
// library's index (8 bytes per number, x1 > x2 marks an absent one), so the
// queries can answer exactly: the library's candidates include objects
// found through the entries of their older boxes, and the filter keeps
// those whose current box meets the window. The nearest objects are found
// with the library's own window queries, widened until they hold k objects
// no farther than the window reaches.
//
// Windows and boxes arrive checked by the JavaScript side, except the
// batches, which are checked here row by row before anything changes. The
// calls that return a count return -1 for a failure, whose status is in
// last_status and the first report the library logged in last_report (for
// the JavaScript errors), and -(row + 2) for a bad row of a batch, whose
// kind is in bad_kind. Every call is serialised by the
// JavaScript thread that owns the module.

#include <emscripten/emscripten.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"

namespace {

constexpr int32_t lo16 = INT16_MIN, hi16 = INT16_MAX;

struct js_index {
  int32_t id;
  int16_t *boxes; // 4 per object number: x1, y1, x2, y2
  int32_t cap;    // object numbers boxes has room for
  int32_t count;  // present objects
  bool bounds_stale;
  int16_t bounds[4];
  sort_ind_list list; // the library's answer
  int32_t *out;       // the exact answer, or the hits of a batch
  int64_t out_cap;
  int32_t *aux; // offsets of a batch, or the distances of nearest
  int64_t aux_cap;
  int32_t *tmp; // scratch of the sort
  int64_t tmp_cap;
};

int32_t last_status;
int32_t bad_kind;
char last_report[512];

// Keeps the first report of a call: the condition a failed check names.
void capture(void *, const char *category, int32_t, const char *line) {
  if (last_report[0] || strcmp(category, "INTERNAL") != 0)
    return;
  strncpy(last_report, line, sizeof last_report - 1);
}

struct sink_setup {
  sink_setup() { gen__log_set_sink(capture, nullptr); }
} sink_once;

int32_t fail(int32_t status) {
  last_status = status;
  return status;
}

void begin_call() {
  last_status = 0;
  last_report[0] = 0;
}

// Sizes are reckoned in 64 bits and refused beyond size_t, never wrapped.
void *resize(void *block, int64_t n, size_t elem) {
  if (n > (int64_t)(SIZE_MAX / elem))
    return nullptr;
  return realloc(block, (size_t)n * elem);
}

bool reserve(int32_t **block, int64_t *cap, int64_t n) {
  if (n <= *cap)
    return true;
  int64_t want = std::max<int64_t>(n, *cap + *cap / 2 + 16);
  void *p = resize(*block, want, sizeof(int32_t));
  if (!p)
    return false;
  *block = (int32_t *)p;
  *cap = want;
  return true;
}

// Room in the box array for object number ind; new records are absent.
bool reserve_boxes(js_index *h, int32_t ind) {
  if (ind < h->cap)
    return true;
  int64_t want = std::max<int64_t>((int64_t)ind + 1, h->cap + h->cap / 2 + 64);
  want = std::min<int64_t>(want, INT32_MAX);
  void *p = resize(h->boxes, want, 4 * sizeof(int16_t));
  if (!p)
    return false;
  h->boxes = (int16_t *)p;
  for (int64_t i = h->cap; i < want; i++) {
    int16_t *b = h->boxes + 4 * i;
    b[0] = b[1] = hi16;
    b[2] = b[3] = lo16;
  }
  h->cap = (int32_t)want;
  return true;
}

inline bool present(const js_index *h, int32_t ind) {
  return ind >= 0 && ind < h->cap && h->boxes[4 * ind] <= h->boxes[4 * ind + 2];
}

inline bool meets(const int16_t *b, int32_t x1, int32_t y1, int32_t x2,
                  int32_t y2) {
  return b[0] <= b[2] && b[0] <= x2 && b[2] >= x1 && b[1] <= y2 && b[3] >= y1;
}

int32_t store(js_index *h, int32_t ind, int16_t x1, int16_t y1, int16_t x2,
              int16_t y2) {
  if (!reserve_boxes(h, ind))
    return fail(GEN_2D_NO_MEMORY);
  if (int32_t status = gen__2d_update(h->id, x1, y1, x2, y2, ind))
    return fail(status);
  int16_t *b = h->boxes + 4 * ind;
  if (b[0] > b[2])
    h->count++;
  else if (!(x1 <= b[0] && y1 <= b[1] && x2 >= b[2] && y2 >= b[3]))
    h->bounds_stale = true; // it may have held up a side of the bounds
  b[0] = x1, b[1] = y1, b[2] = x2, b[3] = y2;
  if (!h->bounds_stale) {
    int16_t *u = h->bounds;
    if (h->count == 1) {
      memcpy(u, b, sizeof h->bounds);
    } else {
      u[0] = std::min(u[0], x1), u[1] = std::min(u[1], y1);
      u[2] = std::max(u[2], x2), u[3] = std::max(u[3], y2);
    }
  }
  return 0;
}

// Sorts n object numbers (0 or more, so 31 bits): three passes of 11 bits
// through tmp, each skipped when all its digits agree; small runs by
// comparison. False when tmp could not grow.
bool sort_numbers(js_index *h, int32_t *a, int64_t n) {
  if (n <= 256) {
    std::sort(a, a + n, [](int32_t x, int32_t y) { return x < y; });
    return true;
  }
  if (!reserve(&h->tmp, &h->tmp_cap, n))
    return false;
  int32_t *src = a, *dst = h->tmp;
  for (int shift = 0; shift < 33; shift += 11) {
    uint32_t count[2048] = {};
    for (int64_t i = 0; i < n; i++)
      count[((uint32_t)src[i] >> shift) & 2047]++;
    if (count[((uint32_t)src[0] >> shift) & 2047] == (uint64_t)n)
      continue;
    uint32_t sum = 0;
    for (uint32_t &c : count) {
      uint32_t k = c;
      c = sum;
      sum += k;
    }
    for (int64_t i = 0; i < n; i++)
      dst[count[((uint32_t)src[i] >> shift) & 2047]++] = src[i];
    std::swap(src, dst);
  }
  if (src != a)
    memcpy(a, src, (size_t)n * sizeof(int32_t));
  return true;
}

// The library's answer for a window already within the plane, filtered to
// the current boxes when exact, into h->out from position at. Returns the
// number of objects, or -1. Sorted here rather than by the library: the C
// library's qsort calls its comparison through a pointer, which in this
// build costs more than the query itself on large answers.
int64_t answer(js_index *h, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
               int32_t sort, bool exact, int64_t at) {
  if (int32_t status = gen__2d_find(h->id, x1, y1, x2, y2, 0, &h->list))
    return -!!fail(status);
  const int32_t n = h->list.num_ind;
  if (!reserve(&h->out, &h->out_cap, at + n))
    return -!!fail(GEN_2D_NO_MEMORY);
  const int32_t *c = h->list.ind_array;
  int32_t *o = h->out + at;
  int32_t kept = 0;
  if (!exact) {
    memcpy(o, c, (size_t)n * sizeof(int32_t));
    kept = n;
  } else {
    for (int32_t i = 0; i < n; i++) {
      int32_t ind = c[i];
      if (ind < h->cap && meets(h->boxes + 4 * ind, x1, y1, x2, y2))
        o[kept++] = ind;
    }
  }
  if (sort && !sort_numbers(h, o, kept))
    return -!!fail(GEN_2D_NO_MEMORY);
  return kept;
}

// A row of a batch as 32-bit values.
inline void row(const void *rows, int32_t is32, int32_t i, int32_t v[4]) {
  if (is32) {
    memcpy(v, (const int32_t *)rows + 4 * (int64_t)i, 4 * sizeof(int32_t));
  } else {
    const int16_t *r = (const int16_t *)rows + 4 * (int64_t)i;
    v[0] = r[0], v[1] = r[1], v[2] = r[2], v[3] = r[3];
  }
}

inline int64_t gap(int64_t lo, int64_t hi, int64_t tlo, int64_t thi) {
  return hi < tlo ? tlo - hi : lo > thi ? lo - thi : 0;
}

struct near_obj {
  int64_t dist;
  int32_t ind;
  bool operator<(const near_obj &o) const {
    return dist != o.dist ? dist < o.dist : ind < o.ind;
  }
};

void delete_index(js_index *h) {
  if (h->id)
    gen__2d_delete(h->id);
  gen__sort_ind_list_free(&h->list);
  free(h->boxes);
  free(h->out);
  free(h->aux);
  free(h->tmp);
  free(h);
}

js_index *new_index() {
  auto *h = (js_index *)calloc(1, sizeof(js_index));
  if (!h)
    fail(GEN_2D_NO_MEMORY);
  return h;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t vzj_status() { return last_status; }
EMSCRIPTEN_KEEPALIVE const char *vzj_report() { return last_report; }
EMSCRIPTEN_KEEPALIVE int32_t vzj_bad_kind() { return bad_kind; }

// groups: n bounds or null; params: 4 values or null. Null on failure.
EMSCRIPTEN_KEEPALIVE js_index *vzj_create(const uint32_t *groups, int32_t n,
                                          const int32_t *params) {
  begin_call();
  js_index *h = new_index();
  if (!h)
    return nullptr;
  uint32_t id = 0;
  if (int32_t status = gen__2d_create(groups, groups ? n : 1, params, &id)) {
    fail(status);
    delete_index(h);
    return nullptr;
  }
  h->id = (int32_t)id;
  return h;
}

EMSCRIPTEN_KEEPALIVE void vzj_delete(js_index *h) { delete_index(h); }

EMSCRIPTEN_KEEPALIVE js_index *vzj_copy(const js_index *src) {
  begin_call();
  js_index *h = new_index();
  if (!h)
    return nullptr;
  uint32_t id = 0;
  int32_t status = gen__2d_dup(src->id, &id);
  if (status) {
    fail(status);
    delete_index(h);
    return nullptr;
  }
  h->id = (int32_t)id;
  size_t bytes = (size_t)src->cap * 4 * sizeof(int16_t);
  h->boxes = (int16_t *)malloc(bytes ? bytes : 1);
  if (!h->boxes) {
    fail(GEN_2D_NO_MEMORY);
    delete_index(h);
    return nullptr;
  }
  memcpy(h->boxes, src->boxes, bytes);
  h->cap = src->cap;
  h->count = src->count;
  h->bounds_stale = src->bounds_stale;
  memcpy(h->bounds, src->bounds, sizeof h->bounds);
  return h;
}

EMSCRIPTEN_KEEPALIVE int32_t vzj_update(js_index *h, int32_t ind, int32_t x1,
                                        int32_t y1, int32_t x2, int32_t y2) {
  begin_call();
  return store(h, ind, (int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2);
}

// Checks every row first (kinds: 1 a negative number, 2 a value off the
// plane, 3 swapped corners), then stores them in order. Returns 0, -1 (the
// rows before *done are stored) or a bad row.
EMSCRIPTEN_KEEPALIVE int32_t vzj_update_many(js_index *h, const int32_t *ids,
                                             const void *rows, int32_t n,
                                             int32_t is32, int32_t *done) {
  begin_call();
  int32_t top = -1;
  for (int32_t i = 0; i < n; i++) {
    int32_t v[4];
    row(rows, is32, i, v);
    bad_kind = ids[i] < 0 ? 1
               : std::min({v[0], v[1], v[2], v[3]}) < lo16 ||
                       std::max({v[0], v[1], v[2], v[3]}) > hi16
                   ? 2
               : v[0] > v[2] || v[1] > v[3] ? 3
                                            : 0;
    if (bad_kind)
      return -(i + 2);
    top = std::max(top, ids[i]);
  }
  *done = 0;
  if (n && !reserve_boxes(h, top))
    return -!!fail(GEN_2D_NO_MEMORY);
  for (int32_t i = 0; i < n; i++) {
    int32_t v[4];
    row(rows, is32, i, v);
    if (store(h, ids[i], (int16_t)v[0], (int16_t)v[1], (int16_t)v[2],
              (int16_t)v[3]))
      return -1;
    *done = i + 1;
  }
  return 0;
}

// 1 removed, 0 absent, or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_remove(js_index *h, int32_t ind) {
  begin_call();
  if (!present(h, ind))
    return 0;
  if (int32_t status = gen__2d_remove(h->id, ind))
    return -!!fail(status);
  int16_t *b = h->boxes + 4 * ind;
  b[0] = b[1] = hi16;
  b[2] = b[3] = lo16;
  h->count--;
  h->bounds_stale = true;
  return 1;
}

// Objects removed, -1, or a bad row (a negative number; nothing removed).
EMSCRIPTEN_KEEPALIVE int32_t vzj_remove_many(js_index *h, const int32_t *ids,
                                             int32_t n) {
  begin_call();
  for (int32_t i = 0; i < n; i++)
    if (ids[i] < 0) {
      bad_kind = 1;
      return -(i + 2);
    }
  int32_t removed = 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t r = vzj_remove(h, ids[i]);
    if (r < 0)
      return -1;
    removed += r;
  }
  return removed;
}

EMSCRIPTEN_KEEPALIVE int32_t vzj_build(js_index *h) {
  begin_call();
  if (int32_t status = gen__2d_sort(h->id, 1))
    return fail(status);
  return 0;
}

// flags: bit 0 sort, bit 1 exact. The answer is at vzj_out(h).
EMSCRIPTEN_KEEPALIVE int32_t vzj_find(js_index *h, int32_t x1, int32_t y1,
                                      int32_t x2, int32_t y2, int32_t flags) {
  begin_call();
  return (int32_t)answer(h, (int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2,
                         flags & 1, (flags & 2) != 0, 0);
}

// m windows, each clipped to the plane (one wholly off it finds nothing).
// The hits go to vzj_out(h), the m + 1 offsets to vzj_aux(h). Returns the
// number of hits, -1 or a bad row (swapped corners).
EMSCRIPTEN_KEEPALIVE int32_t vzj_find_many(js_index *h, const void *rows,
                                           int32_t m, int32_t is32,
                                           int32_t flags) {
  begin_call();
  for (int32_t i = 0; i < m; i++) {
    int32_t v[4];
    row(rows, is32, i, v);
    if (v[0] > v[2] || v[1] > v[3]) {
      bad_kind = 3;
      return -(i + 2);
    }
  }
  if (!reserve(&h->aux, &h->aux_cap, (int64_t)m + 1))
    return -!!fail(GEN_2D_NO_MEMORY);
  int64_t total = 0;
  for (int32_t i = 0; i < m; i++) {
    h->aux[i] = (int32_t)total;
    int32_t v[4];
    row(rows, is32, i, v);
    if (v[0] > hi16 || v[2] < lo16 || v[1] > hi16 || v[3] < lo16)
      continue;
    int64_t n =
        answer(h, (int16_t)std::max(v[0], lo16), (int16_t)std::max(v[1], lo16),
               (int16_t)std::min(v[2], hi16), (int16_t)std::min(v[3], hi16),
               flags & 1, (flags & 2) != 0, total);
    if (n < 0)
      return -1;
    if (total + n > INT32_MAX)
      return -!!fail(GEN_2D_NO_MEMORY);
    total += n;
  }
  h->aux[m] = (int32_t)total;
  return (int32_t)total;
}

} // extern "C"

namespace {

// The k objects nearest the target (x1, y1, x2, y2 on the plane, a point
// when the corners are equal), or with outside only those whose current box
// does not meet it: ascending by distance, then number, into *result (the
// caller frees it); the distance is the sum of the two axis gaps, 0 when
// the current box meets the target. Every object no farther than r from the
// target meets the target widened by r on each side, so once that window
// holds k of them they are the answer; the window doubles until it does or
// covers the plane. Returns the count or -1.
int64_t nearest_of(js_index *h, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   int32_t k, bool outside, near_obj **result) {
  *result = nullptr;
  if (k <= 0 || h->count == 0)
    return 0;
  // A start that holds about k objects where they are spread evenly.
  const int16_t *u = h->bounds;
  double area = h->bounds_stale ? 65536.0 * 65536.0
                                : ((double)u[2] - u[0] + 1) * (u[3] - u[1] + 1);
  int64_t r = std::max<int64_t>(
      1, (int64_t)(0.5 * __builtin_sqrt(area * k / h->count)));
  near_obj *found = nullptr;
  int64_t found_cap = 0, n = 0;
  for (;; r *= 2) {
    int64_t w[4] = {std::max<int64_t>((int64_t)x1 - r, lo16),
                    std::max<int64_t>((int64_t)y1 - r, lo16),
                    std::min<int64_t>((int64_t)x2 + r, hi16),
                    std::min<int64_t>((int64_t)y2 + r, hi16)};
    bool whole = w[0] == lo16 && w[1] == lo16 && w[2] == hi16 && w[3] == hi16;
    int64_t c = answer(h, (int16_t)w[0], (int16_t)w[1], (int16_t)w[2],
                       (int16_t)w[3], 0, true, 0);
    if (c < 0) {
      free(found);
      return -1;
    }
    if (c > found_cap) {
      free(found);
      found = (near_obj *)resize(nullptr, c, sizeof(near_obj));
      if (!found)
        return -!!fail(GEN_2D_NO_MEMORY);
      found_cap = c;
    }
    n = 0;
    for (int64_t i = 0; i < c; i++) {
      int32_t ind = h->out[i];
      const int16_t *b = h->boxes + 4 * ind;
      int64_t d = gap(b[0], b[2], x1, x2) + gap(b[1], b[3], y1, y2);
      if ((whole || d <= r) && !(outside && d == 0))
        found[n++] = {d, ind};
    }
    if (n >= k || whole)
      break;
  }
  int64_t take = std::min<int64_t>(n, k);
  std::partial_sort(found, found + take, found + n);
  *result = found;
  return take;
}

} // namespace

extern "C" {

// The k nearest objects (see nearest_of): ids to vzj_out(h), distances to
// vzj_aux(h). Returns the count or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_nearest(js_index *h, int32_t x1, int32_t y1,
                                         int32_t x2, int32_t y2, int32_t k) {
  begin_call();
  near_obj *found = nullptr;
  int64_t take = nearest_of(h, x1, y1, x2, y2, k, false, &found);
  if (take <= 0)
    return (int32_t)take;
  if (!reserve(&h->aux, &h->aux_cap, take)) {
    free(found);
    return -!!fail(GEN_2D_NO_MEMORY);
  }
  for (int64_t i = 0; i < take; i++) {
    h->out[i] = found[i].ind;
    h->aux[i] = (int32_t)found[i].dist;
  }
  free(found);
  return (int32_t)take;
}

// The objects meeting the window (on the plane) and the nearest one outside
// it into vzj_out(h), that one's number (or -1) in vzj_aux(h)[0]. Exact
// (flags bit 1): the objects whose current box meets the window, then the
// nearest object whose current box does not (the lower number wins a tie).
// Otherwise the library's own answer of gen__2d_locate(), and the one among
// its objects nearest by the current boxes outside the window. Bit 0 sorts.
// Returns the count or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_locate(js_index *h, int32_t x1, int32_t y1,
                                        int32_t x2, int32_t y2, int32_t flags) {
  begin_call();
  if (!reserve(&h->aux, &h->aux_cap, 1))
    return -!!fail(GEN_2D_NO_MEMORY);
  int32_t best = -1;
  int64_t n = 0;
  if (flags & 2) {
    near_obj *found = nullptr;
    int64_t take = nearest_of(h, x1, y1, x2, y2, 1, true, &found);
    if (take < 0)
      return -1;
    if (take)
      best = found[0].ind;
    free(found);
    n = answer(h, (int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, 0, true,
               0);
    if (n < 0)
      return -1;
    if (best >= 0) {
      if (!reserve(&h->out, &h->out_cap, n + 1))
        return -!!fail(GEN_2D_NO_MEMORY);
      h->out[n++] = best;
    }
    if ((flags & 1) && !sort_numbers(h, h->out, n))
      return -!!fail(GEN_2D_NO_MEMORY);
  } else {
    if (int32_t status =
            gen__2d_locate(h->id, (int16_t)x1, (int16_t)y1, (int16_t)x2,
                           (int16_t)y2, flags & 1, &h->list))
      return -!!fail(status);
    n = h->list.num_ind;
    if (!reserve(&h->out, &h->out_cap, n))
      return -!!fail(GEN_2D_NO_MEMORY);
    memcpy(h->out, h->list.ind_array, (size_t)n * sizeof(int32_t));
    int64_t best_d = INT64_MAX;
    for (int64_t i = 0; i < n; i++) {
      int32_t ind = h->out[i];
      if (!present(h, ind))
        continue;
      const int16_t *b = h->boxes + 4 * ind;
      int64_t d = gap(b[0], b[2], x1, x2) + gap(b[1], b[3], y1, y2);
      if (d > 0 && (d < best_d || (d == best_d && ind < best)))
        best_d = d, best = ind;
    }
  }
  h->aux[0] = best;
  return (int32_t)n;
}

// Empties the index, stale entries included (gen__2d_clear()); its size
// groups and parameters stay.
EMSCRIPTEN_KEEPALIVE int32_t vzj_clear(js_index *h) {
  begin_call();
  if (int32_t status = gen__2d_clear(h->id))
    return fail(status);
  free(h->boxes);
  h->boxes = nullptr;
  h->cap = 0;
  h->count = 0;
  h->bounds_stale = false;
  return 0;
}

EMSCRIPTEN_KEEPALIVE const int32_t *vzj_out(const js_index *h) {
  return h->out;
}
EMSCRIPTEN_KEEPALIVE const int32_t *vzj_aux(const js_index *h) {
  return h->aux;
}
EMSCRIPTEN_KEEPALIVE const int16_t *vzj_boxes(const js_index *h) {
  return h->boxes;
}
EMSCRIPTEN_KEEPALIVE int32_t vzj_cap(const js_index *h) { return h->cap; }
EMSCRIPTEN_KEEPALIVE int32_t vzj_count(const js_index *h) { return h->count; }

// The union of the current boxes into out[4]; 0 when there is none.
EMSCRIPTEN_KEEPALIVE int32_t vzj_bounds(js_index *h, int16_t *out) {
  if (h->count == 0)
    return 0;
  if (h->bounds_stale) {
    int16_t u[4] = {hi16, hi16, lo16, lo16};
    for (int32_t i = 0; i < h->cap; i++) {
      const int16_t *b = h->boxes + 4 * i;
      if (b[0] > b[2])
        continue;
      u[0] = std::min(u[0], b[0]), u[1] = std::min(u[1], b[1]);
      u[2] = std::max(u[2], b[2]), u[3] = std::max(u[3], b[3]);
    }
    memcpy(h->bounds, u, sizeof u);
    h->bounds_stale = false;
  }
  memcpy(out, h->bounds, sizeof h->bounds);
  return 1;
}

EMSCRIPTEN_KEEPALIVE int32_t vzj_info(const js_index *h, uint32_t *out) {
  begin_call();
  return fail(gen__2d_get_info(h->id, out));
}

// out: bytes held and used as the library counts them, then the bytes of
// the current boxes kept here.
EMSCRIPTEN_KEEPALIVE int32_t vzj_memory(const js_index *h, uint32_t *out) {
  begin_call();
  if (int32_t status = gen__2d_get_alloc_info(h->id, &out[0], &out[1]))
    return fail(status);
  out[2] = (uint32_t)std::min<uint64_t>((uint64_t)h->cap * 8, UINT32_MAX);
  return 0;
}

// The module's memory: its size and the bytes allocated in it.
EMSCRIPTEN_KEEPALIVE void vzj_heap(double *out) {
  struct mallinfo mi = mallinfo();
  out[0] = (double)__builtin_wasm_memory_size(0) * 65536.0;
  out[1] = (double)mi.uordblks;
}

// Makes the n-th memory request from now fail once (0: none), for tests.
EMSCRIPTEN_KEEPALIVE void vzj_fail_at(int32_t n) { gen__mem_fail_at(n); }

EMSCRIPTEN_KEEPALIVE void *vzj_alloc(int32_t bytes) {
  return malloc(bytes > 0 ? (size_t)bytes : 1);
}
EMSCRIPTEN_KEEPALIVE void vzj_free(void *p) { free(p); }

} // extern "C"
