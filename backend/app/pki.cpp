// The local certificate authority: a self-signed CA and a server certificate signed by it for
// localhost, 127.0.0.1 and the LAN address. The CA may sign only for this network's own names
// (name constraints: private, loopback and link-local addresses, localhost and .local) and no
// CA below it (path length 0), so a phone that trusts it trusts nothing on the Internet. A CA
// made before it carried these limits is replaced once, as is one about to end.
#include "backend/app/pki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/store/folders.h"
#include "backend/app/load.h"
#include "backend/runtime/lan.h"
#include "base/clock.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"

namespace meridoka::app {

namespace fs = std::filesystem;


namespace {

// Lives of the two certificates, and the margin at which either is made anew. The server
// certificate never outlives the CA that signed it.
constexpr long CA_DAYS = 825;
constexpr long SERVER_DAYS = 397;
constexpr long RENEW_DAYS = 30;

// The address ranges the CA may sign for: IPv4 (network, mask) and, as OpenSSL writes them,
// the IPv6 ones.
struct Range4 {
  std::uint32_t net, mask;
  const char* text;
};
constexpr Range4 PERMITTED_V4[] = {
    {0x0A000000u, 0xFF000000u, "10.0.0.0/255.0.0.0"},        // private
    {0xAC100000u, 0xFFF00000u, "172.16.0.0/255.240.0.0"},    // private
    {0xC0A80000u, 0xFFFF0000u, "192.168.0.0/255.255.0.0"},   // private
    {0x7F000000u, 0xFF000000u, "127.0.0.0/255.0.0.0"},       // loopback
    {0xA9FE0000u, 0xFFFF0000u, "169.254.0.0/255.255.0.0"},   // link-local
};
constexpr const char* PERMITTED_V6[] = {
    "::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",  // loopback
    "fc00::/fe00::",                                // unique local
    "fe80::/ffc0::",                                // link-local
};
constexpr const char* PERMITTED_DNS[] = {"localhost", ".local"};

// "critical,permitted;IP:...,permitted;DNS:...": the CA's name constraints as OpenSSL reads them.
std::string name_constraints() {
  std::string v = "critical";
  for (const auto& r : PERMITTED_V4) v += std::string(",permitted;IP:") + r.text;
  for (const char* r : PERMITTED_V6) v += std::string(",permitted;IP:") + r;
  for (const char* d : PERMITTED_DNS) v += std::string(",permitted;DNS:") + d;
  return v;
}

struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) {
    ERR_clear_error();
    throw Fail(what);
  }
}

// No password is ever offered: an encrypted key does not load (and nothing prompts).
int no_password(char*, int, int, void*) { return -1; }

Key gen_rsa() {
  Key k(EVP_RSA_gen(2048));
  check(k != nullptr, "key generation");
  return k;
}

// A random serial: 20 random bytes, big-endian, shifted right by one bit.
void set_serial(X509* x) {
  unsigned char raw[20];
  check(RAND_bytes(raw, sizeof raw) == 1, "random serial");
  BIGNUM* bn = BN_bin2bn(raw, sizeof raw, nullptr);
  check(bn != nullptr, "serial");
  BN_rshift1(bn, bn);
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
  BN_free(bn);
  check(ok, "serial");
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(ok, "extension");
}

Cert base_cert(EVP_PKEY* key, const char* cn, time_t now, long days) {
  Cert x(X509_new());
  check(x != nullptr, "certificate");
  check(X509_set_version(x.get(), 2) == 1, "version");
  set_serial(x.get());
  check(X509_time_adj_ex(X509_getm_notBefore(x.get()), 0, -86400, &now) != nullptr, "not before");
  check(X509_time_adj_ex(X509_getm_notAfter(x.get()), int(days), 0, &now) != nullptr, "not after");
  X509_NAME* name = X509_get_subject_name(x.get());
  check(X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) == 1,
        "subject");
  check(X509_set_pubkey(x.get(), key) == 1, "public key");
  return x;
}

// Writes bytes to path, created for the current user only when private.
void write_bytes(const fs::path& path, const std::string& bytes, bool secret) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, secret ? 0600 : 0644);
  check(fd >= 0, "open for writing");
  if (secret) ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw Fail("write");
    }
    done += std::size_t(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  check(ok, "write");
}

