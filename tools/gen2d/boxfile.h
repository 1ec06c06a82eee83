// SPDX-License-Identifier: MIT
// The box file: one box per line, "x1 y1 x2 y2" (the object number is the
// box's position among the file's boxes, from 0) or "ind x1 y1 x2 y2",
// the numbers separated by blanks or commas. Blank lines and '#' comments
// are skipped, and so is a UTF-8 byte-order mark at the start of the file.
// A file uses one of the two forms throughout. Refused lines are counted;
// the first few are kept with their line number and reason, the rest of
// them is not kept at all.
#ifndef GEN2D_BOXFILE_H
#define GEN2D_BOXFILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gen2d {

// Object numbers index the library's box array directly (10 bytes each, up
// to the largest number), so given numbers are kept where a stray large one
// cannot take gigabytes; numbered by position, a file is dense anyway.
constexpr int64_t max_object_number = 9999999;
constexpr int64_t max_boxes = 200000000;
// A longer line is not a box file's: reading stops there.
constexpr size_t max_line_bytes = 65536;
// Refused lines kept with their reason; the others are only counted.
constexpr size_t max_kept_errors = 20;

struct box_entry {
  int32_t ind;
  int16_t x1, y1, x2, y2;
  int64_t line;
};

struct line_error {
  int64_t line;
  std::string reason;
};

// Reads a box file line by line.
class box_reader {
public:
  // lines_before: lines already read before the first one given here (a
  // file read in parts); line numbers count on from it.
  explicit box_reader(int64_t lines_before = 0)
      : line_(lines_before), at_start_(lines_before == 0) {}
  // Takes one line (without its end of line); false when it was refused.
  bool add_line(std::string_view text);
  // Refuses the next line as longer than max_line_bytes and takes no more.
  void stop_at_long_line();
  const std::vector<box_entry> &boxes() const { return boxes_; }
  // The first max_kept_errors refused lines, in order.
  const std::vector<line_error> &errors() const { return errors_; }
  // Every refused line.
  uint64_t refused() const { return refused_; }
  // A line was too long and nothing after it was read.
  bool stopped() const { return stopped_; }
  int64_t lines() const { return line_; }

private:
  struct fields;
  template <class Reason> bool refuse(Reason reason);
  // The checks of one line, in order; each refuses the line when it fails.
  bool check_form(size_t n);
  bool parse(fields &f);
  bool check_box(const fields &f, int64_t ind);
  bool mark_given(int64_t ind);
  std::vector<box_entry> boxes_;
  std::vector<line_error> errors_;
  uint64_t refused_ = 0;
  std::vector<bool> seen_; // object numbers given so far
  int64_t line_ = 0;
  int form_ = 0;          // 4 or 5 once the first box fixed it
  int64_t form_line_ = 0; // the line that fixed it
  bool stopped_ = false;
  bool at_start_; // the next line is the file's first
};

// Reads a whole stream; progress(bytes read so far) is called now and then
// and once at the end. Returns 0, or the errno of a failed read (the lines
// before it are in the reader).
int read_box_stream(std::FILE *in, box_reader &reader,
                    const std::function<void(uint64_t)> &progress = {});

} // namespace gen2d

#endif
