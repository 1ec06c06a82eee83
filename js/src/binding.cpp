// SPDX-License-Identifier: MIT
// The WebAssembly side of the JavaScript package: one js_index per Index
// object, over the box index's C functions and the coordinate layer of
// core.hpp (the same mapping, exact tests, distances, key map, batch fold
// and saved format as the C++ and Python layers).
//
// Each js_index keeps, for every object number, its box on the plane (8
// bytes, x1 > x2 marking an absent one) and, for the int32 and float kinds,
// its box as given (32 bytes); with keys 'any' a key map gives the numbers.
// The library's candidates for the plane window that covers a query
// include objects found through the entries of their older boxes and, off
// int16, boxes that only share a cell with the window: the exact filter
// keeps those whose box as given stands in the asked relation to the
// window as given.
//
// Windows and boxes of single calls arrive checked by the JavaScript side;
// the batches are checked here row by row before anything changes. The
// calls that return a count return -1 for a failure, whose status is in
// last_status and the first report the library logged in last_report (for
// the JavaScript errors), and -(row + 2) for a bad row of a batch, whose
// kind is in bad_kind. Answers are written to the index's buffers: keys to
// out (int32 object numbers, or int64 keys 'any'), distances (double) and
// located keys to aux, the offsets of a batch to offs. Every call is
// serialised by the JavaScript thread that owns the module.

#include <emscripten/emscripten.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "dudizevidor/gen_services.h"
#include "fit.h"
#include "videzurariv/core.hpp"
#include "videzurariv/gen_2d.h"

namespace core = videzurariv::core;

