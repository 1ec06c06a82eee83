// SPDX-License-Identifier: MIT
#include "boxfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace gen2d {

namespace {

// Commas separate like blanks, so that a CSV line "0,0,10,10" is a box.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' ||
         c == ',';
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The first words of a line (up to 5, the most a box has) into out; returns
// how many there are. The text after '#' is a comment.
size_t split(std::string_view text, std::string_view (&out)[5]) {
  size_t count = 0;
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
    if (i > start) {
      if (count < 5)
        out[count] = text.substr(start, i - start);
      ++count;
    }
  }
  return count;
}

enum class parsed { ok, not_integer, too_large };

// A decimal integer with an optional sign, within 64 bits.
parsed parse_int(std::string_view w, int64_t &value) {
  size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
    negative = w[i] == '-';
    ++i;
  }
  if (i == w.size())
    return parsed::not_integer;
  uint64_t v = 0;
  bool too_large = false;
  for (; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9')
      return parsed::not_integer;
    unsigned d = static_cast<unsigned>(w[i] - '0');
    if (v > (UINT64_MAX - d) / 10)
      too_large = true;
    else
      v = v * 10 + d;
  }
  if (too_large || v > static_cast<uint64_t>(INT64_MAX))
    return parsed::too_large;
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return parsed::ok;
}

// A word as messages show it: unprintable bytes as '?', long ones cut.
std::string quoted(std::string_view w) {
  constexpr size_t shown_max = 40;
  std::string s = "\"";
  for (size_t i = 0; i < w.size() && i < shown_max; ++i)
    s += std::isprint(static_cast<unsigned char>(w[i])) ? w[i] : '?';
  if (w.size() > shown_max)
    s += "...";
  return s + "\"";
}

// A number as typed, for range messages (cut like quoted() when long).
std::string typed(std::string_view w) {
  std::string q = quoted(w);
  return q.substr(1, q.size() - 2);
}

} // namespace

template <class Reason> bool box_reader::refuse(Reason reason) {
  ++refused_;
  if (errors_.size() < max_kept_errors)
    errors_.push_back({line_, reason()});
  return false;
}

void box_reader::stop_at_long_line() {
  ++line_;
  at_start_ = false;
  stopped_ = true;
  refuse([] {
    return "line longer than " + std::to_string(max_line_bytes) + " bytes";
  });
}

// A line's words and their values; the four coordinates follow the object
// number when the line has one.
struct box_reader::fields {
  std::string_view word[5];
  size_t n = 0;
  int64_t v[5] = {};
  bool too_large[5] = {};
  size_t first() const { return n - 4; }
  const int64_t *c() const { return v + first(); }
};

bool box_reader::check_form(size_t n) {
  if (n != 4 && n != 5)
    return refuse([&] {
      return "expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), "
             "found " +
             std::to_string(n) + (n == 1 ? " word" : " words");
    });
  if (form_ != 0 && static_cast<int>(n) != form_)
    return refuse([&] {
      return std::to_string(n) + " numbers, but line " +
             std::to_string(form_line_) + " has " + std::to_string(form_) +
             "; a file uses one form throughout (x1 y1 x2 y2, or "
             "ind x1 y1 x2 y2 on every line)";
    });
  return true;
}

bool box_reader::parse(fields &f) {
  for (size_t i = 0; i < f.n; ++i) {
    parsed p = parse_int(f.word[i], f.v[i]);
    if (p == parsed::not_integer)
      return refuse([&] { return quoted(f.word[i]) + " is not an integer"; });
    f.too_large[i] = p == parsed::too_large;
  }
  return true;
}

bool box_reader::check_box(const fields &f, int64_t ind) {
  static const char *const names[] = {"x1", "y1", "x2", "y2"};
  const size_t first = f.first();
  const int64_t *c = f.c();
  if (f.n == 5 && (f.too_large[0] || ind < 0 || ind > max_object_number))
    return refuse([&] {
      return "object number " + typed(f.word[0]) + " is outside 0.." +
             std::to_string(max_object_number);
    });
  for (size_t i = 0; i < 4; ++i)
    if (f.too_large[first + i] || c[i] < INT16_MIN || c[i] > INT16_MAX)
      return refuse([&] {
        return std::string(names[i]) + " = " + typed(f.word[first + i]) +
               " is outside -32768..32767";
      });
  if (c[0] > c[2])
    return refuse([&] {
      return "x1 > x2 (" + std::to_string(c[0]) + " > " + std::to_string(c[2]) +
             ")";
    });
  if (c[1] > c[3])
    return refuse([&] {
      return "y1 > y2 (" + std::to_string(c[1]) + " > " + std::to_string(c[3]) +
             ")";
    });
  if (ind >= max_boxes)
    return refuse(
        [] { return "more than " + std::to_string(max_boxes) + " boxes"; });
  return true;
}

