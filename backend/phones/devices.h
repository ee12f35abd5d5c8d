// The phone table: the phones online now (DEVICES), the phones the user ticked as receivers
// (TARGETS), the lock that guards both, and the name lookups over them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace meridoka::phones {

inline constexpr double DEV_TTL = 180.0;

// Device id to OnlineDevice record (`id`, `name`, `ip`, `ts`), in insertion order.
// Every read or change holds DEV_LOCK (plain, not re-entrant).
inline Json DEVICES = Json::object();
inline std::vector<std::string> TARGETS;
inline std::mutex DEV_LOCK;

// A reported phone name as a display name, or "" when the report is junk.
std::string clean_dev_name(std::string_view name);
// The name under which the table knows a phone, or "".
std::string device_name(std::string_view did);
// The phone name for an item a phone sends, possibly "".
std::string sender_dev(std::string_view did, std::string_view dn = "");
// Whether an address is the PC's own.
bool is_local_ip(std::string_view ip);

void note_device(std::string_view did, std::string_view name = "", std::string_view ip = "");
// Copies of the online phones' records, each with `selected`, newest request first.
Json online_devices();
bool drop_device(std::string_view did, std::string_view ip = "");
void _dev_load();
void _dev_save();

}  // namespace meridoka::phones