void write_through_tmp(const fs::path& path, const std::string& bytes, bool secret) {
  fs::path tmp = path;
  tmp += ".tmp";
  write_bytes(tmp, bytes, secret);
  check(::rename(tmp.c_str(), path.c_str()) == 0, "rename");
}

std::string key_pem(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  check(b && PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, std::size_t(n));
}

std::string cert_pem(X509* x) {
  Bio b(BIO_new(BIO_s_mem()));
  check(b && PEM_write_bio_X509(b.get(), x) == 1, "certificate pem");
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, std::size_t(n));
}

Key read_key(const fs::path& p) {
  Bio b(BIO_new_file(p.c_str(), "rb"));
  if (!b) {
    ERR_clear_error();
    return nullptr;
  }
  Key k(PEM_read_bio_PrivateKey(b.get(), nullptr, no_password, nullptr));
  ERR_clear_error();
  return k;
}

Cert read_cert(const fs::path& p) {
  Bio b(BIO_new_file(p.c_str(), "rb"));
  if (!b) {
    ERR_clear_error();
    return nullptr;
  }
  Cert c(PEM_read_bio_X509(b.get(), nullptr, no_password, nullptr));
  ERR_clear_error();
  return c;
}

// Whether the present server certificate still serves: it chains to the CA at now (signature,
// validity, the CA's name constraints), names LAN_IP where the CA may sign for it, has more
// than 30 days left and belongs to server.key.
bool server_still_fits(const fs::path& dir, X509* ca, time_t now) {
  Cert crt = read_cert(dir / "server.crt");
  if (!crt) return false;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(crt.get(), NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool named = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type != GEN_IPADD || g->d.iPAddress->length != 4) continue;
    char buf[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, g->d.iPAddress->data, buf, sizeof buf);
    if (runtime::run().LAN_IP == buf) named = true;
  }
  GENERAL_NAMES_free(names);
  if (!named && _pki_may_sign_for(runtime::run().LAN_IP)) return false;
  if (ASN1_TIME_cmp_time_t(X509_get0_notAfter(crt.get()), now + RENEW_DAYS * 86400) <= 0) return false;
  if (!_pki_chain_ok(crt.get(), ca, now)) return false;
  Key skey = read_key(dir / "server.key");
  if (!skey || X509_check_private_key(crt.get(), skey.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

// Why the CA on disk must be made anew, or nothing when it is kept: a CA without its limits
// (name constraints, critical; a path length of 0) can sign for any name, one that ends within
// the margin would leave the server certificate nothing to chain to, and a key of another
// certificate (a replacement cut short between the two files) signs what no phone can verify.
const char* ca_unfit(X509* ca, EVP_PKEY* key, time_t now) {
  if (X509_check_private_key(ca, key) != 1) {
    ERR_clear_error();
    return "its key belonged to another certificate";
  }
  int crit = -1;
  auto* nc = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, &crit, nullptr));
  bool limited = nc && crit == 1 && sk_GENERAL_SUBTREE_num(nc->permittedSubtrees) > 0;
  NAME_CONSTRAINTS_free(nc);
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_basic_constraints, &crit, nullptr));
  bool one_level = bc && crit == 1 && bc->ca && bc->pathlen && ASN1_INTEGER_get(bc->pathlen) == 0;
  BASIC_CONSTRAINTS_free(bc);
  ERR_clear_error();
  if (!limited || !one_level) return "it could sign for any name";
  if (ASN1_TIME_cmp_time_t(X509_get0_notAfter(ca), now + RENEW_DAYS * 86400) <= 0) return "it was about to end";
  return nullptr;
}

// A new CA key and certificate, written to ca.key and ca.pem.
void make_ca(const fs::path& dir, time_t now) {
  Key k = gen_rsa();
  Cert ca = base_cert(k.get(), "MERIDOKA Local CA", now, CA_DAYS);
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(ca.get(), ca.get(), NID_name_constraints, name_constraints());
  check(X509_sign(ca.get(), k.get(), EVP_sha256()) > 0, "sign CA");
  write_through_tmp(dir / "ca.key", key_pem(k.get()), true);
  write_through_tmp(dir / "ca.pem", cert_pem(ca.get()), false);
}

void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path acc;
  for (const auto& part : dir) {
    acc /= part;
    if (fs::is_directory(acc, ec)) continue;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) throw Fail("mkdir");
  }
  check(fs::is_directory(dir, ec), "pki folder");
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

