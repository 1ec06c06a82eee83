// SPDX-License-Identifier: MIT
#include "support/harness.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/checker.h"

namespace gen2d_fuzz {

using gen2d_model::Box;
using gen2d_model::Model;

namespace {

// Runs operations on the gen_2d index library and, side by side, on a reference model, and reports
// the first difference as text, "" when there is none. run decodes input bytes into an Op for
// exec, which picks a row of Steps by kind and calls its live step on a handle's index or its dead
// step on an id without one. A step leaves its outcome in status_ and triggered_ and brings the
// handle's model along; check_all then compares every live index with its model. finish deletes
// the indexes and looks for blocks still allocated.
bool trace = false;

void quiet_sink(void *, const char *, int32_t, const char *) {}

// Arms an allocation failure for one operation and tells afterwards
// whether it fired.
class Armed {
public:
  // start_ is the request count before the operation, so the difference later is what the
  // operation itself asked for. With n 3 and start_ 100, a count of 103 means the failure fired
  // and 102 that the operation ended before reaching it. An n of 0 arms nothing.
  explicit Armed(int32_t n) : n_(n), start_(gen__mem_request_count()) {
    if (n_ > 0)
      gen__mem_fail_at(n_);
  }
  // Disarms a failure that was not reached, which would otherwise hit a later call of the harness.
  ~Armed() { gen__mem_fail_at(0); }
  bool fired() const {
    return n_ > 0 && gen__mem_request_count() - start_ >= n_;
  }

private:
  int32_t n_;
  int64_t start_;
};

// The range test comes first, so that gen2d_rec is not asked for an id outside the registry.
bool busy(int32_t id) { return gen2d_id_in_range(id) && gen2d_rec(id)->busy; }

std::string describe(const Op &op) {
  std::ostringstream s;
  s << "op " << (int)op.kind << " target " << (int)op.target << " box ("
    << op.x1 << "," << op.y1 << ")-(" << op.x2 << "," << op.y2 << ") ind "
    << op.ind << " arg " << op.arg << " fail_at " << op.fail_at;
  return s.str();
}

std::string expect(int32_t status, int32_t want) {
  if (status == want)
    return "";
  return "gave " + std::to_string(status) + ", expected " +
         std::to_string(want);
}

// The sum is formed in 32 bits and clamped, so a point at 32767 widened by 1 stays at 32767
// instead of wrapping to -32768.
int16_t widen(int16_t c, int32_t by) {
  int32_t v = (int32_t)c + by;
  return (int16_t)std::clamp<int32_t>(v, INT16_MIN, INT16_MAX);
}

// The query functions side by side: the window as four coordinates, as a
// point or as a box of caller coordinates, by kind.
int32_t call_query(Kind kind, int32_t id, const Op &op, const int32_t *pt,
                   const int32_t *box, int32_t sort_flag, sort_ind_list *list) {
  switch (kind) {
  case Kind::find_l:
    return gen__2d_find_l(id, box, sort_flag, list);
  case Kind::find_p:
    return gen__2d_find_p(id, pt, sort_flag, list);
  case Kind::find_exact_p:
    return gen__2d_find_exact_p(id, pt, sort_flag, list);
  case Kind::locate:
    return gen__2d_locate(id, op.x1, op.y1, op.x2, op.y2, sort_flag, list);
  default:
    return gen__2d_find(id, op.x1, op.y1, op.x2, op.y2, sort_flag, list);
  }
}

// create_args repeats the lengths of these tables as plain numbers, 4, 5 and 1, so a change here
// needs one there. The first three rise and end in 0xFFFF; the last entry of groups_bad lies above
// that.
const uint32_t groups_a[] = {3, 6, 10, 0xFFFF};
const uint32_t groups_b[] = {0, 1, 2, 4, 0xFFFF};
const uint32_t groups_c[] = {0xFFFF};
const uint32_t groups_bad[] = {3, 0x1FFFF};

// The arguments of a create, chosen by op.ind (the size-group table) and
// op.arg (the parameters: none when its low two bits are 0).
struct CreateArgs {
  // These defaults, a null table of length 0 and no parameters, are a valid create, not an error;
  // the step then counts 9 size groups for the index.
  const uint32_t *groups = nullptr;
  int32_t num_groups = 0;
  bool bad_table = false;
  bool has_params = false;
  int32_t params[4] = {};
  gen2d_model::Params model_params;
};

CreateArgs create_args(const Op &op) {
  CreateArgs c;
  switch (op.ind % 5) {
  case 1:
    c.groups = groups_a, c.num_groups = 4;
    break;
  case 2:
    c.groups = groups_b, c.num_groups = 5;
    break;
  case 3:
    c.groups = groups_c, c.num_groups = 1;
    break;
  case 4:
    c.bad_table = true;
    // Two kinds of bad table: an op.ind of 4 gives a length of 0, and 9 gives both entries, with
    // the one that is too large. Create must refuse either.
    c.groups = groups_bad, c.num_groups = (op.ind / 5) % 2 ? 2 : 0;
    break;
  default:
    break;
  }
  uint32_t a = (uint32_t)op.arg;
  if (a % 4) {
    c.has_params = true;
    // The ranges are 1 to 8, 1 to 8, 1 to 64 and 0 to 8, cut from separate bits of op.arg. For
    // 0x4125 the low two bits are 1, so there are parameters, and the shifts give 2, 2, 2 and 1.
    c.params[0] = 1 + (int32_t)((a >> 2) % 8);
    c.params[1] = 1 + (int32_t)((a >> 5) % 8);
    c.params[2] = 1 + (int32_t)((a >> 8) % 64);
    c.params[3] = (int32_t)((a >> 14) % 9);
    // The model is not told params[2], so a difference that this parameter made to the compared
    // state would be reported as a fault.
    c.model_params = {c.params[0], c.params[1], c.params[3]};
  }
  return c;
}

// The status an operation must give on an id that names no live index:
// only whether the id lies in the registry's range decides.
enum class DeadWant : uint8_t {
  bad_arg,       // GEN_2D_BAD_ARG either way
  zero_in_range, // 0 in range, GEN_2D_BAD_ARG outside
  bad_in_range,  // GEN_2D_BAD_ARG in range, 0 outside
  one_in_range,  // 1 in range, 0 outside
  zero,          // 0 either way
};

int32_t dead_want(DeadWant w, bool in_range) {
  switch (w) {
  case DeadWant::bad_arg:
    return GEN_2D_BAD_ARG;
  case DeadWant::zero_in_range:
    return in_range ? 0 : GEN_2D_BAD_ARG;
  case DeadWant::bad_in_range:
    return in_range ? GEN_2D_BAD_ARG : 0;
  case DeadWant::one_in_range:
    return in_range ? 1 : 0;
  default:
    return 0;
  }
}

// Each call on an id without a live index: the status, and in fault what
// the call did to its outputs that it must not.
int32_t dead_delete(const Op &, int32_t id, std::string &) {
  return gen__2d_delete(id);
}

int32_t dead_delete2(const Op &, int32_t id, std::string &fault) {
  // delete2 must set the variable to 0 even when it refuses the id, which the status alone would
  // not show.
  uint32_t var = (uint32_t)id;
  int32_t status = gen__2d_delete2(&var);
  if (var != 0)
    fault = "delete2 left its variable";
  return status;
}

int32_t dead_legal_id(const Op &, int32_t id, std::string &) {
  return gen__2d_legal_id(id);
}

int32_t dead_set_init_quant(const Op &op, int32_t id, std::string &) {
  return gen__2d_set_init_quant(id, op.ind);
}

int32_t dead_enable_sort(const Op &op, int32_t id, std::string &) {
  return gen__2d_enable_sort(id, (uint8_t)op.arg);
}

int32_t dead_clear(const Op &, int32_t id, std::string &) {
  return gen__2d_clear(id);
}

int32_t dead_dup(const Op &, int32_t id, std::string &fault) {
  // Starts at 0, so that an id written by the refused call shows.
  uint32_t new_id = 0;
  int32_t status = gen__2d_dup(id, &new_id);
  if (new_id != 0)
    fault = "dup of a dead index wrote an id";
  return status;
}

int32_t dead_get_info(const Op &, int32_t id, std::string &) {
  uint32_t info[7];
  return gen__2d_get_info(id, info);
}

int32_t dead_get_alloc_info(const Op &, int32_t id, std::string &fault) {
  // Both start at 1, because the refused call must set them to 0 and a 0 from here would hide that
  // it did not.
  uint32_t held = 1, used = 1;
  int32_t status = gen__2d_get_alloc_info(id, &held, &used);
  if (held != 0 || used != 0)
    fault = "get_alloc_info left its outputs";
  return status;
}

// All three update kinds make the same call: the id is refused before the
// box is looked at.
int32_t dead_update(const Op &op, int32_t id, std::string &) {
  return gen__2d_update(id, op.x1, op.y1, op.x2, op.y2, op.ind);
}

int32_t dead_remove(const Op &op, int32_t id, std::string &) {
  return gen__2d_remove(id, op.ind);
}

int32_t dead_sort(const Op &op, int32_t id, std::string &) {
  return gen__2d_sort(id, op.arg);
}

int32_t dead_query(const Op &op, int32_t id, std::string &fault) {
  int32_t pt[2] = {GEN_2D_CALLER(op.x1), GEN_2D_CALLER(op.y1)};
  int32_t box[4] = {pt[0], pt[1], GEN_2D_CALLER(op.x2), GEN_2D_CALLER(op.y2)};
  sort_ind_list list{};
  int32_t status = call_query(op.kind, id, op, pt, box, 1, &list);
  // An id in range must give status 0 with an empty list. Outside the range the status is an error
  // and the list is not judged, but it is freed all the same.
  if (status == 0 && list.num_ind != 0)
    fault = "a query of a dead index found objects";
  gen__sort_ind_list_free(&list);
  return status;
}

int32_t dead_debug(const Op &op, int32_t, std::string &) {
  // The switch belongs to the library and not to an index, so this step does the same as the live
  // one. It holds across operations until finish turns it off.
  gen__log_set_debug("gen_2d", (uint8_t)(op.arg & 1));
  return 0;
}

int32_t dead_nothing(const Op &, int32_t, std::string &) { return 0; }

} // namespace

// The steps of the operations, one function for each kind on a live index,
// and the table that dispatches an operation by its kind.
struct Steps {
  using Live = std::string (*)(Harness &, const Op &, int h);
  using Dead = int32_t (*)(const Op &, int32_t id, std::string &fault);
  using Untargeted = std::string (*)(Harness &, const Op &);

