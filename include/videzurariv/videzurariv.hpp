// SPDX-License-Identifier: MIT
/// @file videzurariv.hpp
/// @brief A C++17 interface over the C functions of VidEzuRariv.
///
/// Everything here is inline over gen_2d.h and gen_semnv.h; there is no
/// separate C++ library to link. Result lists are grown and freed by the
/// services library (DudIzeVidor), so programs that use ResultList or the
/// find/locate calls link it as well (VidEzuRariv::DudIzeVidor in the CMake
/// package, dudizevidor in pkg-config).
///
/// Errors: every call whose C function returns a non-zero status throws
/// std::system_error whose code() has the status as value() and
/// videzurariv::category() as category(); compare it with the errc values.
/// Destructors never throw: they ignore the status of the C call they make.
/// A guard that does not admit in time is not an error: the lock object then
/// reports owns_lock() == false.
///
/// The rules of the C functions hold here too (see gen_2d.h and
/// gen_semnv.h): the first query switches immediate building on, and moved
/// objects keep their older entries until clear(). Threads follow the C
/// rule: different Index objects may be used in different threads at the
/// same time, while one Index and one ResultList are used by one thread at a
/// time; making an Index, duplicate(), and deleting one (its destructor, a
/// move assignment onto a live Index) change the registry and must not
/// overlap any other Index operation. Moving an Index object calls nothing.
#ifndef VIDEZURARIV_VIDEZURARIV_HPP
#define VIDEZURARIV_VIDEZURARIV_HPP

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"
#include "videzurariv/gen_semnv.h"

/// The C++ interface of VidEzuRariv.
namespace videzurariv {

/// The library's statuses, as error codes of videzurariv::category().
enum class errc : int {
  bad_argument = GEN_2D_BAD_ARG,     // 11001: bad argument or broken condition
  no_memory = GEN_2D_NO_MEMORY,      // 11002: memory not obtained
  guard_bad = GEN_SEMNV_BAD,         // 176500: bad guard id or object not made
  guard_table_full = GEN_SEMNV_FULL, // 176502: 1000 guards in this process
};

/// The error category of the library's statuses; use category() to get it.
class error_category_impl final : public std::error_category {
public:
  /// "videzurariv".
  const char *name() const noexcept override { return "videzurariv"; }
  /// A short text for each status of errc; "status N" for others.
  std::string message(int status) const override {
    switch (status) {
    case GEN_2D_BAD_ARG:
      return "bad argument or broken internal condition";
    case GEN_2D_NO_MEMORY:
      return "memory not obtained";
    case GEN_SEMNV_BAD:
      return "bad argument or guard id, or a kernel object not created";
    case GEN_SEMNV_FULL:
      return "guard table full";
    default:
      return "status " + std::to_string(status);
    }
  }
};

/// The category of every std::system_error this header throws.
inline const std::error_category &category() noexcept {
  static const error_category_impl instance;
  return instance;
}

/// Makes errc values comparable with std::error_code.
inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), category()};
}

/// Throws std::system_error for a non-zero status; what names the call.
inline void check(int32_t status, const char *what) {
  if (status != 0)
    throw std::system_error(status, category(), what);
}

} // namespace videzurariv

/// @cond
namespace std {
template <> struct is_error_code_enum<videzurariv::errc> : true_type {};
} // namespace std
/// @endcond

namespace videzurariv {

/// A box of the index: low corner (x1, y1), high corner (x2, y2), closed
/// (its edges belong to it).
struct Box {
  /// @{
  /// The corners: low (x1, y1) and high (x2, y2); x1 <= x2 and y1 <= y2 in a
  /// valid box.
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  /// @}

