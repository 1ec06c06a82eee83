// SPDX-License-Identifier: MIT
// The box file reader: accepted forms, the reason given for each refused
// line, what it keeps of them, and where it stops reading.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "boxfile.h"

using gen2d::box_reader;

namespace {

// Runs box file text through box_reader and checks the boxes kept, the line numbers, the exact
// reasons for refusal and the counts. Tests of the line rules cut a string at newlines here and
// feed add_line directly, so they bypass the buffering; the stream tests write a temporary file,
// rewind it and go through read_box_stream. The helper mirrors how a stream counts lines: text
// after the last newline is one more line, but a newline at the very end opens none, so "a\n" is
// one line and not two.
box_reader read(const std::string &text) {
  box_reader r;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      if (start < text.size())
        r.add_line(std::string_view(text).substr(start));
      break;
    }
    r.add_line(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
  }
  return r;
}

} // namespace

TEST(BoxFile, ImplicitNumbersCountBoxesNotLines) {
  box_reader r =
      read("# header\n\n0 0 10 10\n  # note\n-5 -6 -5 -6  # a point\n"
           "\t1\t2\t3\t4\r\n-32768 -32768 32767 32767\n");
  ASSERT_TRUE(r.errors().empty());
  ASSERT_EQ(r.boxes().size(), 4u);
  EXPECT_EQ(r.boxes()[0].ind, 0);
  EXPECT_EQ(r.boxes()[0].line, 3);
  EXPECT_EQ(r.boxes()[1].ind, 1);
  EXPECT_EQ(r.boxes()[1].x1, -5);
  EXPECT_EQ(r.boxes()[1].y2, -6);
  EXPECT_EQ(r.boxes()[2].ind, 2);
  EXPECT_EQ(r.boxes()[2].x2, 3);
  EXPECT_EQ(r.boxes()[3].x1, -32768);
  EXPECT_EQ(r.boxes()[3].y2, 32767);
  EXPECT_EQ(r.lines(), 7);
}

// Given numbers need be neither ascending nor dense: 7, 3 and 9999999 stay in file order, the last
// being the largest allowed. A leading plus sign is read as part of the number.
TEST(BoxFile, ExplicitNumbers) {
  box_reader r = read("7 0 0 1 1\n3 +2 -2 4 5\n9999999 0 0 0 0\n");
  ASSERT_TRUE(r.errors().empty());
  ASSERT_EQ(r.boxes().size(), 3u);
  EXPECT_EQ(r.boxes()[0].ind, 7);
  EXPECT_EQ(r.boxes()[1].ind, 3);
  EXPECT_EQ(r.boxes()[1].x1, 2);
  EXPECT_EQ(r.boxes()[1].y1, -2);
  EXPECT_EQ(r.boxes()[2].ind, 9999999);
}

// The cases cover the checks in the order add_line makes them: word count, integer form, then
// ranges and corner order. Only one reason is recorded per line, since the first failed check ends
// it.
TEST(BoxFile, RefusedLinesNameLineAndReason) {
  struct {
    const char *text;
    const char *reason;
  } cases[] = {
      {"1 2 3", "expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), "
                "found 3 words"},
      {"1 2 3 4 5 6", "expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 "
                      "y2), found 6 words"},
      {"1 2 3 4x", "\"4x\" is not an integer"},
      {"1 2 - 4", "\"-\" is not an integer"},
      {"1.5 2 3 4", "\"1.5\" is not an integer"},
      {"0 0 32768 1", "x2 = 32768 is outside -32768..32767"},
      {"-32769 0 1 1", "x1 = -32769 is outside -32768..32767"},
      {"0 0 1 99999999999999999999999", "y2 = "},
      {"5 0 4 1", "x1 > x2 (5 > 4)"},
      {"0 3 1 2", "y1 > y2 (3 > 2)"},
      {"-1 0 0 1 1", "object number -1 is outside 0..9999999"},
      {"10000000 0 0 1 1", "object number 10000000 is outside 0..9999999"},
  };
  for (const auto &c : cases) {
    box_reader r = read(std::string("# first\n") + c.text + "\n");
    ASSERT_EQ(r.errors().size(), 1u) << c.text;
    EXPECT_EQ(r.errors()[0].line, 2) << c.text;
    // rfind from position 0 matches only at the start, so this is a prefix test; the "y2 = " case
    // relies on it by giving just the beginning of its message.
    EXPECT_EQ(r.errors()[0].reason.rfind(c.reason, 0), 0u)
        << c.text << " -> " << r.errors()[0].reason;
    EXPECT_TRUE(r.boxes().empty()) << c.text;
  }
}

