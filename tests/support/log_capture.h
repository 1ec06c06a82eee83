// SPDX-License-Identifier: MIT
// Test helpers over the services stand-in: a scoped log capture and a scoped
// allocation-failure injection.
#ifndef VIDEZURARIV_TESTS_LOG_CAPTURE_H
#define VIDEZURARIV_TESTS_LOG_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dudizevidor/gen_services.h"

struct log_line {
  std::string category;
  int32_t severity;
  std::string text;
};

// Captures every log line while alive; restores stderr output afterwards.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<log_line> lines() const;
  // Texts of the "INTERNAL" failure reports, e.g. "(indx->busy) at ...".
  std::vector<std::string> failures() const;
  // The condition texts of the failure reports, without position.
  std::vector<std::string> conditions() const;
  // Number of error signals since this capture started.
  uint64_t sounds() const;
  void clear();

private:
  static void sink(void *ctx, const char *category, int32_t severity,
                   const char *line);
  mutable std::mutex mutex_;
  std::vector<log_line> lines_;
  uint64_t sound_base_;
};

// Makes the n-th allocation request from now on fail while alive.
class FailAt {
public:
  explicit FailAt(int64_t n) { gen__mem_fail_at(n); }
  ~FailAt() { gen__mem_fail_at(0); }
  FailAt(const FailAt &) = delete;
  FailAt &operator=(const FailAt &) = delete;
};

// A result list freed at scope end.
struct ResultList {
  sort_ind_list list{};
  ~ResultList() { gen__sort_ind_list_free(&list); }
  sort_ind_list *get() { return &list; }
  std::vector<int32_t> items() const {
    return std::vector<int32_t>(list.ind_array, list.ind_array + list.num_ind);
  }
};

#endif
