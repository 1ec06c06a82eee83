// SPDX-License-Identifier: MIT
// Text from outside (file names, and anything else a user typed) made safe
// for JSON strings and XML text. Bytes that are not UTF-8 become U+FFFD, so
// both outputs stay valid whatever the name held.
#ifndef GEN2D_TEXT_H
#define GEN2D_TEXT_H

#include <string>
#include <string_view>

namespace gen2d {

// The inside of a JSON string: quotes, backslashes and control characters
// escaped.
std::string json_escaped(std::string_view s);

// XML character data and attribute values: the five markup characters
// escaped, control characters (which XML cannot hold at all) as U+FFFD.
std::string xml_escaped(std::string_view s);

// A file name as gen2d's messages show it on a terminal: control bytes
// (escape sequences, line ends) as '?', and a very long name cut at a
// character boundary with its length given.
std::string shown_name(std::string_view s);

} // namespace gen2d

#endif