  // Either untargeted is set and live and dead are null, or the other way round; exec tests
  // untargeted first and calls the others without a check.
  struct Row {
    Kind kind;
    Untargeted untargeted; // set for operations that name no index
    Live live;             // on the index of handle h
    Dead dead;             // on an id that names no live index
    DeadWant dead_want;
  };

  static const Row &row(Kind kind);

  static int free_handle(const Harness &H) {
    int h = 0;
    while (h < num_handles && H.h_[h].live)
      h++;
    return h < num_handles ? h : -1;
  }

  static int32_t target_id(const Harness &H, uint8_t target) {
    switch (target % num_targets) {
    case t_below:
      return 9999;
    case t_above:
      return GEN_2D_ID_BASE + indx_obj_num;
    case t_min:
      return INT32_MIN;
    case t_last:
      return GEN_2D_ID_BASE + indx_obj_num - 1;
    default: {
      // A deleted handle keeps its old id, so a later operation on it tries a stale id. If a new
      // index was given that id, handle_of finds the new owner and the live step runs there. A
      // handle that was not used yet has id 0 and falls back to 9999.
      int32_t id = H.h_[target % num_targets].id;
      return id == 0 ? 9999 : id;
    }
    }
  }

  // Runs call with the operation's allocation failure armed.
  template <class Call> static void armed(Harness &H, const Op &op, Call call) {
    // fired() is read right after the call, before checks or a second call can make requests of
    // their own and raise the count. The failure is disarmed when this function returns.
    Armed armed(op.fail_at);
    H.status_ = call();
    H.triggered_ = armed.fired();
  }

