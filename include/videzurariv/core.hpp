// SPDX-License-Identifier: MIT
/// @file core.hpp
/// @brief The coordinate layer of the language interfaces, without
/// exceptions: how boxes of every coordinate kind reach the 16-bit plane,
/// the exact tests on the boxes as given, distances, the key map, the batch
/// fold decision and the saved-index format.
///
/// Everything here is inline, header-only, calls no function of the library
/// and throws nothing of its own (it builds with exceptions switched off;
/// the standard containers it uses report exhausted memory as the build's
/// runtime does). Faults come back as a status (GEN_2D_BAD_ARG) or as a
/// static text naming the fault, nullptr meaning none. videzurariv.hpp
/// wraps it and throws.
///
/// The plane: 65,536 cells per axis, -32768 .. 32767. A stored box goes to
/// the plane box that covers it (low corners rounded down, high corners up,
/// values beyond the plane clamped onto its edge) and a window likewise, so
/// every box that meets a window, lies within it or contains it has a plane
/// box that meets the window's: the plane's answer is a superset that the
/// exact tests on the boxes as given then cut down.
#ifndef VIDEZURARIV_CORE_HPP
#define VIDEZURARIV_CORE_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace videzurariv {
namespace core {

/// Coordinate kinds: "int16" (the plane's own integers), "int32" (32-bit
/// integers whose upper 16 bits are the plane's, as the library's _l entry
/// points take them), "float" (64-bit floating point mapped by a frame).
enum class Coords : uint8_t { int16 = 0, int32 = 1, float_ = 2 };
/// Keys: "dense" (the key is the object number, 0 .. 2^31 - 1; memory
/// follows the largest) or "any" (any 64-bit integer, mapped to object
/// numbers that are reused after removal; memory follows the count).
enum class Keys : uint8_t { dense = 0, any = 1 };
/// "intersects": boxes meeting the window, edges included; "within": boxes
/// lying wholly inside it; "contains": boxes that contain it.
enum class Predicate : uint8_t { intersects = 0, within = 1, contains = 2 };
/// "euclidean": the straight-line distance between box and target (0 when
/// they meet); "gaps": the horizontal gap plus the vertical gap.
enum class Metric : uint8_t { euclidean = 0, gaps = 1 };

/// The words of the interfaces.
constexpr const char *name(Coords c) {
  return c == Coords::int16 ? "int16" : c == Coords::int32 ? "int32" : "float";
}
/// "dense" or "any".
constexpr const char *name(Keys k) {
  return k == Keys::dense ? "dense" : "any";
}
/// "intersects", "within" or "contains".
constexpr const char *name(Predicate p) {
  return p == Predicate::intersects ? "intersects"
         : p == Predicate::within   ? "within"
                                    : "contains";
}
/// "euclidean" or "gaps".
constexpr const char *name(Metric m) {
  return m == Metric::euclidean ? "euclidean" : "gaps";
}

/// The value named by word into out; false for any other word.
inline bool parse(const std::string &word, Coords &out) {
  for (Coords c : {Coords::int16, Coords::int32, Coords::float_})
    if (word == name(c))
      return out = c, true;
  return false;
}
/// The same for keys.
inline bool parse(const std::string &word, Keys &out) {
  for (Keys k : {Keys::dense, Keys::any})
    if (word == name(k))
      return out = k, true;
  return false;
}
/// The same for predicates.
inline bool parse(const std::string &word, Predicate &out) {
  for (Predicate p :
       {Predicate::intersects, Predicate::within, Predicate::contains})
    if (word == name(p))
      return out = p, true;
  return false;
}
/// The same for metrics.
inline bool parse(const std::string &word, Metric &out) {
  for (Metric m : {Metric::euclidean, Metric::gaps})
    if (word == name(m))
      return out = m, true;
  return false;
}

/// A box, window, target or frame at full precision: low corner (x1, y1),
/// high corner (x2, y2), closed.
struct Rect {
  double x1 = 0; ///< low corner, x
  double y1 = 0; ///< low corner, y
  double x2 = 0; ///< high corner, x
  double y2 = 0; ///< high corner, y
};

/// A box on the plane.
struct PlaneBox {
  int16_t x1 = 0; ///< low corner, x
  int16_t y1 = 0; ///< low corner, y
  int16_t x2 = 0; ///< high corner, x
  int16_t y2 = 0; ///< high corner, y
};

/// The whole plane.
inline constexpr PlaneBox whole_plane{INT16_MIN, INT16_MIN, INT16_MAX,
                                      INT16_MAX};

/// The exact tests, closed intervals.
inline bool test(Predicate p, const Rect &b, const Rect &w) {
  switch (p) {
  case Predicate::within:
    return w.x1 <= b.x1 && b.x2 <= w.x2 && w.y1 <= b.y1 && b.y2 <= w.y2;
  case Predicate::contains:
    return b.x1 <= w.x1 && w.x2 <= b.x2 && b.y1 <= w.y1 && w.y2 <= b.y2;
  case Predicate::intersects:
  default:
    return b.x1 <= w.x2 && w.x1 <= b.x2 && b.y1 <= w.y2 && w.y1 <= b.y2;
  }
}

/// The gap between [lo, hi] and [wlo, whi], 0 when they meet; compared
/// before subtracting, so that equal infinities give 0, not NaN.
inline double gap(double lo, double hi, double wlo, double whi) {
  return hi < wlo ? wlo - hi : lo > whi ? lo - whi : 0.0;
}

/// The distance between box b and target t by metric m; 0 when they meet.
inline double distance(Metric m, const Rect &b, const Rect &t) {
  const double gx = gap(b.x1, b.x2, t.x1, t.x2);
  const double gy = gap(b.y1, b.y2, t.y1, t.y2);
  return m == Metric::gaps ? gx + gy : std::hypot(gx, gy);
}

/// NaN, corners out of order: the fault of a window or target, or nullptr.
/// Every kind takes non-integer windows and infinite corners.
inline const char *window_fault(const Rect &w) {
  if (std::isnan(w.x1) || std::isnan(w.y1) || std::isnan(w.x2) ||
      std::isnan(w.y2))
    return "a corner is NaN";
  if (!(w.x1 <= w.x2))
    return "x1 > x2";
  if (!(w.y1 <= w.y2))
    return "y1 > y2";
  return nullptr;
}

/// The fault of a box to store in kind c, or nullptr: NaN and corners out
/// of order in every kind; in the integer kinds a corner that is not an
/// integer of the kind's range (infinities included).
inline const char *box_fault(Coords c, const Rect &b) {
  if (const char *f = window_fault(b))
    return f;
  if (c == Coords::float_)
    return nullptr;
  const double lo = c == Coords::int16 ? INT16_MIN : INT32_MIN;
  const double hi = c == Coords::int16 ? INT16_MAX : INT32_MAX;
  for (double v : {b.x1, b.y1, b.x2, b.y2}) {
    if (!(v >= lo && v <= hi))
      return c == Coords::int16 ? "a corner is outside -32768..32767"
                                : "a corner is outside the 32-bit range";
    if (v != std::floor(v))
      return c == Coords::int16 ? "a corner is not an integer (coords='int16')"
                                : "a corner is not an integer (coords='int32')";
  }
  return nullptr;
}

/// The fault of a frame, or nullptr: finite corners, x1 < x2 and y1 < y2.
inline const char *frame_fault(const Rect &f) {
  if (!std::isfinite(f.x1) || !std::isfinite(f.y1) || !std::isfinite(f.x2) ||
      !std::isfinite(f.y2))
    return "the frame's corners must be finite";
  if (!(f.x1 < f.x2 && f.y1 < f.y2))
    return "the frame must have x1 < x2 and y1 < y2";
  return nullptr;
}

/// A frame fitted to boxes: their finite bounds widened by a sixteenth of
/// their extent on every side (at least 1, or the size of the values, so
/// that a flat set of boxes still spreads over cells); (-1, -1, 1, 1) when
/// no corner is finite.
inline Rect fit_frame(const Rect *boxes, size_t n) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lo[2] = {inf, inf}, hi[2] = {-inf, -inf};
  for (size_t i = 0; i < n; i++) {
    const double v[4] = {boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    for (int c = 0; c < 4; c++)
      if (std::isfinite(v[c])) {
        lo[c % 2] = std::min(lo[c % 2], v[c]);
        hi[c % 2] = std::max(hi[c % 2], v[c]);
      }
  }
  Rect f;
  double *out[2][2] = {{&f.x1, &f.x2}, {&f.y1, &f.y2}};
  for (int a = 0; a < 2; a++) {
    if (lo[a] > hi[a])
      lo[a] = hi[a] = 0;
    const double ext = hi[a] - lo[a];
    const double pad =
        ext > 0 ? ext / 16
                : std::max(1.0, std::max(std::fabs(lo[a]), std::fabs(hi[a])));
    *out[a][0] = lo[a] - pad;
    *out[a][1] = hi[a] + pad;
    if (!std::isfinite(*out[a][0]) || !std::isfinite(*out[a][1]) ||
        !(*out[a][0] < *out[a][1])) // near the largest doubles
      *out[a][0] = -std::numeric_limits<double>::max() / 2,
      *out[a][1] = std::numeric_limits<double>::max() / 2;
  }
  return f;
}

/// How values of one kind reach the plane. For "float", plane value p
/// stands for frame.x1 + (p + 32768) * (x2 - x1) / 65535: the frame covers
/// the whole plane, its low edge on -32768 and its high edge on 32767. For
/// "int32", plane value p holds the cell p * 65536 .. p * 65536 + 65535
/// (the upper 16 bits), so both corners round down to their cell. For
/// "int16" the plane is the coordinate.
struct Plane {
  Coords coords = Coords::int16;            ///< the coordinate kind
  Rect frame{-32768, -32768, 32767, 32767}; ///< the frame of "float"
  double sx = 1;                            ///< cells per unit along x
  double sy = 1;                            ///< cells per unit along y

