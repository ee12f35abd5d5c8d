// The fixed vocabulary of the risk check: extension classes, content signatures, direction
// control characters, processor names of executable images and the hashing limit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace meridoka::risk {

// Extensions are lower case without the dot.
extern const std::set<std::string, std::less<>> EXEC_EXTS;        // 16: images, installers, app packages
extern const std::set<std::string, std::less<>> SCRIPT_EXTS;      // 23: scripts and shortcuts
extern const std::set<std::string, std::less<>> PKG_EXTS;         // 15: packages and disk images
extern const std::set<std::string, std::less<>> RISKY_EXTS;       // the union of the three: 53
extern const std::set<std::string, std::less<>> PE_EXTS;          // 9: content must be a PE image
extern const std::set<std::string, std::less<>> BENIGN_DOC_EXTS;  // 30: harmless documents and media

// Every character with the Unicode property Bidi_Control.
inline constexpr std::array<char32_t, 12> DECEPTIVE_CHARS = {
    U'\u202A', U'\u202B', U'\u202C', U'\u202D', U'\u202E', U'\u200E',
    U'\u200F', U'\u061C', U'\u2066', U'\u2067', U'\u2068', U'\u2069'};

// COFF machine number to processor name.
inline constexpr std::array<std::pair<std::uint16_t, std::string_view>, 4> MACHINE = {{
    {0x014C, "x86"}, {0x8664, "x64"}, {0xAA64, "arm64"}, {0x01C4, "arm"}}};

// The processor name of a machine number; "" for a number not in MACHINE.
constexpr std::string_view machine_name(std::uint32_t machine) {
  for (const auto& [number, name] : MACHINE) {
    if (number == machine) return name;
  }
  return {};
}

// Largest file size (inclusive) that the check hashes.
inline constexpr std::uint64_t HASH_LIMIT = 67108864;

// The program's own release file names, lower case.
extern const std::set<std::string, std::less<>> OWN_RELEASE_NAMES;

// The last extension of a file name (of its last "/" segment), lower case, without the dot,
// white space trimmed; "" when there is none.
std::string ext_of(std::string_view name);

// Whether the first bytes of a file fit its extension: nothing when the extension has no
// signature row, else true when `head` begins with one of the row's signatures.
std::optional<bool> _magic_ok(std::string_view ext, std::string_view head);

}  // namespace meridoka::risk
