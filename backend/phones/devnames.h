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

// Claims a display name for a device: (true, the name stored) or (false, "bad_id",
// "bad_name", "dup" or "save_failed"). A name that is not a JSON string is "bad_name".
std::pair<bool, std::string> claim_devname(std::string_view did, const Json& name);

// Tests only: the registry as a load reads it (device id to {"name": text, "ts": seconds}, in
// file order; a file that cannot be read as a whole reads as an empty registry); the last-use
// times recorded since the last merge, per device id; and forgetting those with the time of the
// last merge, as at start.
Json devname_registry_for_test();
std::map<std::string, double> devname_pending_for_test();
void reset_devnames_for_test();

}  // namespace meridoka::phones
