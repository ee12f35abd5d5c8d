// The record accessors.
#include "base/record.h"

namespace meridoka::base {

// Reads single members out of JSON records. A keyed accessor first checks that the record is an
// object, then looks the key up and tests the stored type before converting, so a record of the
// wrong shape ends in the neutral value. flag_of() leaves the judgement of what it finds to
// truthy().
std::string text_of(const Json& rec, const char* key) {
  if (!rec.is_object()) return {};
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_of(const Json& rec, const char* key, double fallback) {
  if (!rec.is_object()) return fallback;
  auto it = rec.find(key);
  return it != rec.end() && it->is_number() ? it->get<double>() : fallback;
}

std::int64_t int_of(const Json& rec, const char* key, std::int64_t absent) {
  if (!rec.is_object()) return absent;
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_number()) return absent;
  // A float is read as a double first, and the cast cuts it: -2.7 gives -2.
  return it->is_number_float() ? std::int64_t(it->get<double>()) : it->get<std::int64_t>();
}

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

bool flag_of(const Json& rec, const char* key) {
  if (!rec.is_object()) return false;
  auto it = rec.find(key);
  return it != rec.end() && truthy(*it);
}

}  // namespace meridoka::base
