// SPDX-License-Identifier: MIT
#include "text.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace gen2d {

namespace {

constexpr const char *replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and values beyond
// U+10FFFF included).
size_t utf8_length(std::string_view s, size_t i) {
  // Plain char may be signed, and a byte such as 0xE2 would then be negative and pass the c < 0x80
  // test as ASCII.
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80)
    return 1;
  size_t n;
  // min is the smallest code point that needs n bytes; a smaller decoded value is an overlong
  // form.
  uint32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size())
    return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = cp << 6 | (at(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Copies well-formed multi-byte characters, hands each byte below 0x80 to
// ascii(out, c), and writes U+FFFD for each malformed byte.
template <class Ascii>
std::string escape(std::string_view s, const Ascii &ascii) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_length(s, i);
    if (n == 0) {
      out += replacement;
      // Skips one byte only, so a good character after a broken one survives: E2 82 41 gives two
      // U+FFFD, then A.
      ++i;
    } else if (n == 1) {
      ascii(out, s[i]);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

} // namespace

std::string json_escaped(std::string_view s) {
  return escape(s, [](std::string &out, char c) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  });
}

std::string xml_escaped(std::string_view s) {
  return escape(s, [](std::string &out, char c) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        out += replacement;
      else
        out += c;
    }
  });
}

std::string shown_name(std::string_view s) {
  constexpr size_t shown_max = 200;
  std::string out;
  size_t end = s.size();
  const bool cut = end > shown_max;
  if (cut) {
    // Leaves room for the three dots; the byte count comes on top, so the result can exceed
    // shown_max.
    end = shown_max - 3;
    // s[end] is the first byte dropped. If it continues a character, that whole character goes:
    // one at bytes 196 to 198 moves end from 197 to 196.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
      --end;
  }
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass unchecked, unlike in the two escapers.
    out += c < 0x20 || c == 0x7F ? '?' : s[i];
  }
  if (cut)
    out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

} // namespace gen2d