  /// The plane of kind c; for "float", frame f (not checked here: see
  /// frame_fault()).
  static Plane of(Coords c, const Rect &f = {-32768, -32768, 32767, 32767}) {
    Plane p;
    p.coords = c;
    if (c == Coords::float_) {
      p.frame = f;
      p.sx = 65535.0 / (f.x2 - f.x1);
      p.sy = 65535.0 / (f.y2 - f.y1);
    } else if (c == Coords::int32) {
      p.frame = {-2147483648.0, -2147483648.0, 2147483647.0, 2147483647.0};
      p.sx = p.sy = 1.0 / 65536;
    }
    return p;
  }

  /// The plane box covering b (low corners down, high corners up, clamped).
  /// Monotone in every corner, which is what keeps the plane's answers
  /// supersets of the exact ones.
  PlaneBox cover(const Rect &b) const {
    return {low(b.x1, frame.x1, sx), low(b.y1, frame.y1, sy),
            high(b.x2, frame.x1, sx), high(b.y2, frame.y1, sy)};
  }

  /// The plane window to query for window w, or false when no stored box
  /// can meet it. In "int16" the window rounds inward (exact against the
  /// integer boxes) and its part inside the plane is taken; a window that
  /// lies inside one open unit (k, k + 1) along an axis holds no integer
  /// there, and a box meets it only by spanning k .. k + 1, so that unit is
  /// queried and *inexact (if given) is set: the answers need the exact
  /// test. In the other
  /// kinds both corners round down: a box meeting w has a low corner at
  /// most w's high one and a high corner at least w's low one, and rounding
  /// its low corner down and its high corner up keeps both, so a point
  /// takes one plane point.
  bool window(const Rect &w, PlaneBox &out, bool *inexact = nullptr) const {
    if (inexact)
      *inexact = false;
    if (coords != Coords::int16) {
      out = {low(w.x1, frame.x1, sx), low(w.y1, frame.y1, sy),
             low(w.x2, frame.x1, sx), low(w.y2, frame.y1, sy)};
      return true;
    }
    double x1 = std::ceil(w.x1), y1 = std::ceil(w.y1);
    double x2 = std::floor(w.x2), y2 = std::floor(w.y2);
    const bool unit_x = x1 > x2, unit_y = y1 > y2;
    if (unit_x)
      std::swap(x1, x2);
    if (unit_y)
      std::swap(y1, y2);
    if ((unit_x || unit_y) && inexact)
      *inexact = true;
    if (x2 < INT16_MIN || y2 < INT16_MIN || x1 > INT16_MAX || y1 > INT16_MAX)
      return false;
    out = {clamp(x1), clamp(y1), clamp(x2), clamp(y2)};
    return true;
  }