  static std::string dead(Harness &H, const Row &r, const Op &op, int32_t id) {
    // The expected status depends on the range as it was before the call, so it is taken first.
    bool in_range = gen2d_id_in_range(id);
    std::string f;
    H.status_ = r.dead(op, id, f);
    int32_t want = dead_want(r.dead_want, in_range);
    if (f.empty() && H.status_ != want)
      f = "id " + std::to_string(id) + " gave " + std::to_string(H.status_) +
          ", expected " + std::to_string(want);
    return f;
  }

  static std::string create(Harness &H, const Op &op) {
    // exec has already made sure that a handle is free, so h is not -1 here.
    int h = free_handle(H);
    CreateArgs c = create_args(op);
    uint32_t uid = 0;
    armed(H, op, [&] {
      return gen__2d_create(c.groups, c.num_groups,
                            c.has_params ? c.params : nullptr, &uid);
    });
    // The bad table is tested before the allocation failure: such a create must give
    // GEN_2D_BAD_ARG even if memory ran out as well. After a refused create the handle stays free,
    // and check_all would notice an index left behind.
    if (c.bad_table) {
      if (H.status_ != GEN_2D_BAD_ARG)
        return "create with a bad table gave " + std::to_string(H.status_);
    } else if (H.triggered_) {
      if (H.status_ != GEN_2D_NO_MEMORY)
        return "create without memory gave " + std::to_string(H.status_);
    } else if (H.status_ != 0) {
      return "create gave " + std::to_string(H.status_);
    } else {
      Harness::Handle &hd = H.h_[h];
      hd.live = true;
      hd.id = (int32_t)uid;
      // A null table counts as 9 groups, the number get_info and get_alloc_info are later held to.
      hd.num_d_groups = c.groups ? c.num_groups : 9;
      hd.model = Model(c.model_params);
    }
    return "";
  }

  static std::string del(Harness &H, const Op &, int h) {
    H.status_ = gen__2d_delete(H.h_[h].id);
    // The id is kept for later use as a stale one. The handle gives up the index even if the
    // delete failed; check_all then sees more live slots than handles.
    H.h_[h].live = false;
    return expect(H.status_, 0);
  }

  static std::string del2(Harness &H, const Op &op, int h) {
    uint32_t var = (uint32_t)H.h_[h].id;
    if (op.arg & 1) {
      // The call must refuse this address without writing through it, and the index stays live.
      H.status_ = gen__2d_delete2((uint32_t *)1000);
      return expect(H.status_, GEN_2D_BAD_ARG);
    }
    H.status_ = gen__2d_delete2(&var);
    H.h_[h].live = false;
    if (var != 0)
      return "delete2 left its variable";
    return expect(H.status_, 0);
  }

