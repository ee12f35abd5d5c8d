// Three small file operations: the SHA-256 of a file, the content type of a name, and the
// short size text of the backend's pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace meridoka::store {

// 64 lower-case hex digits. Reads 1 MiB blocks and holds nothing more of the file in memory.
// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// The content type for a file name; never empty.
std::string mime_of(std::string_view name);

// Image extensions (lower case, no dot) that the pages show as pictures.
extern const std::set<std::string> IMG_EXT;

// A byte count as "1.5 KB": B, KB, MB, GB, TB in steps of 1024.
std::string human(double n);

}  // namespace meridoka::store
