/*
 * Makes keys and signed manifests for the update tests. signed_manifest hashes the installer
 * bytes, has dialogs::signed_message build the text from version, size and hash, and signs that
 * text with sign_b64. Keys come either from the PEM file named at build time or fresh from
 * OpenSSL. The PKey holder frees them and may hold null, so the result of build_test_signer is
 * checked before it is used to sign.
 */
#include "tests/dialogs/signing.h"

#include <openssl/pem.h>

#include <cstdio>
#include <vector>

#include "base/escape.h"
#include "base/json.h"
#include "desktop/dialogs/update_verify.h"

namespace meridoka::testing {

PKey build_test_signer() {
  const std::string path = MERIDOKA_UPDATE_TEST_KEY;
  if (path.empty()) return PKey(nullptr, EVP_PKEY_free);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return PKey(nullptr, EVP_PKEY_free);
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return PKey(k, EVP_PKEY_free);
}

PKey fresh_signer() { return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free); }

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return base::hex_lower(md, len);
}

std::string sign_b64(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
  std::size_t len = 0;
  EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  std::vector<unsigned char> sig(len);
  EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  // EVP_EncodeBlock writes a closing NUL after the text, hence the extra byte: a 64-byte Ed25519
  // signature takes 88 characters plus 1, and n counts only the 88.
  std::vector<unsigned char> out(4 * ((len + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), sig.data(), static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

std::string signed_manifest(EVP_PKEY* key, const std::string& version, const std::string& url,
                            const std::string& bytes) {
  // The signed text takes the size as decimal text while the manifest carries it as a number, so
  // both must come from bytes.size().
  const std::string size = std::to_string(bytes.size());
  const std::string sha = sha256_hex(bytes);
  Json m = Json::object();
  m["version"] = version;
  m["url"] = url;
  m["size"] = bytes.size();
  m["sha256"] = sha;
  m["sig"] = sign_b64(key, dialogs::signed_message(version, size, sha));
  return m.dump();
}

}  // namespace meridoka::testing