bool _pki_may_sign_for(const std::string& ipv4) {
  in_addr a{};
  if (::inet_pton(AF_INET, ipv4.c_str(), &a) != 1) return false;
  std::uint32_t v = ntohl(a.s_addr);
  for (const auto& r : PERMITTED_V4)
    if ((v & r.mask) == r.net) return true;
  return false;
}

bool _pki_chain_ok(X509* leaf, X509* ca, time_t now) {
  using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
  using Ctx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
  Store store(X509_STORE_new());
  Ctx ctx(X509_STORE_CTX_new());
  bool ok = store && ctx && X509_STORE_add_cert(store.get(), ca) == 1 &&
            X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr) == 1;
  if (ok) {
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), now);
    ok = X509_verify_cert(ctx.get()) == 1;
  }
  ERR_clear_error();
  return ok;
}

bool pki_ready() {
  try {
    if (OPENSSL_init_ssl(0, nullptr) != 1) return false;
    if (!EVP_sha256()) return false;
    unsigned char b[4];
    return RAND_bytes(b, sizeof b) == 1;
  } catch (...) {
    base::log_swallowed("probing the certificate facility");
    return false;
  }
}

bool _pki_ensure() {
  if (!runtime::run().HAS_CRYPTO) return false;
  try {
    fs::path dir = PKI();
    make_private_dir(dir);
    time_t now = time_t(std::floor(base::now()));
    std::error_code ec;
    if (!fs::exists(dir / "ca.key", ec) || !fs::exists(dir / "ca.pem", ec)) make_ca(dir, now);
    Key ca_key = read_key(dir / "ca.key");
    Cert ca = read_cert(dir / "ca.pem");
    check(ca_key && ca, "read CA");
    if (const char* why = ca_unfit(ca.get(), ca_key.get(), now)) {
      // Phones that trusted the old CA must install the new one (from /ca.pem) again.
      make_ca(dir, now);
      ca_key = read_key(dir / "ca.key");
      ca = read_cert(dir / "ca.pem");
      check(ca_key && ca, "read CA");
      base::log_line(std::string("local CA made anew (") + why +
                     "): phones must install its certificate again; the server certificate follows");
    }
    // Keep the folder and the key files private even when an older run made them otherwise.
    ::chmod((dir / "ca.key").c_str(), 0600);

    if (fs::exists(dir / "server.key", ec) && fs::exists(dir / "server.crt", ec)) {
      bool fits = false;
      try {
        fits = server_still_fits(dir, ca.get(), now);
      } catch (...) {
        base::log_swallowed("checking the server certificate");
        fits = false;
      }
      if (fits) {
        ::chmod((dir / "server.key").c_str(), 0600);
        return true;
      }
    }
    Key sk = gen_rsa();
    Cert sc = base_cert(sk.get(), "MERIDOKA", now, SERVER_DAYS);
    if (ASN1_TIME_compare(X509_get0_notAfter(ca.get()), X509_get0_notAfter(sc.get())) < 0)
      check(X509_set1_notAfter(sc.get(), X509_get0_notAfter(ca.get())) == 1, "not after");
    check(X509_set_issuer_name(sc.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    add_ext(sc.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    // A LAN address the CA may not sign for is left out: naming it would make the whole
    // certificate fail the CA's constraints, for localhost too.
    std::string alt = "DNS:localhost,IP:127.0.0.1";
    if (_pki_may_sign_for(runtime::run().LAN_IP)) alt += ",IP:" + runtime::run().LAN_IP;
    add_ext(sc.get(), ca.get(), NID_subject_alt_name, alt);
    add_ext(sc.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_ext(sc.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(sc.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");
    std::string kp = key_pem(sk.get()), cp = cert_pem(sc.get());
    fs::path kt = dir / "server.key", ct = dir / "server.crt";
    fs::path ktmp = kt, ctmp = ct;
    ktmp += ".tmp";
    ctmp += ".tmp";
    write_bytes(ktmp, kp, true);
    write_bytes(ctmp, cp, false);
    check(::rename(ktmp.c_str(), kt.c_str()) == 0, "rename key");
    check(::rename(ctmp.c_str(), ct.c_str()) == 0, "rename certificate");
    return true;
  } catch (...) {
    base::log_swallowed("making the certificates");
    ERR_clear_error();
    return false;
  }
}

}  // namespace meridoka::app