  static std::string legal_id(Harness &H, const Op &, int h) {
    H.status_ = gen__2d_legal_id(H.h_[h].id);
    return expect(H.status_, 1);
  }

  static std::string set_init_quant(Harness &H, const Op &op, int h) {
    H.status_ = gen__2d_set_init_quant(H.h_[h].id, op.ind);
    return expect(H.status_, 0);
  }

  static std::string enable_sort(Harness &H, const Op &op, int h) {
    H.status_ = gen__2d_enable_sort(H.h_[h].id, (uint8_t)op.arg);
    // Both sides get the argument cut to 8 bits, so 256 would switch sorting off in the index and
    // in the model alike.
    H.h_[h].model.enable_sort((uint8_t)op.arg != 0);
    return expect(H.status_, 0);
  }

  static std::string clear(Harness &H, const Op &op, int h) {
    int32_t id = H.h_[h].id;
    Model &m = H.h_[h].model;
    armed(H, op, [&] { return gen__2d_clear(id); });
    if (!H.triggered_) {
      m.clear();
      return expect(H.status_, 0);
    }
    // After a failed clear the record may differ from the model for a moment, so only its own
    // invariants are checked. The second clear runs with no failure armed and must succeed, which
    // brings the two together again.
    std::string f = expect(H.status_, GEN_2D_NO_MEMORY);
    if (f.empty())
      f = gen2d_check::check_index(*gen2d_rec(id));
    if (!f.empty())
      return f;
    // The objects stay in the old box array; clear again to follow.
    m.clear();
    if (gen__2d_clear(id) != 0)
      return "clear after a failed clear failed";
    return "";
  }

  static std::string dup(Harness &H, const Op &op, int h) {
    int32_t id = H.h_[h].id;
    if (op.arg & 1) {
      H.status_ = gen__2d_dup(id, (uint32_t *)1000);
      return expect(H.status_, GEN_2D_BAD_ARG);
    }
    // With every handle in use there is nowhere to keep a copy, so the call is not made and the
    // operation passes with status 0.
    int n = free_handle(H);
    if (n < 0)
      return "";
    uint32_t new_id = 0;
    armed(H, op, [&] { return gen__2d_dup(id, &new_id); });
    if (H.triggered_) {
      if (busy((int32_t)new_id))
        return "a failed dup left its copy";
      return expect(H.status_, GEN_2D_NO_MEMORY);
    }
    if (H.status_ == 0) {
      // The copy takes over the model and the group count; only the id is its own. From here on
      // the two indexes must develop independently, which check_all tests after each operation.
      H.h_[n] = H.h_[h];
      H.h_[n].id = (int32_t)new_id;
    }
    return expect(H.status_, 0);
  }

  static std::string get_info(Harness &H, const Op &op, int h) {
    const Harness::Handle &hd = H.h_[h];
    const Model &m = hd.model;
    uint32_t info[7];
    if (op.arg & 1) {
      H.status_ = gen__2d_get_info(hd.id, (uint32_t *)1000);
      return expect(H.status_, GEN_2D_BAD_ARG);
    }
    H.status_ = gen__2d_get_info(hd.id, info);
    // The counts must equal the model's, while the two capacities need only be no smaller than
    // their counts, as the model keeps no capacities.
    if (info[GEN_2D_INFO_NUM_INDEX] != (uint32_t)m.num_index() ||
        info[GEN_2D_INFO_NUM_B_UNSORT] != m.pending_list().size() ||
        info[GEN_2D_INFO_NUM_D_GROUPS] != (uint32_t)hd.num_d_groups ||
        info[GEN_2D_INFO_ALLOC_INDEX] < info[GEN_2D_INFO_NUM_INDEX] ||
        info[GEN_2D_INFO_ALLOC_B_UNSORT] < info[GEN_2D_INFO_NUM_B_UNSORT])
      return "get_info disagrees with the model";
    return expect(H.status_, 0);
  }

  static std::string get_alloc_info(Harness &H, const Op &op, int h) {
    const Harness::Handle &hd = H.h_[h];
    uint32_t held = 0, used = 0;
    if (op.arg & 1) {
      H.status_ = gen__2d_get_alloc_info(hd.id, &held, nullptr);
      return expect(H.status_, GEN_2D_BAD_ARG);
    }
    H.status_ = gen__2d_get_alloc_info(hd.id, &held, &used);
    // The lower bound grows with the size groups: for 9 groups, used must be at least 128 + 48 * 9
    // = 560, and held no less than used.
    if (used < 128 + 48 * (uint32_t)hd.num_d_groups || held < used)
      return "get_alloc_info: held " + std::to_string(held) + ", used " +
             std::to_string(used);
    return expect(H.status_, 0);
  }

