// SPDX-License-Identifier: MIT
// The indexes under test behind one interface: ours and the peers. Every
// batch loop is compiled inside the concrete class, so a query costs no
// virtual call; the per-query entry points serve the result checks.
#ifndef VIDEZURARIV_BENCH_INDEXES_H
#define VIDEZURARIV_BENCH_INDEXES_H

#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace bench {

// One step of the dynamic mix: move object `pos` (a position in the
// dataset) to `to`; when `pick` is set, a point pick at `pt` follows.
struct MixOp {
  uint32_t pos;
  Box to;
  bool pick;
  Pt pt;
};

class Index {
public:
  virtual ~Index() = default;
  virtual std::string name() const = 0;
  // What the nearest query of this index answers, and whether it has one.
  virtual bool exact_nearest() const { return true; }
  virtual bool has_nearest() const { return true; }
  // Whether objects can move once it is built (the dynamic mix).
  virtual bool dynamic() const { return true; }
  // Copies the data into the form the build consumes (not timed).
  virtual void prepare(const Dataset &ds) = 0;
  virtual void build() = 0;   // timed: the index from the prepared data
  virtual void release() = 0; // drops the index
  // Each runs the whole batch and returns the total number of hits.
  virtual uint64_t picks(const std::vector<Pt> &q) = 0;
  virtual uint64_t windows(const std::vector<Box> &q) = 0;
  virtual uint64_t nearest(const std::vector<Pt> &q) = 0;
  // Runs ops[from..to); `cur` holds every object's current box and is
  // updated. Picks' hits are counted into *hits.
  virtual void mix(const std::vector<MixOp> &ops, size_t from, size_t to,
                   std::vector<Box> &cur, uint64_t *hits) = 0;
  // Single queries for the checks; `out` receives object numbers.
  virtual void pick_hits(Pt p, std::vector<int32_t> &out) = 0;
  virtual void window_hits(const Box &w, std::vector<int32_t> &out) = 0;
  virtual void nearest_hits(Pt p, std::vector<int32_t> &out) = 0;
};

// Our index under the given column name, with the size groups `bounds`
// (empty: the default table) and the four parameters of gen__2d_create
// (empty: the defaults).
std::unique_ptr<Index> make_ours(const std::string &name = "ours",
                                 const std::vector<uint32_t> &bounds = {},
                                 const std::vector<int32_t> &params = {});
std::vector<std::unique_ptr<Index>> make_peers();
// Whether the build found GEOS (its peer is among make_peers' then).
bool have_geos();

// Brute force over a dataset's boxes as they currently are.
struct Brute {
  std::vector<int16_t> x1, y1, x2, y2;
  std::vector<int32_t> ind;
  void load(const std::vector<Box> &b, const std::vector<int32_t> &inds);
  void set(size_t pos, const Box &b) {
    x1[pos] = b.x1, y1[pos] = b.y1, x2[pos] = b.x2, y2[pos] = b.y2;
  }
  void hits(const Box &w, std::vector<int32_t> &out) const;
  size_t count(const Box &w) const;
};

// Squared Euclidean distance from a point to a box (0 inside).
int64_t dist2(const Box &b, Pt p);

} // namespace bench

#endif