  /// The side of one cell along x (the plane's resolution in the kind's
  /// units).
  double cell_x() const { return 1 / sx; }
  /// The same along y.
  double cell_y() const { return 1 / sy; }

private:
  static int16_t clamp(double t) {
    return static_cast<int16_t>(t < INT16_MIN   ? INT16_MIN
                                : t > INT16_MAX ? INT16_MAX
                                                : t);
  }
  int16_t low(double v, double origin, double s) const {
    if (coords == Coords::int16)
      return clamp(std::floor(v));
    if (coords == Coords::int32)
      return clamp(std::floor(v * s));
    return clamp(std::floor((v - origin) * s - 32768));
  }
  int16_t high(double v, double origin, double s) const {
    if (coords == Coords::int16)
      return clamp(std::ceil(v));
    if (coords == Coords::int32)
      return clamp(std::floor(v * s));
    return clamp(std::ceil((v - origin) * s - 32768));
  }
};

/// Any 64-bit key to a dense object number. Numbers freed by release() are
/// handed out again (the most recently freed first), so the numbers in use
/// stay below the largest count the map has held.
struct KeyMap {
  std::unordered_map<int64_t, int32_t> number; ///< key to object number
  std::vector<int64_t> key;                    ///< object number to key
  std::vector<int32_t> spare;                  ///< numbers free for reuse

