// Stored ZIP copies of listed files for the packed-download route: one uncompressed entry,
// kept in RECV/_zip and reused while the file keeps its size and modification time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// zip_copy_of for a file already open (`file` names it in messages): the entry is read from
// that descriptor, whatever stands at the path now. Throws as zip_copy_of does.
std::filesystem::path zip_copy_of_open(const Json& item, int file_fd, const std::filesystem::path& file);

// zip_copy_of the item's own file, opened without following links (open_item_file). Throws as
// zip_copy_of does, and when the item names no usable file.
std::filesystem::path _zip_copy(const Json& item);

// Removes the archives built for the item with this id ("<id>-….zip" in zip_dir()), as its
// removal from the list does; a folder or anything else of that name is left alone. Never throws.
void remove_zip_copies(std::string_view iid);

}  // namespace meridoka::store
