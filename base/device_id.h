// The one form of a phone's device id that the program stores and compares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace meridoka::base {

// The most code points a device id keeps where one is taken from a phone's request.
inline constexpr std::size_t DEVICE_ID_MAX = 32;

// A device id as given (a query value, a body member, a stored item's `devid`) in its
// normal form: white space trimmed at both ends and lower-cased, with Python's meanings (strip,
// lower); with max, cut to its first max code points. Invalid UTF-8 comes out as U+FFFD.
std::string normalise_did(std::string_view raw);
std::string normalise_did(std::string_view raw, std::size_t max);

}  // namespace meridoka::base
