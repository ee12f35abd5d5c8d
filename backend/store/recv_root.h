// The received folder opened once: a record's `stored` name checked against it with one or two
// system calls (resolved beneath the open folder) instead of canonicalising both paths each time.
// The refusals are those of a full check: a name that leaves RECV ("..", absolute, a link
// leading out), RECV itself, a dangling link (nothing there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace meridoka::store {

// RECV joined with `stored` when that is a relative path that stays below RECV (no "..", not
// absolute, no link leading out of it, not RECV itself); nothing otherwise. The file need not
// exist.
std::optional<std::filesystem::path> recv_path(std::string_view stored);

// The size of the regular file that `stored` names below RECV; nothing when recv_path() refuses
// the name, or nothing (a dangling link included) or no regular file is there.
std::optional<std::uint64_t> recv_file_size(std::string_view stored);

// The same from canonicalised paths alone, as every check was made before the folder was kept
// open; the tests hold the two side by side.
std::optional<std::filesystem::path> _recv_path_full_check(std::string_view stored);

}  // namespace meridoka::store