  // update, update_l and update_exact_p (a box of one point). After an
  // allocation failure the record tells how far the update got.
  static std::string update(Harness &H, const Op &op, int h) {
    int32_t id = H.h_[h].id;
    Model &m = H.h_[h].model;
    int16_t x2 = op.kind == Kind::update_exact_p ? op.x1 : op.x2;
    int16_t y2 = op.kind == Kind::update_exact_p ? op.y1 : op.y2;
    // op.low sets extra low bits in the caller coordinates, but the model gets the plain op.x1 and
    // so on. The index must therefore give the same box whatever these bits are.
    int32_t box[4] = {GEN_2D_CALLER(op.x1) | op.low,
                      GEN_2D_CALLER(op.y1) | op.low, GEN_2D_CALLER(x2) | op.low,
                      GEN_2D_CALLER(y2) | op.low};
    const indx_rec *rec = gen2d_rec(id);
    // Taken before the call: how far a failed update got can be told only by comparing the
    // capacity and the pending count with their old values.
    int32_t alloc_b = rec->alloc_b, pending = rec->num_b_unsort;
    bool was_sorted = m.sorted();
    armed(H, op, [&] {
      if (op.kind == Kind::update)
        return gen__2d_update(id, op.x1, op.y1, x2, y2, op.ind);
      if (op.kind == Kind::update_l)
        return gen__2d_update_l(id, box, op.ind);
      return gen__2d_update_exact_p(id, box, op.ind);
    });
    rec = gen2d_rec(id);
    // An inverted box or a negative number must be refused before anything is stored, so the model
    // stays as it was. This is tested ahead of the allocation failure, which does not change the
    // answer.
    if (x2 < op.x1 || y2 < op.y1 || op.ind < 0)
      return expect(H.status_, GEN_2D_BAD_ARG);
    Box b{op.x1, op.y1, x2, y2};
    if (!H.triggered_) {
      m.update(b, op.ind);
      return expect(H.status_, 0);
    }
    if (op.ind >= rec->alloc_b && rec->alloc_b == alloc_b)
      return expect(H.status_, GEN_2D_NO_MEMORY); // the box array did not grow
    if (rec->num_b_unsort == pending)
      return expect(H.status_, GEN_2D_NO_MEMORY); // no room to queue
    // The box is stored and the number queued, for instance 4 pending before and 5 after, but the
    // build that followed ran out of memory. The model takes the same two steps without a build.
    m.store(b, op.ind);
    m.enqueue(op.ind); // queued; the build failed
    // The status depends on whether the index was sorted before the update, hence the flag saved
    // above, not the model's present state.
    return expect(H.status_, was_sorted ? GEN_2D_NO_MEMORY : GEN_2D_BAD_ARG);
  }

  static std::string remove(Harness &H, const Op &op, int h) {
    int32_t id = H.h_[h].id;
    H.status_ = gen__2d_remove(id, op.ind);
    // A number within the capacity must give 0 even if no object has it; one outside it is refused
    // and the model is left alone.
    if (op.ind < 0 || op.ind >= gen2d_rec(id)->alloc_b)
      return expect(H.status_, GEN_2D_BAD_ARG);
    H.h_[h].model.remove(op.ind);
    return expect(H.status_, 0);
  }

  static std::string sort(Harness &H, const Op &op, int h) {
    Model &m = H.h_[h].model;
    armed(H, op, [&] { return gen__2d_sort(H.h_[h].id, op.arg); });
    // A failed sort leaves the model unchanged, so its flag still tells the state before the call,
    // which decides between the two codes.
    if (H.triggered_)
      return expect(H.status_, m.sorted() ? GEN_2D_NO_MEMORY : GEN_2D_BAD_ARG);
    m.sort();
    return expect(H.status_, 0);
  }

  // A failed query: either the build before the scan or the growth of the
  // list ran out of memory; the record tells which, the model follows.
  static std::string failed_query(Harness &H, int h, const indx_rec &rec) {
    Model &m = H.h_[h].model;
    if (!H.triggered_)
      return "query gave " + std::to_string(H.status_);
    Model built = m;
    // The copy shows the state after a successful build. If the record differs from it, say with 3
    // numbers still pending where the copy has none, the build failed; if they agree, the list
    // could not grow.
    built.start_query();
    bool build_failed = rec.sorted != built.sorted() ||
                        (size_t)rec.num_b_unsort != built.pending_list().size();
    // Worked out before the model is changed below, because m.sorted() must still be the state
    // before the query.
    int32_t want =
        build_failed && !m.sorted() ? GEN_2D_BAD_ARG : GEN_2D_NO_MEMORY;
    if (build_failed)
      m.enable_sort(true);
    else
      m = built;
    if (H.status_ != want)
      return "failed query gave " + std::to_string(H.status_) + ", expected " +
             std::to_string(want);
    return "";
  }

