// SPDX-License-Identifier: MIT
/// @file videzurariv.hpp
/// @brief A C++17 interface over the C functions of VidEzuRariv.
///
/// Everything here is inline over gen_2d.h and gen_semnv.h; there is no
/// separate C++ library to link. Result lists are grown and freed by the
/// services library (DudIzeVidor), so programs that use ResultList or the
/// find/locate calls link it as well (VidEzuRariv::VidEzuRariv of the CMake
/// package and videzurariv of pkg-config bring it).
///
/// Errors: every call whose C function returns a non-zero status throws
/// std::system_error whose code() has the status as value() and
/// videzurariv::category() as category(); compare it with the errc values.
/// Destructors never throw: they ignore the status of the C call they make.
/// A guard that does not admit in time is not an error: the lock object then
/// reports owns_lock() == false.
///
/// Index keeps the current box of every object beside the library's index,
/// so its queries answer exactly by default (see Index); its windows may
/// reach past the plane and are clipped to it. The other rules of the C
/// functions hold here too (see gen_2d.h and gen_semnv.h): the first query
/// switches immediate building on. Threads follow the C rule: different
/// Index objects may be used in different threads at the same time, while
/// one Index and one ResultList are used by one thread at a time (a query
/// writes into its index); making an Index, copy(), from_boxes() and
/// deleting one (its destructor, a move assignment onto a live Index)
/// change the registry and must not overlap any other Index operation.
/// Moving an Index object calls nothing.
#ifndef VIDEZURARIV_VIDEZURARIV_HPP
#define VIDEZURARIV_VIDEZURARIV_HPP

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

#include "dudizevidor/gen_services.h"
#include "videzurariv/core.hpp"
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

/// A query window or target, or a box of a coordinate kind other than
/// int16: low corner (x1, y1), high corner (x2, y2), closed, at full
/// precision (64-bit floating point, which holds every 32-bit integer
/// exactly). A window may reach past the plane; in int16 its corners round
/// inward (exact against integer boxes) and the part inside the plane is
/// queried. A Box converts to one.
struct Window {
  /// @{
  /// The corners; x1 <= x2 and y1 <= y2.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  /// @}
  /// The window (0, 0, 0, 0).
  constexpr Window() = default;
  /// The window of the given corners, of any arithmetic types.
  template <class A, class B, class C, class D,
            class = std::enable_if_t<
                std::is_arithmetic_v<A> && std::is_arithmetic_v<B> &&
                std::is_arithmetic_v<C> && std::is_arithmetic_v<D>>>
  constexpr Window(A x1_, B y1_, C x2_, D y2_)
      : x1(static_cast<double>(x1_)), y1(static_cast<double>(y1_)),
        x2(static_cast<double>(x2_)), y2(static_cast<double>(y2_)) {}
  /// The window of a box.
  constexpr Window(const Box &b) : x1(b.x1), y1(b.y1), x2(b.x2), y2(b.y2) {}
  /// The window of one point.
  static constexpr Window point(double x, double y) { return {x, y, x, y}; }
  /// Same corners.
  friend constexpr bool operator==(const Window &a, const Window &b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
  }
  /// Not the same corners.
  friend constexpr bool operator!=(const Window &a, const Window &b) {
    return !(a == b);
  }
};

/// A stored box of any coordinate kind: the same type as Window.
using Rect = Window;

/// A key of an index: the object number of keys = dense (0 .. 2^31 - 1),
/// any 64-bit integer with keys = any.
using Key = int64_t;

/// @{
/// The words of the coordinate layer (see core.hpp): Coords::int16,
/// Coords::int32, Coords::float_ ("float"); Keys::dense, Keys::any;
/// Predicate::intersects, within, contains; Metric::euclidean, gaps.
using core::Coords;
using core::Keys;
using core::Metric;
using core::Predicate;
/// @}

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
  /// Empties the list, keeping its storage.
  void clear() { list_.num_ind = 0; }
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

