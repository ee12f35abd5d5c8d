// Reading and writing the program's JSON files: strict reads that tell an absent file from an
// unreadable or invalid one, and writes through a ".tmp" beside the file, renamed over it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace meridoka::base {

enum class ReadStatus { ok, absent, unreadable, invalid };

struct JsonRead {
  ReadStatus status = ReadStatus::absent;
  Json value;         // the parsed document when status is ok
  std::string error;  // what went wrong otherwise
  [[nodiscard]] bool ok() const { return status == ReadStatus::ok; }
};

// Reads and parses a file. A file that begins with a byte-order mark is invalid.
JsonRead read_json_file(const std::filesystem::path& path);

// Parses JSON text strictly (no byte-order mark, no comments, nothing after the value).
JsonRead parse_json_text(std::string_view text);

// The text of a file: indent 1 (or compact with indent -1), non-ASCII as is, LF line ends,
// no line break after the last line. Invalid UTF-8 in strings is replaced, never thrown.
std::string json_file_text(const Json& value, int indent = 1);

// The temporary file a write goes through: "name.tmp" in place of "name.json".
std::filesystem::path tmp_path_for(const std::filesystem::path& path);

// Writes bytes to tmp_path_for(path), flushes them to disk and renames over path.
std::pair<bool, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same through a temporary file of the caller's choosing.
std::pair<bool, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                               const std::filesystem::path& tmp);

// The same without the flush: the new file is whole and in place when the call returns, and
// survives the end of the process, but not necessarily a power loss. For a file whose caller
// makes it durable later by other means. A temporary file already there is replaced, never
// written into (it may be another name of a file kept elsewhere).
std::pair<bool, std::string> write_file_renamed(const std::filesystem::path& path, std::string_view bytes);

// write_file_atomic of json_file_text(value, indent).
std::pair<bool, std::string> write_json_file(const std::filesystem::path& path, const Json& value, int indent = 1);

// Reads a whole file as bytes; (false, error) when it cannot be read.
std::pair<bool, std::string> read_file_bytes(const std::filesystem::path& path, std::string& out);

}  // namespace meridoka::base
