// Whether a downloaded installer may run: its Ed25519 signature over the product, the
// platform, the offered version, its length and its SHA-256 must verify with the signer's
// public key pinned in the build, and the version must be newer than the running one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/dialogs/update_fetch.h"

namespace meridoka::dialogs {

// The pinned key (64 hex digits) and the platform name of this build.
std::string_view pinned_signer_key();
std::string_view update_platform();

// The exact bytes the signature covers.
std::string signed_message(std::string_view version, std::string_view size,
                           std::string_view sha256_hex);

// "" when the installer at path passes every test, after which (and only then) it is made
// executable for this user; otherwise the reason it must not run. Fails closed: anything
// missing or unreadable is a refusal.
std::string verify_and_arm_installer(const std::filesystem::path& path, std::string_view version,
                                     const SignedOffer& offer, std::string_view running_version,
                                     std::string_view pubkey_hex = pinned_signer_key());

}  // namespace meridoka::dialogs
