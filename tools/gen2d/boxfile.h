// The box file: one box per line, "x1 y1 x2 y2" (the object number is the
// box's position among the file's boxes, from 0) or "ind x1 y1 x2 y2".
// Blank lines and '#' comments are skipped. A file uses one of the two forms
// throughout. Every refused line is kept with its line number and reason.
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

struct box_entry {
  int32_t ind;
  int16_t x1, y1, x2, y2;
  int32_t line;
};

struct line_error {
  int32_t line;
  std::string reason;
};

// Reads a box file line by line.
class box_reader {
public:
  // Takes one line (without its end of line); false when it was refused.
  bool add_line(std::string_view text);
  const std::vector<box_entry> &boxes() const { return boxes_; }
  const std::vector<line_error> &errors() const { return errors_; }
  int32_t lines() const { return line_; }

private:
  bool refuse(std::string reason);
  std::vector<box_entry> boxes_;
  std::vector<line_error> errors_;
  std::vector<bool> seen_; // object numbers given so far
  int32_t line_ = 0;
  int form_ = 0;          // 4 or 5 once the first box fixed it
  int32_t form_line_ = 0; // the line that fixed it
};

// Reads a whole stream; progress(bytes read so far) is called now and then
// and once at the end.
void read_box_stream(std::FILE *in, box_reader &reader,
                     const std::function<void(uint64_t)> &progress = {});

} // namespace gen2d

#endif