  /// The object number of k, or -1.
  int32_t find(int64_t k) const {
    auto it = number.find(k);
    return it == number.end() ? -1 : it->second;
  }
  /// The object number of k, given a new one when k has none (fresh then
  /// true); -1 when 2^31 numbers are in use.
  int32_t acquire(int64_t k, bool &fresh) {
    auto it = number.find(k);
    fresh = it == number.end();
    if (!fresh)
      return it->second;
    int32_t n;
    if (!spare.empty()) {
      n = spare.back();
      spare.pop_back();
      key[static_cast<size_t>(n)] = k;
    } else {
      if (key.size() > static_cast<size_t>(INT32_MAX))
        return -1;
      n = static_cast<int32_t>(key.size());
      key.push_back(k);
    }
    number.emplace(k, n);
    return n;
  }
  /// Frees k's number for reuse and returns it; -1 when k has none.
  int32_t release(int64_t k) {
    auto it = number.find(k);
    if (it == number.end())
      return -1;
    const int32_t n = it->second;
    number.erase(it);
    spare.push_back(n);
    return n;
  }
  /// Every key dropped, numbers from 0 again.
  void clear() {
    number.clear();
    key.clear();
    spare.clear();
  }
  /// Keys held.
  size_t size() const { return number.size(); }
};

/// How a batch of changes reaches a built index: merged into its arrays
/// (sorting the batch, then one pass over the arrays, the stale entries
/// of moved objects staying behind), or one full build of every current
/// box (sorting them all, no stale entry left). A merge costs about
/// entries + batch log batch, a full build live log live; a batch that
/// moves or adds as many objects as the index holds a quarter of, or one
/// that would leave more stale entries than live ones, is rebuilt.
/// entries: the built arrays' entries (stale ones included); live: the
/// objects stored after the batch; batch: the rows of the batch.
inline bool fold_by_full_build(size_t entries, size_t live, size_t batch) {
  if (entries == 0)
    return true;
  return batch * 4 >= live || entries + batch > 2 * live;
}

/// The batches below this size go in row by row as before: the library's
/// own thresholds then decide its builds.
inline constexpr size_t fold_batch_min = 256;

// --- the saved-index format ---
//
// Little-endian throughout. Header (64 bytes):
//   0  magic "VZIX"            4  version (u16, 1)   6  header size (u16, 64)
//   8  coords (u8)             9  keys (u8)          10 framed (u8) 11 zero
//   12 size groups (u32, 0 for the default table)   16 params (4 x i32)
//   32 frame (4 x f64)
// then the size-group bounds (u32 each), the object count (u64), the
// objects (key i64, x1 y1 x2 y2 f64: 40 bytes each), and a checksum (u64,
// bytes::checksum()) of every byte before it.

/// The first bytes of every saved index.
inline constexpr char saved_magic[4] = {'V', 'Z', 'I', 'X'};
/// The version this code writes and reads.
inline constexpr uint16_t saved_version = 1;
/// Bytes of the fixed header.
inline constexpr size_t saved_header_bytes = 64;
/// Bytes per object.
inline constexpr size_t saved_object_bytes = 40;

/// What a saved index holds.
struct Saved {
  Coords coords = Coords::int16; ///< the coordinate kind
  Keys keys = Keys::dense;       ///< the key kind
  bool framed = false;           ///< frame holds the index's frame ("float")
  Rect frame;                    ///< the frame, when framed
  std::vector<uint32_t> size_groups; ///< the size groups, rising
  int32_t params[4] = {0, 0, 0, 0};  ///< the four build parameters
  std::vector<int64_t> ids;          ///< the keys
  std::vector<Rect> boxes;           ///< their boxes, as given
};

/// \cond INTERNAL
namespace bytes {
// FNV-1a 64 over the little-endian 64-bit words of p (the last, partial
// word padded with zero bytes): a word per step, eight times the pace of
// the bytewise form, and as sensitive to a changed byte.
inline uint64_t checksum(const unsigned char *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int b = 0; b < 8; b++)
      w |= uint64_t{p[i + size_t(b)]} << (8 * b);
    h = (h ^ w) * 0x100000001b3ull;
  }
  if (i < n) {
    uint64_t w = 0;
    for (int b = 0; i + size_t(b) < n; b++)
      w |= uint64_t{p[i + size_t(b)]} << (8 * b);
    h = (h ^ w) * 0x100000001b3ull;
  }
  return h;
}
inline void put(std::vector<unsigned char> &o, uint64_t v, int n) {
  for (int i = 0; i < n; i++)
    o.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put_f64(std::vector<unsigned char> &o, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  put(o, v, 8);
}
inline uint64_t get(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++)
    v |= uint64_t{p[i]} << (8 * i);
  return v;
}
inline double get_f64(const unsigned char *p) {
  const uint64_t v = get(p, 8);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
} // namespace bytes
/// \endcond

