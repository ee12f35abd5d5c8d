// The phone table: the phones online now (DEVICES), the phones the user ticked as receivers
// (TARGETS), the lock that guards both, and the name lookups over them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/phone_names.h"
#include "base/json.h"

namespace meridoka::phones {

// Seconds after its last request beyond which a phone no longer counts as online.
inline constexpr double DEV_TTL = 180.0;

// Device id to OnlineDevice record (`id`, `name`, `ip`, `ts`), in insertion order.
// Every read or change holds DEV_LOCK (plain, not re-entrant).
inline Json DEVICES = Json::object();
inline std::vector<std::string> TARGETS;
inline std::mutex DEV_LOCK;

// The pure name policy lives with the store (backend/store/phone_names.h).
using store::clean_dev_name;
using store::valid_dev_id;

// The name under which the table knows a phone, or "".
std::string device_name(std::string_view did);
// The phone name for an item a phone sends, possibly "". The only known phone stands in for
// the sender only when the request carries no device id at all.
std::string sender_dev(std::string_view did, std::string_view dn = "");
// Whether an address is the PC's own (never with TALVERNIX_FAKE_REMOTE "1").
bool is_local_ip(std::string_view ip);

// Notes a phone's authenticated request and names it. `did` is used as given (callers trim
// and lower-case it); an id of the wrong form records nothing.
void note_device(std::string_view did, std::string_view name = "", std::string_view ip = "");
// Removes the phones whose last request is more than DEV_TTL ago. The caller holds DEV_LOCK.
void _dev_sweep();
// Copies of the online phones' records, each with `selected`, newest request first.
Json online_devices();
// A phone's goodbye: false when refused (bad id, or another address than the phone's own
// that is not the PC's).
bool drop_device(std::string_view did, std::string_view ip = "");
// Counts the goodbyes (drop_device) so far: a connection that noted its phone a moment ago
// notes it again after one.
std::uint64_t devices_epoch();
// Puts the phone names of state.json back into the table; at start-up, before any thread.
void _dev_load();
// Lets the store ask this table for phone names and receivers (backend/store/phone_directory.h).
// Called as the backend loads, before anything is served; calling it again changes nothing.
void attach_store();
// Rewrites the `devices` member of state.json from the table's names; failures are swallowed.
void _dev_save();

}  // namespace meridoka::phones
