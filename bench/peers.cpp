// SPDX-License-Identifier: MIT
// The peers: Boost.Geometry's rtree in five configurations, the
// libspatialindex RTree bulk-loaded, GEOS's TemplateSTRtree (where the
// build found GEOS) and a brute-force scan.
#include <spatialindex/SpatialIndex.h>

#if defined(VIDEZURARIV_BENCH_GEOS)
#ifndef USE_UNSTABLE_GEOS_CPP_API
#define USE_UNSTABLE_GEOS_CPP_API
#endif
#include <geos/geom/Envelope.h>
#include <geos/index/strtree/TemplateSTRtree.h>
#endif

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "batched.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace bench {

// --- brute force ---

void Brute::load(const std::vector<Box> &b, const std::vector<int32_t> &inds) {
  // Slot i of the four coordinate arrays and of ind describes one box. The scans below loop to
  // ind.size() while reading the coordinate arrays, so inds must not be longer than b. The arrays
  // are sized first because set writes into existing slots.
  size_t n = b.size();
  x1.resize(n), y1.resize(n), x2.resize(n), y2.resize(n);
  for (size_t i = 0; i < n; i++)
    set(i, b[i]);
  ind = inds;
}

// Blocks of flags first, so the comparisons vectorise; hits are rare.
void Brute::hits(const Box &w, std::vector<int32_t> &out) const {
  out.clear();
  const size_t n = ind.size();
  // Left uninitialised, since each pass writes the first m flags before reading them back.
  uint8_t f[256];
  for (size_t i0 = 0; i0 < n; i0 += 256) {
    // The last block may be short: 600 boxes give blocks of 256, 256 and 88.
    const size_t m = std::min<size_t>(256, n - i0);
    unsigned any = 0;
    for (size_t j = 0; j < m; j++) {
      size_t i = i0 + j;
      // The bitwise & evaluates all four comparisons, so there is no short-circuit branch in the
      // loop. Bounds are closed: a box with x2 = 10 hits a window with x1 = 10.
      f[j] = uint8_t((x1[i] <= w.x2) & (x2[i] >= w.x1) & (y1[i] <= w.y2) &
                     (y2[i] >= w.y1));
      any |= f[j];
    }
    // A block without a hit skips the second pass, where the unpredictable branch and the
    // push_back sit.
    if (any)
      for (size_t j = 0; j < m; j++)
        if (f[j])
          out.push_back(ind[i0 + j]);
  }
}

// Uses the same closed test as hits but sums the 0 or 1 results, so no list is built.
size_t Brute::count(const Box &w) const {
  size_t c = 0;
  for (size_t i = 0; i < ind.size(); i++)
    c += (x1[i] <= w.x2) & (x2[i] >= w.x1) & (y1[i] <= w.y2) & (y2[i] >= w.y1);
  return c;
}

// Squared distance from p to the closed box, 0 inside or on the border. For box (0, 0, 10, 10) and
// p = (13, 14), dx is 3 and dy is 4, giving 25. Squares are formed in 64 bits, and the missing
// root doesn't change which box is nearest.
int64_t dist2(const Box &b, Pt p) {
  int64_t dx = p.x < b.x1 ? b.x1 - p.x : p.x > b.x2 ? p.x - b.x2 : 0;
  int64_t dy = p.y < b.y1 ? b.y1 - p.y : p.y > b.y2 ? p.y - b.y2 : 0;
  return dx * dx + dy * dy;
}