namespace {

constexpr int32_t lo16 = INT16_MIN, hi16 = INT16_MAX;

struct js_index {
  int32_t id = 0;
  core::Coords coords = core::Coords::int16;
  bool any = false;    // keys 'any' through keymap
  core::Plane plane;   // how boxes of the kind reach the plane
  bool framed = false; // the plane's frame is set (always, but for float)
  int32_t params[4]{}; // as created, for the saved form
  std::vector<uint32_t> groups; // as created (empty: the default table)
  int16_t *boxes = nullptr;     // 4 per object number, on the plane
  double *rects = nullptr;      // 4 per object number, as given (not int16)
  int32_t cap = 0;              // object numbers the arrays have room for
  int32_t count = 0;            // present objects
  core::KeyMap keymap;
  bool queried = false; // a query has switched immediate building on
  bool located = false; // the last locate found an object outside
  double near_radius = 0;
  bool bounds_stale = false;
  double bounds[4]{};
  sort_ind_list list{};   // the library's answer
  int32_t *num = nullptr; // object numbers of an answer
  int64_t num_cap = 0;
  unsigned char *out = nullptr; // keys of an answer
  int64_t out_cap = 0;
  unsigned char *aux = nullptr; // distances, or a located key
  int64_t aux_cap = 0;
  int32_t *offs = nullptr; // offsets of a batch
  int64_t offs_cap = 0;
  int32_t *tmp = nullptr; // scratch of the sort
  int64_t tmp_cap = 0;
  std::vector<int32_t> near_numbers;
  std::vector<core::Near> near_cand, near_out;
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

// A failure of a call that returns a count or a handle: -1 or null.
int32_t failed(int32_t status) {
  fail(status);
  return -1;
}

void begin_call() {
  last_status = 0;
  last_report[0] = 0;
}

// A fault of the call's own, reported as the library's are.
void report(const char *text) {
  strncpy(last_report, text, sizeof last_report - 1);
  last_report[sizeof last_report - 1] = 0;
}

// Sizes are reckoned in 64 bits and refused beyond size_t, never wrapped.
void *resize(void *block, int64_t n, size_t elem) {
  if (n > (int64_t)(SIZE_MAX / elem))
    return nullptr;
  return realloc(block, (size_t)n * elem);
}

template <class T> bool reserve(T **block, int64_t *cap, int64_t n) {
  if (n <= *cap)
    return true;
  int64_t want = std::max<int64_t>(n, *cap + *cap / 2 + 16);
  void *p = resize(*block, want, sizeof(T));
  if (!p)
    return false;
  *block = (T *)p;
  *cap = want;
  return true;
}

bool reserve_bytes(unsigned char **block, int64_t *cap, int64_t n) {
  return reserve(block, cap, n);
}

// Room in the arrays for object number ind; new records are absent.
bool reserve_boxes(js_index *h, int32_t ind) {
  if (ind < h->cap)
    return true;
  int64_t want = std::max<int64_t>((int64_t)ind + 1, h->cap + h->cap / 2 + 64);
  want = std::min<int64_t>(want, INT32_MAX);
  void *p = resize(h->boxes, want, 4 * sizeof(int16_t));
  if (!p)
    return false;
  h->boxes = (int16_t *)p;
  if (h->coords != core::Coords::int16) {
    void *r = resize(h->rects, want, 4 * sizeof(double));
    if (!r)
      return false; // the boxes' room stays; cap does not grow
    h->rects = (double *)r;
  }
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

// The box as given of object number n.
inline core::Rect rect_of(const js_index *h, int32_t n) {
  if (h->coords == core::Coords::int16) {
    const int16_t *b = h->boxes + 4 * n;
    return {(double)b[0], (double)b[1], (double)b[2], (double)b[3]};
  }
  const double *r = h->rects + 4 * n;
  return {r[0], r[1], r[2], r[3]};
}

inline int64_t key_of(const js_index *h, int32_t n) {
  return h->any ? h->keymap.key[(size_t)n] : n;
}

// Object number n absent (its key, with keys 'any', released).
void forget(js_index *h, int32_t n) {
  int16_t *b = h->boxes + 4 * n;
  if (b[0] > b[2])
    return;
  b[0] = b[1] = hi16;
  b[2] = b[3] = lo16;
  h->count--;
  h->bounds_stale = true;
  if (h->any)
    h->keymap.release(h->keymap.key[(size_t)n]);
}

// Stores box r (checked) under object number n, whose room is reserved.
// On a failure of the library the object is left absent.
int32_t store(js_index *h, int32_t n, const core::Rect &r) {
  const core::PlaneBox c = h->plane.cover(r);
  if (int32_t status = gen__2d_update(h->id, c.x1, c.y1, c.x2, c.y2, n)) {
    if (present(h, n))
      forget(h, n);
    else if (h->any)
      h->keymap.release(h->keymap.key[(size_t)n]);
    return fail(status);
  }
  int16_t *b = h->boxes + 4 * n;
  const bool fresh = b[0] > b[2];
  if (fresh)
    h->count++;
  else if (!h->bounds_stale) {
    const core::Rect o = rect_of(h, n);
    if (!(r.x1 <= o.x1 && r.y1 <= o.y1 && r.x2 >= o.x2 && r.y2 >= o.y2))
      h->bounds_stale = true; // it may have held up a side of the bounds
  }
  b[0] = c.x1, b[1] = c.y1, b[2] = c.x2, b[3] = c.y2;
  if (h->coords != core::Coords::int16) {
    double *d = h->rects + 4 * n;
    d[0] = r.x1, d[1] = r.y1, d[2] = r.x2, d[3] = r.y2;
  }
  if (!h->bounds_stale) {
    double *u = h->bounds;
    if (h->count == 1) {
      u[0] = r.x1, u[1] = r.y1, u[2] = r.x2, u[3] = r.y2;
    } else {
      u[0] = std::min(u[0], r.x1), u[1] = std::min(u[1], r.y1);
      u[2] = std::max(u[2], r.x2), u[3] = std::max(u[3], r.y2);
    }
  }
  return 0;
}

// The object number of key k, made when absent; -1 (status set) when none
// is to be had.
int32_t number_for(js_index *h, int64_t k) {
  int32_t n;
  if (h->any) {
    bool fresh = false;
    n = h->keymap.acquire(k, fresh);
    if (n < 0) {
      fail(GEN_2D_NO_MEMORY);
      return -1;
    }
  } else {
    n = (int32_t)k;
  }
  if (!reserve_boxes(h, n)) {
    if (h->any && !present(h, n))
      h->keymap.release(k);
    fail(GEN_2D_NO_MEMORY);
    return -1;
  }
  return n;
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

// A query as the plane sees it: the plane window to ask the library for,
// and the exact test on the boxes as given. For int16 the test runs on the
// integer boxes against iw, the window rounded inward for intersects and
// within (so that b.x1 <= floor(x2) && b.x2 >= ceil(x1) is the test even
// for a window narrower than a unit, whose rounded corners cross) and
// outward for contains, values kept within one past the plane.
struct query {
  bool none = false; // no stored box can answer
  core::PlaneBox plane;
  core::Predicate p = core::Predicate::intersects;
  core::Rect w;
  int32_t iw[4]{};
};

inline int32_t clamp17(double v) {
  return v < lo16 - 1 ? lo16 - 1 : v > hi16 + 1 ? hi16 + 1 : (int32_t)v;
}
inline int16_t clamp16(int32_t v) {
  return (int16_t)std::min(std::max(v, lo16), hi16);
}

query make_query(const js_index *h, const core::Rect &w, core::Predicate p) {
  query q;
  q.p = p;
  q.w = w;
  if (h->coords != core::Coords::int16) {
    // A box that contains the window contains its low corner.
    h->plane.window(
        p == core::Predicate::contains ? core::Rect{w.x1, w.y1, w.x1, w.y1} : w,
        q.plane);
    return q;
  }
  if (p == core::Predicate::contains) {
    const int32_t o[4] = {clamp17(std::floor(w.x1)), clamp17(std::floor(w.y1)),
                          clamp17(std::ceil(w.x2)), clamp17(std::ceil(w.y2))};
    memcpy(q.iw, o, sizeof o);
    q.none = o[0] < lo16 || o[0] > hi16 || o[1] < lo16 || o[1] > hi16;
    q.plane = {clamp16(o[0]), clamp16(o[1]), clamp16(o[0]), clamp16(o[1])};
    return q;
  }
  const int32_t i[4] = {clamp17(std::ceil(w.x1)), clamp17(std::ceil(w.y1)),
                        clamp17(std::floor(w.x2)), clamp17(std::floor(w.y2))};
  memcpy(q.iw, i, sizeof i);
  const int32_t x1 = std::min(i[0], i[2]), x2 = std::max(i[0], i[2]);
  const int32_t y1 = std::min(i[1], i[3]), y2 = std::max(i[1], i[3]);
  q.none = x1 > hi16 || y1 > hi16 || x2 < lo16 || y2 < lo16 ||
           (p == core::Predicate::within && (i[0] > i[2] || i[1] > i[3]));
  q.plane = {clamp16(x1), clamp16(y1), clamp16(x2), clamp16(y2)};
  return q;
}

// Off int16, a candidate whose plane box lies strictly inside the plane
// window passes intersects and within without its box as given being read:
// the mapping m onto the plane is monotone, so floor(m(b.x1)) >
// floor(m(w.x1)) means b.x1 > w.x1, and ceil(m(b.x2)) (or its floor, in
// int32) < floor(m(w.x2)) means b.x2 < w.x2.
inline bool passes(const js_index *h, const query &q, int32_t n) {
  if (h->coords != core::Coords::int16) {
    const int16_t *b = h->boxes + 4 * n;
    const core::PlaneBox &c = q.plane;
    if (b[0] > b[2])
      return false;
    if (q.p != core::Predicate::contains && b[0] > c.x1 && b[2] < c.x2 &&
        b[1] > c.y1 && b[3] < c.y2)
      return true;
    return core::test(q.p, rect_of(h, n), q.w);
  }
  const int16_t *b = h->boxes + 4 * n;
  const int32_t *w = q.iw;
  if (b[0] > b[2])
    return false;
  switch (q.p) {
  case core::Predicate::within:
    return w[0] <= b[0] && b[2] <= w[2] && w[1] <= b[1] && b[3] <= w[3];
  case core::Predicate::contains:
    return b[0] <= w[0] && w[2] <= b[2] && b[1] <= w[1] && w[3] <= b[3];
  default:
    return b[0] <= w[2] && b[2] >= w[0] && b[1] <= w[3] && b[3] >= w[1];
  }
}

// The library's answer for query q, filtered exactly when exact, as object
// numbers into h->num from position at. Returns the number of objects, or
// -1. Sorted here rather than by the library: the C library's qsort calls
// its comparison through a pointer, which in this build costs more than the
// query itself on large answers.
int64_t answer(js_index *h, const query &q, bool sort, bool exact, int64_t at) {
  if (q.none || h->count == 0)
    return 0;
  const core::PlaneBox &c = q.plane;
  if (int32_t status = gen__2d_find(h->id, c.x1, c.y1, c.x2, c.y2, 0, &h->list))
    return failed(status);
  h->queried = true;
  const int32_t n = h->list.num_ind;
  if (!reserve(&h->num, &h->num_cap, at + n))
    return failed(GEN_2D_NO_MEMORY);
  const int32_t *cand = h->list.ind_array;
  int32_t *o = h->num + at;
  int32_t kept = 0;
  if (!exact) {
    memcpy(o, cand, (size_t)n * sizeof(int32_t));
    kept = n;
  } else {
    for (int32_t i = 0; i < n; i++) {
      int32_t ind = cand[i];
      if (ind < h->cap && passes(h, q, ind))
        o[kept++] = ind;
    }
  }
  if (sort && !h->any && !sort_numbers(h, o, kept))
    return failed(GEN_2D_NO_MEMORY);
  return kept;
}

// The keys of the n object numbers at h->num into h->out (sorted by key
// when asked, with keys 'any'; the numbers are sorted already otherwise).
bool emit(js_index *h, int64_t n, bool sort) {
  if (!h->any) {
    if (!reserve_bytes(&h->out, &h->out_cap, 4 * n))
      return false;
    memcpy(h->out, h->num, (size_t)n * 4);
    return true;
  }
  if (!reserve_bytes(&h->out, &h->out_cap, 8 * n))
    return false;
  int64_t *k = (int64_t *)h->out;
  for (int64_t i = 0; i < n; i++)
    k[i] = h->keymap.key[(size_t)h->num[i]];
  if (sort)
    std::sort(k, k + n);
  return true;
}

// The k nearest objects to t by metric m, at most max_distance away, into
// h->near_out (see core::nearest); outside drops those meeting the target.
// A small index is scanned, as the C++ interface does. False on a failure
// of the library.
bool nearest_of(js_index *h, const core::Rect &t, size_t k, core::Metric m,
                double max_distance, bool outside) {
  h->near_out.clear();
  if (h->count == 0 || k == 0)
    return true;
  const bool scan = h->count <= 256;
  bool ok = true;
  auto find = [&](const core::PlaneBox &w, std::vector<int32_t> &out) {
    if (scan) {
      for (int32_t i = 0; i < h->cap; i++)
        if (present(h, i))
          out.push_back(i);
      return;
    }
    if (int32_t status =
            gen__2d_find(h->id, w.x1, w.y1, w.x2, w.y2, 0, &h->list)) {
      fail(status);
      ok = false;
      return;
    }
    h->queried = true;
    out.insert(out.end(), h->list.ind_array,
               h->list.ind_array + h->list.num_ind);
  };
  auto live = [&](int32_t n) {
    return present(h, n) && !(outside && core::test(core::Predicate::intersects,
                                                    rect_of(h, n), t));
  };
  auto box = [&](int32_t n) { return rect_of(h, n); };
  auto key = [&](int32_t n) { return key_of(h, n); };
  double scratch_radius = h->near_radius;
  core::nearest(h->plane, t, k, m, max_distance,
                outside ? scratch_radius : h->near_radius, find, live, box, key,
                h->near_numbers, h->near_cand, h->near_out);
  return ok;
}

// The answer of nearest_of into out (keys) and aux (distances) from row at.
bool emit_near(js_index *h, int64_t at) {
  const int64_t n = (int64_t)h->near_out.size();
  if (!reserve_bytes(&h->out, &h->out_cap, 8 * (at + n)) ||
      !reserve_bytes(&h->aux, &h->aux_cap, 8 * (at + n)))
    return false;
  double *d = (double *)h->aux + at;
  for (int64_t i = 0; i < n; i++) {
    const core::Near &e = h->near_out[(size_t)i];
    if (h->any)
      ((int64_t *)h->out)[at + i] = e.key;
    else
      ((int32_t *)h->out)[at + i] = (int32_t)e.key;
    d[i] = e.distance;
  }
  return true;
}

// A row of a batch of keys: 0 int32, 1 int64, 2 double (safe integers).
inline int64_t key_at(const void *keys, int32_t type, int64_t i) {
  if (type == 1)
    return ((const int64_t *)keys)[i];
  if (type == 2)
    return (int64_t)((const double *)keys)[i];
  return ((const int32_t *)keys)[i];
}

// The fault kind of key row i (0: none): 1 a dense key off 0..2^31 - 1, 4
// a double that is no safe integer.
int32_t key_fault(const js_index *h, const void *keys, int32_t type,
                  int64_t i) {
  if (type == 2) {
    const double v = ((const double *)keys)[i];
    if (!(std::fabs(v) <= 9007199254740991.0) || v != std::floor(v))
      return 4;
  }
  const int64_t k = key_at(keys, type, i);
  return !h->any && (k < 0 || k > INT32_MAX) ? 1 : 0;
}

// A row of boxes: int32 values for the integer kinds, doubles for float.
inline core::Rect rect_at(const js_index *h, const void *rows, int64_t i) {
  if (h->coords == core::Coords::float_) {
    const double *r = (const double *)rows + 4 * i;
    return {r[0], r[1], r[2], r[3]};
  }
  const int32_t *r = (const int32_t *)rows + 4 * i;
  return {(double)r[0], (double)r[1], (double)r[2], (double)r[3]};
}

// The fault kind of a box (0: none): 2 off the kind's range, 3 swapped
// corners, 5 NaN.
int32_t box_kind(core::Coords c, const core::Rect &b) {
  if (std::isnan(b.x1) || std::isnan(b.y1) || std::isnan(b.x2) ||
      std::isnan(b.y2))
    return 5;
  if (!core::box_fault(c, b))
    return 0;
  return b.x1 <= b.x2 && b.y1 <= b.y2 ? 2 : 3;
}

// Every current box into a fresh full build, no stale entry left; the
// objects not stored again after a failure are dropped.
int32_t rebuild(js_index *h) {
  if (int32_t status = gen__2d_clear(h->id))
    return fail(status);
  gen__2d_enable_sort(h->id, 0);
  for (int32_t i = 0; i < h->cap; i++) {
    if (!present(h, i))
      continue;
    const int16_t *b = h->boxes + 4 * i;
    if (int32_t status = gen__2d_update(h->id, b[0], b[1], b[2], b[3], i)) {
      for (int32_t j = i; j < h->cap; j++)
        forget(h, j);
      return fail(status);
    }
  }
  if (int32_t status = gen__2d_sort(h->id, 1))
    return fail(status);
  return 0;
}

// Stores n checked rows in order; a batch into a queried index is folded in
// once (core::fold_by_full_build() chooses one merge or one full build).
// Returns 0 or -1 (the rows before *done stored, that row's object absent).
int32_t put_rows(js_index *h, const void *keys, int32_t type, const void *rows,
                 int32_t n, int32_t *done) {
  *done = 0;
  if (!h->framed && n > 0) {
    std::vector<core::Rect> r((size_t)n);
    for (int32_t i = 0; i < n; i++)
      r[(size_t)i] = rect_at(h, rows, i);
    h->plane = core::Plane::of(h->coords, core::fit_frame(r.data(), r.size()));
    h->framed = true;
  }
  const bool fold = h->queried && (size_t)n >= core::fold_batch_min;
  if (fold)
    gen__2d_enable_sort(h->id, 0);
  int32_t status = 0;
  for (int32_t i = 0; i < n && !status; i++) {
    const int32_t num = number_for(h, key_at(keys, type, i));
    status = num < 0 ? last_status : store(h, num, rect_at(h, rows, i));
    if (!status)
      *done = i + 1;
  }
  if (fold) {
    if (!status) {
      uint32_t info[GEN_2D_NUM_INFO] = {};
      gen__2d_get_info(h->id, info);
      // Nothing built yet: the sort builds the pending rows in one go.
      status = info[GEN_2D_INFO_NUM_INDEX] > 0 &&
                       core::fold_by_full_build(info[GEN_2D_INFO_NUM_INDEX],
                                                (size_t)h->count, (size_t)n)
                   ? rebuild(h)
                   : fail(gen__2d_sort(h->id, 1));
    }
    gen__2d_enable_sort(h->id, 1);
  }
  return status ? -1 : 0;
}

// Checks every row of a batch; -(row + 2) for the first bad one, 0 if none.
int32_t check_rows(const js_index *h, const void *keys, int32_t type,
                   const void *rows, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    bad_kind = key_fault(h, keys, type, i);
    if (!bad_kind && rows)
      bad_kind = box_kind(h->coords, rect_at(h, rows, i));
    if (bad_kind)
      return -(i + 2);
  }
  return 0;
}

void delete_index(js_index *h) {
  if (h->id)
    gen__2d_delete(h->id);
  gen__sort_ind_list_free(&h->list);
  free(h->boxes);
  free(h->rects);
  free(h->num);
  free(h->out);
  free(h->aux);
  free(h->offs);
  free(h->tmp);
  delete h;
}

// A new index of kind c (a frame or null), keys any, size groups (n, or
// null for the default table) and params; null on failure.
js_index *new_index(const uint32_t *groups, int32_t n, const int32_t *params,
                    core::Coords c, const double *frame, bool any) {
  auto *h = new (std::nothrow) js_index;
  if (!h) {
    fail(GEN_2D_NO_MEMORY);
    return nullptr;
  }
  h->coords = c;
  h->any = any;
  if (frame) {
    h->plane = core::Plane::of(c, {frame[0], frame[1], frame[2], frame[3]});
    h->framed = true;
  } else {
    h->plane = core::Plane::of(c);
    h->framed = c != core::Coords::float_;
  }
  memcpy(h->params, params, sizeof h->params);
  if (groups)
    h->groups.assign(groups, groups + n);
  uint32_t id = 0;
  if (int32_t status = gen__2d_create(groups, groups ? n : 1, params, &id)) {
    fail(status);
    delete_index(h);
    return nullptr;
  }
  h->id = (int32_t)id;
  return h;
}

inline int64_t key_from(int32_t lo, int32_t hi) {
  return (int64_t)(((uint64_t)(uint32_t)hi << 32) | (uint32_t)lo);
}

// The object number of a stored key, or -1.
int32_t number_of(const js_index *h, int64_t k) {
  const int32_t n = h->any                   ? h->keymap.find(k)
                    : k < 0 || k > INT32_MAX ? -1
                                             : (int32_t)k;
  return present(h, n) ? n : -1;
}

// 0 if every window of the m rows (doubles, rows of 4) is sound, else
// -(row + 2) of the first that is not, with bad_kind 3 (swapped corners) or
// 5 (NaN).
int32_t first_bad_window(const double *rows, int32_t m) {
  for (int32_t i = 0; i < m; i++) {
    const double *r = rows + 4 * (int64_t)i;
    if (core::window_fault({r[0], r[1], r[2], r[3]})) {
      bad_kind = box_kind(core::Coords::float_, {r[0], r[1], r[2], r[3]});
      return -(i + 2);
    }
  }
  return 0;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t vzj_status() { return last_status; }
EMSCRIPTEN_KEEPALIVE const char *vzj_report() { return last_report; }
EMSCRIPTEN_KEEPALIVE int32_t vzj_bad_kind() { return bad_kind; }

// groups: n bounds or null; params: 4 values; kind 0 int16, 1 int32, 2
// float; frame: 4 doubles or null (float only, checked by the caller).
EMSCRIPTEN_KEEPALIVE js_index *vzj_create(const uint32_t *groups, int32_t n,
                                          const int32_t *params, int32_t kind,
                                          const double *frame, int32_t any) {
  begin_call();
  return new_index(groups, n, params, (core::Coords)kind, frame, any != 0);
}

EMSCRIPTEN_KEEPALIVE void vzj_delete(js_index *h) { delete_index(h); }
EMSCRIPTEN_KEEPALIVE int32_t vzj_kind(const js_index *h) {
  return (int32_t)h->coords;
}
EMSCRIPTEN_KEEPALIVE int32_t vzj_any_keys(const js_index *h) { return h->any; }

// The frame into out[4]; 0 when none (another kind, or not fitted yet).
EMSCRIPTEN_KEEPALIVE int32_t vzj_frame(const js_index *h, double *out) {
  if (h->coords != core::Coords::float_ || !h->framed)
    return 0;
  const core::Rect &f = h->plane.frame;
  out[0] = f.x1, out[1] = f.y1, out[2] = f.x2, out[3] = f.y2;
  return 1;
}

EMSCRIPTEN_KEEPALIVE js_index *vzj_copy(const js_index *src) {
  begin_call();
  auto *h = new (std::nothrow) js_index;
  if (!h) {
    fail(GEN_2D_NO_MEMORY);
    return nullptr;
  }
  h->coords = src->coords;
  h->any = src->any;
  h->plane = src->plane;
  h->framed = src->framed;
  memcpy(h->params, src->params, sizeof h->params);
  h->groups = src->groups;
  h->keymap = src->keymap;
  h->queried = src->queried;
  h->near_radius = src->near_radius;
  uint32_t id = 0;
  if (int32_t status = gen__2d_dup(src->id, &id)) {
    fail(status);
    delete_index(h);
    return nullptr;
  }
  h->id = (int32_t)id;
  const size_t n = (size_t)src->cap;
  h->boxes = (int16_t *)malloc(n ? n * 4 * sizeof(int16_t) : 1);
  if (src->coords != core::Coords::int16)
    h->rects = (double *)malloc(n ? n * 4 * sizeof(double) : 1);
  if (!h->boxes || (src->coords != core::Coords::int16 && !h->rects)) {
    fail(GEN_2D_NO_MEMORY);
    delete_index(h);
    return nullptr;
  }
  memcpy(h->boxes, src->boxes, n * 4 * sizeof(int16_t));
  if (h->rects)
    memcpy(h->rects, src->rects, n * 4 * sizeof(double));
  h->cap = src->cap;
  h->count = src->count;
  h->bounds_stale = src->bounds_stale;
  memcpy(h->bounds, src->bounds, sizeof h->bounds);
  return h;
}

// One checked box under the key lo | hi << 32. 0 or the status.
EMSCRIPTEN_KEEPALIVE int32_t vzj_update(js_index *h, int32_t lo, int32_t hi,
                                        double x1, double y1, double x2,
                                        double y2) {
  begin_call();
  const int64_t key = key_from(lo, hi);
  const double row[4] = {x1, y1, x2, y2};
  const int32_t irow[4] = {(int32_t)x1, (int32_t)y1, (int32_t)x2, (int32_t)y2};
  const void *rows = h->coords == core::Coords::float_ ? (const void *)row
                                                       : (const void *)irow;
  int32_t done = 0;
  return put_rows(h, &key, 1, rows, 1, &done) ? last_status : 0;
}

// Checks every row first (bad_kind: 1 a dense key off 0..2^31 - 1, 2 a value
// off the kind's range, 3 swapped corners, 4 a key that is no safe integer,
// 5 NaN), then stores them in order. keys of key type (see key_at); rows of
// int32 (integer kinds) or doubles (float). Returns 0, -1 (the rows before
// *done are stored) or a bad row.
EMSCRIPTEN_KEEPALIVE int32_t vzj_update_many(js_index *h, const void *keys,
                                             int32_t type, const void *rows,
                                             int32_t n, int32_t *done) {
  begin_call();
  *done = 0;
  if (int32_t bad = check_rows(h, keys, type, rows, n))
    return bad;
  return put_rows(h, keys, type, rows, n, done);
}

// 1 removed, 0 absent, or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_remove(js_index *h, int32_t lo, int32_t hi) {
  begin_call();
  const int32_t n = number_of(h, key_from(lo, hi));
  if (n < 0)
    return 0;
  if (int32_t status = gen__2d_remove(h->id, n))
    return failed(status);
  forget(h, n);
  return 1;
}

// Objects removed, -1, or a bad row (nothing removed).
EMSCRIPTEN_KEEPALIVE int32_t vzj_remove_many(js_index *h, const void *keys,
                                             int32_t type, int32_t n) {
  begin_call();
  if (int32_t bad = check_rows(h, keys, type, nullptr, n))
    return bad;
  int32_t removed = 0;
  for (int32_t i = 0; i < n; i++) {
    const int64_t k = key_at(keys, type, i);
    const int32_t num = number_of(h, k);
    if (num < 0)
      continue;
    if (int32_t status = gen__2d_remove(h->id, num))
      return failed(status);
    forget(h, num);
    removed++;
  }
  return removed;
}

EMSCRIPTEN_KEEPALIVE int32_t vzj_build(js_index *h) {
  begin_call();
  return fail(gen__2d_sort(h->id, 1));
}

// Empties the index, stale entries included (gen__2d_clear()); its kind,
// frame, size groups and parameters stay.
EMSCRIPTEN_KEEPALIVE int32_t vzj_clear(js_index *h) {
  begin_call();
  if (int32_t status = gen__2d_clear(h->id))
    return fail(status);
  free(h->boxes);
  free(h->rects);
  h->boxes = nullptr;
  h->rects = nullptr;
  h->cap = 0;
  h->count = 0;
  h->bounds_stale = false;
  h->keymap.clear();
  h->queried = false;
  return 0;
}

// flags: bit 0 sort, bit 1 exact, bits 2-3 the predicate. The keys are at
// vzj_out(h); returns their count or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_find(js_index *h, double x1, double y1,
                                      double x2, double y2, int32_t flags) {
  begin_call();
  const query q =
      make_query(h, {x1, y1, x2, y2}, (core::Predicate)((flags >> 2) & 3));
  const int64_t n = answer(h, q, flags & 1, (flags & 2) != 0, 0);
  if (n < 0)
    return -1;
  if (!emit(h, n, flags & 1))
    return failed(GEN_2D_NO_MEMORY);
  return (int32_t)n;
}

// m windows (doubles, rows of 4) as vzj_find; the keys to vzj_out(h), the
// m + 1 offsets to vzj_offs(h). Returns the number of keys, -1 or a bad row
// (kind 3 swapped corners, 5 NaN).
EMSCRIPTEN_KEEPALIVE int32_t vzj_find_many(js_index *h, const double *rows,
                                           int32_t m, int32_t flags) {
  begin_call();
  if (int32_t bad = first_bad_window(rows, m))
    return bad;
  if (!reserve(&h->offs, &h->offs_cap, (int64_t)m + 1))
    return failed(GEN_2D_NO_MEMORY);
  const auto p = (core::Predicate)((flags >> 2) & 3);
  int64_t total = 0;
  for (int32_t i = 0; i < m; i++) {
    h->offs[i] = (int32_t)total;
    const double *r = rows + 4 * (int64_t)i;
    const query q = make_query(h, {r[0], r[1], r[2], r[3]}, p);
    const int64_t n = answer(h, q, flags & 1, (flags & 2) != 0, total);
    if (n < 0)
      return -1;
    if (h->any && (flags & 1)) // keys sort after mapping, per row
      std::sort(h->num + total, h->num + total + n, [h](int32_t a, int32_t b) {
        return h->keymap.key[(size_t)a] < h->keymap.key[(size_t)b];
      });
    if (total + n > INT32_MAX)
      return failed(GEN_2D_NO_MEMORY);
    total += n;
  }
  h->offs[m] = (int32_t)total;
  if (!emit(h, total, false))
    return failed(GEN_2D_NO_MEMORY);
  return (int32_t)total;
}

// The k nearest objects to the target (a point when the corners are equal):
// keys to vzj_out(h), distances to vzj_aux(h). metric 0 euclidean, 1 gaps.
// Returns the count or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_nearest(js_index *h, double x1, double y1,
                                         double x2, double y2, int32_t k,
                                         int32_t metric, double max_distance) {
  begin_call();
  if (!nearest_of(h, {x1, y1, x2, y2}, (size_t)k, (core::Metric)metric,
                  max_distance, false))
    return -1;
  if (!emit_near(h, 0))
    return failed(GEN_2D_NO_MEMORY);
  return (int32_t)h->near_out.size();
}

// vzj_nearest for m targets (doubles, rows of 4): the offsets to
// vzj_offs(h). Returns the number of answers, -1 or a bad row.
EMSCRIPTEN_KEEPALIVE int32_t vzj_nearest_many(js_index *h, const double *rows,
                                              int32_t m, int32_t k,
                                              int32_t metric,
                                              double max_distance) {
  begin_call();
  if (int32_t bad = first_bad_window(rows, m))
    return bad;
  if (!reserve(&h->offs, &h->offs_cap, (int64_t)m + 1))
    return failed(GEN_2D_NO_MEMORY);
  int64_t total = 0;
  for (int32_t i = 0; i < m; i++) {
    h->offs[i] = (int32_t)total;
    const double *r = rows + 4 * (int64_t)i;
    if (!nearest_of(h, {r[0], r[1], r[2], r[3]}, (size_t)k,
                    (core::Metric)metric, max_distance, false))
      return -1;
    if (!emit_near(h, total))
      return failed(GEN_2D_NO_MEMORY);
    total += (int64_t)h->near_out.size();
    if (total > INT32_MAX)
      return failed(GEN_2D_NO_MEMORY);
  }
  h->offs[m] = (int32_t)total;
  return (int32_t)total;
}

// The objects meeting the window and the nearest one outside it (gaps, the
// lower key winning a tie) into vzj_out(h); that one's key at vzj_aux(h)
// when vzj_located(h). Exact (flags bit 1): the objects whose box as given
// meets the window, then the nearest one. Otherwise (int16 with dense keys
// only; the caller sees to it) the library's own answer of gen__2d_locate()
// on the window rounded inward, and the one among its objects nearest by
// the current boxes. Bit 0 sorts. Returns the count or -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_locate(js_index *h, double x1, double y1,
                                        double x2, double y2, int32_t flags) {
  begin_call();
  const core::Rect w{x1, y1, x2, y2};
  if (!reserve_bytes(&h->aux, &h->aux_cap, 8))
    return failed(GEN_2D_NO_MEMORY);
  int64_t best = -1; // a key (exact) or an object number
  bool found_any = false;
  int64_t n = 0;
  h->located = false;
  if (h->coords == core::Coords::int16 &&
      (x1 > hi16 || y1 > hi16 || x2 < lo16 || y2 < lo16))
    return 0; // a window wholly off the plane, as the C++ interface has it
  if (flags & 2) {
    if (!nearest_of(h, w, 1, core::Metric::gaps,
                    std::numeric_limits<double>::infinity(), true))
      return -1;
    const bool found = !h->near_out.empty();
    const int64_t best_key = found ? h->near_out[0].key : 0;
    n = answer(h, make_query(h, w, core::Predicate::intersects), false, true,
               0);
    if (n < 0)
      return -1;
    if (found) {
      if (!reserve(&h->num, &h->num_cap, n + 1))
        return failed(GEN_2D_NO_MEMORY);
      h->num[n++] = number_of(h, best_key);
      best = best_key;
      found_any = true;
    }
    if ((flags & 1) && !h->any && !sort_numbers(h, h->num, n))
      return failed(GEN_2D_NO_MEMORY);
  } else {
    core::PlaneBox c;
    if (!core::Plane::of(core::Coords::int16).window(w, c)) {
      h->located = false;
      return 0;
    }
    if (int32_t status =
            gen__2d_locate(h->id, c.x1, c.y1, c.x2, c.y2, flags & 1, &h->list))
      return failed(status);
    h->queried = true;
    n = h->list.num_ind;
    if (!reserve(&h->num, &h->num_cap, n))
      return failed(GEN_2D_NO_MEMORY);
    memcpy(h->num, h->list.ind_array, (size_t)n * sizeof(int32_t));
    const core::Rect cw{(double)c.x1, (double)c.y1, (double)c.x2, (double)c.y2};
    double best_d = std::numeric_limits<double>::infinity();
    for (int64_t i = 0; i < n; i++) {
      const int32_t ind = h->num[i];
      if (!present(h, ind))
        continue;
      const double d = core::distance(core::Metric::gaps, rect_of(h, ind), cw);
      if (d > 0 && (d < best_d || (d == best_d && ind < best)))
        best_d = d, best = ind;
    }
    found_any = best >= 0;
  }
  if (!emit(h, n, flags & 1))
    return failed(GEN_2D_NO_MEMORY);
  h->located = found_any;
  if (h->any)
    memcpy(h->aux, &best, 8);
  else
    ((int32_t *)h->aux)[0] = (int32_t)best;
  return (int32_t)n;
}

