// The phone table: the phones online now, the phones the user ticked as receivers, and the
// name lookups over them. The table and its lock (DEV_LOCK) are private to devices.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/phone_names.h"
#include "base/json.h"

namespace meridoka::phones {

// Seconds after its last request beyond which a phone no longer counts as online.
inline constexpr double DEV_TTL = 180.0;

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

// The ticked receivers as stored (set_targets in targets.h reads and writes them through these).
void _store_targets(std::vector<std::string> ids);
std::vector<std::string> _ticked_targets();

// Tests only: empties the table and the ticks; puts in or removes one record as given.
void reset_devices_for_test();
void put_device_for_test(const std::string& did, Json record);
void erase_device_for_test(const std::string& did);

}  // namespace meridoka::phones