namespace {

class BrutePeer : public Batched<BrutePeer> {
  // The base is instantiated on this class and needs access to its private query, move and id
  // helpers.
  friend class Batched<BrutePeer>;
  std::vector<Box> boxes_;
  Brute b_;
  std::vector<int32_t> buf;
  void q_pick(Pt p, std::vector<int32_t> &out) {
    // A point is queried as a window of zero extent, so boxes that merely touch it count.
    b_.hits({p.x, p.y, p.x, p.y}, out);
  }
  void q_window(const Box &w, std::vector<int32_t> &out) { b_.hits(w, out); }
  void q_nearest(Pt p, std::vector<int32_t> &out) {
    out.clear();
    int64_t best = INT64_MAX;
    size_t at = 0;
    for (size_t i = 0; i < b_.ind.size(); i++) {
      int64_t d = dist2({b_.x1[i], b_.y1[i], b_.x2[i], b_.y2[i]}, p);
      // The strict comparison keeps the lowest slot among equally distant boxes.
      if (d < best)
        best = d, at = i;
    }
    // With no boxes best is still INT64_MAX, and out stays empty instead of reading ind[0].
    if (best != INT64_MAX)
      out.push_back(b_.ind[at]);
  }
  // Does nothing because it receives an id rather than a slot; mix below updates the slot
  // directly.
  void move(int32_t, const Box &, const Box &) {}
  static size_t n_of(const std::vector<int32_t> &v) { return v.size(); }
  static void ids(const std::vector<int32_t> &v, std::vector<int32_t> &out) {
    out = v;
  }

public:
  std::string name() const override { return "brute"; }
  void prepare(const Dataset &ds) override {
    boxes_ = ds.boxes;
    inds_ = ds.inds;
  }
  void build() override { b_.load(boxes_, inds_); }
  // Only the scan arrays go. boxes_ and inds_ stay, so build can run again from the unmoved boxes.
  void release() override { b_ = Brute(); }
  // The scan moves a box by rewriting it in place.
  void mix(const std::vector<MixOp> &ops, size_t from, size_t to,
           std::vector<Box> &cur, uint64_t *hits) override {
    // Handles the half-open range from..to. Each move is applied before its pick, so the pick sees
    // the new box, and cur is kept in step with the index.
    for (size_t i = from; i < to; i++) {
      const MixOp &op = ops[i];
      b_.set(op.pos, op.to);
      cur[op.pos] = op.to;
      if (op.pick) {
        q_pick(op.pt, buf);
        *hits += buf.size();
      }
    }
  }
};

// --- Boost.Geometry rtree ---

template <class T, class Params, bool Pack>
class BoostPeer : public Batched<BoostPeer<T, Params, Pack>> {
  friend class Batched<BoostPeer>;
  using P = bg::model::point<T, 2, bg::cs::cartesian>;
  using B = bg::model::box<P>;
  using V = std::pair<B, int32_t>;
  using Tree = bgi::rtree<V, Params>;
  std::string name_;
  std::vector<V> input_;
  std::unique_ptr<Tree> tree_;
  std::vector<V> buf;

