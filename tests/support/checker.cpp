// SPDX-License-Identifier: MIT
#include "support/checker.h"

#include "gen/gen_2d/objtab.h"

#include <algorithm>
#include <sstream>
#include <tuple>
#include <vector>

namespace gen2d_check {

namespace {

using entry_key = std::tuple<int32_t, int16_t, uint16_t, int16_t, int16_t>;

// Leaves out num_ins, which axis_fault requires to be 0 in every entry it walks.
entry_key key_of(const ind_rec &e) {
  return {e.ind, e.lo, e.ext, e.other_lo, e.other_hi};
}

// Returns an empty string when the block can hold cap elements. A null block is fine at capacity
// 0, and a larger block than needed passes. The negative case comes first, because the cast to
// unsigned would turn it into a huge size.
std::string block_fault(const char *name, const void *block, int64_t cap,
                        size_t elem) {
  std::ostringstream s;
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

// Checks one axis's entry array against its size groups and returns the first fault, or an empty
// string. The groups must cover the array front to back without gaps or overlap.
std::string axis_fault(const indx_rec &indx, int axis) {
  const char *name = axis == 0 ? "x" : "y";
  const ind_rec *e = axis == 0 ? indx.b_ind_x : indx.b_ind_y;
  const d_group_rec *g = axis == 0 ? indx.d_group_x : indx.d_group_y;
  std::ostringstream s;
  int64_t expect_start = 0;
  for (int32_t k = 0; k < indx.num_d_groups; k++) {
    const d_group_rec &d = g[k];
    // Each group starts where the previous one ended: groups of 3 and 2 entries must start at 0
    // and 3.
    if (d.b_ind_start != expect_start || d.b_ind_num < 0) {
      s << name << " group " << k << ": start " << d.b_ind_start << " num "
        << d.b_ind_num << ", expected start " << expect_start;
      return s.str();
    }
    for (int32_t p = d.b_ind_start; p < d.b_ind_start + d.b_ind_num; p++) {
      // Tested before the entry is read, so a wrong group count cannot lead the walk past the
      // entries in use.
      if (p >= indx.num_index) {
        s << name << " group " << k << " reaches past num_index "
          << indx.num_index;
        return s.str();
      }
      const ind_rec &r = e[p];
      // An extent must fit its group's bound and no earlier group's: with bounds 10 and 100, an
      // extent of 7 in the second group is a fault. The order by lo starts afresh in each group,
      // and equal values are allowed.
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
      if (!s.str().empty())
        return s.str();
    }
    if (d.last_coord == no_cached_coord) {
      if (d.last_loc != 0) {
        s << name << " group " << k << ": last_loc " << d.last_loc
          << " without a cached search";
        return s.str();
      }
    } else {
      // A cached search of an empty group must hold -2. Otherwise the search is repeated over this
      // group's slice alone and has to give the stored last_loc, so a change to the entries that
      // leaves an outdated cache behind shows up here.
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
  // Catches entries behind the last group, which the walk above never visits.
  if (expect_start != indx.num_index) {
    s << name << " groups hold " << expect_start << " entries, num_index is "
      << indx.num_index;
    return s.str();
  }
  return "";
}

} // namespace

// Builds the entry the index should hold for a model box, through the same gen2d_make_entry the
// index code offers. The sizes need the unsigned type: x from -30000 to 30000 gives dx 60000, too
// large for int16_t.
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
  std::vector<bool> seen((size_t)indx.alloc_b, false);
  for (int32_t u = 0; u < indx.num_b_unsort; u++) {
    const unsort_rec &p = indx.b_unsort_array[u];
    if (p.ind < 0 || p.ind >= indx.alloc_b)
      continue; // reported by check_index
    // Read before the mark is set, so it tells whether an earlier entry listed this object,
    // whatever mark that entry carried.
    bool again = seen[(size_t)p.ind];
    seen[(size_t)p.ind] = true;
    if (p.index_loc[1] == pending_first) {
      const b_rec &b = indx.b_array[p.ind];
      if (again || p.lo[0] != b.x || p.lo[1] != b.y || p.nd[0] != b.dx ||
          p.nd[1] != b.dy)
        s << "pending entry " << u << " of object " << p.ind
          << (again ? ": first mark behind an earlier entry"
                    : ": box copy differs from the box record");
    } else if (p.index_loc[1] == pending_again) {
      // With object 9 pending at positions 2 and 5, entry 5 must name 2. An entry that names
      // itself or a later one is a fault.
      int32_t f = gen2d_first_of(p);
      if (f < 0 || f >= u || indx.b_unsort_array[f].ind != p.ind ||
          indx.b_unsort_array[f].index_loc[1] != pending_first)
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
  if (t->cap < 0 || t->cap > indx.alloc_b) {
    s << "object table covers " << t->cap << " of alloc_b " << indx.alloc_b;
    return s.str();
  }
  // Counts each object's entries per axis, since a single object needs exactly one in x and one in
  // y.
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
    // One bit per object, eight to a byte: object 13 is bit 5 of byte 1. The test against cap
    // comes first, so the bitmap is not read beyond the table.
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
    // Only this direction is a fault: an indexed bit on an object that has no entries passes.
    if (!indexed && any) {
      s << "object " << i << " has entries, not indexed in the object table";
      return s.str();
    }
  }
  return "";
}

// Checks the index by itself, without a model, and returns the first fault or an empty string.
// Counts and block sizes come before contents, because the later loops use those counts as their
// limits.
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
  std::string f;
  // The chain stops at the first block with a fault, so f still holds that block's message when it
  // is returned.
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
  // The stamp sits above the low two bits of flags: flags 22 means stamp 5. A stamp equal to
  // query_stamp is allowed.
  for (int32_t i = 0; i < indx.alloc_b; i++) {
    if ((indx.b_array[i].flags >> 2) > indx.query_stamp) {
      s << "object " << i << ": stamp " << (indx.b_array[i].flags >> 2)
        << " newer than query_stamp " << indx.query_stamp;
      return s.str();
    }
  }
  if (indx.sorted && indx.built < 1)
    return "sorted but never built";
  f = pending_marks_fault(indx);
  return f.empty() ? objtab_fault(indx) : f;
}

// Compares the index with the model's state. It reads the arrays up to their stated counts without
// testing them, so check_index has to pass first, as check arranges.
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
  std::vector<int32_t> list;
  for (int32_t u = 0; u < indx.num_b_unsort; u++)
    list.push_back(indx.b_unsort_array[u].ind);
  // Compared in order and with repeats, so an object listed twice must be listed twice in the
  // model too.
  if (list != m.pending_list()) {
    s << "pending list of " << list.size() << " entries, model "
      << m.pending_list().size();
    return s.str();
  }
  // The loop below stops at alloc_b and would miss a model object that lies beyond it.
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
    if (!o) {
      // A slot the model doesn't know must be blank in presence, pending state and box; its stamp
      // is not compared.
      if (present || pending || b.x || b.y || b.dx || b.dy) {
        s << "object " << i << " holds something the model never stored";
        return s.str();
      }
      continue;
    }
    // The sums are made in int, so x -30000 with dx 60000 gives 30000 and does not wrap.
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
    for (const auto &[ind, o] : m.objects())
      for (const gen2d_model::Box &b : o.entries)
        want.push_back(key_of(model_entry(b, axis, ind)));
    // Both lists are sorted, so only the set of entries counts here, duplicates included. Their
    // order in the index is axis_fault's concern.
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    if (have != want) {
      s << (axis == 0 ? "x" : "y") << " entries differ from the model's";
      return s.str();
    }
  }
  return "";
}

// The model is compared only once the index has proved sound by itself, so a structural fault is
// the one reported.
std::string check(const indx_rec &indx, const gen2d_model::Model &m) {
  std::string f = check_index(indx);
  return f.empty() ? check_model(indx, m) : f;
}

} // namespace gen2d_check