  // The five queries, each compared with the model over the window it
  // stands for.
  static std::string query(Harness &H, const Op &op, int h) {
    int32_t id = H.h_[h].id;
    Model &m = H.h_[h].model;
    int32_t sort_flag = op.arg & 1;
    // As in update, the extra low bits must not change what is found: the window for the model is
    // made from the plain coordinates.
    int32_t pt[2] = {GEN_2D_CALLER(op.x1) | op.low,
                     GEN_2D_CALLER(op.y1) | op.low};
    int32_t box[4] = {pt[0], pt[1], GEN_2D_CALLER(op.x2) | op.low,
                      GEN_2D_CALLER(op.y2) | op.low};
    Box w{op.x1, op.y1, op.x2, op.y2};
    // find_p stands for a window one unit larger on each side: the point (5, 7) becomes (4, 6)-(6,
    // 8). find and find_l use the window as it is.
    if (op.kind == Kind::find_p)
      w = {widen(op.x1, -1), widen(op.y1, -1), widen(op.x1, 1),
           widen(op.y1, 1)};
    else if (op.kind == Kind::find_exact_p)
      w = {op.x1, op.y1, op.x1, op.y1};
    else if (op.kind == Kind::locate)
      w = locate_window(m, w);

    sort_ind_list list{};
    const indx_rec *rec = gen2d_rec(id);
    armed(H, op, [&] {
      return call_query(op.kind, id, op, pt, box, sort_flag, &list);
    });
    // The numbers are copied out before the list is freed, and it is freed on the failure path as
    // well.
    std::vector<int32_t> got(list.ind_array, list.ind_array + list.num_ind);
    gen__sort_ind_list_free(&list);

    if (H.status_ != 0)
      return failed_query(H, h, *rec);
    // The order has to be judged before the sort below, which would hide a fault. That sort also
    // puts equal numbers side by side, so one pass finds duplicates, and makes the comparison
    // independent of the order found.
    if (sort_flag && !std::is_sorted(got.begin(), got.end()))
      return "sorted result out of order";
    std::sort(got.begin(), got.end());
    if (std::adjacent_find(got.begin(), got.end()) != got.end())
      return "an object reported twice";
    std::vector<int32_t> want = m.find(w);
    if (got != want) {
      std::ostringstream s;
      s << "query (" << w.x1 << "," << w.y1 << ")-(" << w.x2 << "," << w.y2
        << ") found " << got.size() << " objects, the model " << want.size();
      return s.str();
    }
    H.result_ = got;
    return "";
  }

  static std::string debug(Harness &, const Op &op, int) {
    gen__log_set_debug("gen_2d", (uint8_t)(op.arg & 1));
    return "";
  }

  static std::string nothing(Harness &, const Op &, int) { return ""; }

