// Version texts and the update manifest as the desktop's update check reads them: version
// triples that compare in version order, and the (version, link) found in a manifest, a
// download page or a plain text. Pure text handling; no network, no state.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace meridoka::dialogs {

// Three numbers, each kept as its decimal digits without leading zeros ("0" for zero), so that
// a run of any length compares exactly.
struct VersionTriple {
  std::array<std::string, 3> n{"0", "0", "0"};
  std::strong_ordering operator<=>(const VersionTriple& o) const;
  bool operator==(const VersionTriple& o) const = default;
};

// "2.6" and "2.6.0" give (2, 6, 0), "2-6-1" (2, 6, 1), "1.2rc3" (1, 23, 0); never fails.
VersionTriple _ver_tuple(std::string_view s);

// a is strictly newer than b.
bool version_newer(std::string_view a, std::string_view b);

struct ParsedVersion {
  std::optional<std::string> version;
  std::string link;  // "" when none was found
};

// The latest version and installer link of a decoded response body: a JSON object's
// "version" and "url"/"download" members first, else the page patterns. Never fails.
ParsedVersion _parse_version_page(std::string_view text);

// White space as the trimming and the page patterns count it.
bool is_space(unsigned char c);
std::string_view trim(std::string_view s);

}  // namespace meridoka::dialogs
