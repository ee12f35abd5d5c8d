// The two file readers of the risk check. Neither throws, logs or follows anything but a
// regular file: a folder, a pipe or a device reads as an unreadable file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace meridoka::risk {

// The first min(n, size) bytes of the file; "" when it cannot be opened or read.
std::string _read_head(const std::filesystem::path& path, std::size_t n = 4096);

// The SHA-256 of the whole file as 64 lower-case hex digits, read in 512 KiB pieces;
// "" when the file cannot be opened or read to its end.
std::string _sha256(const std::filesystem::path& path);

}  // namespace meridoka::risk
