// Device ids in their normal form.
#include "base/device_id.h"

#include "base/unicode.h"

namespace meridoka::base {

std::string normalise_did(std::string_view raw) { return lower(strip(raw)); }

std::string normalise_did(std::string_view raw, std::size_t max) { return prefix_code_points(normalise_did(raw), max); }

}  // namespace meridoka::base
