// Small text helpers with the meaning the program's rules give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::base {

// A decimal whole number as Python's int() reads text: blanks around it, an optional sign,
// digits (single underscores between digits allowed). Nothing for anything else.
std::optional<std::int64_t> parse_int(std::string_view text);

// A number as Python's float() reads text; nothing for anything else.
std::optional<double> parse_float(std::string_view text);

std::vector<std::string> split(std::string_view text, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string ascii_lower(std::string_view text);
// text without the ASCII white space (space, tab, LF, CR, FF, VT) at either end.
std::string trimmed(std::string text);

}  // namespace meridoka::base
