// SPDX-License-Identifier: MIT
// A program runner over the box index: executes operations on a few indexes
// and on the reference model side by side, and checks after every step that
// statuses are the expected ones, every query answers like the model, every
// record passes the integrity checker and nothing leaks.
//
// The same runner serves the fuzzer (bytes decoded into operations), the
// corpus replay under ctest, the differential tests and the
// allocation-failure sweep (operations built directly).
#ifndef VIDEZURARIV_TESTS_HARNESS_H
#define VIDEZURARIV_TESTS_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/model.h"

namespace gen2d_fuzz {

enum class Kind : uint8_t {
  create,
  del,
  del2,
  legal_id,
  set_init_quant,
  enable_sort,
  clear,
  dup,
  get_info,
  get_alloc_info,
  update,
  update_l,
  update_exact_p,
  remove,
  sort,
  find,
  find_l,
  find_p,
  find_exact_p,
  locate,
  debug, // switches the build timing on or off
  count
};

constexpr int num_handles = 4;

// Targets 0..3 name the handles; the others are ids that name no live
// index or lie outside the registry.
enum Target : uint8_t {
  t_below = 4, // 9999
  t_above = 5, // first id never handed out
  t_min = 6,   // INT32_MIN
  t_last = 7,  // the highest id handed out, live or free
  num_targets = 8
};

struct Op {
  Kind kind = Kind::find;
  uint8_t target = 0;
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int32_t ind = 0;     // object number, quant or variant
  int32_t arg = 0;     // sort_flag, free_unsort, enable, params choice
  uint16_t low = 0;    // lower 16 bits of the 32-bit caller coordinates
  int32_t fail_at = 0; // > 0: the fail_at-th allocation of this op fails
};

class Harness {
public:
  Harness();
  ~Harness();
  Harness(const Harness &) = delete;
  Harness &operator=(const Harness &) = delete;

  // Runs one operation; "" or a description of the first fault.
  std::string exec(const Op &op);
  // Deletes every index and checks that only the registry stays allocated.
  std::string finish();
  // Decodes bytes into operations and runs them, then finish().
  std::string run(const uint8_t *data, size_t size);

  int32_t last_status() const { return status_; }
  bool triggered() const { return triggered_; }
  bool live(int h) const { return h_[h].live; }
  int32_t id(int h) const { return h_[h].id; }
  const gen2d_model::Model &model(int h) const { return h_[h].model; }
  // Result of the last successful query, ascending.
  const std::vector<int32_t> &last_result() const { return result_; }

private:
  struct Handle {
    bool live = false;
    int32_t id = 0;
    int32_t num_d_groups = 0;
    gen2d_model::Model model{gen2d_model::Params{}};
  };

  // The step of each kind of operation, dispatched from a table.
  friend struct Steps;

  std::string check_all() const;
  int handle_of(int32_t id) const;

  Handle h_[num_handles];
  std::vector<int32_t> result_;
  int32_t status_ = 0;
  bool triggered_ = false;
};

// Prints every operation and its status to stderr (for the replay tool).
void set_trace(bool on);

// The window the locate of the model's objects passes to the query.
gen2d_model::Box locate_window(const gen2d_model::Model &m,
                               const gen2d_model::Box &w);

} // namespace gen2d_fuzz

#endif
