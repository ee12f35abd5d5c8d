// Signing installers for the update tests: the build's throw-away test key (its public half
// is the one the build pinned) and keys of nobody in particular.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace meridoka::testing {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The test key the build made; null in a build with a real signer pinned.
PKey build_test_signer();
PKey fresh_signer();

std::string sha256_hex(const std::string& bytes);
std::string sign_b64(EVP_PKEY* key, const std::string& message);

// A manifest offering `bytes` as version `version` at `url`, signed by key.
std::string signed_manifest(EVP_PKEY* key, const std::string& version, const std::string& url,
                            const std::string& bytes);

}  // namespace meridoka::testing