  // One row for each kind, in the order of Kind.
  static constexpr Row rows[] = {
      {Kind::create, create, nullptr, nullptr, DeadWant::zero},
      {Kind::del, nullptr, del, dead_delete, DeadWant::bad_arg},
      {Kind::del2, nullptr, del2, dead_delete2, DeadWant::bad_in_range},
      {Kind::legal_id, nullptr, legal_id, dead_legal_id,
       DeadWant::one_in_range},
      {Kind::set_init_quant, nullptr, set_init_quant, dead_set_init_quant,
       DeadWant::zero_in_range},
      {Kind::enable_sort, nullptr, enable_sort, dead_enable_sort,
       DeadWant::zero_in_range},
      {Kind::clear, nullptr, clear, dead_clear, DeadWant::bad_arg},
      {Kind::dup, nullptr, dup, dead_dup, DeadWant::bad_arg},
      {Kind::get_info, nullptr, get_info, dead_get_info, DeadWant::bad_arg},
      {Kind::get_alloc_info, nullptr, get_alloc_info, dead_get_alloc_info,
       DeadWant::bad_arg},
      {Kind::update, nullptr, update, dead_update, DeadWant::bad_arg},
      {Kind::update_l, nullptr, update, dead_update, DeadWant::bad_arg},
      {Kind::update_exact_p, nullptr, update, dead_update, DeadWant::bad_arg},
      {Kind::remove, nullptr, remove, dead_remove, DeadWant::bad_arg},
      {Kind::sort, nullptr, sort, dead_sort, DeadWant::bad_arg},
      {Kind::find, nullptr, query, dead_query, DeadWant::zero_in_range},
      {Kind::find_l, nullptr, query, dead_query, DeadWant::zero_in_range},
      {Kind::find_p, nullptr, query, dead_query, DeadWant::zero_in_range},
      {Kind::find_exact_p, nullptr, query, dead_query, DeadWant::zero_in_range},
      {Kind::locate, nullptr, query, dead_query, DeadWant::zero_in_range},
      {Kind::debug, nullptr, debug, dead_debug, DeadWant::zero},
  };
  // A kind outside the table does nothing and must give 0.
  static constexpr Row no_op = {Kind::count, nullptr, nothing, dead_nothing,
                                DeadWant::zero};
};

// row() uses the kind as an index, so a missing or misplaced row would run another operation's
// steps. The static_assert turns that into a build error when Kind changes.
constexpr bool rows_in_order() {
  for (size_t k = 0; k < std::size(Steps::rows); k++)
    if (Steps::rows[k].kind != (Kind)k)
      return false;
  return std::size(Steps::rows) == (size_t)Kind::count;
}
static_assert(rows_in_order(), "one row for each kind, in the order of Kind");

const Steps::Row &Steps::row(Kind kind) {
  return (size_t)kind < std::size(rows) ? rows[(size_t)kind] : no_op;
}

void set_trace(bool on) { trace = on; }

// Gives the window that locate must search, from the objects near w. Take w (10, 10)-(20, 20): an
// object (25, 12)-(30, 15) has gap 5 and sets hi_x to 25, then (0, 12)-(8, 15) has gap 2 and sets
// lo_x to 8. With no others the result is (6, -32768)-(27, 32767).
Box locate_window(const Model &m, const Box &w) {
  int32_t best = INT32_MAX;
  int32_t lo_x = -32768, lo_y = -32768, hi_x = 32767, hi_y = 32767;
  for (const auto &[ind, o] : m.objects()) {
    if (!o.present)
      continue;
    const Box &b = o.box;
    int gap_h = 0, gap_v = 0;
    char h = 0, v = 0;
    if (b.x2 < w.x1) {
      h = 'l';
      gap_h = w.x1 - b.x2;
    } else if (b.x1 > w.x2) {
      h = 'r';
      gap_h = b.x1 - w.x2;
    }
    if (b.y1 > w.y2) {
      v = 'a';
      gap_v = b.y1 - w.y2;
    } else if (b.y2 < w.y1) {
      v = 'b';
      gap_v = w.y1 - b.y2;
    }
    // An object that meets w on both axes limits no side.
    if (!h && !v)
      continue;
    // Only a strictly nearer object moves a side, and sides set by earlier ones stay. The result
    // therefore depends on the order in which the model lists its objects, and of two equally near
    // ones the first counts.
    if (gap_h + gap_v >= best)
      continue;
    best = gap_h + gap_v;
    if (h == 'l')
      lo_x = b.x2;
    if (h == 'r')
      hi_x = b.x1;
    if (v == 'a')
      hi_y = b.y1;
    if (v == 'b')
      lo_y = b.y2;
  }
  // Each side moves out by 2 unless that would leave the 16-bit range; then it stays where it is
  // and is not clamped. So -32766 becomes -32768, but -32767 stays.
  auto down = [](int32_t c) { return c - 2 >= INT16_MIN ? c - 2 : c; };
  auto up = [](int32_t c) { return c + 2 <= INT16_MAX ? c + 2 : c; };
  return {down(lo_x), down(lo_y), up(hi_x), up(hi_y)};
}

Harness::Harness() { gen__log_set_sink(quiet_sink, nullptr); }

Harness::~Harness() {
  // The sink is removed after finish, so messages from the last deletes are still dropped.
  finish();
  gen__log_set_sink(nullptr, nullptr);
}

int Harness::handle_of(int32_t id) const {
  for (int h = 0; h < num_handles; h++)
    if (h_[h].live && h_[h].id == id)
      return h;
  return -1;
}

std::string Harness::check_all() const {
  int live_slots = 0;
  // Counts the registry's own slots, to be compared with the handles: an index that a failed
  // create or dup left behind belongs to no handle and shows up only here.
  for (int32_t s = 0; s < indx_obj_num; s++)
    live_slots += indx_obj[s].busy;
  int live_handles = 0;
  for (int h = 0; h < num_handles; h++) {
    if (!h_[h].live)
      continue;
    live_handles++;
    if (!busy(h_[h].id))
      return "handle " + std::to_string(h) + ": index not live";
    std::string f = gen2d_check::check(*gen2d_rec(h_[h].id), h_[h].model);
    if (!f.empty())
      return "handle " + std::to_string(h) + ": " + f;
  }
  if (live_slots != live_handles)
    return "live indexes " + std::to_string(live_slots) + ", handles " +
           std::to_string(live_handles);
  return "";
}

// An operation on a target runs its live step when the id is a handle's
// index and its dead step otherwise; one that names no index (create) is
// skipped when every handle is in use. Every record is checked after it.
std::string Harness::exec(const Op &op) {
  // Reset for each operation, so a step that makes no call reports status 0 and no failure.
  status_ = 0;
  triggered_ = false;
  const Steps::Row &row = Steps::row(op.kind);
  std::string f;
  if (row.untargeted) {
    if (Steps::free_handle(*this) < 0)
      return "";
    f = row.untargeted(*this, op);
  } else {
    int32_t id = Steps::target_id(*this, op.target);
    int h = handle_of(id);
    // A live index that no handle owns would otherwise go to the dead step and be judged by the
    // wrong rules.
    if (busy(id) && h < 0)
      return "live index " + std::to_string(id) + " without a handle";
    f = h >= 0 ? row.live(*this, op, h) : Steps::dead(*this, row, op, id);
  }
  // Every record is checked, not just the target's, so damage done to another index is found at
  // the operation that caused it.
  if (f.empty())
    f = check_all();
  if (trace)
    fprintf(stderr, "%s: status %d%s\n", describe(op).c_str(), status_,
            triggered_ ? " (allocation failed)" : "");
  return f.empty() ? f : describe(op) + ": " + f;
}

std::string Harness::finish() {
  std::string f;
  // A failure still armed could hit the deletes below, so it is switched off first.
  gen__mem_fail_at(0);
  gen__log_set_debug("gen_2d", 0);
  for (int h = 0; h < num_handles; h++) {
    if (h_[h].live && gen__2d_delete(h_[h].id) != 0 && f.empty())
      f = "delete of handle " + std::to_string(h) + " failed";
    h_[h] = Handle{};
  }
  // The registry array indx_obj remains allocated once it exists, so one live block is right then
  // and none before.
  int64_t live = gen__mem_live_blocks();
  if (f.empty() && live != (indx_obj ? 1 : 0))
    f = std::to_string(live) + " blocks still allocated";
  return f;
}

namespace {

// Reads the input byte by byte; zeros once it is used up.
struct reader {
  const uint8_t *p, *end;
  bool more() const { return p < end; }
  // Zeros after the end let an operation that was cut short still be completed and run; more() is
  // asked only between operations.
  uint8_t u8() { return p < end ? *p++ : 0; }
};

int16_t coord(reader &r) {
  // Two codes give the limits of the range and 0x7E takes a full value from two further bytes. The
  // others give multiples of 3 from -381 to 375, close enough together for boxes to meet.
  uint8_t b = r.u8();
  if (b == 0x80)
    return INT16_MIN;
  if (b == 0x7F)
    return INT16_MAX;
  if (b == 0x7E)
    return (int16_t)(r.u8() << 8 | r.u8());
  return (int16_t)((int8_t)b * 3);
}

int16_t span(reader &r, int16_t lo) {
  uint8_t b = r.u8();
  // Bytes below 0xF0 give 0 to 39, 0xF0 to 0xFE steps of 4000 up to 56000, and 0xFF gives -1, an
  // inverted box that update must refuse. The clamp ends long spans at 32767; at lo -32768 it
  // turns -1 into 0, a valid box.
  int32_t ext = b < 0xF0 ? b % 40 : b == 0xFF ? -1 : (b - 0xF0) * 4000;
  return (int16_t)std::clamp<int32_t>(lo + ext, INT16_MIN, INT16_MAX);
}

int32_t object_number(reader &r) {
  uint8_t b = r.u8();
  // The result is 0 to 47 for most bytes, 100 to 5000 in steps of 700 for 0xF0 to 0xF7, which
  // makes the box array grow, and -1 to -8 for the rest, which must be refused.
  if (b < 0xF0)
    return b % 48;
  if (b < 0xF8)
    return 100 + (b - 0xF0) * 700;
  return -1 - (b - 0xF8);
}

} // namespace

// Every operation takes: kind, target, a flag byte (bits 3..5 all set: fail
// allocation 1 + bits 0..2 of the operation), then x1, span, y1, span,
// object number, arg (two more bytes for create). Quantities are small so that
// objects meet and builds and merges happen at small counts.
std::string Harness::run(const uint8_t *data, size_t size) {
  reader r{data, data + size};
  std::string f;
  // Stops at the first fault. All fields are read for every kind, even if unused, so their order
  // and number fix the meaning of an input.
  while (r.more() && f.empty()) {
    Op op;
    op.kind = (Kind)(r.u8() % (uint8_t)Kind::count);
    uint8_t t = r.u8();
    // Bytes from 224 on choose one of the four special targets behind the handles.
    op.target = t < 224 ? t % num_handles : num_handles + t % 4;
    uint8_t flags = r.u8();
    // A flag byte of 0x3A has bits 3 to 5 set and 2 in its low bits, so the third allocation
    // fails; op.low then repeats the byte as 0x3A3A.
    op.fail_at = (flags & 0x38) == 0x38 ? 1 + (flags & 7) : 0;
    op.low = (uint16_t)(flags * 257);
    op.x1 = coord(r);
    op.x2 = span(r, op.x1);
    op.y1 = coord(r);
    op.y2 = span(r, op.y1);
    op.ind = object_number(r);
    op.arg = r.u8();
    if (op.kind == Kind::set_init_quant)
      op.ind = (int32_t)(int8_t)op.arg * 25;
    if (op.kind == Kind::create) {
      // The value is 0 to 31. When a failure is armed it is 7, 15, 23 or 31, and none of these
      // selects the bad table in create_args.
      op.ind = flags >> 3;
      op.arg |= r.u8() << 8 | r.u8() << 16;
    }
    f = exec(op);
  }
  // Runs after a fault too, so that the next input starts without indexes; its own finding is
  // reported only if there was no earlier one.
  std::string g = finish();
  return f.empty() ? g : f;
}

} // namespace gen2d_fuzz