bool box_reader::mark_given(int64_t ind) {
  size_t i = static_cast<size_t>(ind);
  if (i >= seen_.size())
    seen_.resize(i + 1, false);
  if (seen_[i]) {
    // Looking up the first line is linear, but only for the few refused
    // lines that are kept: the check stays linear in the file.
    return refuse([&] {
      int64_t first_line = 0;
      for (const box_entry &b : boxes_)
        if (b.ind == ind) {
          first_line = b.line;
          break;
        }
      return "object number " + std::to_string(ind) +
             " already given on line " + std::to_string(first_line);
    });
  }
  seen_[i] = true;
  return true;
}

bool box_reader::add_line(std::string_view text) {
  ++line_;
  // Editors on some systems start a UTF-8 file with a byte-order mark.
  if (at_start_ && text.substr(0, byte_order_mark.size()) == byte_order_mark)
    text.remove_prefix(byte_order_mark.size());
  at_start_ = false;
  fields f;
  f.n = split(text, f.word);
  if (f.n == 0)
    return true;
  if (!check_form(f.n) || !parse(f))
    return false;
  int64_t ind = f.n == 5 ? f.v[0] : static_cast<int64_t>(boxes_.size());
  if (!check_box(f, ind) || (f.n == 5 && !mark_given(ind)))
    return false;
  if (form_ == 0) {
    form_ = static_cast<int>(f.n);
    form_line_ = line_;
  }
  const int64_t *c = f.c();
  boxes_.push_back({static_cast<int32_t>(ind), static_cast<int16_t>(c[0]),
                    static_cast<int16_t>(c[1]), static_cast<int16_t>(c[2]),
                    static_cast<int16_t>(c[3]), line_});
  return true;
}

namespace {

// The start of a line that spans two reads.
struct pending_line {
  std::string text;
  bool partial = false; // text holds the start of the current line
};

// Hands the whole lines of [p, end) to the reader and keeps the start of
// an unfinished one; stops the reader at a line longer than max_line_bytes.
void cut_lines(const char *p, const char *end, pending_line &line,
               box_reader &reader) {
  while (p < end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
    size_t piece = static_cast<size_t>((nl ? nl : end) - p);
    if (line.text.size() + piece > max_line_bytes) {
      reader.stop_at_long_line();
      return;
    }
    if (!nl) {
      line.text.append(p, end);
      line.partial = true;
      return;
    }
    if (!line.partial) {
      reader.add_line(std::string_view(p, piece));
    } else {
      line.text.append(p, nl);
      reader.add_line(line.text);
      line.text.clear();
      line.partial = false;
    }
    p = nl + 1;
  }
}

} // namespace

// Lines are cut from a fixed buffer; only a line that spans two reads is
// copied, and never beyond max_line_bytes.
int read_box_stream(std::FILE *in, box_reader &reader,
                    const std::function<void(uint64_t)> &progress) {
  pending_line line;
  line.text.reserve(256);
  char buf[1 << 16];
  uint64_t bytes = 0, reported = 0;
  int error = 0;
  while (!reader.stopped()) {
    errno = 0;
    size_t got = std::fread(buf, 1, sizeof buf, in);
    if (got == 0) {
      if (std::ferror(in))
        error = errno != 0 ? errno : EIO;
      break;
    }
    bytes += got;
    cut_lines(buf, buf + got, line, reader);
    if (progress && bytes - reported >= (1u << 20)) {
      progress(bytes);
      reported = bytes;
    }
  }
  if (line.partial && !reader.stopped() && error == 0)
    reader.add_line(line.text);
  if (progress)
    progress(bytes);
  return error;
}

} // namespace gen2d
