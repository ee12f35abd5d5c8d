// Reading members of JSON records (items, parts, phone records, manifests): one family of
// accessors that never throw, each giving a neutral value for a member that is absent or of
// another type, and for a record that is no object at all.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace meridoka::base {

// The text of a member; "" when absent or not text.
std::string text_of(const Json& rec, const char* key);
// A number member as a double (a time, a size); fallback when absent or not a number.
double number_of(const Json& rec, const char* key, double fallback = 0.0);
// A number member as a whole number (a float is cut toward zero); absent when absent or not a
// number.
std::int64_t int_of(const Json& rec, const char* key, std::int64_t absent = 0);
// Truth as the records were written to mean it: null, false, 0, "" and empty arrays and
// objects are false; every other value is true.
bool truthy(const Json& v);
// Whether a member is there and truthy.
bool flag_of(const Json& rec, const char* key);

}  // namespace meridoka::base