TEST(BoxFile, OneFormThroughoutAndNoRepeatedNumbers) {
  box_reader r = read("1 0 0 5 5\n0 0 5 5\n2 1 1 2 2\n1 3 3 4 4\n");
  ASSERT_EQ(r.errors().size(), 2u);
  EXPECT_EQ(r.errors()[0].line, 2);
  EXPECT_EQ(r.errors()[0].reason,
            "4 numbers, but line 1 has 5; a file uses one form throughout "
            "(x1 y1 x2 y2, or ind x1 y1 x2 y2 on every line)");
  EXPECT_EQ(r.errors()[1].line, 4);
  EXPECT_EQ(r.errors()[1].reason, "object number 1 already given on line 1");
  EXPECT_EQ(r.boxes().size(), 2u);
}

TEST(BoxFile, StreamJoinsLinesAcrossBuffersAndKeepsALastLineWithoutNewline) {
  std::string text;
  // About 240,000 bytes, several times the 65536-byte read buffer, so some lines are split between
  // two reads and have to be joined. Box i starts at i % 1000 and is 7 wide, so box 12345 must run
  // from 345 to 352.
  for (int i = 0; i < 20000; ++i)
    text += std::to_string(i % 1000) + " 0 " + std::to_string(i % 1000 + 7) +
            " 3\n";
  text += "1 2 3 4"; // no newline at the end
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  box_reader r;
  uint64_t last = 0;
  // The text is shorter than the 1 MiB step between progress calls, so the one call comes at the
  // end, with the full byte count.
  gen2d::read_box_stream(f, r, [&](uint64_t b) { last = b; });
  std::fclose(f);
  EXPECT_TRUE(r.errors().empty());
  ASSERT_EQ(r.boxes().size(), 20001u);
  EXPECT_EQ(r.boxes()[12345].x1, 345);
  EXPECT_EQ(r.boxes()[12345].x2, 352);
  EXPECT_EQ(r.boxes()[20000].y2, 4);
  EXPECT_EQ(last, text.size());
}

// The message has to come from the word and not from the parsed value: parse_int leaves the value
// unset when it does not fit 64 bits, as for 9223372036854775808, one above INT64_MAX. The typed
// plus sign of +40000 survives for the same reason. A word over 40 characters is cut there and
// followed by dots.
TEST(BoxFile, RangeMessagesShowNumbersAsTyped) {
  struct {
    const char *text;
    const char *reason;
  } cases[] = {
      {"0 0 1 99999999999999999999999999",
       "y2 = 99999999999999999999999999 is outside -32768..32767"},
      {"-99999999999999999999999999 0 1 1",
       "x1 = -99999999999999999999999999 is outside -32768..32767"},
      {"0 0 9223372036854775808 1",
       "x2 = 9223372036854775808 is outside -32768..32767"},
      {"0 0 +40000 1", "x2 = +40000 is outside -32768..32767"},
      {"123456789012345678901234567 0 0 1 1",
       "object number 123456789012345678901234567 is outside 0..9999999"},
      {"0 0 1 1aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "\"1aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\" is not an integer"},
  };
  for (const auto &c : cases) {
    box_reader r = read(std::string(c.text) + "\n");
    ASSERT_EQ(r.errors().size(), 1u) << c.text;
    EXPECT_EQ(r.errors()[0].reason, c.reason) << c.text;
  }
}

