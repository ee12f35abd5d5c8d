// The exact JSON text of answers to phones: one line, ", " between members and elements,
// ": " after a name, non-ASCII as is, numbers as Python writes them. It never throws:
// invalid UTF-8 in a string becomes U+FFFD.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::base {

std::string wire_dump(const Json& value);

// wire_dump of an object without its members of these names (an object left with none is
// "{}"), written straight from the object; any other value as wire_dump writes it.
std::string wire_dump_without(const Json& value, std::initializer_list<std::string_view> names);

// The same text laid out as Python's json.dump with the given indent (newline and that many
// blanks per level, "," at line ends); indent -1 gives wire_dump's one line.
std::string python_json_text(const Json& value, int indent);

// python_json_text of a value that stands `depth` levels deep in a larger document: its inner
// lines are indented as they are there, so that texts of parts can be joined into the whole.
std::string python_json_text_at(const Json& value, int indent, int depth);

// A JSON string literal (with its quotes) for text, escaped as wire_dump escapes it.
std::string wire_string(std::string_view text);

// A float as Python's repr writes it: shortest round-trip digits, "5.0" for a whole value,
// "1e+16" style exponents from 1e16 and below 1e-4, "NaN", "Infinity", "-Infinity".
std::string python_float(double v);

}  // namespace meridoka::base
