#include "support/harness.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "gen/gen_2d/gen_2d_int.h"
#include "support/checker.h"

namespace gen2d_fuzz {

using gen2d_model::Box;
using gen2d_model::Model;

namespace {

bool trace = false;

void quiet_sink(void *, const char *, int32_t, const char *) {}

// Arms an allocation failure for one operation and tells afterwards
// whether it fired.
class Armed {
public:
  explicit Armed(int32_t n) : n_(n), start_(gen__mem_request_count()) {
    if (n_ > 0)
      gen__mem_fail_at(n_);
  }
  ~Armed() { gen__mem_fail_at(0); }
  bool fired() const {
    return n_ > 0 && gen__mem_request_count() - start_ >= n_;
  }

private:
  int32_t n_;
  int64_t start_;
};

bool busy(int32_t id) { return gen2d_id_in_range(id) && gen2d_rec(id)->busy; }

std::string describe(const Op &op) {
  std::ostringstream s;
  s << "op " << (int)op.kind << " target " << (int)op.target << " box ("
    << op.x1 << "," << op.y1 << ")-(" << op.x2 << "," << op.y2 << ") ind "
    << op.ind << " arg " << op.arg << " fail_at " << op.fail_at;
  return s.str();
}

int16_t widen(int16_t c, int32_t by) {
  int32_t v = (int32_t)c + by;
  return (int16_t)std::clamp<int32_t>(v, INT16_MIN, INT16_MAX);
}

const uint32_t groups_a[] = {3, 6, 10, 0xFFFF};
const uint32_t groups_b[] = {0, 1, 2, 4, 0xFFFF};
const uint32_t groups_c[] = {0xFFFF};
const uint32_t groups_bad[] = {3, 0x1FFFF};

} // namespace

void set_trace(bool on) { trace = on; }

Box locate_window(const Model &m, const Box &w) {
  int32_t best = INT32_MAX;
  int32_t lo_x = -32767, lo_y = -32767, hi_x = 32767, hi_y = 32767;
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
    if (!h && !v)
      continue;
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
  auto down = [](int32_t c) { return c - 2 >= INT16_MIN ? c - 2 : c; };
  auto up = [](int32_t c) { return c + 2 <= INT16_MAX ? c + 2 : c; };
  return {down(lo_x), down(lo_y), up(hi_x), up(hi_y)};
}

Harness::Harness() { gen__log_set_sink(quiet_sink, nullptr); }

Harness::~Harness() {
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

std::string Harness::exec(const Op &op) {
  status_ = 0;
  triggered_ = false;
  std::string f;
  if (op.kind == Kind::create) {
    int h = 0;
    while (h < num_handles && h_[h].live)
      h++;
    if (h == num_handles)
      return "";
    const uint32_t *groups = nullptr;
    int32_t n = 0;
    bool bad = false;
    switch (op.ind % 5) {
    case 1:
      groups = groups_a, n = 4;
      break;
    case 2:
      groups = groups_b, n = 5;
      break;
    case 3:
      groups = groups_c, n = 1;
      break;
    case 4:
      bad = true;
      groups = groups_bad, n = (op.ind / 5) % 2 ? 2 : 0;
      break;
    default:
      break;
    }
    int32_t params[4];
    gen2d_model::Params mp;
    const int32_t *pp = nullptr;
    uint32_t a = (uint32_t)op.arg;
    if (a % 4) {
      params[0] = 1 + (int32_t)((a >> 2) % 8);
      params[1] = 1 + (int32_t)((a >> 5) % 8);
      params[2] = 1 + (int32_t)((a >> 8) % 64);
      params[3] = (int32_t)((a >> 14) % 9);
      mp = {params[0], params[1], params[3]};
      pp = params;
    }
    uint32_t uid = 0;
    {
      Armed armed(op.fail_at);
      status_ = gen__2d_create(groups, n, pp, &uid);
      triggered_ = armed.fired();
    }
    if (bad) {
      if (status_ != GEN_2D_BAD_ARG)
        f = "create with a bad table gave " + std::to_string(status_);
    } else if (triggered_) {
      if (status_ != GEN_2D_NO_MEMORY)
        f = "create without memory gave " + std::to_string(status_);
    } else if (status_ != 0) {
      f = "create gave " + std::to_string(status_);
    } else {
      h_[h].live = true;
      h_[h].id = (int32_t)uid;
      h_[h].num_d_groups = groups ? n : 9;
      h_[h].model = Model(mp);
    }
  } else {
    int32_t id = 9999;
    switch (op.target % num_targets) {
    case t_below:
      break;
    case t_above:
      id = GEN_2D_ID_BASE + indx_obj_num;
      break;
    case t_min:
      id = INT32_MIN;
      break;
    case t_last:
      id = GEN_2D_ID_BASE + indx_obj_num - 1;
      break;
    default:
      id = h_[op.target % num_targets].id;
      if (id == 0)
        id = 9999;
      break;
    }
    int h = handle_of(id);
    if (busy(id) && h < 0)
      return "live index " + std::to_string(id) + " without a handle";
    if (h >= 0) {
      f = exec_live(op, h);
    } else {
      // No live index: only the range decides.
      bool in_range = gen2d_id_in_range(id);
      int32_t want = GEN_2D_BAD_ARG;
      uint32_t held = 1, used = 1, info[7], var = (uint32_t)id, new_id = 0;
      sort_ind_list list{};
      int32_t pt[2] = {GEN_2D_CALLER(op.x1), GEN_2D_CALLER(op.y1)};
      int32_t box[4] = {pt[0], pt[1], GEN_2D_CALLER(op.x2),
                        GEN_2D_CALLER(op.y2)};
      switch (op.kind) {
      case Kind::del:
        status_ = gen__2d_delete(id);
        break;
      case Kind::del2:
        status_ = gen__2d_delete2(&var);
        want = in_range ? GEN_2D_BAD_ARG : 0;
        if (var != 0)
          f = "delete2 left its variable";
        break;
      case Kind::legal_id:
        status_ = gen__2d_legal_id(id);
        want = in_range ? 1 : 0;
        break;
      case Kind::set_init_quant:
        status_ = gen__2d_set_init_quant(id, op.ind);
        want = in_range ? 0 : GEN_2D_BAD_ARG;
        break;
      case Kind::enable_sort:
        status_ = gen__2d_enable_sort(id, (uint8_t)op.arg);
        want = in_range ? 0 : GEN_2D_BAD_ARG;
        break;
      case Kind::clear:
        status_ = gen__2d_clear(id);
        break;
      case Kind::dup:
        status_ = gen__2d_dup(id, &new_id);
        if (new_id != 0)
          f = "dup of a dead index wrote an id";
        break;
      case Kind::get_info:
        status_ = gen__2d_get_info(id, info);
        break;
      case Kind::get_alloc_info:
        status_ = gen__2d_get_alloc_info(id, &held, &used);
        if (held != 0 || used != 0)
          f = "get_alloc_info left its outputs";
        break;
      case Kind::update:
      case Kind::update_l:
      case Kind::update_exact_p:
        status_ = gen__2d_update(id, op.x1, op.y1, op.x2, op.y2, op.ind);
        break;
      case Kind::remove:
        status_ = gen__2d_remove(id, op.ind);
        break;
      case Kind::sort:
        status_ = gen__2d_sort(id, op.arg);
        break;
      case Kind::find:
      case Kind::find_l:
      case Kind::find_p:
      case Kind::find_exact_p:
      case Kind::locate:
        status_ = op.kind == Kind::locate
                      ? gen__2d_locate(id, op.x1, op.y1, op.x2, op.y2, 1, &list)
                  : op.kind == Kind::find_l ? gen__2d_find_l(id, box, 1, &list)
                  : op.kind == Kind::find_p ? gen__2d_find_p(id, pt, 1, &list)
                  : op.kind == Kind::find_exact_p
                      ? gen__2d_find_exact_p(id, pt, 1, &list)
                      : gen__2d_find(id, op.x1, op.y1, op.x2, op.y2, 1, &list);
        want = in_range ? 0 : GEN_2D_BAD_ARG;
        if (status_ == 0 && list.num_ind != 0)
          f = "a query of a dead index found objects";
        gen__sort_ind_list_free(&list);
        break;
      case Kind::debug:
        gen__log_set_debug("gen_2d", (uint8_t)(op.arg & 1));
        want = 0;
        break;
      default:
        want = 0;
        break;
      }
      if (f.empty() && status_ != want)
        f = "id " + std::to_string(id) + " gave " + std::to_string(status_) +
            ", expected " + std::to_string(want);
    }
  }
  if (f.empty())
    f = check_all();
  if (trace)
    fprintf(stderr, "%s: status %d%s\n", describe(op).c_str(), status_,
            triggered_ ? " (allocation failed)" : "");
  return f.empty() ? f : describe(op) + ": " + f;
}

std::string Harness::query(const Op &op, int h, int32_t id) {
  Model &m = h_[h].model;
  int32_t sort_flag = op.arg & 1;
  int32_t pt[2] = {GEN_2D_CALLER(op.x1) | op.low,
                   GEN_2D_CALLER(op.y1) | op.low};
  int32_t box[4] = {pt[0], pt[1], GEN_2D_CALLER(op.x2) | op.low,
                    GEN_2D_CALLER(op.y2) | op.low};
  Box w{op.x1, op.y1, op.x2, op.y2};
  if (op.kind == Kind::find_p)
    w = {widen(op.x1, -1), widen(op.y1, -1), widen(op.x1, 1), widen(op.y1, 1)};
  else if (op.kind == Kind::find_exact_p)
    w = {op.x1, op.y1, op.x1, op.y1};
  else if (op.kind == Kind::locate)
    w = locate_window(m, w);

  sort_ind_list list{};
  const indx_rec *rec = gen2d_rec(id);
  {
    Armed armed(op.fail_at);
    switch (op.kind) {
    case Kind::find_l:
      status_ = gen__2d_find_l(id, box, sort_flag, &list);
      break;
    case Kind::find_p:
      status_ = gen__2d_find_p(id, pt, sort_flag, &list);
      break;
    case Kind::find_exact_p:
      status_ = gen__2d_find_exact_p(id, pt, sort_flag, &list);
      break;
    case Kind::locate:
      status_ =
          gen__2d_locate(id, op.x1, op.y1, op.x2, op.y2, sort_flag, &list);
      break;
    default:
      status_ = gen__2d_find(id, op.x1, op.y1, op.x2, op.y2, sort_flag, &list);
      break;
    }
    triggered_ = armed.fired();
  }
  std::vector<int32_t> got(list.ind_array, list.ind_array + list.num_ind);
  gen__sort_ind_list_free(&list);

  if (status_ != 0) {
    if (!triggered_)
      return "query gave " + std::to_string(status_);
    // Either the build before the scan or the growth of the list failed.
    Model built = m;
    built.start_query();
    bool build_failed =
        rec->sorted != built.sorted() ||
        (size_t)rec->num_b_unsort != built.pending_list().size();
    int32_t want =
        build_failed && !m.sorted() ? GEN_2D_BAD_ARG : GEN_2D_NO_MEMORY;
    if (build_failed)
      m.enable_sort(true);
    else
      m = built;
    if (status_ != want)
      return "failed query gave " + std::to_string(status_) + ", expected " +
             std::to_string(want);
    return "";
  }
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
  result_ = got;
  return "";
}

std::string Harness::exec_live(const Op &op, int h) {
  Handle &hd = h_[h];
  Model &m = hd.model;
  int32_t id = hd.id;
  indx_rec *rec = gen2d_rec(id);
  auto expect = [&](int32_t want) -> std::string {
    if (status_ == want)
      return "";
    return "gave " + std::to_string(status_) + ", expected " +
           std::to_string(want);
  };

  switch (op.kind) {
  case Kind::del:
    status_ = gen__2d_delete(id);
    hd.live = false;
    return expect(0);
  case Kind::del2: {
    uint32_t var = (uint32_t)id;
    if (op.arg & 1) {
      status_ = gen__2d_delete2((uint32_t *)1000);
      return expect(GEN_2D_BAD_ARG);
    }
    status_ = gen__2d_delete2(&var);
    hd.live = false;
    if (var != 0)
      return "delete2 left its variable";
    return expect(0);
  }
  case Kind::legal_id:
    status_ = gen__2d_legal_id(id);
    return expect(1);
  case Kind::set_init_quant:
    status_ = gen__2d_set_init_quant(id, op.ind);
    return expect(0);
  case Kind::enable_sort:
    status_ = gen__2d_enable_sort(id, (uint8_t)op.arg);
    m.enable_sort((uint8_t)op.arg != 0);
    return expect(0);
  case Kind::clear: {
    {
      Armed armed(op.fail_at);
      status_ = gen__2d_clear(id);
      triggered_ = armed.fired();
    }
    if (triggered_) {
      std::string f = expect(GEN_2D_NO_MEMORY);
      if (f.empty())
        f = gen2d_check::check_index(*rec);
      if (!f.empty())
        return f;
      // The objects stay in the old box array; clear again to follow.
      m.clear();
      if (gen__2d_clear(id) != 0)
        return "clear after a failed clear failed";
      return "";
    }
    m.clear();
    return expect(0);
  }
  case Kind::dup: {
    if (op.arg & 1) {
      status_ = gen__2d_dup(id, (uint32_t *)1000);
      return expect(GEN_2D_BAD_ARG);
    }
    int n = 0;
    while (n < num_handles && h_[n].live)
      n++;
    if (n == num_handles)
      return "";
    uint32_t new_id = 0;
    {
      Armed armed(op.fail_at);
      status_ = gen__2d_dup(id, &new_id);
      triggered_ = armed.fired();
    }
    if (triggered_) {
      if (busy((int32_t)new_id))
        return "a failed dup left its copy";
      return expect(GEN_2D_NO_MEMORY);
    }
    if (status_ == 0) {
      h_[n] = hd;
      h_[n].id = (int32_t)new_id;
    }
    return expect(0);
  }
  case Kind::get_info: {
    uint32_t info[7];
    if (op.arg & 1) {
      status_ = gen__2d_get_info(id, (uint32_t *)1000);
      return expect(GEN_2D_BAD_ARG);
    }
    status_ = gen__2d_get_info(id, info);
    if (info[GEN_2D_INFO_NUM_INDEX] != (uint32_t)m.num_index() ||
        info[GEN_2D_INFO_NUM_B_UNSORT] != m.pending_list().size() ||
        info[GEN_2D_INFO_NUM_D_GROUPS] != (uint32_t)hd.num_d_groups ||
        info[GEN_2D_INFO_ALLOC_INDEX] < info[GEN_2D_INFO_NUM_INDEX] ||
        info[GEN_2D_INFO_ALLOC_B_UNSORT] < info[GEN_2D_INFO_NUM_B_UNSORT])
      return "get_info disagrees with the model";
    return expect(0);
  }
  case Kind::get_alloc_info: {
    uint32_t held = 0, used = 0;
    if (op.arg & 1) {
      status_ = gen__2d_get_alloc_info(id, &held, nullptr);
      return expect(GEN_2D_BAD_ARG);
    }
    status_ = gen__2d_get_alloc_info(id, &held, &used);
    if (used < 128 + 48 * (uint32_t)hd.num_d_groups || held < used)
      return "get_alloc_info: held " + std::to_string(held) + ", used " +
             std::to_string(used);
    return expect(0);
  }
  case Kind::update:
  case Kind::update_l:
  case Kind::update_exact_p: {
    int16_t x2 = op.kind == Kind::update_exact_p ? op.x1 : op.x2;
    int16_t y2 = op.kind == Kind::update_exact_p ? op.y1 : op.y2;
    int32_t box[4] = {GEN_2D_CALLER(op.x1) | op.low,
                      GEN_2D_CALLER(op.y1) | op.low, GEN_2D_CALLER(x2) | op.low,
                      GEN_2D_CALLER(y2) | op.low};
    int32_t alloc_b = rec->alloc_b, pending = rec->num_b_unsort;
    bool was_sorted = m.sorted();
    {
      Armed armed(op.fail_at);
      if (op.kind == Kind::update)
        status_ = gen__2d_update(id, op.x1, op.y1, x2, y2, op.ind);
      else if (op.kind == Kind::update_l)
        status_ = gen__2d_update_l(id, box, op.ind);
      else
        status_ = gen__2d_update_exact_p(id, box, op.ind);
      triggered_ = armed.fired();
    }
    rec = gen2d_rec(id);
    if (x2 < op.x1 || y2 < op.y1 || op.ind < 0)
      return expect(GEN_2D_BAD_ARG);
    Box b{op.x1, op.y1, x2, y2};
    if (!triggered_) {
      m.update(b, op.ind);
      return expect(0);
    }
    if (op.ind >= rec->alloc_b && rec->alloc_b == alloc_b)
      return expect(GEN_2D_NO_MEMORY); // the box array did not grow
    if (rec->num_b_unsort == pending)
      return expect(GEN_2D_NO_MEMORY); // no room to queue: box not stored
    m.store(b, op.ind);
    m.enqueue(op.ind); // queued; the build failed
    return expect(was_sorted ? GEN_2D_NO_MEMORY : GEN_2D_BAD_ARG);
  }
  case Kind::remove:
    status_ = gen__2d_remove(id, op.ind);
    if (op.ind < 0 || op.ind >= rec->alloc_b)
      return expect(GEN_2D_BAD_ARG);
    m.remove(op.ind);
    return expect(0);
  case Kind::sort: {
    {
      Armed armed(op.fail_at);
      status_ = gen__2d_sort(id, op.arg);
      triggered_ = armed.fired();
    }
    if (triggered_)
      return expect(m.sorted() ? GEN_2D_NO_MEMORY : GEN_2D_BAD_ARG);
    m.sort();
    return expect(0);
  }
  case Kind::find:
  case Kind::find_l:
  case Kind::find_p:
  case Kind::find_exact_p:
  case Kind::locate:
    return query(op, h, id);
  case Kind::debug:
    gen__log_set_debug("gen_2d", (uint8_t)(op.arg & 1));
    return "";
  default:
    return "";
  }
}

std::string Harness::finish() {
  std::string f;
  gen__mem_fail_at(0);
  gen__log_set_debug("gen_2d", 0);
  for (int h = 0; h < num_handles; h++) {
    if (h_[h].live && gen__2d_delete(h_[h].id) != 0 && f.empty())
      f = "delete of handle " + std::to_string(h) + " failed";
    h_[h] = Handle{};
  }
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
  uint8_t u8() { return p < end ? *p++ : 0; }
};

int16_t coord(reader &r) {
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
  int32_t ext = b < 0xF0 ? b % 40 : b == 0xFF ? -1 : (b - 0xF0) * 4000;
  return (int16_t)std::clamp<int32_t>(lo + ext, INT16_MIN, INT16_MAX);
}

int32_t object_number(reader &r) {
  uint8_t b = r.u8();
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
  while (r.more() && f.empty()) {
    Op op;
    op.kind = (Kind)(r.u8() % (uint8_t)Kind::count);
    uint8_t t = r.u8();
    op.target = t < 224 ? t % num_handles : num_handles + t % 4;
    uint8_t flags = r.u8();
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
      op.ind = flags >> 3;
      op.arg |= r.u8() << 8 | r.u8() << 16;
    }
    f = exec(op);
  }
  std::string g = finish();
  return f.empty() ? g : f;
}

} // namespace gen2d_fuzz