TEST(BoxFile, KeepsTheFirstRefusedLinesAndCountsTheRest) {
  std::string text = "0 0 1 1\n";
  // Alternates two kinds of refusal, a bad word and a wrong word count, so the limit is shown to
  // apply to refusals of different kinds together.
  for (int i = 0; i < 5000; ++i)
    text += i % 2 ? "1 2 3\n" : "x 0 1 1\n";
  box_reader r = read(text);
  EXPECT_EQ(r.refused(), 5000u);
  ASSERT_EQ(r.errors().size(), gen2d::max_kept_errors);
  for (size_t i = 0; i < r.errors().size(); ++i)
    EXPECT_EQ(r.errors()[i].line, static_cast<int64_t>(i) + 2);
  EXPECT_EQ(r.boxes().size(), 1u);
  EXPECT_EQ(r.lines(), 5001);
}

// Every repeat of a number is refused, each naming the line that gave it
// first (a quadratic check would take minutes here).
TEST(BoxFile, RepeatedNumbersAreFoundForEveryLine) {
  std::string text;
  const int n = 100000;
  for (int i = 0; i < n; ++i)
    text += std::to_string(i) + " 0 0 1 1\n";
  // Repeats the last number given, n - 1, which is on line n; finding that line walks the whole
  // box list. The reader does so only for the errors it keeps, while the repeat itself is found by
  // a direct lookup.
  for (int i = 0; i < n; ++i)
    text += std::to_string(n - 1) + " 0 0 1 1\n";
  box_reader r = read(text);
  EXPECT_EQ(r.boxes().size(), static_cast<size_t>(n));
  EXPECT_EQ(r.refused(), static_cast<uint64_t>(n));
  ASSERT_FALSE(r.errors().empty());
  EXPECT_EQ(r.errors()[0].line, n + 1);
  EXPECT_EQ(r.errors()[0].reason,
            "object number 99999 already given on line " + std::to_string(n));
}

// Starting at 2147483647 lines already read, the first line here is 2147483648, which no longer
// fits a 32-bit int. The entry, the error and the text of the message must all carry the wide
// value.
TEST(BoxFile, LineNumbersPastTwoToThe31) {
  const int64_t before = INT32_MAX;
  box_reader r(before);
  r.add_line("7 0 0 1 1");
  r.add_line("7 0 0 1 1");
  // Repeats number 7 and also has x1 > x2; the box check runs before the repeat check. Either way
  // it is refused and counted as a line.
  r.add_line("7 5 0 4 1");
  ASSERT_EQ(r.boxes().size(), 1u);
  EXPECT_EQ(r.boxes()[0].line, before + 1);
  ASSERT_EQ(r.errors().size(), 2u);
  EXPECT_EQ(r.errors()[0].line, before + 2);
  EXPECT_EQ(r.errors()[0].reason,
            "object number 7 already given on line 2147483648");
  EXPECT_EQ(r.errors()[1].line, before + 3);
  EXPECT_EQ(r.lines(), before + 3);
}

namespace {

struct stream_result {
  box_reader reader;
  int error = 0;
};

// Without a temporary file the result stays empty with error 0. The cases below then fail, since
// each expects either a box or a stopped reader.
stream_result read_stream(const std::string &text) {
  stream_result s;
  std::FILE *f = std::tmpfile();
  if (!f)
    return s;
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  s.error = gen2d::read_box_stream(f, s.reader);
  std::fclose(f);
  return s;
}

} // namespace

