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
#include <cstdint>
#include <functional>
#include <optional>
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

/// A query window or target: low corner (x1, y1), high corner (x2, y2),
/// closed, in 32-bit coordinates so that it may reach past the plane; the
/// queries use its part inside the plane. A Box converts to one.
struct Window {
  /// @{
  /// The corners; x1 <= x2 and y1 <= y2.
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  /// @}
  /// The window (0, 0, 0, 0).
  constexpr Window() = default;
  /// The window of the given corners.
  constexpr Window(int32_t x1_, int32_t y1_, int32_t x2_, int32_t y2_)
      : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}
  /// The window of a box.
  constexpr Window(const Box &b) : x1(b.x1), y1(b.y1), x2(b.x2), y2(b.y2) {}
  /// The window of one point.
  static constexpr Window point(int32_t x, int32_t y) { return {x, y, x, y}; }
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
/// as fast as 2,000 there, 5 times as fast as the default 200). On smaller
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

/// One object found by Index::nearest(): its number and its distance, the
/// horizontal gap plus the vertical gap between its box and the target (0
/// when they meet), as gen__2d_locate() measures it.
struct Neighbour {
  int32_t id = 0;       ///< object number
  int32_t distance = 0; ///< gap x + gap y, 0 when the box meets the target
  /// Same number and distance.
  friend constexpr bool operator==(const Neighbour &a, const Neighbour &b) {
    return a.id == b.id && a.distance == b.distance;
  }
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
/// Exact answers: the library keeps an object's older entries when it moves
/// and its larger box when it shrinks, so its own answers are supersets.
/// This class keeps the box last given for every object number (8 bytes per
/// number up to the largest one stored, beside the library's 10 or so, and
/// and a bit marking those whose box the library may hold otherwise: moved,
/// shrunk, or back after a removal) and by default keeps only the objects
/// whose current box meets the window, in the library's order; exact =
/// false gives the library's own candidates. The filter costs nothing while
/// no object is marked (the library is exact then), and otherwise a bit test
/// per candidate and a look-up of the marked ones.
///
/// Windows are Window values (32-bit corners): the part inside the plane is
/// queried, and a window wholly outside it finds nothing. A window with
/// x1 > x2 or y1 > y2 throws bad_argument.
///
/// Threads: a query writes into its index (stamps, search caches), so an
/// Index serves one thread at a time; give each thread its own copy() for
/// parallel queries. What may run at the same time on different indexes is
/// the threading rule of gen_2d.h.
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
  Index(Index &&o) noexcept
      : id_(std::exchange(o.id_, 0)), boxes_(std::move(o.boxes_)),
        count_(std::exchange(o.count_, 0)), marks_(std::move(o.marks_)),
        marked_(std::exchange(o.marked_, 0)), radius_(o.radius_),
        scratch_(std::move(o.scratch_)), cand_(std::move(o.cand_)) {}
  /// Deletes this index and takes o's; o then owns nothing.
  Index &operator=(Index &&o) noexcept {
    if (this != &o) {
      if (id_ != 0)
        gen__2d_delete(id_);
      id_ = std::exchange(o.id_, 0);
      boxes_ = std::move(o.boxes_);
      count_ = std::exchange(o.count_, 0);
      marks_ = std::move(o.marks_);
      marked_ = std::exchange(o.marked_, 0);
      radius_ = o.radius_;
      scratch_ = std::move(o.scratch_);
      cand_ = std::move(o.cand_);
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
      throw std::system_error(static_cast<int>(errc::bad_argument), category(),
                              "from_boxes: " + std::to_string(ids.size()) +
                                  " ids but " + std::to_string(boxes.size()) +
                                  " boxes");
    if (o.size_groups.empty())
      o.size_groups = fit_size_groups(boxes);
    const IndexOptions fit = fit_params(ids.size(), o);
    if (o.merge_thresh == GEN_2D_DEFAULT_MERGE_THRESH)
      o.merge_thresh = fit.merge_thresh;
    if (o.index_quant == GEN_2D_DEFAULT_INDEX_QUANT)
      o.index_quant = fit.index_quant;
    if (o.b_quant == GEN_2D_DEFAULT_B_QUANT)
      o.b_quant = fit.b_quant;
    Index ix(o);
    ix.update_many(ids.data(), boxes.data(), ids.size());
    ix.build();
    return ix;
  }

  /// The C id (0 when moved from), for calling the C functions directly.
  /// Changes made through it bypass the current boxes this class keeps.
  int32_t id() const { return id_; }

  /// @name Storing and removing
  /// @{

  /// Stores or replaces the box of object ind, ind >= 0 (gen__2d_update()).
  /// The library may keep a larger or older box (see the class notes);
  /// box(ind) and the exact queries use this one. When the library fails
  /// on a valid box (memory, a build it ran), the object is left absent.
  void update(int32_t ind, const Box &b) {
    if (ind < 0 || !b.valid()) { // the library refuses and reports it
      check(gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ind), "gen__2d_update");
      return;
    }
    reserve_for(ind);
    store(ind, b, gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ind));
  }
  /// Stores boxes[i] for ids[i], i < n, in order. Every row is checked
  /// first (ids >= 0, valid boxes): a bad one throws bad_argument and
  /// nothing is stored. A library failure at row i throws with rows 0 to
  /// i - 1 stored and the object of row i absent; done, when given,
  /// receives the number of rows stored.
  void update_many(const int32_t *ids, const Box *boxes, size_t n,
                   size_t *done = nullptr) {
    if (done)
      *done = 0;
    int32_t top = -1;
    for (size_t i = 0; i < n; i++) {
      if (ids[i] < 0 || !boxes[i].valid())
        throw std::system_error(
            static_cast<int>(errc::bad_argument), category(),
            "update_many: row " + std::to_string(i) +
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
    for (size_t i = 0; i < n; i++) {
      const Box &b = boxes[i];
      store(ids[i], b, gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, ids[i]));
      if (done)
        *done = i + 1;
    }
  }
  /// The same over two vectors of one size.
  void update_many(const std::vector<int32_t> &ids,
                   const std::vector<Box> &boxes, size_t *done = nullptr) {
    if (ids.size() != boxes.size())
      throw std::system_error(static_cast<int>(errc::bad_argument), category(),
                              "update_many: " + std::to_string(ids.size()) +
                                  " ids but " + std::to_string(boxes.size()) +
                                  " boxes");
    update_many(ids.data(), boxes.data(), ids.size(), done);
  }
  /// Marks object ind absent (gen__2d_remove()); ind within the library's
  /// box array (an absent number there is no error).
  void remove(int32_t ind) {
    check(gen__2d_remove(id_, ind), "gen__2d_remove");
    forget(ind);
  }
  /// Removes the objects ids[0..n-1]. The largest number goes first, so
  /// when the library refuses a number nothing has been removed.
  void remove_many(const int32_t *ids, size_t n) {
    if (n == 0)
      return;
    for (size_t i = 0; i < n; i++)
      if (ids[i] < 0)
        throw std::system_error(
            static_cast<int>(errc::bad_argument), category(),
            "remove_many: row " + std::to_string(i) + ": object number " +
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

  /// Builds the pending objects now (gen__2d_sort(): a full build on an
  /// index not built yet, otherwise a merge); free_pending releases the
  /// pending list's storage in every case. A full build that cannot get
  /// memory throws bad_argument (11001), a merge no_memory.
  void build(bool free_pending = true) {
    check(gen__2d_sort(id_, free_pending ? 1 : 0), "gen__2d_sort");
  }
  /// Empties the index, stale entries included, keeping its size groups and
  /// parameters (gen__2d_clear()); immediate building is off again.
  void clear() {
    check(gen__2d_clear(id_), "gen__2d_clear");
    boxes_ = std::vector<Box>();
    count_ = 0;
    marks_ = std::vector<uint64_t>();
    marked_ = 0;
  }
  /// An independent copy of the index and its current boxes, in whatever
  /// state it is (gen__2d_dup()); throws no_memory when a block was not
  /// obtained.
  Index copy() const {
    std::vector<Box> boxes = boxes_;
    uint32_t id = 0;
    check(gen__2d_dup(id_, &id), "gen__2d_dup");
    Index c(static_cast<int32_t>(id));
    c.boxes_ = std::move(boxes);
    c.count_ = count_;
    c.marks_ = marks_;
    c.marked_ = marked_;
    c.radius_ = radius_;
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
  }
  /// @}

  /// @name What the index holds (its current boxes; no library call)
  /// @{

  /// Objects stored and not removed.
  size_t size() const { return count_; }
  /// True when object ind is stored.
  bool contains(int32_t ind) const {
    return ind >= 0 && static_cast<size_t>(ind) < boxes_.size() &&
           boxes_[static_cast<size_t>(ind)].valid();
  }
  /// The current box of object ind, or nothing when it is not stored.
  std::optional<Box> box(int32_t ind) const {
    if (!contains(ind))
      return std::nullopt;
    return boxes_[static_cast<size_t>(ind)];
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
  /// The union of the current boxes, or nothing for an empty index. Cost:
  /// a pass over every number up to the largest stored.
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
  /// @}

  /// @name Queries
  /// sorted: ascending object numbers, otherwise the library's scan order;
  /// exact: only objects whose current box meets the window (see the class
  /// notes). The first query switches immediate building on.
  /// @{

  /// Objects whose boxes meet the window, edges included, into out
  /// (gen__2d_find() on the window's part inside the plane).
  void find(const Window &w, ResultList &out, bool sorted = false,
            bool exact = true) {
    Box c;
    if (!clip(w, c, "find")) {
      out.clear();
      return;
    }
    const bool filter = exact && marked_ > 0;
    check(gen__2d_find(id_, c.x1, c.y1, c.x2, c.y2, sorted && !filter,
                       out.native()),
          "gen__2d_find");
    if (filter)
      keep_meeting(c, out, sorted);
  }
  /// The same, returning a new vector.
  std::vector<int32_t> find(const Window &w, bool sorted = false,
                            bool exact = true) {
    ResultList r;
    find(w, r, sorted, exact);
    return r.to_vector();
  }
  /// find() for n windows: window i's objects are
  /// ids[offsets[i]] .. ids[offsets[i + 1] - 1].
  FoundMany find_many(const Window *windows, size_t n, bool sorted = false,
                      bool exact = true) {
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
  /// Objects whose boxes contain the point, edges included
  /// (gen__2d_find_exact_p()); a point off the plane finds nothing.
  void pick(int32_t x, int32_t y, ResultList &out, bool sorted = false,
            bool exact = true) {
    Box c;
    if (!clip(Window::point(x, y), c, "pick")) {
      out.clear();
      return;
    }
    const int32_t pt[2] = {GEN_2D_CALLER(c.x1), GEN_2D_CALLER(c.y1)};
    const bool filter = exact && marked_ > 0;
    check(gen__2d_find_exact_p(id_, pt, sorted && !filter, out.native()),
          "gen__2d_find_exact_p");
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
  /// then by number, measured on the current boxes; every object that
  /// meets the target has distance 0. A target partly off the plane is
  /// measured as given (the distances do not change), one wholly off it
  /// finds nothing. Built on window queries that widen around the target
  /// until k objects are certain; a small index (256 objects or fewer) is
  /// scanned instead.
  std::vector<Neighbour> nearest(const Window &target, size_t k = 1) {
    std::vector<Neighbour> out;
    Box c;
    if (clip(target, c, "nearest") && k > 0)
      nearest_of(c, k, false, out);
    return out;
  }
  /// The objects meeting the window and the nearest object outside it,
  /// into out; returns that nearest object, or -1 when every object meets
  /// the window (or none is stored). With exact, out holds the objects
  /// whose current box meets the window (as find()) and then the nearest
  /// one, the distance measured on the current boxes (the lower number
  /// wins a tie). Without, out is gen__2d_locate()'s list (the nearest by
  /// the library's boxes, and others on the way to it) and the nearest
  /// object marked is the one among them nearest by the current boxes.
  int32_t locate(const Window &w, ResultList &out, bool sorted = false,
                 bool exact = true) {
    Box c;
    if (!clip(w, c, "locate")) {
      out.clear();
      return -1;
    }
    int32_t best = -1;
    if (exact) {
      find(c, out, false, true);
      std::vector<Neighbour> n;
      nearest_of(c, 1, true, n);
      if (!n.empty()) {
        best = n[0].id;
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
  /// The bytes of gen__2d_get_alloc_info() and of the current boxes.
  MemoryUse memory() const {
    MemoryUse m;
    check(gen__2d_get_alloc_info(id_, &m.held, &m.used),
          "gen__2d_get_alloc_info");
    m.boxes =
        boxes_.capacity() * sizeof(Box) + marks_.capacity() * sizeof(uint64_t);
    return m;
  }
  /// @}

private:
  explicit Index(int32_t adopted) : id_(adopted) {}

  // The slots of objects never stored and of removed ones: not valid(), so
  // they meet no window.
  static constexpr Box absent{1, 1, 0, 0};
  static constexpr Box removed{2, 2, 0, 0};

  // Indexes small enough that nearest() scans the current boxes.
  static constexpr size_t scan_below = 256;

  // The part of w inside the plane into c; false when none. Throws
  // bad_argument for corners out of order.
  static bool clip(const Window &w, Box &c, const char *what) {
    if (w.x1 > w.x2 || w.y1 > w.y2)
      throw std::system_error(
          static_cast<int>(errc::bad_argument), category(),
          std::string(what) + ": window " +
              (w.x1 > w.x2 ? "x1 (" + std::to_string(w.x1) + ") > x2 (" +
                                 std::to_string(w.x2) + ")"
                           : "y1 (" + std::to_string(w.y1) + ") > y2 (" +
                                 std::to_string(w.y2) + ")"));
    if (w.x2 < INT16_MIN || w.x1 > INT16_MAX || w.y2 < INT16_MIN ||
        w.y1 > INT16_MAX)
      return false;
    auto in = [](int32_t v) {
      return static_cast<int16_t>(
          std::min<int32_t>(std::max<int32_t>(v, INT16_MIN), INT16_MAX));
    };
    c = {in(w.x1), in(w.y1), in(w.x2), in(w.y2)};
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

  void forget(int32_t ind) {
    if (contains(ind)) {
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
    if (contains(ind) && gen__2d_remove(id_, ind) == 0)
      forget(ind);
    check(status, "gen__2d_update");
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

  // The k nearest objects to c into out (see nearest()); outside: only
  // objects that do not meet c. Every object within distance r of c meets
  // c widened by r, so once k objects lie within r of c those are certain;
  // otherwise r grows (to the k-th candidate's distance when there are k
  // candidates) until the widened window covers the plane.
  void nearest_of(const Box &c, size_t k, bool outside,
                  std::vector<Neighbour> &out) {
    out.clear();
    std::vector<std::pair<int64_t, int32_t>> &cand = cand_;
    cand.clear();
    // Sorts the k first candidates out; false when they are not certain
    // (fewer than k, or the k-th farther than within).
    auto take = [&](int64_t within) {
      size_t m = std::min(k, cand.size());
      std::partial_sort(cand.begin(), cand.begin() + static_cast<long>(m),
                        cand.end());
      if (within != INT64_MAX && (m < k || cand[m - 1].first > within))
        return false;
      for (size_t i = 0; i < m; i++)
        out.push_back({cand[i].second, static_cast<int32_t>(cand[i].first)});
      return true;
    };
    if (count_ <= scan_below) {
      for (size_t i = 0; i < boxes_.size(); i++)
        if (boxes_[i].valid()) {
          int64_t d = distance(boxes_[i], c);
          if (!outside || d > 0)
            cand.emplace_back(d, static_cast<int32_t>(i));
        }
      take(INT64_MAX);
      return;
    }
    // A little beyond where the last search ended: one window query then
    // usually suffices, and a larger window costs less than another query.
    int64_t r = std::max<int64_t>(1, radius_ + radius_ / 2);
    for (;;) {
      Window w{static_cast<int32_t>(std::max<int64_t>(c.x1 - r, INT16_MIN)),
               static_cast<int32_t>(std::max<int64_t>(c.y1 - r, INT16_MIN)),
               static_cast<int32_t>(std::min<int64_t>(c.x2 + r, INT16_MAX)),
               static_cast<int32_t>(std::min<int64_t>(c.y2 + r, INT16_MAX))};
      const bool whole = w.x1 == INT16_MIN && w.y1 == INT16_MIN &&
                         w.x2 == INT16_MAX && w.y2 == INT16_MAX;
      find(w, scratch_, false, false);
      cand.clear();
      for (int32_t ind : scratch_) {
        if (!contains(ind))
          continue;
        int64_t d = distance(boxes_[static_cast<size_t>(ind)], c);
        if (!outside || d > 0)
          cand.emplace_back(d, ind);
      }
      if (take(whole ? INT64_MAX : r)) {
        // Start the next search near where this one ended.
        radius_ = out.size() == k ? std::max<int64_t>(1, out.back().distance)
                                  : radius_;
        return;
      }
      // With k candidates the k-th one's distance certainly suffices.
      r = cand.size() >= k ? cand[k - 1].first : 4 * r;
    }
  }

  int32_t id_ = 0;
  std::vector<Box> boxes_;      // current box per object number, absent if none
  size_t count_ = 0;            // valid entries of boxes_
  std::vector<uint64_t> marks_; // a bit per object number (see mark())
  size_t marked_ = 0;           // bits set in marks_
  int64_t radius_ = 16;         // where the last nearest() search ended
  ResultList scratch_;          // the window queries of find_many and nearest
  std::vector<std::pair<int64_t, int32_t>> cand_; // nearest's candidates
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