/// Bytes of gen__2d_get_alloc_info() (a formula over the counts, not the
/// blocks' real sizes, and without the private search helpers) and of the
/// current boxes that Index keeps beside the library's index.
struct MemoryUse {
  uint32_t held = 0; ///< bytes the library holds, capacities counted
  uint32_t used = 0; ///< bytes of those in use
  size_t boxes = 0;  ///< bytes of the current boxes and their marks (8 and
                     ///< 1/8 per object number)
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
  /// The coordinate kind of the boxes, windows and targets.
  Coords coords = Coords::int16;
  /// For Coords::float_: the rectangle mapped onto the whole plane
  /// (finite, x1 < x2, y1 < y2); none: fitted to the first boxes stored
  /// (their bounds and a sixteenth of their extent on every side).
  std::optional<Window> frame;
  /// The keys: dense object numbers or any 64-bit integers.
  Keys keys = Keys::dense;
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

/// Parameters for an index of about n objects: o with merge_thresh,
/// index_quant and b_quant set from n; build_thresh and size_groups are
/// kept. Below 10,000 objects o is returned as it is.
///
/// The trade-off: a merge moves the entries behind each insertion point,
/// about half of both axis arrays however few objects it takes in, while
/// until the next merge every query tests each pending object (about a
/// nanosecond each). A larger merge threshold means fewer merges and a
/// longer pending list for every query. For a mix of moves with a point
/// pick every tenth move the threshold that costs least grows with the
/// square root of the index size once its arrays no longer fit the caches:
/// merge_thresh = 6 sqrt(n), 6,000 at a million objects (about 1.3 times
/// as fast as 2,000 there, 3 to 4 times the default 200). On smaller
/// indexes the merges cost less and a long cycle also lets enough queries
/// come for the search helpers to be filled again (after n / 1024 queries),
/// each time as costly as a merge: so the threshold is at most n / 150,
/// though never below 2 sqrt(n): 200 at 10,000 objects, 666 at 100,000,
/// 2,000 at 300,000. Where queries outnumber changes, a smaller threshold
/// serves better. index_quant, the room a full build leaves for merges and
/// the pending list's growth step while building, is two merges' worth;
/// b_quant, the box array's growth step, is n / 64 (at least the default),
/// so that storing n objects in order grows the box array at most about 64
/// times and leaves at most 1.6% of it unused.
inline IndexOptions fit_params(size_t n, IndexOptions o = {}) {
  if (n < 10000)
    return o;
  const double root = std::sqrt(static_cast<double>(n));
  const double merge = std::min(
      std::max(2 * root, std::min(6 * root, static_cast<double>(n) / 150)),
      1e6);
  o.merge_thresh = static_cast<int32_t>(merge);
  o.index_quant = 2 * o.merge_thresh;
  o.b_quant = static_cast<int32_t>(
      std::clamp<size_t>(n / 64, GEN_2D_DEFAULT_B_QUANT, size_t{1} << 30));
  return o;
}

/// One object found by Index::nearest(): its key and its distance to the
/// target by the metric asked (0 when the box meets the target).
struct Neighbour {
  Key id = 0;          ///< the object's key (its number with keys = dense)
  double distance = 0; ///< by the metric asked; 0 when the box meets it
  /// Same key and distance.
  friend constexpr bool operator==(const Neighbour &a, const Neighbour &b) {
    return a.id == b.id && a.distance == b.distance;
  }
};

/// The answers of Index::nearest_many(): target i found keys[offsets[i]] to
/// keys[offsets[i + 1] - 1], at distances[...] of the same rows.
struct NearestMany {
  std::vector<int64_t> offsets;  ///< one more than the targets, from 0
  std::vector<Key> keys;         ///< every target's keys, nearest first
  std::vector<double> distances; ///< their distances
};

/// The answers to many windows by key (Index::find_many() with a
/// predicate): window i found keys[offsets[i]] .. keys[offsets[i + 1] - 1].
struct FoundKeys {
  std::vector<int64_t> offsets; ///< one more than the windows, from 0
  std::vector<Key> keys;        ///< every window's keys, one after another
};

/// The answer of Index::locate(): the objects found and, marked among them,
/// the nearest one outside the window.
struct Located {
  std::vector<int32_t> hits; ///< the objects found (see Index::locate())
  int32_t nearest = -1;      ///< the nearest object outside the window, or -1
};

/// The answers to many windows (Index::find_many()) in one pair of arrays:
/// window i found ids[offsets[i]] .. ids[offsets[i + 1] - 1].
struct FoundMany {
  std::vector<int64_t> offsets; ///< one more than the windows, from 0
  std::vector<int32_t> ids;     ///< every window's objects, one after another
};

/// Owns one index id and the current box of every object stored through
/// it; deletes the index when destroyed. Move-only; a moved-from Index owns
/// nothing and only id() and destruction are valid. Every operation throws
/// std::system_error with the C status on failure, and leaves the index as
/// the C function's contract says.
///
/// Coordinates (IndexOptions::coords): int16 boxes are the plane's own;
/// int32 and float boxes are kept as given beside their cover on the plane
/// (see core.hpp: low corners down, high corners up, values beyond the plane
/// or the frame clamped onto its edge), and every answer is tested on the
/// boxes as given. Keys (IndexOptions::keys): dense keys are the object
/// numbers; any keys are mapped to object numbers reused after removal.
/// The forms taking Box, ResultList and int32_t object numbers are those of
/// an int16 index with dense keys; the forms taking Window, Key and a
/// Predicate or Metric serve every kind.
///
/// Exact answers: the library keeps an object's older entries when it moves
/// and its larger box when it shrinks, so its own answers are supersets.
/// This class keeps the box last given for every object number (8 bytes per
/// number up to the largest one stored, beside the library's 10 or so, 32
/// more for int32 and float, and a bit marking those whose box the library
/// may hold otherwise: moved, shrunk, or back after a removal) and by
/// default keeps only the objects whose current box meets the window, in
/// the library's order; exact = false gives the library's own candidates.
/// The filter costs nothing while no object is marked (the library is exact
/// then), and otherwise a bit test per candidate and a look-up of the
/// marked ones.
///
/// Windows are Window values: the part inside the plane is queried, and a
/// window wholly outside it finds nothing. A window with x1 > x2 or y1 > y2
/// or a NaN corner throws bad_argument.
///
/// Batches: update_many() of 256 rows or more into an index that builds at
/// once (it has been queried) queues the rows and folds them in once, by
/// one merge or by one full build of every current box, whichever
/// core::fold_by_full_build() finds cheaper; smaller batches go row by row
/// and the library's thresholds decide.
///
/// Threads: a query writes into its index (stamps, search caches), so an
/// Index serves one thread at a time; give each thread its own copy() for
/// parallel queries. What may run at the same time on different indexes is
/// the threading rule of gen_2d.h.
class Index {
public:
  /// An index with the default size groups and parameters.
  Index() : Index(IndexOptions{}) {}
  /// An index of coordinate kind c, frame f (float only) and keys k.
  explicit Index(Coords c, std::optional<Window> f = std::nullopt,
                 Keys k = Keys::dense)
      : Index(options_of(c, f, k)) {}
  /// An index with the given size groups, parameters (gen__2d_create()),
  /// coordinate kind, frame and keys; throws bad_argument for a bad table,
  /// a frame given to a kind other than float, or a bad frame.
  explicit Index(const IndexOptions &o) : opts_(o) {
    if (o.frame) {
      const char *fault = o.coords != Coords::float_
                              ? "a frame is for coords='float' only"
                              : core::frame_fault(to_core(*o.frame));
      if (fault)
        fail("Index", fault);
      plane_ = core::Plane::of(o.coords, to_core(*o.frame));
      framed_ = true;
    } else {
      plane_ = core::Plane::of(o.coords);
      framed_ = o.coords != Coords::float_;
    }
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
  Index(Index &&o) noexcept { take(o); }
  /// Deletes this index and takes o's; o then owns nothing.
  Index &operator=(Index &&o) noexcept {
    if (this != &o) {
      if (id_ != 0)
        gen__2d_delete(id_);
      take(o);
    }
    return *this;
  }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;

  /// A built index of the given objects (ids[i] gets boxes[i]), with size
  /// groups fitted to the boxes (fit_size_groups()) unless o names its
  /// own, and o's parameters, those of merge_thresh, index_quant and b_quant
  /// that o leaves at their defaults fitted to the number of objects
  /// (fit_params()). Throws bad_argument when the sizes differ or a row is
  /// refused (see update_many()).
  static Index from_boxes(const std::vector<int32_t> &ids,
                          const std::vector<Box> &boxes, IndexOptions o = {}) {
    if (ids.size() != boxes.size())
      fail("from_boxes", std::to_string(ids.size()) + " ids but " +
                             std::to_string(boxes.size()) + " boxes");
    if (o.coords != Coords::int16 || o.keys != Keys::dense) {
      std::vector<Key> k(ids.begin(), ids.end());
      std::vector<Window> w(boxes.begin(), boxes.end());
      return from_boxes(k, w, std::move(o));
    }
    if (o.size_groups.empty())
      o.size_groups = fit_size_groups(boxes);
    Index ix(fitted(o, ids.size()));
    ix.update_many(ids.data(), boxes.data(), ids.size());
    ix.build();
    return ix;
  }
  /// The same for keys and boxes of o's coordinate kind and keys: a float
  /// index without a frame fits one to these boxes, and the size groups
  /// are fitted to the boxes' cover on the plane.
  static Index from_boxes(const std::vector<Key> &keys,
                          const std::vector<Window> &boxes,
                          IndexOptions o = {}) {
    if (keys.size() != boxes.size())
      fail("from_boxes", std::to_string(keys.size()) + " keys but " +
                             std::to_string(boxes.size()) + " boxes");
    for (size_t i = 0; i < boxes.size(); i++)
      if (const char *f = core::box_fault(o.coords, to_core(boxes[i])))
        fail("from_boxes", "row " + std::to_string(i) + ": " + f);
    if (o.coords == Coords::float_ && !o.frame && !boxes.empty()) {
      std::vector<core::Rect> r(boxes.size());
      std::transform(boxes.begin(), boxes.end(), r.begin(), to_core);
      o.frame = from_core(core::fit_frame(r.data(), r.size()));
    }
    if (o.size_groups.empty()) {
      const core::Plane p = o.frame
                                ? core::Plane::of(o.coords, to_core(*o.frame))
                                : core::Plane::of(o.coords);
      std::vector<Box> plane(boxes.size());
      for (size_t i = 0; i < boxes.size(); i++)
        plane[i] = plane_box(p.cover(to_core(boxes[i])));
      o.size_groups = fit_size_groups(plane);
    }
    Index ix(fitted(o, keys.size()));
    ix.update_many(keys, boxes);
    ix.build();
    return ix;
  }

  /// The C id (0 when moved from), for calling the C functions directly.
  /// Changes made through it bypass the current boxes this class keeps.
  int32_t id() const { return id_; }
  /// The options the index was made with (size groups, parameters, kind,
  /// keys; the frame as given, not as fitted since).
  const IndexOptions &options() const { return opts_; }
  /// The coordinate kind.
  Coords coords() const { return opts_.coords; }
  /// The kind of keys.
  Keys keys() const { return opts_.keys; }
  /// The frame of a float index (none until the first boxes fit one);
  /// nothing for the other kinds.
  std::optional<Window> frame() const {
    if (opts_.coords != Coords::float_ || !framed_)
      return std::nullopt;
    return from_core(plane_.frame);
  }

  /// @name Storing and removing
  /// @{

  /// Stores or replaces the box of object ind, ind >= 0 (gen__2d_update()).
  /// The library may keep a larger or older box (see the class notes);
  /// box(ind) and the exact queries use this one. When the library fails
  /// on a valid box (memory, a build it ran), the object is left absent.
  /// In an index of another kind or keys this is update(Key, Window).
  void update(int32_t ind, const Box &b) {
    if (!plain()) {
      update(Key{ind}, Window(b));
      return;
    }
    if (ind < 0 || !b.valid()) { // the library refuses and reports it
      check(gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ind), "gen__2d_update");
      return;
    }
    reserve_for(ind);
    store(ind, b, gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ind));
  }
  /// Stores or replaces the box of key, in the index's coordinate kind
  /// (int16 and int32: integers of the kind's range; float: any values but
  /// NaN, infinities included). Throws bad_argument for a refused box or
  /// key (a dense key outside 0 .. 2^31 - 1).
  void update(Key key, const Window &b) { update_many(&key, &b, 1); }
  /// Stores boxes[i] for ids[i], i < n, in order. Every row is checked
  /// first (ids >= 0, valid boxes): a bad one throws bad_argument and
  /// nothing is stored. A library failure at row i throws with rows 0 to
  /// i - 1 stored and the object of row i absent; done, when given,
  /// receives the number of rows stored. A batch into an index that builds
  /// at once is folded in once (see the class notes); when the full build
  /// of such a fold fails, the objects it had not stored again are absent
  /// (their keys freed) and the failure is thrown.
  void update_many(const int32_t *ids, const Box *boxes, size_t n,
                   size_t *done = nullptr) {
    if (!plain()) {
      std::vector<Key> k(ids, ids + n);
      std::vector<Window> w(boxes, boxes + n);
      update_many(k.data(), w.data(), n, done);
      return;
    }
    if (done)
      *done = 0;
    int32_t top = -1;
    for (size_t i = 0; i < n; i++) {
      if (ids[i] < 0 || !boxes[i].valid())
        fail("update_many",
             "row " + std::to_string(i) +
                 (ids[i] < 0 ? ": object number " + std::to_string(ids[i]) +
                                   " is negative"
                             : ": box (" + std::to_string(boxes[i].x1) + ", " +
                                   std::to_string(boxes[i].y1) + ", " +
                                   std::to_string(boxes[i].x2) + ", " +
                                   std::to_string(boxes[i].y2) +
                                   ") has x1 > x2 or y1 > y2"));
      top = std::max(top, ids[i]);
    }
    if (top >= 0)
      reserve_for(top);
    Fold fold(*this, n);
    for (size_t i = 0; i < n; i++) {
      const Box &b = boxes[i];
      store(ids[i], b, gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ids[i]));
      if (done)
        *done = i + 1;
    }
    fold.finish();
  }
  /// The same over two vectors of one size.
  void update_many(const std::vector<int32_t> &ids,
                   const std::vector<Box> &boxes, size_t *done = nullptr) {
    if (ids.size() != boxes.size())
      fail("update_many", std::to_string(ids.size()) + " ids but " +
                              std::to_string(boxes.size()) + " boxes");
    update_many(ids.data(), boxes.data(), ids.size(), done);
  }
  /// Stores boxes[i] for keys[i], i < n, in order, in the index's kind (see
  /// update(Key, Window)); checked and folded as the form above. A float
  /// index without a frame fits one to the first batch.
  void update_many(const Key *keys, const Window *boxes, size_t n,
                   size_t *done = nullptr) {
    if (done)
      *done = 0;
    const Coords c = opts_.coords;
    for (size_t i = 0; i < n; i++) {
      if (const char *f = core::box_fault(c, to_core(boxes[i])))
        fail("update_many", "row " + std::to_string(i) + ": box (" +
                                text(boxes[i]) + "): " + f);
      if (opts_.keys == Keys::dense && (keys[i] < 0 || keys[i] > INT32_MAX))
        fail("update_many", "row " + std::to_string(i) + ": key " +
                                std::to_string(keys[i]) +
                                " is outside 0..2147483647 (keys='dense')");
    }
    if (!framed_ && n > 0) {
      std::vector<core::Rect> r(n);
      std::transform(boxes, boxes + n, r.begin(), to_core);
      plane_ = core::Plane::of(c, core::fit_frame(r.data(), n));
      framed_ = true;
    }
    Fold fold(*this, n);
    for (size_t i = 0; i < n; i++) {
      put(keys[i], boxes[i]);
      if (done)
        *done = i + 1;
    }
    fold.finish();
  }
  /// The same over two vectors of one size.
  void update_many(const std::vector<Key> &keys,
                   const std::vector<Window> &boxes, size_t *done = nullptr) {
    if (keys.size() != boxes.size())
      fail("update_many", std::to_string(keys.size()) + " keys but " +
                              std::to_string(boxes.size()) + " boxes");
    update_many(keys.data(), boxes.data(), keys.size(), done);
  }
  /// Removes the object of key (gen__2d_remove()). An absent key is no
  /// error; with dense keys the number must lie within the library's box
  /// array.
  void remove(Key key) {
    if (opts_.keys == Keys::any) {
      const int32_t n = keymap_.find(key);
      if (n < 0)
        return;
      check(gen__2d_remove(id_, n), "gen__2d_remove");
      forget(n);
      keymap_.release(key);
      return;
    }
    if (key < INT32_MIN || key > INT32_MAX)
      fail("gen__2d_remove", "object number " + std::to_string(key) +
                                 " is outside the 32-bit range");
    const int32_t ind = static_cast<int32_t>(key);
    check(gen__2d_remove(id_, ind), "gen__2d_remove");
    forget(ind);
  }
  /// Removes the objects ids[0..n-1]. The largest number goes first, so
  /// when the library refuses a number nothing has been removed.
  void remove_many(const int32_t *ids, size_t n) {
    if (n == 0)
      return;
    for (size_t i = 0; i < n; i++)
      if (ids[i] < 0 && opts_.keys == Keys::dense)
        fail("remove_many", "row " + std::to_string(i) + ": object number " +
                                std::to_string(ids[i]) + " is negative");
    const int32_t *top = std::max_element(ids, ids + n);
    remove(*top);
    for (size_t i = 0; i < n; i++)
      if (ids + i != top)
        remove(ids[i]);
  }
  /// The same over a vector.
  void remove_many(const std::vector<int32_t> &ids) {
    remove_many(ids.data(), ids.size());
  }
  /// Removes the objects of keys[0..n-1]; with dense keys as the form
  /// above (nothing removed when one is refused). With any keys an unknown
  /// key is skipped, and a library failure at row i throws with rows 0 to
  /// i - 1 removed.
  void remove_many(const Key *keys, size_t n) {
    if (n == 0)
      return;
    if (opts_.keys == Keys::dense) {
      for (size_t i = 0; i < n; i++)
        if (keys[i] < 0 || keys[i] > INT32_MAX)
          fail("remove_many", "row " + std::to_string(i) + ": key " +
                                  std::to_string(keys[i]) +
                                  " is outside 0..2147483647");
      const Key *top = std::max_element(keys, keys + n);
      remove(*top);
      for (size_t i = 0; i < n; i++)
        if (keys + i != top)
          remove(keys[i]);
      return;
    }
    for (size_t i = 0; i < n; i++)
      remove(keys[i]);
  }

  /// Builds the pending objects now (gen__2d_sort(): a full build on an
  /// index not built yet, otherwise a merge); free_pending releases the
  /// pending list's storage in every case. A full build that cannot get
  /// memory throws bad_argument (11001), a merge no_memory.
  void build(bool free_pending = true) {
    check(gen__2d_sort(id_, free_pending ? 1 : 0), "gen__2d_sort");
  }
  /// Empties the index, stale entries included, keeping its size groups,
  /// parameters, kind and frame (gen__2d_clear()); immediate building is
  /// off again.
  void clear() {
    check(gen__2d_clear(id_), "gen__2d_clear");
    boxes_ = std::vector<Box>();
    rects_ = std::vector<core::Rect>();
    count_ = 0;
    marks_ = std::vector<uint64_t>();
    marked_ = 0;
    keymap_.clear();
    auto_build_ = false;
  }
  /// An independent copy of the index and its current boxes, in whatever
  /// state it is (gen__2d_dup()); throws no_memory when a block was not
  /// obtained.
  Index copy() const {
    uint32_t id = 0;
    check(gen__2d_dup(id_, &id), "gen__2d_dup");
    Index c(
        static_cast<int32_t>(id)); // deletes the duplicate if the copy fails
    c.copy_state(*this);
    return c;
  }
  /// The box array size that clear() leaves, rounded up to a multiple of
  /// 100 (gen__2d_set_init_quant()).
  void set_init_quant(int32_t quant) {
    check(gen__2d_set_init_quant(id_, quant), "gen__2d_set_init_quant");
  }
  /// On: every update that queues an object may build at once. Off: updates
  /// only queue, until the next query switches it on again
  /// (gen__2d_enable_sort()).
  void enable_auto_build(bool on) {
    check(gen__2d_enable_sort(id_, on ? 1 : 0), "gen__2d_enable_sort");
    auto_build_ = on;
  }
  /// @}

  /// @name What the index holds (its current boxes; no library call)
  /// @{

  /// Objects stored and not removed.
  size_t size() const { return count_; }
  /// True when the object of key is stored.
  bool contains(Key key) const {
    const int32_t n = number_of(key);
    return n >= 0 && static_cast<size_t>(n) < boxes_.size() &&
           boxes_[static_cast<size_t>(n)].valid();
  }
  /// The current box of the object of key on the plane (for int16 the box
  /// itself), or nothing when it is not stored.
  std::optional<Box> box(Key key) const {
    if (!contains(key))
      return std::nullopt;
    return boxes_[static_cast<size_t>(number_of(key))];
  }
  /// The current box of the object of key as given, in the index's kind, or
  /// nothing when it is not stored.
  std::optional<Window> rect(Key key) const {
    if (!contains(key))
      return std::nullopt;
    return from_core(rect_of(static_cast<size_t>(number_of(key))));
  }
  /// The stored objects and their current boxes, ascending by number.
  /// Cost: a pass over every number up to the largest stored.
  std::vector<std::pair<int32_t, Box>> boxes() const {
    std::vector<std::pair<int32_t, Box>> out;
    out.reserve(count_);
    for (size_t i = 0; i < boxes_.size(); i++)
      if (boxes_[i].valid())
        out.emplace_back(static_cast<int32_t>(i), boxes_[i]);
    return out;
  }
  /// The stored keys and their boxes as given, ascending by object number
  /// (with dense keys: by key).
  std::vector<std::pair<Key, Window>> items() const {
    std::vector<std::pair<Key, Window>> out;
    out.reserve(count_);
    for (size_t i = 0; i < boxes_.size(); i++)
      if (boxes_[i].valid())
        out.emplace_back(key_of(i), from_core(rect_of(i)));
    return out;
  }
  /// The union of the current boxes on the plane, or nothing for an empty
  /// index. Cost: a pass over every number up to the largest stored.
  std::optional<Box> bounds() const {
    if (count_ == 0)
      return std::nullopt;
    Box u{INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
    for (const Box &b : boxes_)
      if (b.valid()) {
        u.x1 = std::min(u.x1, b.x1), u.y1 = std::min(u.y1, b.y1);
        u.x2 = std::max(u.x2, b.x2), u.y2 = std::max(u.y2, b.y2);
      }
    return u;
  }
  /// The union of the current boxes as given, or nothing for an empty
  /// index.
  std::optional<Window> extent() const {
    if (count_ == 0)
      return std::nullopt;
    constexpr double inf = std::numeric_limits<double>::infinity();
    core::Rect u{inf, inf, -inf, -inf};
    for (size_t i = 0; i < boxes_.size(); i++)
      if (boxes_[i].valid()) {
        const core::Rect r = rect_of(i);
        u.x1 = std::min(u.x1, r.x1), u.y1 = std::min(u.y1, r.y1);
        u.x2 = std::max(u.x2, r.x2), u.y2 = std::max(u.y2, r.y2);
      }
    return from_core(u);
  }
  /// @}

  /// @name Queries
  /// sorted: ascending object numbers (keys), otherwise the library's scan
  /// order; exact: only objects whose current box meets the window (see
  /// the class notes). The first query switches immediate building on. The
  /// forms with a ResultList or int32_t results are those of an int16 index
  /// with dense keys and throw bad_argument on another.
  /// @{

  /// Objects whose boxes meet the window, edges included, into out
  /// (gen__2d_find() on the window's part inside the plane).
  void find(const Window &w, ResultList &out, bool sorted = false,
            bool exact = true) {
    need_plain("find");
    Box c;
    bool inexact = false;
    if (!clip(w, c, "find", &inexact)) {
      out.clear();
      return;
    }
    const bool filter = exact && marked_ > 0;
    check(gen__2d_find(id_, c.x1, c.y1, c.x2, c.y2,
                       sorted && (!filter || inexact), out.native()),
          "gen__2d_find");
    auto_build_ = true;
    if (inexact)
      keep_containing_units(to_core(w), out);
    else if (filter)
      keep_meeting(c, out, sorted);
  }
  /// The same, returning a new vector.
  std::vector<int32_t> find(const Window &w, bool sorted = false,
                            bool exact = true) {
    ResultList r;
    find(w, r, sorted, exact);
    return r.to_vector();
  }
  /// The keys of the objects whose boxes as given stand in relation p to
  /// window w: intersects (meet it, edges included), within (lie wholly
  /// inside it), contains (contain it). Every kind and keys; sorted:
  /// ascending keys.
  std::vector<Key> find(const Window &w, Predicate p, bool sorted = false) {
    std::vector<Key> out;
    find_keys(w, p, out, "find");
    if (sorted)
      std::sort(out.begin(), out.end());
    return out;
  }
  /// find() for n windows: window i's objects are
  /// ids[offsets[i]] .. ids[offsets[i + 1] - 1].
  FoundMany find_many(const Window *windows, size_t n, bool sorted = false,
                      bool exact = true) {
    need_plain("find_many");
    FoundMany f;
    f.offsets.reserve(n + 1);
    f.offsets.push_back(0);
    for (size_t i = 0; i < n; i++) {
      find(windows[i], scratch_, sorted, exact);
      f.ids.insert(f.ids.end(), scratch_.begin(), scratch_.end());
      f.offsets.push_back(static_cast<int64_t>(f.ids.size()));
    }
    return f;
  }
  /// The same over a vector.
  FoundMany find_many(const std::vector<Window> &windows, bool sorted = false,
                      bool exact = true) {
    return find_many(windows.data(), windows.size(), sorted, exact);
  }
  /// find(window, p, sorted) for n windows: window i's keys are
  /// keys[offsets[i]] .. keys[offsets[i + 1] - 1].
  FoundKeys find_many(const Window *windows, size_t n, Predicate p,
                      bool sorted = false) {
    FoundKeys f;
    f.offsets.reserve(n + 1);
    f.offsets.push_back(0);
    for (size_t i = 0; i < n; i++) {
      const size_t from = f.keys.size();
      find_keys(windows[i], p, f.keys, "find_many");
      if (sorted)
        std::sort(f.keys.begin() + static_cast<long>(from), f.keys.end());
      f.offsets.push_back(static_cast<int64_t>(f.keys.size()));
    }
    return f;
  }
  /// The same over a vector.
  FoundKeys find_many(const std::vector<Window> &windows, Predicate p,
                      bool sorted = false) {
    return find_many(windows.data(), windows.size(), p, sorted);
  }
  /// Objects whose boxes contain the point, edges included
  /// (gen__2d_find_exact_p()); a point off the plane finds nothing.
  void pick(int32_t x, int32_t y, ResultList &out, bool sorted = false,
            bool exact = true) {
    need_plain("pick");
    Box c;
    if (!clip(Window::point(x, y), c, "pick")) {
      out.clear();
      return;
    }
    const int32_t pt[2] = {GEN_2D_CALLER(c.x1), GEN_2D_CALLER(c.y1)};
    const bool filter = exact && marked_ > 0;
    check(gen__2d_find_exact_p(id_, pt, sorted && !filter, out.native()),
          "gen__2d_find_exact_p");
    auto_build_ = true;
    if (filter)
      keep_meeting(c, out, sorted);
  }
  /// The same, returning a new vector.
  std::vector<int32_t> pick(int32_t x, int32_t y, bool sorted = false,
                            bool exact = true) {
    ResultList r;
    pick(x, y, r, sorted, exact);
    return r.to_vector();
  }
  /// The (at most) k objects nearest to target, ascending by distance and
  /// then by key, measured on the boxes as given by metric m (euclidean:
  /// the straight-line distance; gaps: the horizontal gap plus the vertical
  /// gap), at most max_distance away; every object that meets the target
  /// has distance 0. Built on window queries that widen around the target
  /// until the k nearest are certain (see core::nearest()); a small index
  /// (256 objects or fewer) is scanned instead. Throws bad_argument for a
  /// bad target or a NaN max_distance.
  std::vector<Neighbour>
  nearest(const Window &target, size_t k = 1, Metric m = Metric::euclidean,
          double max_distance = std::numeric_limits<double>::infinity()) {
    std::vector<Neighbour> out;
    nearest_keys(target, k, m, max_distance, "nearest");
    out.reserve(near_.size());
    for (const core::Near &n : near_)
      out.push_back({n.key, n.distance});
    return out;
  }
  /// nearest() for every target: target i's answers are rows offsets[i] to
  /// offsets[i + 1] - 1 of keys and distances.
  NearestMany
  nearest_many(const std::vector<Window> &targets, size_t k = 1,
               Metric m = Metric::euclidean,
               double max_distance = std::numeric_limits<double>::infinity()) {
    NearestMany f;
    f.offsets.reserve(targets.size() + 1);
    f.offsets.push_back(0);
    for (const Window &t : targets) {
      nearest_keys(t, k, m, max_distance, "nearest_many");
      for (const core::Near &n : near_)
        f.keys.push_back(n.key), f.distances.push_back(n.distance);
      f.offsets.push_back(static_cast<int64_t>(f.keys.size()));
    }
    return f;
  }
  /// The objects meeting the window and the nearest object outside it,
  /// into out; returns that nearest object, or -1 when every object meets
  /// the window (or none is stored). With exact, out holds the objects
  /// whose current box meets the window (as find()) and then the nearest
  /// one, the distance (gaps) measured on the current boxes (the lower
  /// number wins a tie). Without, out is gen__2d_locate()'s list (the
  /// nearest by the library's boxes, and others on the way to it) and the
  /// nearest object marked is the one among them nearest by the current
  /// boxes.
  int32_t locate(const Window &w, ResultList &out, bool sorted = false,
                 bool exact = true) {
    need_plain("locate");
    Box c;
    if (!clip(w, c, "locate")) {
      out.clear();
      return -1;
    }
    int32_t best = -1;
    if (exact) {
      find(c, out, false, true);
      std::vector<std::pair<int64_t, int32_t>> n;
      nearest_outside(c, n);
      if (!n.empty()) {
        best = n[0].second;
        check(gen__sort_ind_list_add(out.native(), best),
              "gen__sort_ind_list_add");
      }
      if (sorted)
        std::sort(out.native()->ind_array,
                  out.native()->ind_array + out.native()->num_ind);
      return best;
    }
    check(gen__2d_locate(id_, c.x1, c.y1, c.x2, c.y2, sorted, out.native()),
          "gen__2d_locate");
    auto_build_ = true;
    int64_t best_d = INT64_MAX;
    for (int32_t ind : out) {
      if (!contains(ind))
        continue;
      int64_t d = distance(boxes_[static_cast<size_t>(ind)], c);
      if (d > 0 && (d < best_d || (d == best_d && ind < best)))
        best_d = d, best = ind;
    }
    return best;
  }
  /// The same, returning the objects and the nearest one.
  Located locate(const Window &w, bool sorted = false, bool exact = true) {
    ResultList r;
    Located l;
    l.nearest = locate(w, r, sorted, exact);
    l.hits = r.to_vector();
    return l;
  }
  /// @}

  /// @name Saving
  /// @{

  /// The index as bytes (see core.hpp for the format): kind, keys, frame,
  /// size groups, parameters and every key with its box as given; stale
  /// entries and the library's arrays are not saved.
  std::vector<std::byte> to_bytes() const {
    core::Saved s;
    s.coords = opts_.coords;
    s.keys = opts_.keys;
    s.framed = opts_.coords == Coords::float_ && framed_;
    if (s.framed)
      s.frame = plane_.frame;
    s.size_groups = opts_.size_groups;
    s.params[0] = opts_.build_thresh, s.params[1] = opts_.merge_thresh;
    s.params[2] = opts_.b_quant, s.params[3] = opts_.index_quant;
    s.ids.reserve(count_);
    s.boxes.reserve(count_);
    for (size_t i = 0; i < boxes_.size(); i++)
      if (boxes_[i].valid()) {
        s.ids.push_back(key_of(i));
        s.boxes.push_back(rect_of(i));
      }
    const std::vector<unsigned char> b = core::encode(s);
    std::vector<std::byte> out(b.size());
    if (!b.empty())
      std::memcpy(out.data(), b.data(), b.size());
    return out;
  }
  /// A built index of the bytes of to_bytes(). Throws bad_argument, with
  /// what says why, for a buffer that is not one: foreign, truncated,
  /// damaged, of another version, or with values no index takes.
  static Index from_bytes(const std::byte *data, size_t n) {
    core::Saved s;
    if (const char *f = core::decode(data, n, s))
      fail("from_bytes", f);
    IndexOptions o;
    o.coords = s.coords;
    o.keys = s.keys;
    if (s.framed)
      o.frame = from_core(s.frame);
    o.size_groups = s.size_groups;
    o.build_thresh = s.params[0], o.merge_thresh = s.params[1];
    o.b_quant = s.params[2], o.index_quant = s.params[3];
    if (s.coords == Coords::float_ && !s.framed && !s.ids.empty())
      fail("from_bytes", "damaged: objects of a float index without a frame");
    std::optional<Index> ix;
    try {
      ix.emplace(o);
    } catch (const std::system_error &) {
      fail("from_bytes", "damaged: size groups or parameters refused");
    }
    std::vector<Window> w(s.boxes.size());
    std::transform(s.boxes.begin(), s.boxes.end(), w.begin(),
                   [](const core::Rect &r) { return from_core(r); });
    ix->update_many(s.ids, w);
    if (ix->size() != s.ids.size())
      fail("from_bytes", "damaged: a key appears twice");
    ix->build();
    return std::move(*ix);
  }
#if __cplusplus >= 202002L && __has_include(<span>)
  /// The same over a span.
  static Index from_bytes(std::span<const std::byte> data) {
    return from_bytes(data.data(), data.size());
  }
#endif
  /// The same over a vector.
  static Index from_bytes(const std::vector<std::byte> &data) {
    return from_bytes(data.data(), data.size());
  }
  /// @}

  /// @name Statistics
  /// @{

  /// The counts of gen__2d_get_info().
  IndexInfo info() const {
    uint32_t v[GEN_2D_NUM_INFO] = {};
    check(gen__2d_get_info(id_, v), "gen__2d_get_info");
    return {v[GEN_2D_INFO_NUM_INDEX],      v[GEN_2D_INFO_ALLOC_INDEX],
            v[GEN_2D_INFO_NUM_D_GROUPS],   v[GEN_2D_INFO_NUM_B_UNSORT],
            v[GEN_2D_INFO_ALLOC_B_UNSORT], v[GEN_2D_INFO_BUILT],
            v[GEN_2D_INFO_BUILD_TIME]};
  }
  /// The bytes of gen__2d_get_alloc_info() and of the current boxes (the
  /// boxes as given and the key map included).
  MemoryUse memory() const {
    MemoryUse m;
    check(gen__2d_get_alloc_info(id_, &m.held, &m.used),
          "gen__2d_get_alloc_info");
    m.boxes =
        boxes_.capacity() * sizeof(Box) + marks_.capacity() * sizeof(uint64_t) +
        rects_.capacity() * sizeof(core::Rect) +
        keymap_.key.capacity() * sizeof(int64_t) +
        keymap_.spare.capacity() * sizeof(int32_t) + keymap_.number.size() * 32;
    return m;
  }
  /// @}

private:
  // Switches immediate building off for a batch and folds the batch in
  // once at finish() (see the class notes); switches it back on in every
  // case.
  class Fold {
  public:
    Fold(Index &ix, size_t n)
        : ix_(ix), on_(ix.auto_build_ && n >= core::fold_batch_min), n_(n) {
      if (on_)
        check(gen__2d_enable_sort(ix_.id_, 0), "gen__2d_enable_sort");
    }
    ~Fold() {
      if (on_)
        gen__2d_enable_sort(ix_.id_, 1);
    }
    Fold(const Fold &) = delete;
    Fold &operator=(const Fold &) = delete;
    void finish() {
      if (!on_)
        return;
      const uint32_t entries = ix_.info().num_index;
      // Nothing built yet: the build of the pending list is the full one.
      if (entries > 0 && core::fold_by_full_build(entries, ix_.count_, n_))
        ix_.rebuild();
      else
        ix_.build();
      check(gen__2d_enable_sort(ix_.id_, 1), "gen__2d_enable_sort");
      on_ = false;
    }

  private:
    Index &ix_;
    bool on_;
    size_t n_;
  };

  static IndexOptions options_of(Coords c, std::optional<Window> f, Keys k) {
    IndexOptions o;
    o.coords = c;
    o.frame = f;
    o.keys = k;
    return o;
  }

  // o with the parameters left at their defaults fitted to n objects.
  static IndexOptions fitted(IndexOptions o, size_t n) {
    const IndexOptions fit = fit_params(n, o);
    if (o.merge_thresh == GEN_2D_DEFAULT_MERGE_THRESH)
      o.merge_thresh = fit.merge_thresh;
    if (o.index_quant == GEN_2D_DEFAULT_INDEX_QUANT)
      o.index_quant = fit.index_quant;
    if (o.b_quant == GEN_2D_DEFAULT_B_QUANT)
      o.b_quant = fit.b_quant;
    return o;
  }

  [[noreturn]] static void fail(const char *what, const std::string &why) {
    throw std::system_error(static_cast<int>(errc::bad_argument), category(),
                            std::string(what) + ": " + why);
  }

  static core::Rect to_core(const Window &w) {
    return {w.x1, w.y1, w.x2, w.y2};
  }
  static Window from_core(const core::Rect &r) {
    return {r.x1, r.y1, r.x2, r.y2};
  }
  static Box plane_box(const core::PlaneBox &b) {
    return {b.x1, b.y1, b.x2, b.y2};
  }
  // A coordinate as text: integers without a fraction, others in full.
  static std::string num(double v) {
    char buf[32];
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
      std::snprintf(buf, sizeof buf, "%.0f", v);
    else
      std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  static std::string text(const Window &w) {
    return num(w.x1) + ", " + num(w.y1) + ", " + num(w.x2) + ", " + num(w.y2);
  }
  // What is wrong with window w, or empty.
  static std::string window_text(const Window &w, const char *role) {
    const char *f = core::window_fault({w.x1, w.y1, w.x2, w.y2});
    if (!f)
      return {};
    std::string s = std::string(role) + " (" + text(w) + "): ";
    if (!(w.x1 <= w.x2) && !std::isnan(w.x1) && !std::isnan(w.x2))
      return s + "x1 (" + num(w.x1) + ") > x2 (" + num(w.x2) + ")";
    if (!(w.y1 <= w.y2) && !std::isnan(w.y1) && !std::isnan(w.y2))
      return s + "y1 (" + num(w.y1) + ") > y2 (" + num(w.y2) + ")";
    return s + f;
  }

  // The kind whose Box, ResultList and int32_t forms are exact as they are.
  bool plain() const {
    return opts_.coords == Coords::int16 && opts_.keys == Keys::dense;
  }
  void need_plain(const char *what) const {
    if (!plain())
      fail(what, std::string("this form is for coords='int16' and "
                             "keys='dense'; this index has coords='") +
                     core::name(opts_.coords) + "', keys='" +
                     core::name(opts_.keys) +
                     "': use the form with a Predicate");
  }

  void take(Index &o) noexcept {
    id_ = std::exchange(o.id_, 0);
    opts_ = std::move(o.opts_);
    plane_ = o.plane_;
    framed_ = o.framed_;
    boxes_ = std::move(o.boxes_);
    rects_ = std::move(o.rects_);
    count_ = std::exchange(o.count_, 0);
    marks_ = std::move(o.marks_);
    marked_ = std::exchange(o.marked_, 0);
    keymap_ = std::move(o.keymap_);
    radius_ = o.radius_;
    near_radius_ = o.near_radius_;
    auto_build_ = o.auto_build_;
    scratch_ = std::move(o.scratch_);
  }
  void copy_state(const Index &o) {
    opts_ = o.opts_;
    plane_ = o.plane_;
    framed_ = o.framed_;
    boxes_ = o.boxes_;
    rects_ = o.rects_;
    count_ = o.count_;
    marks_ = o.marks_;
    marked_ = o.marked_;
    keymap_ = o.keymap_;
    radius_ = o.radius_;
    near_radius_ = o.near_radius_;
    auto_build_ = o.auto_build_;
  }

  // The object number of key, or -1 when it has none.
  int32_t number_of(Key key) const {
    if (opts_.keys == Keys::any)
      return keymap_.find(key);
    return key < 0 || key > INT32_MAX ? -1 : static_cast<int32_t>(key);
  }
  Key key_of(size_t n) const {
    return opts_.keys == Keys::any ? keymap_.key[n] : static_cast<Key>(n);
  }
  // The box as given of object number n (stored).
  core::Rect rect_of(size_t n) const {
    if (opts_.coords == Coords::int16) {
      const Box &b = boxes_[n];
      return {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    }
    return rects_[n];
  }

  // Stores one checked row of the key forms.
  void put(Key key, const Window &w) {
    int32_t n;
    bool fresh = false; // unused: a failed row frees the key either way
    if (opts_.keys == Keys::any) {
      n = keymap_.acquire(key, fresh);
      if (n < 0)
        check(GEN_2D_NO_MEMORY, "gen__2d_update");
    } else {
      n = static_cast<int32_t>(key);
    }
    const core::Rect r = to_core(w);
    const Box b = plane_box(plane_.cover(r));
    reserve_for(n);
    if (opts_.coords != Coords::int16) {
      if (rects_.size() < boxes_.size())
        rects_.resize(boxes_.size());
      rects_[static_cast<size_t>(n)] = r;
    }
    const int32_t st = gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, n);
    if (st != 0 && opts_.keys == Keys::any)
      keymap_.release(key); // store() leaves the object absent and throws
    store(n, b, st);
  }

  // Every current box into a fresh full build, no stale entry left.
  void rebuild() {
    check(gen__2d_clear(id_), "gen__2d_clear");
    check(gen__2d_enable_sort(id_, 0), "gen__2d_enable_sort");
    std::fill(marks_.begin(), marks_.end(), 0);
    marked_ = 0;
    for (size_t i = 0; i < boxes_.size(); i++) {
      const Box &b = boxes_[i];
      if (!b.valid())
        continue;
      const int32_t st =
          gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, static_cast<int32_t>(i));
      if (st != 0) {
        // The objects not stored again are dropped with their keys.
        for (size_t j = i; j < boxes_.size(); j++)
          if (boxes_[j].valid()) {
            if (opts_.keys == Keys::any)
              keymap_.release(keymap_.key[j]);
            boxes_[j] = removed;
            count_--;
          }
        check(st, "gen__2d_update");
      }
    }
    build();
  }

  // The object numbers of the plane's answer for plane window c, appended.
  void plane_find(const core::PlaneBox &c, std::vector<int32_t> &out) {
    check(gen__2d_find(id_, c.x1, c.y1, c.x2, c.y2, 0, scratch_.native()),
          "gen__2d_find");
    auto_build_ = true;
    out.insert(out.end(), scratch_.begin(), scratch_.end());
  }

  // The keys of find(w, p), appended to out in the library's order.
  void find_keys(const Window &w, Predicate p, std::vector<Key> &out,
                 const char *what) {
    const core::Rect r = to_core(w);
    if (std::string f = window_text(w, "window"); !f.empty())
      fail(what, f);
    core::PlaneBox c;
    bool inexact = false;
    // A box that contains the window contains its low corner.
    if (p == Predicate::contains)
      c = plane_.cover({r.x1, r.y1, r.x1, r.y1});
    else if (!plane_.window(r, c, &inexact))
      return;
    if (count_ == 0)
      return;
    if (c.x1 == c.x2 && c.y1 == c.y2) {
      const int32_t pt[2] = {GEN_2D_CALLER(c.x1), GEN_2D_CALLER(c.y1)};
      check(gen__2d_find_exact_p(id_, pt, 0, scratch_.native()),
            "gen__2d_find_exact_p");
    } else {
      check(gen__2d_find(id_, c.x1, c.y1, c.x2, c.y2, 0, scratch_.native()),
            "gen__2d_find");
    }
    auto_build_ = true;
    const size_t n = boxes_.size();
    if (opts_.coords == Coords::int16 && p == Predicate::intersects &&
        marked_ == 0 && !inexact) {
      // The library is exact on integer boxes that never moved.
      for (int32_t ind : scratch_)
        out.push_back(key_of(static_cast<size_t>(ind)));
      return;
    }
    for (int32_t ind : scratch_) {
      const size_t u = static_cast<uint32_t>(ind);
      if (u < n && boxes_[u].valid() && core::test(p, rect_of(u), r))
        out.push_back(key_of(u));
    }
  }

  // nearest() into near_.
  void nearest_keys(const Window &target, size_t k, Metric m,
                    double max_distance, const char *what) {
    const core::Rect t = to_core(target);
    if (std::string f = window_text(target, "target"); !f.empty())
      fail(what, f);
    if (std::isnan(max_distance))
      fail(what, "max_distance is NaN");
    near_.clear();
    if (count_ == 0 || k == 0)
      return;
    const bool scan = count_ <= scan_below;
    auto find = [&](const core::PlaneBox &w, std::vector<int32_t> &out) {
      if (!scan) {
        plane_find(w, out);
        return;
      }
      for (size_t i = 0; i < boxes_.size(); i++)
        if (boxes_[i].valid())
          out.push_back(static_cast<int32_t>(i));
    };
    auto live = [&](int32_t n) {
      return static_cast<size_t>(n) < boxes_.size() &&
             boxes_[static_cast<size_t>(n)].valid();
    };
    auto box = [&](int32_t n) { return rect_of(static_cast<size_t>(n)); };
    auto key = [&](int32_t n) { return key_of(static_cast<size_t>(n)); };
    core::nearest(plane_, t, k, m, max_distance, near_radius_, find, live, box,
                  key, near_numbers_, near_cand_, near_);
  }

  explicit Index(int32_t adopted) : id_(adopted) {}

  // The slots of objects never stored and of removed ones: not valid(), so
  // they meet no window.
  static constexpr Box absent{1, 1, 0, 0};
  static constexpr Box removed{2, 2, 0, 0};

  // Indexes small enough that nearest() scans the current boxes.
  static constexpr size_t scan_below = 256;

  // The part of w inside the plane into c, corners rounded inward; false
  // when none. Throws bad_argument for corners out of order or NaN.
  bool clip(const Window &w, Box &c, const char *what,
            bool *inexact = nullptr) const {
    const core::Rect r = to_core(w);
    if (std::string f = window_text(w, "window"); !f.empty())
      fail(what, f);
    core::PlaneBox p;
    if (!core::Plane::of(Coords::int16).window(r, p, inexact))
      return false;
    c = plane_box(p);
    return true;
  }

  // Gap x + gap y between b and the window c.
  static int64_t distance(const Box &b, const Box &c) {
    auto gap = [](int32_t lo, int32_t hi, int32_t wlo, int32_t whi) {
      return hi < wlo ? wlo - hi : lo > whi ? lo - whi : 0;
    };
    return int64_t{gap(b.x1, b.x2, c.x1, c.x2)} + gap(b.y1, b.y2, c.y1, c.y2);
  }

  void reserve_for(int32_t ind) {
    if (static_cast<size_t>(ind) >= boxes_.size()) {
      const size_t n = static_cast<size_t>(ind) + 1;
      marks_.resize((n + 63) / 64, 0);
      boxes_.resize(n, absent);
    }
  }

  // Object ind may be reported by the library where its current box is not.
  void mark(int32_t ind) {
    uint64_t &word = marks_[static_cast<size_t>(ind) / 64];
    const uint64_t bit = uint64_t{1} << (ind % 64);
    marked_ += (word & bit) ? 0 : 1;
    word |= bit;
  }

  // Object number ind absent.
  void forget(int32_t ind) {
    if (ind >= 0 && static_cast<size_t>(ind) < boxes_.size() &&
        boxes_[static_cast<size_t>(ind)].valid()) {
      boxes_[static_cast<size_t>(ind)] = removed;
      count_--;
    }
  }
  // After gen__2d_update(ind, b) of a valid box returned status: on
  // success ind's current box is b. On failure the library may or may not
  // hold b (a growth that failed stored nothing, a build that failed after
  // storing it did), so an object present before is removed, one absent
  // before stays absent (the library then at most holds a box that the
  // exact queries drop), and the status is thrown.
  //
  // An object whose box changed while present (the library keeps a larger
  // box or older entries) or that is back after a removal (its older entries
  // stay) is marked, and so is the object of a failure.
  void store(int32_t ind, const Box &b, int32_t status) {
    Box &slot = boxes_[static_cast<size_t>(ind)];
    if (status == 0) {
      if (slot.valid() ? slot != b : slot == removed)
        mark(ind);
      count_ += slot.valid() ? 0 : 1;
      slot = b;
      return;
    }
    mark(ind);
    if (present(ind) && gen__2d_remove(id_, ind) == 0)
      forget(ind);
    check(status, "gen__2d_update");
  }

  // Keeps of out the objects whose current boxes meet window w (which lies
  // inside one unit along an axis, so the plane's answer is wider), in the
  // order found.
  void keep_containing_units(const core::Rect &w, ResultList &out) const {
    sort_ind_list *l = out.native();
    int32_t kept = 0;
    const size_t n = boxes_.size();
    for (int32_t i = 0; i < l->num_ind; i++) {
      const int32_t ind = l->ind_array[i];
      const size_t u = static_cast<uint32_t>(ind);
      if (u < n && boxes_[u].valid() &&
          core::test(Predicate::intersects, rect_of(u), w))
        l->ind_array[kept++] = ind;
    }
    l->num_ind = kept;
  }

  // Keeps the objects of out whose current box meets c, in their order;
  // sorts them when sorted. The library's answer holds for the objects not
  // marked: while few are marked, or for a short list, only their boxes are
  // read (the branch on the mark is then well predicted, or cheap beside a
  // cache miss); otherwise every box is read, fetched ahead and tested
  // without a branch.
  void keep_meeting(const Box &c, ResultList &out, bool sorted) const {
    sort_ind_list *l = out.native();
    int32_t kept = 0;
    const size_t n = boxes_.size();
    const Box *bx = boxes_.data();
    int32_t *a = l->ind_array;
    auto meets = [&c](const Box &b) {
      return (b.x1 <= c.x2) & (c.x1 <= b.x2) & (b.y1 <= c.y2) & (c.y1 <= b.y2);
    };
    if (marked_ * 16 < count_ || l->num_ind < 32) {
      const uint64_t *mk = marks_.data();
      for (int32_t i = 0; i < l->num_ind; i++) {
        const int32_t ind = a[i];
        const size_t u = static_cast<uint32_t>(ind);
        bool keep = u < n;
        if (keep && ((mk[u / 64] >> (u % 64)) & 1))
          keep = meets(bx[u]);
        a[kept] = ind;
        kept += keep;
      }
    } else if (n > 0) {
      // The box 16 candidates ahead is fetched while this one is tested.
      constexpr int32_t ahead = 16;
      for (int32_t i = 0; i < l->num_ind; i++) {
#if defined(__GNUC__)
        if (i + ahead < l->num_ind) {
          const size_t v = static_cast<uint32_t>(a[i + ahead]);
          __builtin_prefetch(bx + (v < n ? v : 0));
        }
#endif
        const int32_t ind = a[i];
        const size_t u = static_cast<uint32_t>(ind);
        const bool in = u < n;
        a[kept] = ind;
        kept += in & meets(bx[in ? u : 0]);
      }
    }
    l->num_ind = kept;
    if (sorted)
      std::sort(l->ind_array, l->ind_array + kept);
  }

  // True when object number ind is stored.
  bool present(int32_t ind) const {
    return ind >= 0 && static_cast<size_t>(ind) < boxes_.size() &&
           boxes_[static_cast<size_t>(ind)].valid();
  }

  // The nearest object that does not meet c, by gaps on the current boxes
  // (the lower number wins a tie), as (distance, number) into out; nothing
  // when every object meets c. Every object within distance r of c meets
  // c widened by r, so once one lies within r it is certain; otherwise r
  // grows until the widened window covers the plane.
  void nearest_outside(const Box &c,
                       std::vector<std::pair<int64_t, int32_t>> &out) {
    out.clear();
    std::vector<std::pair<int64_t, int32_t>> cand;
    auto take = [&](int64_t within) {
      if (cand.empty())
        return within == INT64_MAX;
      auto best = std::min_element(cand.begin(), cand.end());
      if (within != INT64_MAX && best->first > within)
        return false;
      out.push_back(*best);
      return true;
    };
    if (count_ <= scan_below) {
      for (size_t i = 0; i < boxes_.size(); i++)
        if (boxes_[i].valid()) {
          int64_t d = distance(boxes_[i], c);
          if (d > 0)
            cand.emplace_back(d, static_cast<int32_t>(i));
        }
      take(INT64_MAX);
      return;
    }
    int64_t r = std::max<int64_t>(1, radius_ + radius_ / 2);
    for (;;) {
      Window w{std::max<int64_t>(c.x1 - r, INT16_MIN),
               std::max<int64_t>(c.y1 - r, INT16_MIN),
               std::min<int64_t>(c.x2 + r, INT16_MAX),
               std::min<int64_t>(c.y2 + r, INT16_MAX)};
      const bool whole = w.x1 == INT16_MIN && w.y1 == INT16_MIN &&
                         w.x2 == INT16_MAX && w.y2 == INT16_MAX;
      find(w, scratch_, false, false);
      cand.clear();
      for (int32_t ind : scratch_) {
        if (!present(ind))
          continue;
        int64_t d = distance(boxes_[static_cast<size_t>(ind)], c);
        if (d > 0)
          cand.emplace_back(d, ind);
      }
      if (take(whole ? INT64_MAX : r)) {
        if (!out.empty())
          radius_ = std::max<int64_t>(1, out.back().first);
        return;
      }
      r = !cand.empty() ? std::min_element(cand.begin(), cand.end())->first
                        : 4 * r;
    }
  }

  int32_t id_ = 0;
  IndexOptions opts_;      // as created (the frame may be fitted later)
  core::Plane plane_;      // how boxes of the kind reach the plane
  bool framed_ = true;     // false: a float index waiting for a frame
  std::vector<Box> boxes_; // current box per object number, absent if none
  std::vector<core::Rect> rects_; // int32, float: the boxes as given
  size_t count_ = 0;              // valid entries of boxes_
  std::vector<uint64_t> marks_;   // a bit per object number (see mark())
  size_t marked_ = 0;             // bits set in marks_
  core::KeyMap keymap_;           // keys = any: key to object number
  int64_t radius_ = 16;           // where the last locate's search ended
  double near_radius_ = 0;        // where the last nearest() search ended
  bool auto_build_ = false;       // the library builds at once (queried)
  ResultList scratch_;            // the window queries of find_many and nearest
  std::vector<int32_t> near_numbers_; // nearest's buffers
  std::vector<core::Near> near_cand_, near_;
};

/// Owns one guard id: this process's handles of the named guard. Move-only.
/// Closing (the destructor) neither ends a writing nor unregisters a
/// reader: destroy the locks first.
class Guard {
public:
  /// Opens the guard named name (gen__semnv_create()). The name has 1 to
  /// max_guard_name_bytes bytes and no zero byte; throws guard_bad for
  /// another name (the library is not called) or objects not created,
  /// guard_table_full when this process has 1000 guards open.
  explicit Guard(const std::string &name) {
    const char *fault = name.empty()                   ? "is empty"
                        : name.size() > max_name_bytes ? "is too long"
                        : name.find('\0') != name.npos ? "holds a zero byte"
                                                       : nullptr;
    if (fault)
      throw std::system_error(static_cast<int>(errc::guard_bad), category(),
                              std::string("gen__semnv_create: the name (") +
                                  std::to_string(name.size()) + " bytes) " +
                                  fault + "; a guard name has 1 to " +
                                  std::to_string(max_name_bytes) + " bytes");
    check(gen__semnv_create(name.c_str(), &id_), "gen__semnv_create");
  }
  /// The longest name, in bytes, that the library takes on every platform
  /// it builds for (Windows may refuse names of more than about 240).
  static constexpr size_t max_name_bytes = 988;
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