  /// The box of one point.
  static constexpr Box point(int16_t x, int16_t y) { return {x, y, x, y}; }
  /// True when the corners are in order (what the index accepts).
  constexpr bool valid() const { return x1 <= x2 && y1 <= y2; }
  /// x2 - x1 (the extent the size groups use).
  constexpr int32_t width() const { return int32_t{x2} - x1; }
  /// y2 - y1.
  constexpr int32_t height() const { return int32_t{y2} - y1; }
  /// True when the boxes meet, touching included (the index's test).
  constexpr bool overlaps(const Box &o) const {
    return x1 <= o.x2 && o.x1 <= x2 && y1 <= o.y2 && o.y1 <= y2;
  }
  /// Same corners.
  friend constexpr bool operator==(const Box &a, const Box &b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
  }
  /// Not the same corners.
  friend constexpr bool operator!=(const Box &a, const Box &b) {
    return !(a == b);
  }
};

/// A reusable result list: queries empty it and fill it; its storage stays
/// between queries, so reusing one list saves an allocation per query.
/// Move-only.
class ResultList {
public:
  /// An empty list without storage.
  ResultList() noexcept = default;
  /// Releases the storage.
  ~ResultList() { gen__sort_ind_list_free(&list_); }
  /// Takes o's storage; o is left empty.
  ResultList(ResultList &&o) noexcept : list_(o.list_) { o.list_ = {}; }
  /// Releases this list's storage and takes o's; o is left empty.
  ResultList &operator=(ResultList &&o) noexcept {
    if (this != &o) {
      gen__sort_ind_list_free(&list_);
      list_ = o.list_;
      o.list_ = {};
    }
    return *this;
  }
  ResultList(const ResultList &) = delete;
  ResultList &operator=(const ResultList &) = delete;