EMSCRIPTEN_KEEPALIVE const unsigned char *vzj_out(const js_index *h) {
  return h->out;
}
EMSCRIPTEN_KEEPALIVE const unsigned char *vzj_aux(const js_index *h) {
  return h->aux;
}
EMSCRIPTEN_KEEPALIVE const int32_t *vzj_offs(const js_index *h) {
  return h->offs;
}
EMSCRIPTEN_KEEPALIVE int32_t vzj_count(const js_index *h) { return h->count; }
EMSCRIPTEN_KEEPALIVE int32_t vzj_located(const js_index *h) {
  return h->located;
}

// The box as given of a key into out[4]; 0 when it is not stored.
EMSCRIPTEN_KEEPALIVE int32_t vzj_box(const js_index *h, int32_t lo, int32_t hi,
                                     double *out) {
  const int32_t n = number_of(h, key_from(lo, hi));
  if (n < 0)
    return 0;
  const core::Rect r = rect_of(h, n);
  out[0] = r.x1, out[1] = r.y1, out[2] = r.x2, out[3] = r.y2;
  return 1;
}

EMSCRIPTEN_KEEPALIVE int32_t vzj_has(const js_index *h, int32_t lo,
                                     int32_t hi) {
  return number_of(h, key_from(lo, hi)) >= 0;
}