/// The bytes of s.
inline std::vector<unsigned char> encode(const Saved &s) {
  std::vector<unsigned char> o;
  o.reserve(saved_header_bytes + 4 * s.size_groups.size() + 16 +
            saved_object_bytes * s.ids.size());
  for (char c : saved_magic)
    o.push_back(static_cast<unsigned char>(c));
  bytes::put(o, saved_version, 2);
  bytes::put(o, saved_header_bytes, 2);
  o.push_back(static_cast<unsigned char>(s.coords));
  o.push_back(static_cast<unsigned char>(s.keys));
  o.push_back(s.framed ? 1 : 0);
  o.push_back(0);
  bytes::put(o, s.size_groups.size(), 4);
  for (int32_t p : s.params)
    bytes::put(o, static_cast<uint32_t>(p), 4);
  for (double d : {s.frame.x1, s.frame.y1, s.frame.x2, s.frame.y2})
    bytes::put_f64(o, d);
  for (uint32_t g : s.size_groups)
    bytes::put(o, g, 4);
  bytes::put(o, s.ids.size(), 8);
  for (size_t i = 0; i < s.ids.size(); i++) {
    bytes::put(o, static_cast<uint64_t>(s.ids[i]), 8);
    const Rect &b = s.boxes[i];
    for (double d : {b.x1, b.y1, b.x2, b.y2})
      bytes::put_f64(o, d);
  }
  bytes::put(o, bytes::checksum(o.data(), o.size()), 8);
  return o;
}

