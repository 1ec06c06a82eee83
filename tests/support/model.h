// SPDX-License-Identifier: MIT
// Reference model of one box index, written for the tests: what each object
// holds, which objects are queued, and which boxes the object's index
// entries carry. It knows nothing of arrays, groups or growth; it predicts
// what the index must answer and which entries it must hold.
//
// Entries: a build gives every queued object that is present and pending one
// entry per axis carrying its box as stored then. Entries are never removed
// one by one, so after later builds (merges) an object can have several, and
// a query finds it through any of them while it is present. A full build
// starts from no entries (it only runs on a new or cleared index).
#ifndef VIDEZURARIV_TESTS_MODEL_H
#define VIDEZURARIV_TESTS_MODEL_H

#include <cstdint>
#include <map>
#include <vector>

namespace gen2d_model {

// A closed box by its corners; stored boxes have x1 <= x2 and y1 <= y2.
struct Box {
  int32_t x1, y1, x2, y2;
  bool operator==(const Box &) const = default;
};

// Closed overlap test of a box with a window, applied unchanged to inverted
// windows (x1 > x2 or y1 > y2).
bool overlaps(const Box &b, const Box &window);
// b lies within outer (edges may coincide).
bool contains(const Box &outer, const Box &b);

struct Object {
  bool present = false;
  bool pending = false;
  Box box{};                // stored box; kept after removal
  std::vector<Box> entries; // boxes of its index entries, oldest first
};

// The index parameters the model needs.
struct Params {
  int32_t build_thresh = 200;
  int32_t merge_thresh = 200;
  int32_t index_quant = 200;
};

enum class Stored { queued, contained };

class Model {
public:
  explicit Model(Params p = {}) : params_(p) {}

  // gen__2d_update that succeeds: store, queue, and the driver when
  // auto_sort is on. A negative ind or an inverted box is the caller's
  // business (refused by the index, never given to the model).
  void update(const Box &b, int32_t ind);
  // The two halves of an update, for cases where it fails part-way.
  Stored store(const Box &b, int32_t ind);
  void enqueue(int32_t ind);

  // gen__2d_remove of a number below alloc_b.
  void remove(int32_t ind);

  // The build driver: full build or merge once the threshold is reached.
  void driver();
  // gen__2d_sort: a full build on an unsorted index, else a merge.
  void sort();
  void full_build();
  void merge();

  void enable_sort(bool on) { auto_sort_ = on; }
  // gen__2d_clear: no objects, no entries, unsorted, auto_sort off; the
  // build count stays.
  void clear();

  // gen__2d_find: the first query switches auto_sort on and runs the
  // driver; the result is the ascending set of object numbers.
  std::vector<int32_t> find(const Box &window);
  // The answer without the query's side effects.
  std::vector<int32_t> answer(const Box &window) const;
  // The side effect of a query before it scans.
  void start_query();

  // Number of objects the next build takes: the distinct listed objects
  // that are present and pending.
  int32_t takes() const;
  // What the driver would do now.
  enum class Build { none, full, merge };
  Build driver_would() const;

  const Params &params() const { return params_; }
  bool sorted() const { return sorted_; }
  bool auto_sort() const { return auto_sort_; }
  uint32_t built() const { return built_; }
  // Entries per axis.
  int32_t num_index() const;
  const std::vector<int32_t> &pending_list() const { return pending_list_; }
  const std::map<int32_t, Object> &objects() const { return objects_; }
  const Object *object(int32_t ind) const;

private:
  // Takes every listed object that is present and pending (each once),
  // gives it an entry and empties the list.
  void take_pending();

  Params params_;
  bool sorted_ = false;
  bool auto_sort_ = false;
  uint32_t built_ = 0;
  std::map<int32_t, Object> objects_;
  std::vector<int32_t> pending_list_;
};

} // namespace gen2d_model

#endif
