// Reads the MS-DOS and PE/COFF headers in the first bytes of a file: whether it is a Windows
// executable image, whether that header is broken, its processor, and whether its security
// directory announces signature data. Works on the given bytes only and never reads past them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meridoka::risk {

struct PeInfo {
  bool valid = false;
  std::optional<bool> signed_;  // nothing: undetermined
  std::string arch;
};

// Nothing when `head` is not the start of a PE image (shorter than 64 bytes or not "MZ");
// the broken result (valid false, signed nothing, arch "") for a damaged header. Never fails.
std::optional<PeInfo> pe_info(std::string_view head);

}  // namespace meridoka::risk