/// Reads a saved index from data[0 .. n) into out. Returns nullptr, or the
/// fault of a buffer that is not one (out then unspecified): foreign,
/// truncated or longer, of another version, damaged (checksum), or holding
/// values no index takes. Reads nothing beyond n bytes.
inline const char *decode(const void *data, size_t n, Saved &out) {
  const auto *p = static_cast<const unsigned char *>(data);
  if (n < 4 || std::memcmp(p, saved_magic, 4) != 0)
    return "not a saved index (its first bytes are not those of one)";
  if (n < saved_header_bytes)
    return "truncated: shorter than the header of a saved index";
  const uint16_t version = static_cast<uint16_t>(bytes::get(p + 4, 2));
  if (version != saved_version)
    return version > saved_version
               ? "saved by a newer version of the format (this code reads "
                 "version 1)"
               : "an unknown version of the saved-index format";
  if (bytes::get(p + 6, 2) != saved_header_bytes)
    return "damaged: wrong header size";
  const uint64_t groups = bytes::get(p + 12, 4);
  if (groups > 65536) // 0: the library's default table
    return "damaged: size-group count out of range";
  const size_t at_count = saved_header_bytes + 4 * groups;
  if (n < at_count + 16)
    return "truncated: shorter than its header says";
  const uint64_t count = bytes::get(p + at_count, 8);
  if (count > (n - at_count - 16) / saved_object_bytes)
    return "truncated: shorter than its object count says";
  if (n != at_count + 16 + saved_object_bytes * count)
    return "damaged: longer than its object count says";
  if (bytes::checksum(p, n - 8) != bytes::get(p + n - 8, 8))
    return "damaged: the checksum does not match";
  if (p[8] > 2 || p[9] > 1 || p[10] > 1 || p[11] != 0)
    return "damaged: unknown coordinate kind, keys or flags";
  out.coords = static_cast<Coords>(p[8]);
  out.keys = static_cast<Keys>(p[9]);
  out.framed = p[10] == 1;
  for (int i = 0; i < 4; i++)
    out.params[i] = static_cast<int32_t>(bytes::get(p + 16 + 4 * i, 4));
  out.frame = {bytes::get_f64(p + 32), bytes::get_f64(p + 40),
               bytes::get_f64(p + 48), bytes::get_f64(p + 56)};
  if (out.framed && frame_fault(out.frame))
    return "damaged: the frame is not a valid one";
  out.size_groups.resize(groups);
  for (size_t i = 0; i < groups; i++)
    out.size_groups[i] =
        static_cast<uint32_t>(bytes::get(p + saved_header_bytes + 4 * i, 4));
  out.ids.resize(count);
  out.boxes.resize(count);
  const unsigned char *o = p + at_count + 8;
  for (size_t i = 0; i < count; i++, o += saved_object_bytes) {
    out.ids[i] = static_cast<int64_t>(bytes::get(o, 8));
    Rect &b = out.boxes[i];
    b = {bytes::get_f64(o + 8), bytes::get_f64(o + 16), bytes::get_f64(o + 24),
         bytes::get_f64(o + 32)};
    if (box_fault(out.coords, b))
      return "damaged: an object's box is not valid for its kind";
    if (out.keys == Keys::dense && (out.ids[i] < 0 || out.ids[i] > INT32_MAX))
      return "damaged: an object number outside 0..2147483647";
  }
  return nullptr;
}

