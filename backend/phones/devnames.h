// The device-name registry (devnames.json): names that phones claim for themselves, their
// last-use times, and the claims themselves.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace meridoka::phones {

// Least interval, in seconds, between two merges of last-use times into the file.
inline constexpr double DEVNAME_TOUCH_FLUSH = 600.0;
// Days without use after which a claim yields to another phone asking for the same name.
inline constexpr int DEVNAME_KEEP_DAYS = 30;

// DATA / "devnames.json".
std::filesystem::path devname_file();

// The name a device has claimed, or "".
std::string devname_of(std::string_view did);
// Records that a device was seen now; merges the recorded times into the file at most once
// every DEVNAME_TOUCH_FLUSH seconds.
void touch_devname(std::string_view did);
// The device id holding a claim on a name (compared without case), or "".
std::string devname_owner(std::string_view name);

// The registry: device id to {"name": text, "ts": seconds}, in file order. A file that cannot
// be read as a whole reads as an empty registry. Takes the registry's lock (re-entrant, private
// to devnames.cpp); a load-modify-save holds it across both calls.
Json _devname_load();
// Writes the registry through a ".tmp" beside the file. False when it could not be written;
// a file that could not be read is never overwritten, and an invalid one is first kept aside
// (see _devname_kept_aside). Takes the registry's lock.
bool _devname_save(const Json& registry);

// Where an invalid registry file is moved before it is replaced: "devnames.bad.json", or
// "devnames.bad.N.json" when that name is taken.
std::filesystem::path _devname_kept_aside();

// Whether a claim has gone unused for more than DEVNAME_KEEP_DAYS (ts 0 never yields).
bool _devname_expired(const Json& claim, double now);

// Claims a display name for a device: (true, the name stored) or (false, "bad_id",
// "bad_name", "dup" or "save_failed"). A name that is not a JSON string is "bad_name".
std::pair<bool, std::string> claim_devname(std::string_view did, const Json& name);

// Tests only: the last-use times recorded since the last merge, per device id; and forgetting
// them with the time of the last merge, as at start.
std::map<std::string, double> devname_pending_for_test();
void reset_devnames_for_test();

}  // namespace meridoka::phones
