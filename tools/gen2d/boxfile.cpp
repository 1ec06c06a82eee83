#include "boxfile.h"

#include <cctype>
#include <cstring>

namespace gen2d {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits at white space; the text after '#' is a comment.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  size_t hash = text.find('#');
  if (hash != std::string_view::npos)
    text = text.substr(0, hash);
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i]))
      ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i]))
      ++i;
    if (i > start)
      words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A decimal integer with an optional sign. Values beyond 64 bits saturate,
// which every range test below refuses all the same.
bool parse_int(std::string_view w, int64_t &value) {
  size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
    negative = w[i] == '-';
    ++i;
  }
  if (i == w.size())
    return false;
  int64_t v = 0;
  for (; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9')
      return false;
    if (v < INT64_MAX / 20)
      v = v * 10 + (w[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

std::string quoted(std::string_view w) {
  std::string s = "\"";
  for (char c : w)
    s += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return s + "\"";
}

} // namespace

bool box_reader::refuse(std::string reason) {
  errors_.push_back({line_, std::move(reason)});
  return false;
}

bool box_reader::add_line(std::string_view text) {
  ++line_;
  std::vector<std::string_view> w = split(text);
  if (w.empty())
    return true;
  const int n = static_cast<int>(w.size());
  if (n != 4 && n != 5)
    return refuse("expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), "
                  "found " +
                  std::to_string(n) + (n == 1 ? " word" : " words"));
  if (form_ != 0 && n != form_)
    return refuse(std::to_string(n) + " numbers, but line " +
                  std::to_string(form_line_) + " has " + std::to_string(form_) +
                  "; a file uses one form throughout (x1 y1 x2 y2, or "
                  "ind x1 y1 x2 y2 on every line)");
  int64_t v[5] = {};
  for (int i = 0; i < n; ++i)
    if (!parse_int(w[i], v[i]))
      return refuse(quoted(w[i]) + " is not an integer");

  static const char *const names[] = {"x1", "y1", "x2", "y2"};
  const int64_t *c = v + (n - 4);
  int64_t ind = n == 5 ? v[0] : static_cast<int64_t>(boxes_.size());
  if (n == 5 && (ind < 0 || ind > max_object_number))
    return refuse("object number " + std::to_string(ind) + " is outside 0.." +
                  std::to_string(max_object_number));
  for (int i = 0; i < 4; ++i)
    if (c[i] < INT16_MIN || c[i] > INT16_MAX)
      return refuse(std::string(names[i]) + " = " + std::to_string(c[i]) +
                    " is outside -32768..32767");
  if (c[0] > c[2])
    return refuse("x1 > x2 (" + std::to_string(c[0]) + " > " +
                  std::to_string(c[2]) + ")");
  if (c[1] > c[3])
    return refuse("y1 > y2 (" + std::to_string(c[1]) + " > " +
                  std::to_string(c[3]) + ")");
  if (ind >= max_boxes)
    return refuse("more than " + std::to_string(max_boxes) + " boxes");
  if (n == 5) {
    size_t i = static_cast<size_t>(ind);
    if (i >= seen_.size())
      seen_.resize(i + 1, false);
    if (seen_[i]) {
      int32_t first = 0;
      for (const box_entry &b : boxes_)
        if (b.ind == ind) {
          first = b.line;
          break;
        }
      return refuse("object number " + std::to_string(ind) +
                    " already given on line " + std::to_string(first));
    }
    seen_[i] = true;
  }
  if (form_ == 0) {
    form_ = n;
    form_line_ = line_;
  }
  boxes_.push_back({static_cast<int32_t>(ind), static_cast<int16_t>(c[0]),
                    static_cast<int16_t>(c[1]), static_cast<int16_t>(c[2]),
                    static_cast<int16_t>(c[3]), line_});
  return true;
}

void read_box_stream(std::FILE *in, box_reader &reader,
                     const std::function<void(uint64_t)> &progress) {
  std::string line;
  char buf[1 << 16];
  uint64_t bytes = 0, reported = 0;
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) {
    bytes += got;
    const char *p = buf, *end = buf + got;
    while (p < end) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
      if (!nl) {
        line.append(p, end);
        break;
      }
      if (line.empty()) {
        reader.add_line(std::string_view(p, nl - p));
      } else {
        line.append(p, nl);
        reader.add_line(line);
        line.clear();
      }
      p = nl + 1;
    }
    if (progress && bytes - reported >= (1u << 20)) {
      progress(bytes);
      reported = bytes;
    }
  }
  if (!line.empty())
    reader.add_line(line);
  if (progress)
    progress(bytes);
}

} // namespace gen2d