  // Coordinates are converted to T here, so with int16_t they must lie within -32768..32767.
  static B box(const Box &b) { return B(P(b.x1, b.y1), P(b.x2, b.y2)); }
  void q_pick(Pt p, std::vector<V> &out) {
    out.clear();
    // The query appends through the inserter, hence the clear before it. intersects includes
    // borders, which matches the closed test of the brute-force scan.
    tree_->query(bgi::intersects(P(p.x, p.y)), std::back_inserter(out));
  }
  void q_window(const Box &w, std::vector<V> &out) {
    out.clear();
    tree_->query(bgi::intersects(box(w)), std::back_inserter(out));
  }
  void q_nearest(Pt p, std::vector<V> &out) {
    out.clear();
    // Asks for one neighbour. Among equally distant boxes the choice is the tree's, so the id can
    // differ from the one the scan picks.
    tree_->query(bgi::nearest(P(p.x, p.y), 1), std::back_inserter(out));
  }
  void move(int32_t ind, const Box &from, const Box &to) {
    // remove matches the whole value, box and id together. from must therefore equal the stored
    // box; otherwise nothing is removed and the insert leaves a second entry for the same id.
    tree_->remove(V(box(from), ind));
    tree_->insert(V(box(to), ind));
  }
  static size_t n_of(const std::vector<V> &v) { return v.size(); }
  static void ids(const std::vector<V> &v, std::vector<int32_t> &out) {
    out.clear();
    for (const V &x : v)
      out.push_back(x.second);
  }

public:
  explicit BoostPeer(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void prepare(const Dataset &ds) override {
    // The base depends on the template parameters, so its member is only found through this->.
    this->inds_ = ds.inds;
    input_.clear();
    for (size_t i = 0; i < ds.boxes.size(); i++)
      input_.emplace_back(box(ds.boxes[i]), ds.inds[i]);
  }
  void build() override {
    // The range constructor packs the whole input at once, while the other branch grows the tree
    // by single inserts and so exercises the split strategy in Params. Both copy from input_,
    // which remains available for another build.
    if constexpr (Pack) {
      tree_ = std::make_unique<Tree>(input_.begin(), input_.end());
    } else {
      tree_ = std::make_unique<Tree>();
      for (const V &v : input_)
        tree_->insert(v);
    }
  }
  void release() override { tree_.reset(); }
};

// --- libspatialindex ---

namespace si = SpatialIndex;

// Receives query results from libspatialindex as callbacks. Ids accumulate across calls, so every
// query clears the list first.
class Collect : public si::IVisitor {
public:
  std::vector<int32_t> ids;
  void visitNode(const si::INode &) override {}
  void visitData(const si::IData &d) override {
    ids.push_back(int32_t(d.getIdentifier()));
  }
  void visitData(std::vector<const si::IData *> &v) override {
    for (const si::IData *d : v)
      ids.push_back(int32_t(d->getIdentifier()));
  }
};

// Feeds the bulk loader one entry at a time. It holds references only, so both vectors must
// outlive it.
class Stream : public si::IDataStream {
  const std::vector<Box> &b_;
  const std::vector<int32_t> &ind_;
  size_t i_ = 0;

public:
  Stream(const std::vector<Box> &b, const std::vector<int32_t> &ind)
      : b_(b), ind_(ind) {}
  // Ownership of the new object passes to the caller. There is no bounds check, so hasNext must be
  // true beforehand. The entry carries no payload, only its region and id.
  si::IData *getNext() override {
    double lo[2] = {double(b_[i_].x1), double(b_[i_].y1)};
    double hi[2] = {double(b_[i_].x2), double(b_[i_].y2)};
    si::Region r(lo, hi, 2);
    auto *d = new si::RTree::Data(0, nullptr, r, ind_[i_]);
    i_++;
    return d;
  }
  bool hasNext() override { return i_ < b_.size(); }
  uint32_t size() override { return uint32_t(b_.size()); }
  void rewind() override { i_ = 0; }
};

class SidxPeer : public Batched<SidxPeer> {
  friend class Batched<SidxPeer>;
  std::vector<Box> boxes_;
  std::unique_ptr<si::IStorageManager> sm_;
  // Declared after sm_ so that default destruction, which runs in reverse order, also destroys the
  // tree before its storage.
  std::unique_ptr<si::ISpatialIndex> tree_;
  Collect buf;

  static si::Region region(const Box &b) {
    double lo[2] = {double(b.x1), double(b.y1)};
    double hi[2] = {double(b.x2), double(b.y2)};
    return si::Region(lo, hi, 2);
  }
  static si::Point point(Pt p) {
    double c[2] = {double(p.x), double(p.y)};
    return si::Point(c, 2);
  }
  void q_pick(Pt p, Collect &out) {
    out.ids.clear();
    tree_->intersectsWithQuery(point(p), out);
  }
  void q_window(const Box &w, Collect &out) {
    out.ids.clear();
    tree_->intersectsWithQuery(region(w), out);
  }
  void q_nearest(Pt p, Collect &out) {
    out.ids.clear();
    // The library also reports entries tied at the last distance, so out may hold more than one
    // id.
    tree_->nearestNeighborQuery(1, point(p), out);
  }
  void move(int32_t ind, const Box &from, const Box &to) {
    // Deletion looks the entry up by region and id, so from must be the box currently stored.
    tree_->deleteData(region(from), ind);
    si::Region r = region(to);
    tree_->insertData(0, nullptr, r, ind);
  }
  static size_t n_of(const Collect &c) { return c.ids.size(); }
  static void ids(const Collect &c, std::vector<int32_t> &out) { out = c.ids; }

public:
  std::string name() const override { return "sidx-bulk"; }
  void prepare(const Dataset &ds) override {
    boxes_ = ds.boxes;
    inds_ = ds.inds;
  }
  void build() override {
    sm_.reset(si::StorageManager::createNewMemoryStorageManager());
    Stream s(boxes_, inds_);
    si::id_type index_id;
    // Sort-tile-recursive loading with fill factor 0.9, index and leaf capacity 16, and two
    // dimensions. Nodes are packed to about 14 of 16 entries, leaving some room for later inserts,
    // which follow the R* rules. index_id is an output that isn't needed afterwards.
    tree_.reset(si::RTree::createAndBulkLoadNewRTree(
        si::RTree::BLM_STR, s, *sm_, 0.9, 16, 16, 2, si::RTree::RV_RSTAR,
        index_id));
  }
  void release() override {
    // The tree refers to the storage manager and still uses it while being destroyed, so it must
    // go first.
    tree_.reset();
    sm_.reset();
  }
};

// --- GEOS ---

#if defined(VIDEZURARIV_BENCH_GEOS)
// TemplateSTRtree of object numbers, node capacity 10 (GEOS's default, and
// the tree shapely's STRtree builds): packed once by its build, so it has
// no dynamic mix, and it offers no nearest of a point.
class GeosPeer : public Batched<GeosPeer> {
  friend class Batched<GeosPeer>;
  using Tree = geos::index::strtree::TemplateSTRtree<int32_t>;
  std::vector<Box> boxes_;
  std::unique_ptr<Tree> tree_;
  std::vector<int32_t> buf;

