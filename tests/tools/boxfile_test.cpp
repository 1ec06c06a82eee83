// The box file reader: accepted forms, and the reason given for each
// refused line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "boxfile.h"

using gen2d::box_reader;

namespace {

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
  gen2d::read_box_stream(f, r, [&](uint64_t b) { last = b; });
  std::fclose(f);
  EXPECT_TRUE(r.errors().empty());
  ASSERT_EQ(r.boxes().size(), 20001u);
  EXPECT_EQ(r.boxes()[12345].x1, 345);
  EXPECT_EQ(r.boxes()[12345].x2, 352);
  EXPECT_EQ(r.boxes()[20000].y2, 4);
  EXPECT_EQ(last, text.size());
}
