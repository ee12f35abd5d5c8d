// The five on/off switches of the settings window, cached in memory and kept in prefs.json,
// and the main window's last position in winpos.json.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace meridoka::store {

// A map of exactly the keys of PREF_DEFAULTS, in its order, to booleans. Every operation hands
// out its own copy.
using Prefs = Json;

// record_sent, record_recv (off), mod_send, mod_recv, mod_text (on); also the order in the file.
extern const Prefs PREF_DEFAULTS;

// DATA / "prefs.json" and DATA / "winpos.json".
std::filesystem::path prefs_file();
std::filesystem::path winpos_file();

// The cached preferences, read from prefs.json on first use; defaults when it cannot be used.
Prefs prefs_load();
// Sets the named switches (an object of key to value, taken by truth value; other keys are
// ignored), keeps the result for the run and rewrites prefs.json. A file that could not be read
// is never overwritten with defaults: it is read again first, and while it stays unreadable the
// change holds in memory only. A file that held no valid preferences is moved aside as
// "prefs.json.bad-<epoch seconds>" before it is replaced.
Prefs prefs_set(const Json& values);
// The same change, kept only when prefs.json was really written: (true, the new preferences),
// or (false, the preferences as they were before) with nothing changed in memory either.
std::pair<bool, Prefs> prefs_set_saved(const Json& values);
// Forgets the cache and reads prefs.json again.
Prefs prefs_reload();

// kind "send", "recv" or "text": whether that module is on; any other kind is on.
bool mod_enabled(std::string_view kind);
// {"send": .., "recv": .., "text": ..}
Json mods();
// kind "recv" reads record_recv; every other kind record_sent.
bool rec_enabled(std::string_view kind);

// {"x": int, "y": int}, or an empty object when no usable position is stored.
Json winpos_load();
// Stores a position; values that are no whole number leave the file as it was.
void winpos_save(const Json& x, const Json& y);

}  // namespace meridoka::store
