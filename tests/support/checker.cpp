// SPDX-License-Identifier: MIT
#include "support/checker.h"

#include "gen/gen_2d/derived.h"

#include <algorithm>
#include <sstream>
#include <tuple>
#include <vector>

namespace gen2d_check {

namespace {

using entry_key = std::tuple<int32_t, int16_t, uint16_t, int16_t, int16_t>;

// Leaves num_ins out, which axis_fault tests by itself. Putting ind first makes the sorted lists
// in check_model run object by object.
entry_key key_of(const ind_rec &e) {
  return {e.ind, e.lo, e.ext, e.other_lo, e.other_hi};
}

// Returns "" when the block can hold cap elements. A capacity of zero passes with a null block or
// with any block, so an array that was never allocated is no fault.
std::string block_fault(const char *name, const void *block, int64_t cap,
                        size_t elem) {
  std::ostringstream s;
  // Tested first because the size comparison below casts cap to an unsigned type, where a negative
  // value would turn into a huge one.
  if (cap < 0) {
    s << name << ": negative capacity " << cap;
  } else if (cap > 0 && !block) {
    s << name << ": capacity " << cap << " with a null block";
  } else if (block && gen__mem_block_size(block) < (uint64_t)cap * elem) {
    s << name << ": block of " << gen__mem_block_size(block)
      << " bytes for capacity " << cap;
  }
  return s.str();
}

// Walks the groups in order with a running total of their entries, which is where the next run has
// to start. Groups of 3, 0 and 4 entries must start at 0, 3 and 3, and num_index must then be 7.
// Returns at the first fault, so later tests can rely on the earlier ones.
std::string axis_fault(const indx_rec &indx, int axis) {
  const char *name = axis == 0 ? "x" : "y";
  const ind_rec *e = axis == 0 ? indx.b_ind_x : indx.b_ind_y;
  const d_group_rec *g = axis == 0 ? indx.d_group_x : indx.d_group_y;
  std::ostringstream s;
  int64_t expect_start = 0;
  for (int32_t k = 0; k < indx.num_d_groups; k++) {
    const d_group_rec &d = g[k];
    // Since expect_start is never negative, a start that equals it is a usable array position. An
    // empty group still has to carry the right start.
    if (d.b_ind_start != expect_start || d.b_ind_num < 0) {
      s << name << " group " << k << ": start " << d.b_ind_start << " num "
        << d.b_ind_num << ", expected start " << expect_start;
      return s.str();
    }
    for (int32_t p = d.b_ind_start; p < d.b_ind_start + d.b_ind_num; p++) {
      // Must come before e[p] is read: the group counts are not yet known to add up to num_index,
      // so a run could lead past the entries in use.
      if (p >= indx.num_index) {
        s << name << " group " << k << " reaches past num_index "
          << indx.num_index;
        return s.str();
      }
      const ind_rec &r = e[p];
      // The extent must fit under this group's bound, and gen2d_group_of must not place it in an
      // earlier group; group 0 has no earlier one to ask about. Equal lo values next to each other
      // are allowed, only a falling lo is a fault.
      if (r.ext > d.bound || (k > 0 && gen2d_group_of(g, k, r.ext) < k))
        s << name << "[" << p << "]: ext " << r.ext << " not in group " << k;
      else if (p > d.b_ind_start && e[p - 1].lo > r.lo)
        s << name << "[" << p << "]: lo " << r.lo << " below previous "
          << e[p - 1].lo;
      else if (r.num_ins != 0)
        s << name << "[" << p << "]: num_ins " << r.num_ins;
      else if (r.ind < 0 || r.ind >= indx.alloc_b)
        s << name << "[" << p << "]: ind " << r.ind << " outside alloc_b "
          << indx.alloc_b;
      // The chain above writes at most one message per entry, so a non-empty stream is itself the
      // sign that a fault was found.
      if (!s.str().empty())
        return s.str();
    }
    // Without a remembered coordinate, last_loc has to be back at 0. Otherwise the search is
    // repeated below and its answer compared with the remembered one.
    if (d.last_coord == no_cached_coord) {
      if (d.last_loc != 0) {
        s << name << " group " << k << ": last_loc " << d.last_loc
          << " without a cached search";
        return s.str();
      }
    } else {
      // -2 is the answer an empty group must have cached; b_ind_search runs only on a run of at
      // least one entry. The run's ascending order was confirmed by the loop above.
      int32_t loc = -2;
      if (d.b_ind_num >= 1)
        loc = b_ind_search(e + d.b_ind_start, d.b_ind_num, d.last_coord);
      if (loc != d.last_loc) {
        s << name << " group " << k << ": cached search of " << d.last_coord
          << " says " << d.last_loc << ", the entries say " << loc;
        return s.str();
      }
    }
    expect_start += d.b_ind_num;
  }
  // Catches entries at the tail of the arrays that belong to no group, which the test inside the
  // loop cannot see.
  if (expect_start != indx.num_index) {
    s << name << " groups hold " << expect_start << " entries, num_index is "
      << indx.num_index;
    return s.str();
  }
  return "";
}

} // namespace

// Goes through a b_rec and gen2d_make_entry, so the entry's fields are laid out by the index's own
// helper and not by a second copy of its rules. The sides are unsigned: x1 -30000 and x2 30000
// give dx 60000, which an int16_t could not hold.
ind_rec model_entry(const gen2d_model::Box &b, int axis, int32_t ind) {
  b_rec r{};
  r.x = (int16_t)b.x1;
  r.y = (int16_t)b.y1;
  r.dx = (uint16_t)(b.x2 - b.x1);
  r.dy = (uint16_t)(b.y2 - b.y1);
  return gen2d_make_entry(r, axis, ind);
}

// The pending list's marks, unless plain_pending says they are not
// trusted: a first entry holds its object's box as stored, and no earlier
// entry lists the object; a later entry names an earlier first entry of
// its object.
std::string pending_marks_fault(const indx_rec &indx) {
  if (indx.plain_pending)
    return "";
  std::ostringstream s;
  // One flag per object number, set by every entry whatever its mark. A first mark is therefore a
  // fault even behind an entry that carries neither mark.
  std::vector<bool> seen((size_t)indx.alloc_b, false);
  for (int32_t u = 0; u < indx.num_b_unsort; u++) {
    const unsort_rec &p = indx.b_unsort_array[u];
    if (p.ind < 0 || p.ind >= indx.alloc_b)
      continue; // reported by check_index
    // Read before the flag is set, so it speaks of strictly earlier entries and not of this one.
    bool again = seen[(size_t)p.ind];
    seen[(size_t)p.ind] = true;
    if (gen2d_mark(p) == pending_first) {
      const b_rec &b = indx.b_array[p.ind];
      if (again || gen2d_copy_lo(p, 0) != b.x || gen2d_copy_lo(p, 1) != b.y ||
          gen2d_copy_ext(p, 0) != b.dx || gen2d_copy_ext(p, 1) != b.dy)
        s << "pending entry " << u << " of object " << p.ind
          << (again ? ": first mark behind an earlier entry"
                    : ": box copy differs from the box record");
    } else if (gen2d_mark(p) == pending_again) {
      // If object 7 is pending at positions 2 and 5, the entry at 5 must give 2 here. The range
      // test on f comes before f is used as a position, and f >= u also rules out an entry naming
      // itself.
      int32_t f = gen2d_first_of(p);
      if (f < 0 || f >= u || indx.b_unsort_array[f].ind != p.ind ||
          gen2d_mark(indx.b_unsort_array[f]) != pending_first)
        s << "pending entry " << u << " of object " << p.ind << ": names " << f
          << ", not a first entry of its object";
    }
    if (!s.str().empty())
      return s.str();
  }
  return "";
}

// The per-object table errs only on the safe side (objtab.h): a single
// object is present, has exactly one entry per axis and is not pending; an
// object without the indexed bit, or beyond the table, has no entries.
std::string objtab_fault(const indx_rec &indx) {
  const gen2d_objtab *t = indx.objtab;
  if (!t)
    return "";
  std::ostringstream s;
  // The REQUIRES of gen2d_reset_b_array: the query's hit report relies on it.
  if (t->cap < 0 || t->cap > indx.alloc_b) {
    // Returning here matters for the loops below as well: they size their vectors by alloc_b and
    // take the table's cap to lie within it.
    s << "object table covers " << t->cap << " of alloc_b " << indx.alloc_b;
    return s.str();
  }
  // Counts the entries of each object separately for the two axes, since a single object needs
  // exactly one on each; a sum of two could also come from one axis alone.
  std::vector<int32_t> entries[2];
  for (int axis = 0; axis < 2; axis++) {
    entries[axis].assign((size_t)indx.alloc_b, 0);
    const ind_rec *e = axis ? indx.b_ind_y : indx.b_ind_x;
    for (int32_t i = 0; i < indx.num_index; i++)
      if (e[i].ind >= 0 && e[i].ind < indx.alloc_b)
        entries[axis][(size_t)e[i].ind]++;
  }
  std::vector<bool> listed((size_t)indx.alloc_b, false);
  for (int32_t u = 0; u < indx.num_b_unsort; u++) {
    int32_t ind = indx.b_unsort_array[u].ind;
    if (ind >= 0 && ind < indx.alloc_b)
      listed[(size_t)ind] = true;
  }
  for (int32_t i = 0; i < indx.alloc_b; i++) {
    // One bit per object, lowest bit first: object 13 is bit 5 of byte 1. Testing i against cap
    // first keeps the read inside the table.
    bool indexed = i < t->cap && (t->indexed[i >> 3] >> (i & 7) & 1);
    bool any = entries[0][(size_t)i] + entries[1][(size_t)i] > 0;
    if (gen2d_obj_is_single(t, i) &&
        (!(indx.b_array[i].flags & b_present) || entries[0][(size_t)i] != 1 ||
         entries[1][(size_t)i] != 1 || listed[(size_t)i])) {
      s << "object " << i << " single in the object table with "
        << entries[0][(size_t)i] << " and " << entries[1][(size_t)i]
        << " entries, flags " << indx.b_array[i].flags
        << (listed[(size_t)i] ? ", pending" : "");
      return s.str();
    }
    // Only this direction is a fault. An indexed bit on an object that has no entries passes.
    if (!indexed && any) {
      s << "object " << i << " has entries, not indexed in the object table";
      return s.str();
    }
  }
  return "";
}

// The accelerator's block reaches, wide reaches, buckets and grids describe
// the arrays whenever its stamp holds and it says they are filled (derived.h).
bool stamp_holds(const gen2d_accel &a, const indx_rec &indx) {
  // The array addresses are compared along with the count and the build number, so an accelerator
  // made for other blocks does not match even when both numbers agree.
  return a.num_index == indx.num_index && a.built == indx.built &&
         a.b_ind[0] == indx.b_ind_x && a.b_ind[1] == indx.b_ind_y;
}

// Recomputes from the entries the furthest lo + ext of each block, then the furthest reach of each
// wide block, and wants exact equality. A reach that is too large is reported just like one that
// is too small.
std::string reaches_fault(const gen2d_accel &a, const ind_rec *e, int32_t n,
                          int axis) {
  std::ostringstream s;
  const int32_t blocks = gen2d_blocks_for(n);
  // Has to precede the loops, which read one stored reach per block.
  if (a.cap_blocks < blocks) {
    s << "accelerator: room for " << a.cap_blocks << " blocks, " << blocks
      << " needed";
    return s.str();
  }
  for (int32_t b = 0; b < blocks; b++) {
    // Summed in 32 bits and clipped afterwards, because the stored reach stops at INT16_MAX: lo
    // 30000 with ext 5000 reaches 35000 and must be stored as 32767.
    int32_t most = INT16_MIN;
    for (int32_t i = gen2d_block_start(b);
         i < std::min(n, gen2d_block_start(b + 1)); i++)
      most = std::max(most, (int32_t)e[i].lo + e[i].ext);
    most = std::min<int32_t>(most, INT16_MAX);
    if (a.reach[axis][b] != most) {
      s << "axis " << axis << " block " << b << ": reach " << a.reach[axis][b]
        << ", the entries reach " << most;
      return s.str();
    }
  }
  // Built from the block reaches just verified, which are already clipped, so no second clip is
  // needed. The last wide block may cover fewer blocks than the others.
  for (int32_t w = 0; w <= gen2d_wide_of(blocks - 1); w++) {
    int32_t most = INT16_MIN;
    for (int32_t b = w * gen2d_wide_blocks;
         b < std::min(blocks, (w + 1) * gen2d_wide_blocks); b++)
      most = std::max<int32_t>(most, a.reach[axis][b]);
    if (a.wide_reach[axis][w] != most) {
      s << "axis " << axis << " wide block " << w << ": reach "
        << a.wide_reach[axis][w] << ", its blocks reach " << most;
      return s.str();
    }
  }
  return "";
}

// Bucket j begins at base + (j << shift), and its stored value is the position within the run of
// the first entry whose lo is at least that. With base 100, shift 4, three buckets and lo values
// 100, 110, 120, 140, the stored values are 0, 2, 3 and the closing 4.
std::string buckets_fault(const gen2d_accel &a, const ind_rec *e,
                          const d_group_rec *g, int32_t groups, int axis) {
  std::ostringstream s;
  // Checked before the loop because it indexes the accelerator's groups by the index's group
  // count.
  if (a.num_groups != groups)
    return "accelerator: group count differs from the index's";
  for (int32_t k = 0; k < groups; k++) {
    const gen2d_accel_group &ag = a.groups[axis][k];
    if (ag.start != g[k].b_ind_start || ag.num != g[k].b_ind_num) {
      s << "axis " << axis << " group " << k << ": buckets made for run ("
        << ag.start << "," << ag.num << "), the group is (" << g[k].b_ind_start
        << "," << g[k].b_ind_num << ")";
      return s.str();
    }
    const ind_rec *r = e + ag.start;
    // A group uses nb + 1 slots, one per bucket and one to close the last. The sum is made in 64
    // bits so that a damaged first cannot overflow it, and r[0] is read only when the run has an
    // entry.
    if (ag.first < 0 || (int64_t)ag.first + ag.nb + 1 > a.cap_firsts ||
        ag.nb < 0 || (ag.num > 0 && (ag.nb < 1 || ag.base != r[0].lo))) {
      s << "axis " << axis << " group " << k << ": bucket table at " << ag.first
        << " of " << ag.nb << " buckets, base " << ag.base;
      return s.str();
    }
    uint16_t most = 0;
    for (int32_t i = 0; i < ag.num; i++)
      most = std::max(most, r[i].ext);
    if (ag.max_ext != most) {
      s << "axis " << axis << " group " << k << ": largest ext " << ag.max_ext
        << ", the entries' " << most;
      return s.str();
    }
    // The entries ascend in lo, as axis_fault has confirmed by now, so if the last one falls in a
    // bucket below nb, all the others do too.
    if (ag.num > 0 &&
        ((int32_t)r[ag.num - 1].lo - ag.base) >> ag.shift >= ag.nb) {
      s << "axis " << axis << " group " << k << ": last lo past the buckets";
      return s.str();
    }
    const int32_t *f = a.firsts[axis] + ag.first;
    for (int32_t j = 0; j <= ag.nb; j++) {
      int32_t from = (int32_t)ag.base + (j << ag.shift), want = 0;
      // Counted from the start of the run for every bucket, so a wrong stored value cannot
      // influence the expected one.
      while (want < ag.num && r[want].lo < from)
        want++;
      // The closing slot holds the size of the run, whatever lo its bucket boundary would stand
      // for.
      if (j == ag.nb)
        want = ag.num;
      if (f[j] != want) {
        s << "axis " << axis << " group " << k << " bucket " << j << ": first "
          << f[j] << ", the entries say " << want;
        return s.str();
      }
    }
  }
  return "";
}

// Every cell an entry covers is set in its group's grid (a set cell that no
// entry covers only costs a walk).
std::string grids_fault(const gen2d_accel &a, const ind_rec *e,
                        const d_group_rec *g, int32_t groups, int axis) {
  const int32_t words = a.grid_words;
  // Cells along x, then along y: a row is made of whole 64-bit words, so its width grows with
  // grid_words.
  const int32_t along[2] = {gen2d_grid_cells * words, a.grid_rows};
  auto cell = [&](int32_t c, int xy) {
    return gen2d_grid_cell(c, a.grid_origin[xy], a.grid_scale[xy], along[xy]);
  };
  for (int32_t k = 0; k < groups; k++) {
    // The groups' grids of one axis lie back to back, each of grid_rows * words words. The factors
    // are widened first so the offset is not computed in 32 bits.
    const uint64_t *grid =
        a.grid[axis] + (size_t)k * (size_t)a.grid_rows * (size_t)words;
    for (int32_t i = g[k].b_ind_start; i < g[k].b_ind_start + g[k].b_ind_num;
         i++) {
      int32_t own0 = e[i].lo, own1 = (int32_t)e[i].lo + e[i].ext;
      // An entry may hold its other side's ends in either order, so they are sorted before being
      // turned into cells.
      int32_t oth0 = std::min<int32_t>(e[i].other_lo, e[i].other_hi);
      int32_t oth1 = std::max<int32_t>(e[i].other_lo, e[i].other_hi);
      // Columns are x and rows are y on both axes. For a y entry the roles swap: its other side
      // gives the columns and its own side the rows.
      int32_t c0 = cell(axis ? oth0 : own0, 0),
              c1 = cell(axis ? oth1 : own1, 0);
      int32_t r0 = cell(axis ? own0 : oth0, 1),
              r1 = cell(axis ? own1 : oth1, 1);
      // Column 70 of a row is bit 6 of that row's word 1. Both ends of the ranges are inclusive,
      // so an entry without extent still needs its one cell.
      for (int32_t r = r0; r <= r1; r++)
        for (int32_t c = c0; c <= c1; c++)
          if (!(grid[(size_t)r * words + (c >> 6)] >> (c & 63) & 1)) {
            std::ostringstream s;
            s << "axis " << axis << " group " << k << " entry " << i
              << ": cell " << c << "," << r << " not set in the grid";
            return s.str();
          }
    }
  }
  return "";
}

// Every entry of a group with bands lies in its band as accel.h says, or is
// wide; each slab's lo_k rise.
std::string bands_fault(const gen2d_accel &a, const ind_rec *e, int32_t groups,
                        int axis) {
  std::ostringstream s;
  for (int32_t k = 0; k < groups; k++) {
    const gen2d_accel_group &ag = a.groups[axis][k];
    if (!ag.bands)
      continue;
    // Each slab has a record of nb + 1 values: the reach, then one lo per band. The slab count is
    // rounded up: with 4 bands and slabs of 100 entries, 250 entries need 3 records, 15 values.
    const int32_t nb = ag.bands, slab = nb * gen2d_band_entries;
    const int64_t values = (int64_t)((ag.num + slab - 1) / slab) * (nb + 1);
    if (nb < 2 || nb > gen2d_most_bands || ag.slab_at < 0 ||
        ag.slab_at + values > a.cap_band_lo ||
        (int64_t)ag.start + ag.num > a.cap_codes) {
      s << "axis " << axis << " group " << k << ": " << nb
        << " bands a slab, records at " << ag.slab_at;
      return s.str();
    }
    for (int32_t i = 0; i < ag.num; i++) {
      const int16_t *rec =
          a.band_lo[axis] + ag.slab_at + (int64_t)(i / slab) * (nb + 1);
      const int16_t *lo = rec + 1;
      // The reach is kept in an int16_t slot but means an unsigned number, so a stored -1 is read
      // back as 65535.
      const int64_t reach = (uint16_t)rec[0];
      // The order of the band lows belongs to the slab, so it is tested once, at the slab's first
      // entry, before any entry is held against them.
      if (i % slab == 0)
        for (int32_t b = 1; b < nb; b++)
          if (lo[b] < lo[b - 1]) {
            s << "axis " << axis << " group " << k << " slab " << i / slab
              << ": lo of band " << b << " below the one before";
            return s.str();
          }
      const ind_rec &r = e[ag.start + i];
      // Codes are indexed by position in the whole axis array, not within the group, which is why
      // start + num is held against cap_codes above.
      const uint8_t c = a.band_code[axis][ag.start + i];
      if (c == gen2d_band_wide)
        continue;
      // The upper limit is inclusive: with lows 0, 100 and 200, an entry with other_lo 100 may sit
      // in band 0 or band 1. The last band has no upper limit. Testing c against nb first keeps
      // lo[c] inside the record.
      if (c >= nb || r.other_lo < lo[c] ||
          (c + 1 < nb && r.other_lo > lo[c + 1]) ||
          (int64_t)r.other_hi - r.other_lo > reach) {
        s << "axis " << axis << " group " << k << " entry " << ag.start + i
          << ": in band " << (int)c << " with other_lo " << r.other_lo
          << " and other_hi " << r.other_hi;
        return s.str();
      }
    }
  }
  return "";
}

// Each helper runs only while no fault has been found, and bands_fault relies on buckets_fault
// having matched every group's run with the index. The grids are examined only if they are filled
// too and have a width.
std::string accel_fault(const indx_rec &indx) {
  if ((indx.accel || indx.objtab) && !indx.sorted)
    return "search helpers on an unsorted index";
  const gen2d_accel *a = indx.accel;
  if (!a || !stamp_holds(*a, indx))
    return ""; // a stale accelerator is never read
  if (a->queries < 0 || a->grid_queries < 0)
    return "accelerator: negative query counts";
  std::string f;
  for (int axis = 0; axis < 2 && f.empty(); axis++) {
    const ind_rec *e = axis ? indx.b_ind_y : indx.b_ind_x;
    const d_group_rec *g = axis ? indx.d_group_y : indx.d_group_x;
    if (a->filled && f.empty())
      f = reaches_fault(*a, e, indx.num_index, axis);
    if (a->filled && f.empty())
      f = buckets_fault(*a, e, g, indx.num_d_groups, axis);
    if (a->filled && f.empty())
      f = bands_fault(*a, e, indx.num_d_groups, axis);
    if (a->filled && a->grids_filled && a->grid_words && f.empty())
      f = grids_fault(*a, e, g, indx.num_d_groups, axis);
  }
  return f;
}

// The order of the tests matters: counts first, then block sizes, then contents, so that nothing
// is read through a count or pointer not yet checked. A new test belongs after those that cover
// the arrays it reads.
std::string check_index(const indx_rec &indx) {
  std::ostringstream s;
  if (indx.busy != 1)
    return "index not live";
  if (indx.num_index < 0 || indx.num_index > indx.alloc_index) {
    s << "num_index " << indx.num_index << " alloc_index " << indx.alloc_index;
    return s.str();
  }
  if (indx.num_b_unsort < 0 || indx.num_b_unsort > indx.alloc_b_unsort) {
    s << "num_b_unsort " << indx.num_b_unsort << " alloc_b_unsort "
      << indx.alloc_b_unsort;
    return s.str();
  }
  if (indx.num_d_groups < 1)
    return "no size groups";
  // Each condition below assigns f and tests it at once; the short circuit stops at the first
  // fault, leaving its text in f.
  std::string f;
  if (!(f = block_fault("b_ind_x", indx.b_ind_x, indx.alloc_index,
                        sizeof(ind_rec)))
           .empty() ||
      !(f = block_fault("b_ind_y", indx.b_ind_y, indx.alloc_index,
                        sizeof(ind_rec)))
           .empty() ||
      !(f = block_fault("b_array", indx.b_array, indx.alloc_b, sizeof(b_rec)))
           .empty() ||
      !(f = block_fault("b_unsort_array", indx.b_unsort_array,
                        indx.alloc_b_unsort, sizeof(unsort_rec)))
           .empty() ||
      !(f = block_fault("d_group_x", indx.d_group_x, indx.num_d_groups,
                        sizeof(d_group_rec)))
           .empty() ||
      !(f = block_fault("d_group_y", indx.d_group_y, indx.num_d_groups,
                        sizeof(d_group_rec)))
           .empty())
    return f;
  if (!(f = axis_fault(indx, 0)).empty() || !(f = axis_fault(indx, 1)).empty())
    return f;
  // Must stay ahead of pending_marks_fault, which skips an entry whose object number is out of
  // range.
  for (int32_t u = 0; u < indx.num_b_unsort; u++) {
    int32_t ind = indx.b_unsort_array[u].ind;
    if (ind < 0 || ind >= indx.alloc_b) {
      s << "pending entry " << u << ": ind " << ind << " outside alloc_b "
        << indx.alloc_b;
      return s.str();
    }
  }
  if (indx.query_stamp > max_query_stamp) {
    s << "query_stamp " << indx.query_stamp;
    return s.str();
  }
  for (int32_t i = 0; i < indx.alloc_b; i++) {
    // The stamp lies above the two low bits of flags: flags of 23 give stamp 5, which is a fault
    // when query_stamp is 4 or less.
    if ((indx.b_array[i].flags >> 2) > indx.query_stamp) {
      s << "object " << i << ": stamp " << (indx.b_array[i].flags >> 2)
        << " newer than query_stamp " << indx.query_stamp;
      return s.str();
    }
  }
  if (indx.sorted && indx.built < 1)
    return "sorted but never built";
  if (!(f = pending_marks_fault(indx)).empty() ||
      !(f = objtab_fault(indx)).empty())
    return f;
  return accel_fault(indx);
}

// Reads the arrays up to their counts without testing them, so the record should have passed
// check_index first, as check arranges.
std::string check_model(const indx_rec &indx, const gen2d_model::Model &m) {
  std::ostringstream s;
  if ((indx.sorted != 0) != m.sorted() ||
      (indx.auto_sort != 0) != m.auto_sort() || indx.built != m.built()) {
    s << "sorted/auto_sort/built " << int(indx.sorted) << "/"
      << int(indx.auto_sort) << "/" << indx.built << ", model " << m.sorted()
      << "/" << m.auto_sort() << "/" << m.built();
    return s.str();
  }
  if (indx.num_index != m.num_index()) {
    s << "num_index " << indx.num_index << ", model " << m.num_index();
    return s.str();
  }
  // Compared as a sequence: the order of the pending entries and any repeats of an object must
  // match the model, not just the set of objects.
  std::vector<int32_t> list;
  for (int32_t u = 0; u < indx.num_b_unsort; u++)
    list.push_back(indx.b_unsort_array[u].ind);
  if (list != m.pending_list()) {
    s << "pending list of " << list.size() << " entries, model "
      << m.pending_list().size();
    return s.str();
  }
  // Needed because the next loop ends at alloc_b and would miss an object that only the model
  // knows beyond it.
  for (const auto &[ind, o] : m.objects()) {
    if (ind >= indx.alloc_b) {
      s << "object " << ind << " beyond alloc_b " << indx.alloc_b;
      return s.str();
    }
  }
  for (int32_t i = 0; i < indx.alloc_b; i++) {
    const b_rec &b = indx.b_array[i];
    const gen2d_model::Object *o = m.object(i);
    bool present = (b.flags & b_present) != 0;
    bool pending = (b.flags & b_pending) != 0;
    // A number the model has never seen must have a blank record: neither flag set and a box of
    // zeros. The stamp bits are not looked at.
    if (!o) {
      if (present || pending || b.x || b.y || b.dx || b.dy) {
        s << "object " << i << " holds something the model never stored";
        return s.str();
      }
      continue;
    }
    // The far corners are summed as int, so x 30000 with dx 5000 gives 35000 and does not wrap.
    gen2d_model::Box box{b.x, b.y, b.x + b.dx, b.y + b.dy};
    if (present != o->present || pending != o->pending || !(box == o->box)) {
      s << "object " << i << ": present/pending " << present << "/" << pending
        << " box " << box.x1 << "," << box.y1 << "," << box.x2 << "," << box.y2
        << "; model " << o->present << "/" << o->pending << " " << o->box.x1
        << "," << o->box.y1 << "," << o->box.x2 << "," << o->box.y2;
      return s.str();
    }
  }
  for (int axis = 0; axis < 2; axis++) {
    const ind_rec *e = axis == 0 ? indx.b_ind_x : indx.b_ind_y;
    std::vector<entry_key> have, want;
    for (int32_t p = 0; p < indx.num_index; p++)
      have.push_back(key_of(e[p]));
    // An object can contribute several entries, one for each box in o.entries, so the model's list
    // may be longer than its number of objects.
    for (const auto &[ind, o] : m.objects())
      for (const gen2d_model::Box &b : o.entries)
        want.push_back(key_of(model_entry(b, axis, ind)));
    // Sorted because the index keeps entries by group and lo while the model lists them by object.
    // Repeats survive the sort, so a doubled or lost entry still shows.
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    if (have != want) {
      s << (axis == 0 ? "x" : "y") << " entries differ from the model's";
      return s.str();
    }
  }
  return "";
}

// check_model runs only on a record that passed check_index; otherwise a bad count could send it
// outside the arrays.
std::string check(const indx_rec &indx, const gen2d_model::Model &m) {
  std::string f = check_index(indx);
  return f.empty() ? check_model(indx, m) : f;
}

} // namespace gen2d_check