  /// Number of object numbers in the list.
  std::size_t size() const { return static_cast<std::size_t>(list_.num_ind); }
  /// True when the list holds none.
  bool empty() const { return list_.num_ind == 0; }
  /// First object number; the list is a contiguous array.
  const int32_t *begin() const { return list_.ind_array; }
  /// Past the last object number.
  const int32_t *end() const { return list_.ind_array + list_.num_ind; }
  /// The i-th object number; i < size() (not checked).
  int32_t operator[](std::size_t i) const { return list_.ind_array[i]; }
  /// A copy of the object numbers.
  std::vector<int32_t> to_vector() const { return {begin(), end()}; }
  /// The C list, for calling the C functions directly.
  sort_ind_list *native() { return &list_; }

private:
  sort_ind_list list_{};
};

/// Counts of gen__2d_get_info() (private search helpers not included).
struct IndexInfo {
  uint32_t num_index = 0;     ///< index entries per axis, stale ones included
  uint32_t alloc_index = 0;   ///< their capacity
  uint32_t num_d_groups = 0;  ///< size groups
  uint32_t num_pending = 0;   ///< pending-list entries (the next build's)
  uint32_t alloc_pending = 0; ///< capacity of the pending list
  uint32_t built = 0;         ///< builds since the last full build, it included
  uint32_t build_time = 0;    ///< microseconds of builds timed while the
                              ///< debug switch "gen_2d" is on, summed
};

/// Bytes of gen__2d_get_alloc_info(): a formula over the counts, not the
/// blocks' real sizes, and without the private search helpers.
struct IndexMemory {
  uint32_t held = 0; ///< bytes held, capacities counted
  uint32_t used = 0; ///< bytes in use
};

/// Creation options: size groups (empty: the default nine) and the four
/// parameters of gen__2d_create(), taken as they are.
struct IndexOptions {
  /// Largest extent of each group, rising; the last must be 65535.
  std::vector<uint32_t> size_groups;
  /// Pending objects that make the first (full) build.
  int32_t build_thresh = GEN_2D_DEFAULT_BUILD_THRESH;
  /// Pending objects that make a merge into a built index.
  int32_t merge_thresh = GEN_2D_DEFAULT_MERGE_THRESH;
  /// Growth step of the box array, in records.
  int32_t b_quant = GEN_2D_DEFAULT_B_QUANT;
  /// Spare entries of a full build; pending-list step while building.
  int32_t index_quant = GEN_2D_DEFAULT_INDEX_QUANT;
};

/// A size-group table fitted to a set of boxes, for
/// IndexOptions::size_groups.
///
/// A query walks, in every group, the entries whose low coordinate lies
/// within the group's bound below the window, so a group of few wide boxes
/// costs its count times its bound, while every group adds one search. The
/// fit chooses the bounds (each one an extent that occurs, in boxes' widths
/// and heights taken together) that minimise the sum over the groups of
/// count x min(bound, span) / span + group_cost, span being the boxes'
/// extent along each axis; the last group's bound is 65535, so that every
/// box has a group.
///
/// boxes: the boxes the index will hold (invalid ones, x1 > x2 or y1 > y2,
/// are ignored); max_groups: at most this many groups, 1 to 1024 (a larger
/// value counts as 1024, 0 as 1); group_cost: what one more group costs, in
/// entries tested per query (64 is about a search's worth of cache misses).
/// Returns the rising bounds, the last 65535; {65535} for no valid boxes.
/// Cost: O(n log n) for n boxes, plus O(max_groups x 512^2) for the choice
/// among at most 512 candidate bounds; allocates, never throws anything but
/// std::bad_alloc.
inline std::vector<uint32_t> fit_size_groups(const std::vector<Box> &boxes,
                                             size_t max_groups = 9,
                                             double group_cost = 64) {
  max_groups = std::min<size_t>(std::max<size_t>(max_groups, 1), 1024);
  std::vector<uint32_t> ext;
  ext.reserve(2 * boxes.size());
  int32_t lo[2] = {INT16_MAX, INT16_MAX}, hi[2] = {INT16_MIN, INT16_MIN};
  for (const Box &b : boxes) {
    if (!b.valid())
      continue;
    ext.push_back(static_cast<uint32_t>(b.width()));
    ext.push_back(static_cast<uint32_t>(b.height()));
    lo[0] = std::min<int32_t>(lo[0], b.x1),
    hi[0] = std::max<int32_t>(hi[0], b.x2);
    lo[1] = std::min<int32_t>(lo[1], b.y1),
    hi[1] = std::max<int32_t>(hi[1], b.y2);
  }
  if (ext.empty())
    return {65535};
  std::sort(ext.begin(), ext.end());
  const double span = std::max(1.0, 0.5 * ((hi[0] - lo[0]) + (hi[1] - lo[1])));
  // Candidate bounds: distinct extents at up to 512 evenly spaced ranks;
  // below[c] = extents at most cand[c].
  std::vector<uint32_t> cand;
  std::vector<double> below;
  const size_t n = ext.size(), step = std::max<size_t>(1, n / 512);
  for (size_t r = step - 1; r < n + step - 1; r += step) {
    size_t i = std::min(r, n - 1);
    size_t end = static_cast<size_t>(
        std::upper_bound(ext.begin(), ext.end(), ext[i]) - ext.begin());
    if (cand.empty() || cand.back() != ext[i]) {
      cand.push_back(ext[i]);
      below.push_back(static_cast<double>(end));
    }
    if (end == n)
      break;
  }
  const size_t m = cand.size();
  auto walk = [&](double count, double bound) {
    return count * std::min(bound, span) / span + group_cost;
  };
  // best[k][j]: the cheapest k + 1 groups covering candidates 0..j, the
  // last ending at cand[j]; from[k][j] its previous end (m: none).
  const double inf = 1e300;
  const size_t kmax = std::min(max_groups, m + 1);
  std::vector<std::vector<double>> best(kmax, std::vector<double>(m, inf));
  std::vector<std::vector<size_t>> from(kmax, std::vector<size_t>(m, m));
  for (size_t j = 0; j < m; j++)
    best[0][j] = walk(below[j], cand[j]);
  for (size_t k = 1; k < kmax; k++)
    for (size_t j = k; j < m; j++)
      for (size_t i = k - 1; i < j; i++) {
        double c = best[k - 1][i] + walk(below[j] - below[i], cand[j]);
        if (c < best[k][j])
          best[k][j] = c, from[k][j] = i;
      }
  // The last group, bound 65535, takes what the others leave.
  double total = walk(static_cast<double>(n), 65535);
  size_t end_k = kmax, end_j = m;
  for (size_t k = 0; k + 1 < kmax; k++)
    for (size_t j = 0; j < m; j++) {
      if (cand[j] >= 65535)
        continue;
      double c = best[k][j] + walk(static_cast<double>(n) - below[j], 65535);
      if (c < total)
        total = c, end_k = k, end_j = j;
    }
  std::vector<uint32_t> bounds;
  for (size_t k = end_k, j = end_j; k < kmax && j < m; j = from[k][j], k--) {
    bounds.push_back(cand[j]);
    if (k == 0)
      break;
  }
  std::reverse(bounds.begin(), bounds.end());
  bounds.push_back(65535);
  return bounds;
}

/// Owns one index id; deletes the index when destroyed. Move-only; a
/// moved-from Index owns nothing and only id() and destruction are valid.
/// Every operation throws std::system_error with the C status on failure,
/// and leaves the index as the C function's contract says.
class Index {
public:
  /// An index with the default size groups and parameters.
  Index() : Index(IndexOptions{}) {}
  /// An index with the given size groups and parameters
  /// (gen__2d_create()); throws bad_argument for a bad table.
  explicit Index(const IndexOptions &o) {
    const int32_t params[GEN_2D_NUM_PARAMS] = {o.build_thresh, o.merge_thresh,
                                               o.b_quant, o.index_quant};
    uint32_t id = 0;
    check(gen__2d_create(o.size_groups.empty() ? nullptr : o.size_groups.data(),
                         static_cast<int32_t>(o.size_groups.size()), params,
                         &id),
          "gen__2d_create");
    id_ = static_cast<int32_t>(id);
  }
  /// Deletes the index.
  ~Index() {
    if (id_ != 0)
      gen__2d_delete(id_);
  }
  /// Takes o's index; o then owns nothing.
  Index(Index &&o) noexcept : id_(std::exchange(o.id_, 0)) {}
  /// Deletes this index and takes o's; o then owns nothing.
  Index &operator=(Index &&o) noexcept {
    if (this != &o) {
      if (id_ != 0)
        gen__2d_delete(id_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;

  /// The C id (0 when moved from), for calling the C functions directly.
  int32_t id() const { return id_; }

  /// Stores or replaces the box of object ind, ind >= 0 (gen__2d_update()).
  /// A box within the stored one keeps the stored one; a box that is not
  /// adds entries at the next build and the older ones stay (queries then
  /// return a superset until clear()).
  void update(int32_t ind, const Box &b) {
    check(gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ind), "gen__2d_update");
  }
  /// Marks object ind absent (gen__2d_remove()); ind within the box array.
  void remove(int32_t ind) {
    check(gen__2d_remove(id_, ind), "gen__2d_remove");
  }

  /// Objects whose boxes meet the window, edges included, into out
  /// (gen__2d_find()); ascending when sorted is true, otherwise in the
  /// library's scan order. The first query switches immediate building on.
  void find(const Box &w, ResultList &out, bool sorted = false) {
    check(gen__2d_find(id_, w.x1, w.y1, w.x2, w.y2, sorted, out.native()),
          "gen__2d_find");
  }
  /// The same, returning a new vector.
  std::vector<int32_t> find(const Box &w, bool sorted = false) {
    ResultList r;
    find(w, r, sorted);
    return r.to_vector();
  }
  /// Objects whose boxes contain the point, edges included
  /// (gen__2d_find_exact_p()).
  void find_point(int16_t x, int16_t y, ResultList &out, bool sorted = false) {
    const int32_t pt[2] = {GEN_2D_CALLER(x), GEN_2D_CALLER(y)};
    check(gen__2d_find_exact_p(id_, pt, sorted, out.native()),
          "gen__2d_find_exact_p");
  }
  /// The same, returning a new vector.
  std::vector<int32_t> find_point(int16_t x, int16_t y, bool sorted = false) {
    ResultList r;
    find_point(x, y, r, sorted);
    return r.to_vector();
  }
  /// Objects that come within one unit of the point on both axes: a pick
  /// (gen__2d_find_p(); the window is clamped to the 16-bit range).
  void pick(int16_t x, int16_t y, ResultList &out, bool sorted = false) {
    const int32_t pt[2] = {GEN_2D_CALLER(x), GEN_2D_CALLER(y)};
    check(gen__2d_find_p(id_, pt, sorted, out.native()), "gen__2d_find_p");
  }
  /// The same, returning a new vector.
  std::vector<int32_t> pick(int16_t x, int16_t y, bool sorted = false) {
    ResultList r;
    pick(x, y, r, sorted);
    return r.to_vector();
  }
  /// The objects meeting the window, the nearest one outside it, and the
  /// others its reach window meets (gen__2d_locate(): a scan of every box
  /// record, whatever the window; the list does not mark the nearest one).
  void locate(const Box &w, ResultList &out, bool sorted = false) {
    check(gen__2d_locate(id_, w.x1, w.y1, w.x2, w.y2, sorted, out.native()),
          "gen__2d_locate");
  }
  /// The same, returning a new vector.
  std::vector<int32_t> locate(const Box &w, bool sorted = false) {
    ResultList r;
    locate(w, r, sorted);
    return r.to_vector();
  }

  /// Builds the pending objects now (gen__2d_sort(): a full build on an
  /// index not built yet, otherwise a merge); free_pending releases the
  /// pending list's storage in every case. A full build that cannot get
  /// memory throws bad_argument (11001), a merge no_memory.
  void sort(bool free_pending = true) {
    check(gen__2d_sort(id_, free_pending ? 1 : 0), "gen__2d_sort");
  }
  /// Empties the index, stale entries included, keeping its size groups and
  /// parameters (gen__2d_clear()); immediate building is off again.
  void clear() { check(gen__2d_clear(id_), "gen__2d_clear"); }
  /// An independent copy of the index, in whatever state it is
  /// (gen__2d_dup()); throws no_memory when a block was not obtained.
  Index duplicate() const {
    uint32_t id = 0;
    check(gen__2d_dup(id_, &id), "gen__2d_dup");
    return Index(static_cast<int32_t>(id));
  }
  /// The box array size that clear() leaves, rounded up to a multiple of
  /// 100 (gen__2d_set_init_quant()).
  void set_init_quant(int32_t quant) {
    check(gen__2d_set_init_quant(id_, quant), "gen__2d_set_init_quant");
  }
  /// On: every update that queues an object may build at once. Off: updates
  /// only queue, until the next query switches it on again
  /// (gen__2d_enable_sort()).
  void enable_sort(bool on) {
    check(gen__2d_enable_sort(id_, on ? 1 : 0), "gen__2d_enable_sort");
  }

  /// The counts of gen__2d_get_info().
  IndexInfo info() const {
    uint32_t v[GEN_2D_NUM_INFO] = {};
    check(gen__2d_get_info(id_, v), "gen__2d_get_info");
    return {v[GEN_2D_INFO_NUM_INDEX],      v[GEN_2D_INFO_ALLOC_INDEX],
            v[GEN_2D_INFO_NUM_D_GROUPS],   v[GEN_2D_INFO_NUM_B_UNSORT],
            v[GEN_2D_INFO_ALLOC_B_UNSORT], v[GEN_2D_INFO_BUILT],
            v[GEN_2D_INFO_BUILD_TIME]};
  }
  /// The bytes of gen__2d_get_alloc_info().
  IndexMemory memory() const {
    IndexMemory m;
    check(gen__2d_get_alloc_info(id_, &m.held, &m.used),
          "gen__2d_get_alloc_info");
    return m;
  }

private:
  explicit Index(int32_t adopted) : id_(adopted) {}
  int32_t id_ = 0;
};

/// Owns one guard id: this process's handles of the named guard. Move-only.
/// Closing (the destructor) neither ends a writing nor unregisters a
/// reader: destroy the locks first.
class Guard {
public:
  /// Opens the guard named name (gen__semnv_create()): throws guard_bad for
  /// a name too long or objects not created, guard_table_full when this
  /// process has 1000 guards open.
  explicit Guard(const std::string &name) {
    check(gen__semnv_create(name.c_str(), &id_), "gen__semnv_create");
  }
  /// Closes this process's handles (gen__semnv_close()).
  ~Guard() {
    if (id_ >= 0)
      gen__semnv_close(id_);
  }
  /// Takes o's id; o then owns nothing.
  Guard(Guard &&o) noexcept : id_(std::exchange(o.id_, -1)) {}
  /// Closes this guard and takes o's id; o then owns nothing.
  Guard &operator=(Guard &&o) noexcept {
    if (this != &o) {
      if (id_ >= 0)
        gen__semnv_close(id_);
      id_ = std::exchange(o.id_, -1);
    }
    return *this;
  }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

  /// The C id (-1 when moved from).
  int32_t id() const { return id_; }

private:
  int32_t id_ = -1;
};

/// A time limit for the locks; forever() waits without limit.
using Timeout = std::chrono::milliseconds;
/// The time limit that never runs out.
inline constexpr Timeout forever() { return Timeout::max(); }

/// Answers true to go on waiting; the waits below ask it between slices of
/// at most 100 ms (for example to give up when the user cancels).
using KeepWaiting = std::function<bool()>;

/// Helpers of the waits and locks; not part of the interface.
namespace detail {
/// Slices of the mutex wait, so a caller's KeepWaiting is asked often.
constexpr uint32_t slice_ms = 100;

/// Milliseconds of the next wait slice: at most slice_ms, at most what is
/// left before deadline (0 when it has passed).
inline uint32_t slice(std::chrono::steady_clock::time_point deadline,
                      bool unlimited) {
  if (unlimited)
    return slice_ms;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0)
    return 0;
  return left < slice_ms ? static_cast<uint32_t>(left) : slice_ms;
}

/// The deadline of a time limit from now; far limits and forever() give
/// the largest time point, negative ones now.
inline std::chrono::steady_clock::time_point deadline_of(Timeout t) {
  auto now = std::chrono::steady_clock::now();
  if (t == forever() || t > std::chrono::hours(24 * 365 * 100))
    return std::chrono::steady_clock::time_point::max();
  return now + (t.count() < 0 ? Timeout(0) : t);
}
} // namespace detail

/// Registers a reader on guard_id, waiting at most timeout for a writer to
/// end, in slices that ask keep_waiting (if given) whether to go on.
/// Returns the wait result: GEN_SEMNV_WAIT_OBJECT or
/// GEN_SEMNV_WAIT_ABANDONED (registered: end it with
/// gen__semnv_donereading()), GEN_SEMNV_TIMEOUT (not registered). Throws
/// guard_bad when the id names no guard or the wait failed.
inline uint32_t wait_to_read(int32_t guard_id, Timeout timeout,
                             const KeepWaiting &keep_waiting = {}) {
  const bool unlimited = timeout == forever();
  const auto deadline = detail::deadline_of(timeout);
  for (;;) {
    uint32_t result = GEN_SEMNV_TIMEOUT;
    check(gen__semnv_wait2read(guard_id, detail::slice(deadline, unlimited),
                               &result),
          "gen__semnv_wait2read");
    if (result != GEN_SEMNV_TIMEOUT) // admitted, or a result that admits none
      return result;
    if (!unlimited && std::chrono::steady_clock::now() >= deadline)
      return GEN_SEMNV_TIMEOUT;
    if (keep_waiting && !keep_waiting())
      return GEN_SEMNV_TIMEOUT;
  }
}

/// Admits the calling thread as the writer of guard_id. The guard refuses a
/// writer at once while readers are registered (more than one when
/// own_reader is true, to tolerate the caller's own registration), so this
/// retries with a backoff from 1 ms, doubling up to 50 ms, until admitted or
/// timeout has passed; it tries at least once, and asks keep_waiting (if
/// given) between tries. New readers are not held back meanwhile, so a
/// steady stream of them keeps the writer out. Returns the wait result as
/// wait_to_read does (admitted: end it with gen__semnv_donewriting() on
/// this thread); throws guard_bad when the id names no guard or the wait
/// failed.
inline uint32_t wait_to_write(int32_t guard_id, Timeout timeout,
                              bool own_reader = false,
                              const KeepWaiting &keep_waiting = {}) {
  const bool unlimited = timeout == forever();
  const auto deadline = detail::deadline_of(timeout);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    uint32_t result = GEN_SEMNV_TIMEOUT;
    auto started = std::chrono::steady_clock::now();
    check(gen__semnv_wait2write(guard_id, own_reader ? 1 : 0,
                                detail::slice(deadline, unlimited), &result),
          "gen__semnv_wait2write");
    if (result != GEN_SEMNV_TIMEOUT) // admitted, or a result that admits none
      return result;
    auto now = std::chrono::steady_clock::now();
    if (!unlimited && now >= deadline)
      return GEN_SEMNV_TIMEOUT;
    if (keep_waiting && !keep_waiting())
      return GEN_SEMNV_TIMEOUT;
    // Refused at once means readers are in: back off. A wait that used its
    // slice on the mutex needs no pause.
    if (now - started < std::chrono::milliseconds(detail::slice_ms / 2)) {
      auto p = pause;
      if (!unlimited && now + p > deadline)
        p = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  now);
      std::this_thread::sleep_for(p);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

namespace detail {
/// What ReadLock and WriteLock share: the wait result, and the one release
/// that ends an admission (donewriting for the writer, donereading for a
/// reader).
template <bool Writer> class GuardLock {
public:
  /// Ends the admission, if owned.
  ~GuardLock() { unlock(); }
  /// Takes o's admission; o then owns nothing.
  GuardLock(GuardLock &&o) noexcept
      : id_(o.id_), result_(std::exchange(o.result_, GEN_SEMNV_TIMEOUT)) {}
  GuardLock &operator=(GuardLock &&) = delete;
  GuardLock(const GuardLock &) = delete;
  GuardLock &operator=(const GuardLock &) = delete;

  /// True when admitted in time (result 0, or 128 after an abandoned
  /// writer) and not unlocked since.
  bool owns_lock() const {
    return result_ == GEN_SEMNV_WAIT_OBJECT ||
           result_ == GEN_SEMNV_WAIT_ABANDONED;
  }
  /// The same as owns_lock().
  explicit operator bool() const { return owns_lock(); }
  /// Admitted after a writer ended without releasing the guard: the shared
  /// data may be half-written.
  bool abandoned() const { return result_ == GEN_SEMNV_WAIT_ABANDONED; }
  /// Ends the admission early; nothing when not owned.
  void unlock() {
    if (owns_lock()) {
      result_ = GEN_SEMNV_TIMEOUT;
      if (Writer)
        gen__semnv_donewriting(id_);
      else
        gen__semnv_donereading(id_);
    }
  }

protected:
  /// Holds the result of a wait on guard id.
  GuardLock(int32_t id, uint32_t result) : id_(id), result_(result) {}

private:
  int32_t id_;
  uint32_t result_;
};
} // namespace detail

/// A reader registration for the scope; owns_lock() tells whether it was
/// admitted in time. Unregisters when destroyed (from any thread). A
/// process killed while it holds one is taken back on Linux once it has
/// ended (at the next writer's try); on Windows it stays registered, and
/// writers are refused until every process using the guard has ended.
class ReadLock : public detail::GuardLock<false> {
public:
  /// Registers on g, waiting at most timeout (see wait_to_read()).
  explicit ReadLock(Guard &g, Timeout timeout = forever(),
                    const KeepWaiting &keep_waiting = {})
      : GuardLock(g.id(), wait_to_read(g.id(), timeout, keep_waiting)) {}
};

/// The writing for the scope, with the retry policy of wait_to_write(). The
/// writer is the thread that made the lock: destroy or unlock it on that
/// thread.
class WriteLock : public detail::GuardLock<true> {
public:
  /// Admits this thread as the writer of g within timeout (see
  /// wait_to_write()); own_reader: the caller holds a ReadLock of its own
  /// on the guard.
  explicit WriteLock(Guard &g, Timeout timeout = forever(),
                     bool own_reader = false,
                     const KeepWaiting &keep_waiting = {})
      : GuardLock(g.id(),
                  wait_to_write(g.id(), timeout, own_reader, keep_waiting)) {}
};

} // namespace videzurariv

#endif
