// Stored ZIP copies of listed files for the packed-download route: one uncompressed entry,
// kept in RECV/_zip and reused while the file keeps its size and modification time.
#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"

namespace meridoka::store {

inline constexpr const char* ZIP_DIR_NAME = "_zip";
// Archives (and leftovers of failed builds) older than this are removed when one is built.
inline constexpr double ZIP_TTL = 21600.0;

// The archive folder: RECV / "_zip".
std::filesystem::path zip_dir();

// "<id or x>-<size>-<mtime seconds>.zip" for an item and its file's size and mtime.
std::string zip_name(const Json& item, std::uintmax_t size, long long mtime_secs);

// The name of the archive's one entry: the item's name (the file's own name when it has
// none), with "\" and "/" replaced by "_".
std::string zip_entry_name(const Json& item, const std::filesystem::path& file);

// The path of an archive that holds file, stored, under the item's name. Builds it under a
// unique temporary name and renames it into place unless a non-empty archive of that name is
// already there; then removes other entries of the folder older than ZIP_TTL. Throws
// std::runtime_error or std::filesystem::filesystem_error when the archive cannot be built.
std::filesystem::path zip_copy_of(const Json& item, const std::filesystem::path& file);

// zip_copy_of the item's own file (path_of). Throws as zip_copy_of does, and when the item
// names no usable file.
std::filesystem::path _zip_copy(const Json& item);

}  // namespace meridoka::store