// --- nearest ---

/// One answer of a nearest search: the key and its distance.
struct Near {
  int64_t key = 0;     ///< the object's key
  double distance = 0; ///< by the metric asked
};

/// The k objects nearest to target t (at most max_distance away), ascending
/// by (distance, key), into out. find(plane_window, numbers) must append
/// the object numbers whose plane boxes meet plane_window (a superset,
/// repeats allowed); box(number) and key(number) give an object's box as
/// stored and its key, and live(number) whether it is stored. radius is
/// where the previous search ended (kept between calls, in the kind's
/// units); scratch buffers are the caller's to reuse.
///
/// Every object within distance r of t, by either metric, meets t widened
/// by r on every side, and so does its plane box the plane window of that
/// widened target: once k objects lie within r they are the k nearest. r
/// otherwise grows (to the k-th candidate's distance when there are k)
/// until the window covers the plane, when every object is a candidate.
template <class Find, class Live, class BoxOf, class KeyOf>
void nearest(const Plane &plane, const Rect &t, size_t k, Metric m,
             double max_distance, double &radius, Find &&find, Live &&live,
             BoxOf &&box, KeyOf &&key, std::vector<int32_t> &numbers,
             std::vector<Near> &cand, std::vector<Near> &out) {
  out.clear();
  if (k == 0 || !(max_distance >= 0))
    return;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double span = std::max(plane.frame.x2 - plane.frame.x1,
                               plane.frame.y2 - plane.frame.y1);
  const double cell = std::max(plane.cell_x(), plane.cell_y());
  double r = std::max(radius, 16 * cell);
  auto by_distance = [](const Near &a, const Near &b) {
    return a.distance != b.distance ? a.distance < b.distance : a.key < b.key;
  };
  for (;;) {
    r = std::min(r, max_distance);
    if (!(r <= 4 * span)) // far beyond the frame: every object
      r = inf;
    PlaneBox w = whole_plane;
    if (r != inf)
      // One step outward past the rounding of the widening.
      w = plane.cover(
          {std::nextafter(t.x1 - r, -inf), std::nextafter(t.y1 - r, -inf),
           std::nextafter(t.x2 + r, inf), std::nextafter(t.y2 + r, inf)});
    const bool whole = w.x1 == INT16_MIN && w.y1 == INT16_MIN &&
                       w.x2 == INT16_MAX && w.y2 == INT16_MAX;
    numbers.clear();
    find(w, numbers);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    cand.clear();
    for (int32_t n : numbers) {
      if (!live(n))
        continue;
      const double d = distance(m, box(n), t);
      if (d <= max_distance)
        cand.push_back({key(n), d});
    }
    const size_t got = std::min(k, cand.size());
    std::partial_sort(cand.begin(), cand.begin() + static_cast<long>(got),
                      cand.end(), by_distance);
    // Certain: k of them within r, or nothing beyond r can count.
    const bool done = whole || r == inf || r >= max_distance ||
                      (got == k && cand[got - 1].distance <= r);
    if (done) {
      out.assign(cand.begin(), cand.begin() + static_cast<long>(got));
      if (got == k && std::isfinite(cand[got - 1].distance))
        radius = cand[got - 1].distance;
      return;
    }
    const double next = got == k ? cand[got - 1].distance : 4 * r;
    r = next > r ? next : 4 * r;
  }
}

} // namespace core
} // namespace videzurariv

#endif