// The limit counts the bytes before the newline. "0 0 1 1" is 7 bytes, so limit - 7 blanks make
// exactly 65536 and limit - 6 make one too many. The buffer has the same size, so the exact case
// arrives as a full buffer without a newline and is completed by the next read. Boxes before the
// long line are kept, and the good line after it is not read.
TEST(BoxFile, ALineOverTheLimitStopsReading) {
  const size_t limit = gen2d::max_line_bytes;
  struct {
    const char *what;
    std::string text;
    bool stops;
    int64_t line; // of the refused line
    size_t boxes;
  } cases[] = {
      {"exactly the limit", "0 0 1 1" + std::string(limit - 7, ' ') + "\n",
       false, 0, 1},
      {"one byte more",
       "0 0 1 1\n0 0 1 1" + std::string(limit - 6, ' ') + "\n0 0 2 2\n", true,
       2, 1},
      {"no newline at all", std::string(3 * limit, '\0'), true, 1, 0},
      {"a last line without newline, too long",
       "0 0 1 1\n" + std::string(limit + 1, '7'), true, 2, 1},
      {"across several reads, after a long first part",
       std::string(limit - 10, '#') + "\n" + std::string(200000, ' ') + "\n",
       true, 2, 0},
  };
  for (const auto &c : cases) {
    stream_result s = read_stream(c.text);
    EXPECT_EQ(s.error, 0) << c.what;
    EXPECT_EQ(s.reader.stopped(), c.stops) << c.what;
    EXPECT_EQ(s.reader.boxes().size(), c.boxes) << c.what;
    // The overlong line counts as a refused line with its own number, so it is the single error
    // here; c.line is used only in these cases.
    if (c.stops) {
      ASSERT_EQ(s.reader.errors().size(), 1u) << c.what;
      EXPECT_EQ(s.reader.errors()[0].line, c.line) << c.what;
      EXPECT_EQ(s.reader.errors()[0].reason, "line longer than 65536 bytes")
          << c.what;
    } else {
      EXPECT_EQ(s.reader.refused(), 0u) << c.what;
    }
  }
}

#if defined(__linux__)
// On Linux a directory can be opened for reading but not read, which gives a read error without a
// faulty device.
TEST(BoxFile, AFailedReadGivesItsReason) {
  std::FILE *dir = std::fopen(".", "rb");
  ASSERT_NE(dir, nullptr);
  box_reader r;
  EXPECT_EQ(gen2d::read_box_stream(dir, r), EISDIR);
  std::fclose(dir);
}
#endif

// Commas separate like blanks (a CSV export), in either form; a byte-order
// mark is skipped at the start of the file only.
TEST(BoxFile, CommasAndByteOrderMark) {
  struct {
    const char *text;
    int16_t x1, y2;
    int32_t ind;
  } accepted[] = {
      {"0,0,10,10", 0, 10, 0},
      {"-5, -6, 7, 8", -5, 8, 0},
      {"3,1,2,4,5", 1, 5, 3},
      {"1 ,2 , 3,4 # x,y", 1, 4, 0},
      {"\xEF\xBB\xBF"
       "0 0 10 10",
       0, 10, 0},
      {"\xEF\xBB\xBF"
       "7,1,2,3,4\r",
       1, 4, 7},
  };
  for (const auto &c : accepted) {
    box_reader r = read(c.text);
    // The message is built only when the assertion fails, and then errors() is not empty, so
    // front() is valid there.
    ASSERT_TRUE(r.errors().empty())
        << c.text << ": " << r.errors().front().reason;
    ASSERT_EQ(r.boxes().size(), 1u) << c.text;
    EXPECT_EQ(r.boxes()[0].x1, c.x1) << c.text;
    EXPECT_EQ(r.boxes()[0].y2, c.y2) << c.text;
    EXPECT_EQ(r.boxes()[0].ind, c.ind) << c.text;
  }
  // A mark anywhere else is a stray word; an empty CSV field is a missing
  // number.
  box_reader later = read("0 0 1 1\n\xEF\xBB\xBF"
                          "2 2 3 3\n");
  ASSERT_EQ(later.errors().size(), 1u);
  EXPECT_EQ(later.errors()[0].line, 2);
  EXPECT_EQ(later.errors()[0].reason, "\"???2\" is not an integer");
  box_reader empty_field = read("0,,1,1\n");
  ASSERT_EQ(empty_field.errors().size(), 1u);
  EXPECT_NE(empty_field.errors()[0].reason.find("found 3 words"),
            std::string::npos);
  // A file read in parts: only the first part starts the file.
  box_reader second_part(10);
  EXPECT_FALSE(second_part.add_line("\xEF\xBB\xBF"
                                    "0 0 1 1"));
}
