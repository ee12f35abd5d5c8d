// Names for files received from phones: cleaned names and relative paths that stay inside the
// received folder, category subfolders by extension, the first free numbered name, the
// duplicate pre-check an upload asks for, and the test for a repeated upload request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace meridoka::store {

// A file name may take at most this many UTF-8 bytes. Cleaned names and path segments leave
// room for a number "(9999)" and the ".part" of an upload in progress.
inline constexpr std::size_t NAME_MAX_BYTES = 255;
inline constexpr std::size_t SAFE_NAME_BYTES = NAME_MAX_BYTES - 6 - 5;

// Category folder to extensions (lower case, no dot), tried in this order.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> CAT_DIRS;

// A name's stem and extension: the extension runs from the last "." when that "." is neither
// the first nor the last character; otherwise it is empty.
std::pair<std::string, std::string> split_ext(std::string_view name);

// A phone's file name made safe: percent-decoded, last path segment only, characters the file
// system refuses replaced by "_", spaces and full stops trimmed, shortened to SAFE_NAME_BYTES
// keeping the extension. Never empty ("unnamed.bin").
std::string safe_name(std::string_view name);

// A phone's relative path made safe: "/"-separated segments without empty, ".", ".." or drive
// segments, each cleaned like a name and cut to 120 characters and SAFE_NAME_BYTES. "" when
// nothing usable is left.
std::string safe_rel(std::string_view rel);

// The category folder of a file name by its extension, or "".
std::string category_of(std::string_view name);

// Whether a path relative to RECV starts with a name the program keeps for itself there (the
// packed-download folder "_zip"), compared without regard to ASCII case: a phone's upload may
// not land in it or in its place.
bool reserved_recv_rel(std::string_view rel);

// Whether a name relative to RECV is taken: something (even a dangling link) exists under it or
// under it with ".part" appended.
bool recv_taken(std::string_view rel);

// A free single name in RECV for a file name: the name itself, or "stem(2).ext", "stem(3).ext"...
std::string _unique_recv(std::string_view name);

// A free relative path under RECV for a relative path, keeping its folders and numbering its
// leaf. "unnamed.bin" (or its free form) when the path cleans to nothing.
std::string unique_recv_rel(std::string_view rel);

// {"dup": whether the upload would land elsewhere than asked, "stored": where it would land}.
Json dupcheck_recv(std::string_view name, std::string_view rel_path = "", bool want_cat = false);

// Whether an upload of this cleaned name, size and phone name repeats one of the ten newest
// items that landed less than 15 seconds ago and whose file still exists. With a device id, an
// item that records another phone's id is no repeat; with `sha256` (64 lower-case hex digits),
// neither is an item whose file's digest is another or unknown. A repeat must also have been
// sent under the very name this one is (`sent`, before cleaning: "a?.dat" is not "a*.dat"), as
// note_sent_name() remembered it for that item; an item it remembers nothing of is no repeat.
bool _upload_dupe(std::string_view name, std::int64_t size, std::string_view dev, std::string_view did = {},
                  std::string_view sent = {}, std::string_view sha256 = {});

// Remembers, for the repeat test, the name a phone's upload was sent under before cleaning, for
// the item it became. Kept in memory for the repeat time only, for the newest uploads.
void note_sent_name(std::string_view iid, std::string_view sent);

}  // namespace meridoka::store
