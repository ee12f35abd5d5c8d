/*
 * Decides whether a downloaded installer may run, and gives it execute permission only when it
 * may. verify_and_arm_installer first tests the offered texts, then opens the file once and takes
 * its owner, length and digest from that one descriptor. Last it checks the Ed25519 signature over
 * the text that signed_message builds. Each refusal returns its reason, and an empty string means
 * a pass.
 */
#include "desktop/dialogs/update_verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/escape.h"
#include "desktop/dialogs/update_version.h"
#include "meridoka_update_config.h"

namespace meridoka::dialogs {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each pair of digits becomes one byte: "4A" gives 4 * 16 + 10 = 74. An odd length or a foreign
// character fails, and out may then hold the bytes read so far. Empty text succeeds with no bytes,
// so callers check the length themselves.
bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// Strict base64: only the standard alphabet, padded to whole groups.
bool from_base64(std::string_view s, std::vector<unsigned char>& out) {
  if (s.empty() || s.size() % 4 != 0) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  // EVP_DecodeBlock writes three bytes for each four characters and counts padding as zero bytes,
  // so the padding is taken off below. A 64-byte signature is 88 characters ending in "==": 66
  // bytes decoded, less 2, leaves 64.
  out.assign(s.size() / 4 * 3 + 1, 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                                static_cast<int>(s.size()));
  if (n < 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  if (s.size() >= 1 && s[s.size() - 1] == '=') --len;
  if (s.size() >= 2 && s[s.size() - 2] == '=') --len;
  out.resize(len);
  return true;
}

// At most 15 digits and no leading zero: "0" and "1024" pass, "01024" does not. Each number thus
// has one spelling, which lets the size be compared as text.
bool plain_decimal(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !(s.size() > 1 && s[0] == '0');
}

// Refuses ASCII control characters. A line feed in the version would otherwise add a line of its
// own to the signed message. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool printable(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file's SHA-256 in lower-case hex, "" on a read failure.
std::string sha256_of(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal can interrupt the read before it delivers data; the read is then simply repeated.
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return {};
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  return base::hex_lower(md, len);
}

bool ed25519_ok(std::string_view pubkey_hex, const std::vector<unsigned char>& sig,
                const std::string& msg) {
  std::vector<unsigned char> key;
  if (!from_hex(pubkey_hex, key) || key.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL takes the
  // message in one EVP_DigestVerify call rather than in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace

std::string_view pinned_signer_key() { return MERIDOKA_UPDATE_PUBKEY_HEX; }
std::string_view update_platform() { return MERIDOKA_UPDATE_PLATFORM; }

// The signer must produce the same bytes: same line order, same spelling, and a line feed after
// every line, the last included.
std::string signed_message(std::string_view version, std::string_view size,
                           std::string_view sha256_hex) {
  std::string m = "MERIDOKA installer\n";
  m += "product=MERIDOKA\n";
  m += "platform=" + std::string(update_platform()) + "\n";
  m += "version=" + std::string(version) + "\n";
  m += "size=" + std::string(size) + "\n";
  m += "sha256=" + std::string(sha256_hex) + "\n";
  return m;
}

std::string verify_and_arm_installer(const std::filesystem::path& path, std::string_view version,
                                     const SignedOffer& offer, std::string_view running_version,
                                     std::string_view pubkey_hex) {
  try {
    if (version.empty() || !printable(version)) return "no usable version";
    // No replay: only a version newer than this one is ever installed.
    if (!version_newer(version, running_version)) return "not newer than the running version";
    if (!plain_decimal(offer.size)) return "no usable size";
    std::vector<unsigned char> want_sha;
    if (offer.sha256.size() != 64 || !from_hex(offer.sha256, want_sha)) return "no usable checksum";
    std::vector<unsigned char> sig;
    if (!from_base64(offer.sig, sig) || sig.size() != 64) return "no usable signature";

    Fd f;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) return "installer missing";
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      return "installer is not a plain file of this user";
    }
    // Text comparison is enough, as plain_decimal has already ruled out a second spelling of the
    // same number.
    if (std::to_string(static_cast<long long>(st.st_size)) != offer.size) return "size differs";
    const std::string sha = sha256_of(f.fd);
    std::string want_lower;
    // The manifest may give the checksum in upper case, but sha256_of returns lower case, and that
    // form goes into the signed message.
    for (char c : offer.sha256) want_lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (sha.empty() || sha != want_lower) return "checksum differs";
    // The signature covers what was measured on disk, not only what the manifest claimed.
    if (!ed25519_ok(pubkey_hex, sig, signed_message(version, offer.size, sha))) {
      return "signature does not verify";
    }
    // The mode is changed through the open descriptor, so it applies to the file that was measured
    // even if the path now names another.
    if (::fchmod(f.fd, 0700) != 0) return "cannot make the installer executable";
    return {};
  } catch (...) {
    return "verification failed";
  }
}

}  // namespace meridoka::dialogs
