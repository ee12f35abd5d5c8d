// The pure phone-name policy: which device ids have the form phones give them, and which
// reported names serve as display names.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::store {

// Whether a device id has the form phones give it: 8 to 32 of 0-9 and a-f, tested unchanged.
bool valid_dev_id(std::string_view did);

// A reported phone name as a display name, or "" when the report is junk.
std::string clean_dev_name(std::string_view name);

}  // namespace meridoka::store