// The union of the boxes as given into out[4]; 0 when there is none.
EMSCRIPTEN_KEEPALIVE int32_t vzj_bounds(js_index *h, double *out) {
  if (h->count == 0)
    return 0;
  if (h->bounds_stale) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double u[4] = {inf, inf, -inf, -inf};
    for (int32_t i = 0; i < h->cap; i++) {
      if (!present(h, i))
        continue;
      const core::Rect r = rect_of(h, i);
      u[0] = std::min(u[0], r.x1), u[1] = std::min(u[1], r.y1);
      u[2] = std::max(u[2], r.x2), u[3] = std::max(u[3], r.y2);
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
// what is kept here (boxes, boxes as given, the key map).
EMSCRIPTEN_KEEPALIVE int32_t vzj_memory(const js_index *h, double *out) {
  begin_call();
  uint32_t held = 0, used = 0;
  if (int32_t status = gen__2d_get_alloc_info(h->id, &held, &used))
    return fail(status);
  out[0] = held;
  out[1] = used;
  out[2] = (double)h->cap * (8 + (h->rects ? 32 : 0)) +
           (double)h->keymap.key.capacity() * 8 +
           (double)h->keymap.spare.capacity() * 4 +
           (double)h->keymap.number.size() * 32;
  return 0;
}

// The saved form (core.hpp's format) into vzj_out(h); returns its bytes or
// -1.
EMSCRIPTEN_KEEPALIVE int32_t vzj_to_bytes(js_index *h) {
  begin_call();
  core::Saved s;
  s.coords = h->coords;
  s.keys = h->any ? core::Keys::any : core::Keys::dense;
  s.framed = h->coords == core::Coords::float_ && h->framed;
  if (s.framed)
    s.frame = h->plane.frame;
  s.size_groups = h->groups;
  memcpy(s.params, h->params, sizeof s.params);
  s.ids.reserve((size_t)h->count);
  s.boxes.reserve((size_t)h->count);
  for (int32_t i = 0; i < h->cap; i++)
    if (present(h, i)) {
      s.ids.push_back(key_of(h, i));
      s.boxes.push_back(rect_of(h, i));
    }
  const std::vector<unsigned char> b = core::encode(s);
  if (b.size() > INT32_MAX ||
      !reserve_bytes(&h->out, &h->out_cap, (int64_t)b.size()))
    return failed(GEN_2D_NO_MEMORY);
  memcpy(h->out, b.data(), b.size());
  return (int32_t)b.size();
}

// A built index of a saved form; null with the fault in vzj_report() (and
// status 11001, or 11002 when memory ran out).
EMSCRIPTEN_KEEPALIVE js_index *vzj_from_bytes(const unsigned char *data,
                                              int32_t n) {
  begin_call();
  core::Saved s;
  if (const char *f = core::decode(data, (size_t)n, s)) {
    fail(GEN_2D_BAD_ARG);
    report(f);
    return nullptr;
  }
  if (s.coords == core::Coords::float_ && !s.framed && !s.ids.empty()) {
    fail(GEN_2D_BAD_ARG);
    report("damaged: objects of a float index without a frame");
    return nullptr;
  }
  if (s.keys == core::Keys::any) {
    std::vector<int64_t> sorted(s.ids);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      fail(GEN_2D_BAD_ARG);
      report("damaged: a key appears twice");
      return nullptr;
    }
  }
  js_index *h =
      new_index(s.size_groups.empty() ? nullptr : s.size_groups.data(),
                (int32_t)s.size_groups.size(), s.params, s.coords,
                s.framed ? &s.frame.x1 : nullptr, s.keys == core::Keys::any);
  if (!h) {
    if (last_status != GEN_2D_NO_MEMORY) {
      last_report[0] = 0;
      report("damaged: size groups or parameters refused");
    }
    return nullptr;
  }
  std::vector<double> rows(4 * s.boxes.size());
  std::vector<int32_t> irows(h->coords == core::Coords::float_ ? 0
                                                               : rows.size());
  for (size_t i = 0; i < s.boxes.size(); i++) {
    const core::Rect &b = s.boxes[i];
    const double v[4] = {b.x1, b.y1, b.x2, b.y2};
    for (int c = 0; c < 4; c++) {
      rows[4 * i + c] = v[c];
      if (!irows.empty())
        irows[4 * i + c] = (int32_t)v[c];
    }
  }
  int32_t done = 0;
  const void *r = irows.empty() ? (const void *)rows.data() : irows.data();
  if (put_rows(h, s.ids.data(), 1, r, (int32_t)s.ids.size(), &done) ||
      gen__2d_sort(h->id, 1)) {
    const int32_t status = last_status ? last_status : GEN_2D_NO_MEMORY;
    delete_index(h);
    fail(status);
    return nullptr;
  }
  return h;
}

// Index.fromBoxes: a built index of n checked rows (as vzj_update_many
// takes them) with, unless given, size groups fitted to the rows' cover on
// the plane, and the parameters left at their defaults fitted to n; a float
// index without a frame fits one to the rows. Null on failure, or with
// last_status 11001 and *bad a bad row (see vzj_update_many).
EMSCRIPTEN_KEEPALIVE js_index *
vzj_from_boxes(const uint32_t *groups, int32_t ngroups, const int32_t *params,
               int32_t kind, const double *frame, int32_t any, const void *keys,
               int32_t type, const void *rows, int32_t n, int32_t *bad) {
  begin_call();
  *bad = 0;
  js_index probe;
  probe.coords = (core::Coords)kind;
  probe.any = any != 0;
  if (int32_t r = check_rows(&probe, keys, type, rows, n)) {
    *bad = r;
    fail(GEN_2D_BAD_ARG);
    return nullptr;
  }
  std::vector<core::Rect> r((size_t)n);
  for (int32_t i = 0; i < n; i++)
    r[(size_t)i] = rect_at(&probe, rows, i);
  core::Rect fitted;
  if (kind == (int32_t)core::Coords::float_ && !frame && n > 0) {
    fitted = core::fit_frame(r.data(), r.size());
    frame = &fitted.x1;
  }
  int32_t p[4];
  memcpy(p, params, sizeof p);
  vzj_fit_params((size_t)n, p);
  std::vector<uint32_t> g;
  if (!groups) {
    const core::Plane plane =
        frame ? core::Plane::of((core::Coords)kind,
                                {frame[0], frame[1], frame[2], frame[3]})
              : core::Plane::of((core::Coords)kind);
    std::vector<int16_t> cover(4 * (size_t)n);
    for (size_t i = 0; i < (size_t)n; i++) {
      const core::PlaneBox c = plane.cover(r[i]);
      cover[4 * i] = c.x1, cover[4 * i + 1] = c.y1;
      cover[4 * i + 2] = c.x2, cover[4 * i + 3] = c.y2;
    }
    g.resize(1024);
    g.resize((size_t)vzj_fit_groups(cover.data(), (size_t)n, g.data()));
    groups = g.data();
    ngroups = (int32_t)g.size();
  }
  js_index *h =
      new_index(groups, ngroups, p, (core::Coords)kind, frame, any != 0);
  if (!h)
    return nullptr;
  int32_t done = 0;
  if (put_rows(h, keys, type, rows, n, &done) || gen__2d_sort(h->id, 1)) {
    const int32_t status = last_status ? last_status : GEN_2D_NO_MEMORY;
    delete_index(h);
    fail(status);
    return nullptr;
  }
  return h;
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
