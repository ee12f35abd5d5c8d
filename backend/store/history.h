// The transfer history in history.json: two lists of finished transfers, "sent" (files phones
// fetched from the PC) and "recv" (files phones uploaded), each newest first. The parsed file is
// kept and trusted while history.json is the file last read or written (path, device, inode,
// size, modification time); a file changed by anyone else is read again. Every change rewrites
// the file and the CSV mirrors once, under hist_lock().
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace meridoka::store {

// The most rows one list keeps.
inline constexpr int HIST_MAX = 3000;
// Length caps of the rows hist_add makes, in characters.
inline constexpr std::size_t HIST_NAME_MAX = 160;
inline constexpr std::size_t HIST_DEV_MAX = 40;
inline constexpr std::size_t HIST_IID_MAX = 32;

// DATA / "history.json".
std::filesystem::path hist_file();
// Guards every read-modify-write of history.json and of the CSV mirrors. Re-entrant; taken
// before the item list's, the phone table's and the preferences' locks.
std::recursive_mutex& hist_lock();

// "recv" for "recv", "sent" for every other kind.
std::string _hist_kind(std::string_view kind);

// A new document: {"sent": [], "recv": []}.
Json _hist_blank();
// A row's time as the order reads it: missing, null, false, "" and 0 are 0; a number is
// itself; text is the number it spells. Nothing when it spells none.
std::optional<double> _hist_ts(const Json& row);
// A new list of the rows, newest first (stable); rows whose time cannot be read count as 0.
Json _hist_sort(const Json& rows);

// Records a finished transfer when the list's switch is on and the trimmed name is not empty;
// a row of the same non-empty item id and phone name is replaced, keeping its id and the later
// time. Returns the row as stored (also when the save failed), or nothing.
std::optional<Json> hist_add(std::string_view kind, std::string_view name, std::int64_t size = 0,
                             std::string_view dev = "", std::string_view iid = "",
                             std::optional<double> ts = std::nullopt);
// The kind's rows, newest first.
Json hist_list(std::string_view kind);
// Removes the kind's rows with these ids; the number removed, 0 when the save failed.
int hist_delete(std::string_view kind, const std::vector<std::string>& hids);

// The same, telling a failed save apart: removed counts the rows really gone from the stored
// list (0 when the save failed, which error then names).
struct HistDeleteResult {
  int removed = 0;
  std::string error;
};
HistDeleteResult hist_delete_checked(std::string_view kind, const std::vector<std::string>& hids);

// The history as stored: repaired, or seeded from the item list when the file is absent (the
// seeded document is saved at once). Call with hist_lock() held.
Json _hist_load();
// Replaces history.json with the document and rewrites the CSV mirrors. A file that holds no
// usable history is first kept aside as "history.json.bad-<epoch seconds>"; one that cannot be
// read is never overwritten. (false, error) on failure. Call with hist_lock() held.
std::pair<bool, std::string> _hist_save(const Json& doc);

// A history document built from the items of the shared list (both lists newest first, cut
// to HIST_MAX). Writes nothing.
Json _hist_seed();
// The same from a given list of items.
Json _hist_seed_from(const Json& items);

}  // namespace meridoka::store
