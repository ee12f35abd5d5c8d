// Keeping a data file that could not be used: it is renamed aside before a new one replaces it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace meridoka::store {

// Renames file to "<name>.bad-<epoch seconds>" (with "-2", "-3"... when that is taken).
// (false, error) when it cannot be moved.
std::pair<bool, std::string> move_bad_file_aside(const std::filesystem::path& file);

}  // namespace meridoka::store
