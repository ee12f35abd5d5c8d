// Small file operations: the SHA-256 of a file, a listed item's file opened without following
// links, the content type of a name, and the short size text of the backend's pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/json.h"

namespace meridoka::store {

// 64 lower-case hex digits. Reads 1 MiB blocks and holds nothing more of the file in memory.
// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// The same for a file already open (read from where it stands). Throws as sha256_file does.
std::string sha256_fd(int fd, const std::filesystem::path& shown_as);

// Opens a file item's file (path_of) for reading without following a link: a received file's
// last step, and a PC file's, must be no link; a PC file of a folder sent whole (its `root`, the
// folder it was found in) is opened beneath that folder one step at a time, no step a link. So a
// file replaced by a link after it was listed is never read through the link. -1 when it cannot
// be opened so.
base::UniqueFd open_item_file(const Json& item);

// The content type for a file name; never empty.
std::string mime_of(std::string_view name);

// Image extensions (lower case, no dot) that the pages show as pictures.
extern const std::set<std::string> IMG_EXT;

// A byte count as "1.5 KB": B, KB, MB, GB, TB in steps of 1024.
std::string human(double n);

}  // namespace meridoka::store