  static geos::geom::Envelope envelope(const Box &b) {
    // Envelope takes both x bounds and then both y bounds, unlike Box. All four are doubles, so a
    // swapped order would still compile.
    return {double(b.x1), double(b.x2), double(b.y1), double(b.y2)};
  }
  void q_pick(Pt p, std::vector<int32_t> &out) {
    out.clear();
    // The callback returns void, so the query visits every match; GEOS lets a callback returning
    // bool stop early.
    tree_->query(envelope({p.x, p.y, p.x, p.y}),
                 [&out](const int32_t &id) { out.push_back(id); });
  }
  void q_window(const Box &w, std::vector<int32_t> &out) {
    out.clear();
    tree_->query(envelope(w), [&out](const int32_t &id) { out.push_back(id); });
  }
  // Leaves an empty result, in line with has_nearest returning false.
  void q_nearest(Pt, std::vector<int32_t> &out) { out.clear(); }
  void move(int32_t, const Box &, const Box &) {}
  static size_t n_of(const std::vector<int32_t> &v) { return v.size(); }
  static void ids(const std::vector<int32_t> &v, std::vector<int32_t> &out) {
    out = v;
  }

public:
  std::string name() const override { return "geos-STR"; }
  bool has_nearest() const override { return false; }
  bool dynamic() const override { return false; }
  void prepare(const Dataset &ds) override {
    boxes_ = ds.boxes;
    inds_ = ds.inds;
  }
  void build() override {
    // The second argument is the expected number of items, used to reserve space.
    tree_ = std::make_unique<Tree>(10, boxes_.size());
    for (size_t i = 0; i < boxes_.size(); i++)
      tree_->insert(envelope(boxes_[i]), inds_[i]);
    // GEOS would otherwise pack lazily on the first query, charging that cost to the query instead
    // of the build.
    tree_->build();
  }
  void release() override { tree_.reset(); }
};
#endif

} // namespace

bool have_geos() {
#if defined(VIDEZURARIV_BENCH_GEOS)
  return true;
#else
  return false;
#endif
}

// The peers come back without data: each needs prepare and then build before a query, since the
// tree pointers are null until then. In the Boost names pk marks packed loading, in marks
// one-by-one insertion, and 16 or 32 is the coordinate width.
std::vector<std::unique_ptr<Index>> make_peers() {
  std::vector<std::unique_ptr<Index>> v;
  v.push_back(
      std::make_unique<BoostPeer<int16_t, bgi::rstar<16>, true>>("bg-R*pk16"));
  v.push_back(
      std::make_unique<BoostPeer<int32_t, bgi::rstar<16>, true>>("bg-R*pk32"));
  v.push_back(std::make_unique<BoostPeer<int16_t, bgi::quadratic<16>, true>>(
      "bg-Qpk16"));
  v.push_back(std::make_unique<BoostPeer<int32_t, bgi::quadratic<16>, true>>(
      "bg-Qpk32"));
  v.push_back(
      std::make_unique<BoostPeer<int16_t, bgi::rstar<16>, false>>("bg-R*in16"));
  v.push_back(
      std::make_unique<BoostPeer<int32_t, bgi::rstar<16>, false>>("bg-R*in32"));
  v.push_back(std::make_unique<SidxPeer>());
#if defined(VIDEZURARIV_BENCH_GEOS)
  v.push_back(std::make_unique<GeosPeer>());
#endif
  v.push_back(std::make_unique<BrutePeer>());
  return v;
}

} // namespace bench
