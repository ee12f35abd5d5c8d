// The offline risk check of files that phones send to the PC: judged by name, size, the first
// 4096 bytes and the executable header only. Nothing here touches the network or keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::risk {

// The verdict on one stored file, a RiskRecord with these members in this order:
//   level   "ok", "warn" or "danger"
//   codes   reason codes in the order found ("rtl", "double_ext", "broken_pe", "hidden_exe",
//           "fake_ext" at danger; one of "exec_signed", "exec_unsigned", "exec_unknown",
//           "script", "shortcut", "package" at warn; none at ok)
//   ext     the name's last extension, lower case, without the dot
//   signed  true / false / null: whether a PE image announces signature data
//   arch    "x86", "x64", "arm64", "arm" or ""
//   size    bytes at the time of the check (0 when the size cannot be read)
//   sha256  64 lower-case hex digits for a risky file of 1 byte to HASH_LIMIT, else ""
// `name` is the name to judge (it may carry a folder part in front, "/" separated); when empty,
// the last component of `path` is judged. A file that cannot be read is judged with neutral
// values; only allocation failures can escape, and callers must not let a failed check fail
// an upload. `first_bytes`, when given, are the file's first bytes as the caller just wrote them;
// they are used in place of reading the file when they are all the check would read. `size`,
// when given, is the file's size as the caller just wrote it, taken in place of looking.
Json inspect(const std::filesystem::path& path, std::string_view name = {}, const std::string* first_bytes = nullptr,
             std::optional<std::uint64_t> size = std::nullopt);

// True when `risk` is an object whose level is "warn" or "danger".
bool is_risky(const Json& risk);

// Whether a name (any folder part, any letter case) is one of the program's own release
// file names. Only a display hint: inspect grants no trust by name.
bool is_own_release(std::string_view name);

}  // namespace meridoka::risk
