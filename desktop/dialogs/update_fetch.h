// The desktop's online version check: the update manifest, the download page when the
// manifest names no version, and the comparison with the running version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace meridoka::dialogs {

// What an installer's signature covers, as the manifest gave it ("" when it gave none).
struct SignedOffer {
  std::string sha256;  // the installer's SHA-256, hex
  std::string size;    // its length in bytes, decimal
  std::string sig;     // the Ed25519 signature, base64
  bool complete() const { return !sha256.empty() && !size.empty() && !sig.empty(); }
};

struct UpdateCheckResult {
  std::optional<std::string> new_version;  // set only when newer than the running version
  std::string url;                         // the link found with the version, possibly ""
  std::string err;                         // "" when a version was found
  SignedOffer offer;                       // from the manifest only, never from the page
};

inline constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr std::size_t MAX_PAGE_BYTES = 8 << 20;
inline constexpr long UPDATE_WAIT_SECS = 6;
inline constexpr long UPDATE_DEADLINE_SECS = 30;

// "MERIDOKA/" and the version.
std::string update_user_agent(const std::string& app_version);

// Blocks for one or two requests; never throws: every failure ends in `err`.
UpdateCheckResult _fetch_update(const std::string& update_url, const std::string& page_url,
                                const std::string& cur_ver);

// The signed fields of a manifest text (a JSON object), "" each when missing.
SignedOffer read_signed_offer(const std::string& manifest_text);

}  // namespace meridoka::dialogs
