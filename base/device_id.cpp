// Device ids in their normal form.
#include "base/device_id.h"

#include "base/unicode.h"

namespace meridoka::base {

std::string normalise_did(std::string_view raw) {
  // The usual id (visible ASCII without capitals) is its own normal form: strip and lower would
  // leave every byte as it is, so the text is taken as it stands.
  bool plain = true;
  for (unsigned char c : raw) plain = plain && c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z');
  if (plain) return std::string(raw);
  return lower(strip(raw));
}

std::string normalise_did(std::string_view raw, std::size_t max) { return prefix_code_points(normalise_did(raw), max); }

}  // namespace meridoka::base
