// SPDX-License-Identifier: MIT
#include "support/log_capture.h"

// Gathers log lines in memory while the object lives and answers from copies. The sink appends
// under the mutex; failures() filters the copy from lines(), and conditions() trims what
// failures() returns. Error signals are counted from a baseline taken at construction and again by
// clear().
LogCapture::LogCapture() : sound_base_(gen__err_sound_count()) {
  gen__log_set_sink(&LogCapture::sink, this);
}

LogCapture::~LogCapture() { gen__log_set_sink(nullptr, nullptr); }

void LogCapture::sink(void *ctx, const char *category, int32_t severity,
                      const char *line) {
  auto *self = static_cast<LogCapture *>(ctx);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.push_back({category, severity, line});
}

std::vector<log_line> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::failures() const {
  std::vector<std::string> out;
  for (const log_line &l : lines())
    if (l.category == "INTERNAL")
      out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::conditions() const {
  std::vector<std::string> out;
  for (const std::string &t : failures()) {
    // "(<cond>) at <file> <line>\n": the condition ends at the last ") at ".
    size_t end = t.rfind(") at ");
    // For "(a) at f 3" end is 2, so substr(1, 1) gives "a"; a text without the marker is kept
    // whole.
    out.push_back(
        t.size() > 1 && end != std::string::npos ? t.substr(1, end - 1) : t);
  }
  return out;
}

uint64_t LogCapture::sounds() const {
  return gen__err_sound_count() - sound_base_;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  sound_base_ = gen__err_sound_count();
}
