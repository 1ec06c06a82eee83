// SPDX-License-Identifier: MIT
// Outside text in JSON and SVG: always valid UTF-8, markup and control
// characters escaped.
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Text, JsonAndXmlEscapes) {
  struct {
    const char *what;
    std::string in, json, xml;
  } cases[] = {
      {"plain", "boxes.txt", "boxes.txt", "boxes.txt"},
      {"quotes and markup", "a\"b\\c<d>&'", "a\\\"b\\\\c<d>&'",
       "a&quot;b\\c&lt;d&gt;&amp;&apos;"},
      {"control bytes", std::string("t\x01\n\x1f\x7f", 5),
       "t\\u0001\\u000a\\u001f\x7f", "t" + fffd + fffd + fffd + fffd},
      {"well-formed UTF-8 kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA6",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA6",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA6"},
      {"a stray byte",
       "a\xFF"
       "b",
       "a" + fffd + "b", "a" + fffd + "b"},
      {"a cut sequence at the end", "a\xE2\x82", "a" + fffd + fffd,
       "a" + fffd + fffd},
      {"an overlong form", "\xC0\xAF", fffd + fffd, fffd + fffd},
      {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd, fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd,
       fffd + fffd + fffd + fffd},
      {"a lone continuation byte", "\x80", fffd, fffd},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(gen2d::json_escaped(c.in), c.json) << c.what;
    EXPECT_EQ(gen2d::xml_escaped(c.in), c.xml) << c.what;
  }
}

// File names on a terminal: no control byte reaches it, UTF-8 stays, and a
// very long name is cut at a character boundary with its length.
TEST(Text, ShownNames) {
  EXPECT_EQ(gen2d::shown_name("boxes.txt"), "boxes.txt");
  EXPECT_EQ(gen2d::shown_name("a\nb\x1b[31mc\x7f"), "a?b?[31mc?");
  EXPECT_EQ(gen2d::shown_name("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  std::string long_name(196, 'a');
  long_name += "\xE2\x82\xAC\xE2\x82\xAC"; // 202 bytes, euros across 197
  EXPECT_EQ(gen2d::shown_name(long_name),
            std::string(196, 'a') + "... (202 bytes)");
  EXPECT_EQ(gen2d::shown_name(std::string(200, 'b')), std::string(200, 'b'));
}

} // namespace
