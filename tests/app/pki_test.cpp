// The local certificate authority on a temporary data folder.
#include "backend/app/pki.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "backend/store/folders.h"
#include "backend/app/load.h"
#include "backend/runtime/lan.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "backend/runtime/runtime.h"
#include "tests/support/run_values.h"

namespace meridoka::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const char* FILES[] = {"ca.key", "ca.pem", "server.key", "server.crt"};

X509* load_cert(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return x;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const char* f : FILES) m[f] = fs::exists(dir / f) ? read_file(dir / f) : "<missing>";
  return m;
}

// The subject alternative names in order, as "DNS:x" and "IP:a.b.c.d".
std::vector<std::string> alt_names(X509* x) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName))));
    } else if (g->type == GEN_IPADD) {
      char buf[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, g->d.iPAddress->data, buf, sizeof buf);
      out.push_back(std::string("IP:") + buf);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}


using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
CertPtr cert_at(const fs::path& p) { return CertPtr(load_cert(p), &X509_free); }

EVP_PKEY* load_key(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

// A certificate for the given names (OpenSSL's subjectAltName text; none: no such extension),
// signed by issuer with issuer_key; a CA itself when ca is set.
CertPtr sign_for(const std::string& alt, X509* issuer, EVP_PKEY* issuer_key, EVP_PKEY* key, time_t now,
                 bool ca = false, const char* cn = "MERIDOKA") {
  CertPtr x(X509_new(), &X509_free);
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
  X509_time_adj_ex(X509_getm_notBefore(x.get()), 0, -3600, &now);
  X509_time_adj_ex(X509_getm_notAfter(x.get()), 30, 0, &now);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(x.get()), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), X509_get_subject_name(issuer ? issuer : x.get()));
  X509_set_pubkey(x.get(), key);
  auto add = [&](int nid, const std::string& v) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, v.c_str());
    ASSERT_NE(e, nullptr) << v;
    X509_add_ext(x.get(), e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!alt.empty()) add(NID_subject_alt_name, alt);
  X509_sign(x.get(), issuer_key, EVP_sha256());
  return x;
}

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, std::size_t(n));
  BIO_free(b);
  return out;
}

// `openssl verify` of a certificate file against ca.pem at the test's time: its exit status.
int openssl_verify(const fs::path& ca, const fs::path& leaf, double at, const fs::path& untrusted = {}) {
  std::vector<std::string> argv{"openssl", "verify", "-CAfile", ca.string(), "-attime", std::to_string(time_t(at))};
  if (!untrusted.empty()) argv.insert(argv.end(), {"-untrusted", untrusted.string()});
  argv.push_back(leaf.string());
  return testing::run_tool(argv).status;
}

class Pki : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::change_folders([&](store::Folders& f) { f.DATA = tmp.path() / "data"; });
    fs::create_directories(store::folders().DATA);
    testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "192.168.2.9"; });
    testing::change_run([&](runtime::Runtime& r) { r.HAS_CRYPTO = pki_ready(); });
    ASSERT_TRUE(runtime::run().HAS_CRYPTO);
    base::set_clock_for_test([this] { return clock; });
  }
  void TearDown() override { base::set_clock_for_test(nullptr); }
  fs::path dir() const { return PKI(); }
  TempDir tmp;
  double clock = 1800000000.0;  // January 2027
};

TEST_F(Pki, FirstStartMakesAPrivateCaAndAServerCertificateThatVerifies) {
  ASSERT_TRUE(_pki_ensure());
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* f : FILES) ASSERT_TRUE(fs::exists(dir() / f)) << f;
  for (const char* f : {"ca.key", "server.key"}) {
    ASSERT_EQ(::stat((dir() / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    EXPECT_EQ(read_file(dir() / f).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << f;
  }
  X509* ca = load_cert(dir() / "ca.pem");
  X509* srv = load_cert(dir() / "server.crt");
  ASSERT_TRUE(ca && srv);
  EXPECT_EQ(X509_verify(srv, X509_get0_pubkey(ca)), 1);
  EXPECT_EQ(X509_verify(ca, X509_get0_pubkey(ca)), 1);
  EXPECT_EQ(alt_names(srv), (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:192.168.2.9"}));
  EXPECT_EQ(X509_get_ext_count(ca), 4);
  EXPECT_EQ(X509_get_ext_count(srv), 4);
  EXPECT_EQ(X509_get_version(srv), 2);
  EXPECT_EQ(X509_get_signature_nid(srv), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_check_ca(ca), 1);
  EXPECT_EQ(X509_check_ca(srv), 0);
  char cn[128];
  X509_NAME_get_text_by_NID(X509_get_subject_name(ca), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "MERIDOKA Local CA");
  X509_NAME_get_text_by_NID(X509_get_subject_name(srv), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "MERIDOKA");
  X509_NAME_ENTRY* e = X509_NAME_get_entry(X509_get_subject_name(srv), 0);
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(e)), V_ASN1_UTF8STRING);
  // The server's 397 days after the start and the CA's 825; both from one day before it.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(srv), time_t(clock) + 397 * 86400), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(srv), time_t(clock) - 86400), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(ca), time_t(clock) + 825L * 86400), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(ca), time_t(clock) - 86400), 0);
  X509_free(ca);
  X509_free(srv);
  // The next start with the same address rewrites nothing.
  auto before = snapshot(dir());
  EXPECT_TRUE(_pki_ensure());
  EXPECT_EQ(snapshot(dir()), before);
}

TEST_F(Pki, ServerCertificateIsReissuedExactlyWhenItNoLongerFits) {
  ASSERT_TRUE(_pki_ensure());
  auto first = snapshot(dir());
  struct Case {
    const char* name;
    std::function<void()> change;
    bool reissued;
  } cases[] = {
      {"30 days and one second left", [this] { clock += 367 * 86400.0 - 1; }, false},
      {"exactly 30 days left", [this] { clock += 1; }, true},
      {"LAN address changed", [] { testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "192.168.2.77"; }); }, true},
      {"server.key missing", [this] { fs::remove(dir() / "server.key"); }, true},
      {"server.crt damaged", [this] { write_file(dir() / "server.crt", "junk"); }, true},
      {"server.key damaged", [this] { write_file(dir() / "server.key", "junk"); }, true},
      {"server.key of another certificate",
       [this] {
         auto key = read_file(dir() / "server.key");
         testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "192.168.2.78"; });
         ASSERT_TRUE(_pki_ensure());
         write_file(dir() / "server.key", key);
       },
       true},
  };
  for (const auto& c : cases) {
    auto before = snapshot(dir());
    c.change();
    ASSERT_TRUE(_pki_ensure()) << c.name;
    auto after = snapshot(dir());
    EXPECT_EQ(after["ca.key"], first["ca.key"]) << c.name;
    EXPECT_EQ(after["ca.pem"], first["ca.pem"]) << c.name;
    if (c.reissued) {
      EXPECT_NE(after["server.crt"], before["server.crt"]) << c.name;
      X509* ca = load_cert(dir() / "ca.pem");
      X509* srv = load_cert(dir() / "server.crt");
      EXPECT_EQ(X509_verify(srv, X509_get0_pubkey(ca)), 1) << c.name;
      EXPECT_TRUE(_pki_chain_ok(srv, ca, time_t(clock))) << c.name;
      X509_free(ca);
      X509_free(srv);
    } else {
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

TEST_F(Pki, CaFiles) {
  ASSERT_TRUE(_pki_ensure());
  auto first = snapshot(dir());
  // ca.pem missing: a new CA; the server certificate no longer verifies and is issued anew.
  fs::remove(dir() / "ca.pem");
  ASSERT_TRUE(_pki_ensure());
  auto second = snapshot(dir());
  EXPECT_NE(second["ca.key"], first["ca.key"]);
  EXPECT_NE(second["server.crt"], first["server.crt"]);
  // ca.key of another certificate (a replacement cut short after the key): a new CA, and the
  // server certificate under it verifies.
  {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(EVP_RSA_gen(2048), &EVP_PKEY_free);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, other.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    write_file(dir() / "ca.key", std::string(data, std::size_t(n)));
    BIO_free(b);
  }
  ASSERT_TRUE(_pki_ensure());
  auto third = snapshot(dir());
  EXPECT_NE(third["ca.pem"], second["ca.pem"]);
  EXPECT_NE(third["server.crt"], second["server.crt"]);
  {
    auto ca = cert_at(dir() / "ca.pem");
    auto srv = cert_at(dir() / "server.crt");
    EXPECT_TRUE(_pki_chain_ok(srv.get(), ca.get(), time_t(clock)));
  }
  // A damaged or encrypted CA key: false, nothing changes.
  for (const std::string& bad : {std::string("junk"), std::string("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n"
                                                                   "-----END ENCRYPTED PRIVATE KEY-----\n")}) {
    write_file(dir() / "ca.key", bad);
    testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "192.168.2.50"; });
    auto before = snapshot(dir());
    EXPECT_FALSE(_pki_ensure());
    EXPECT_EQ(snapshot(dir()), before);
  }
}

TEST_F(Pki, LoopbackAsLanAddressAndFailures) {
  testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "127.0.0.1"; });
  ASSERT_TRUE(_pki_ensure());
  X509* srv = load_cert(dir() / "server.crt");
  EXPECT_EQ(alt_names(srv), (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:127.0.0.1"}));
  X509_free(srv);
  auto before = snapshot(dir());
  EXPECT_TRUE(_pki_ensure());
  EXPECT_EQ(snapshot(dir()), before);

  // A file where the folder belongs.
  fs::remove_all(dir());
  write_file(dir(), "in the way");
  EXPECT_FALSE(_pki_ensure());
  fs::remove(dir());
  // No certificate facility: nothing is made.
  testing::change_run([&](runtime::Runtime& r) { r.HAS_CRYPTO = false; });
  EXPECT_FALSE(_pki_ensure());
  EXPECT_FALSE(fs::exists(dir()));
}

// The CA's limits as OpenSSL prints them, and what they mean for certificates it signs: names of
// this network verify, names of the Internet do not, and no CA below it may sign at all.
TEST_F(Pki, TheCaSignsOnlyForThisNetworksNames) {
  ASSERT_TRUE(_pki_ensure());
  auto text = testing::run_tool({"openssl", "x509", "-in", (dir() / "ca.pem").string(), "-noout", "-text"}).out;
  for (const char* want :
       {"X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0",
        "X509v3 Name Constraints: critical\n                Permitted:\n                  IP:10.0.0.0/255.0.0.0\n"
        "                  IP:172.16.0.0/255.240.0.0\n                  IP:192.168.0.0/255.255.0.0\n"
        "                  IP:127.0.0.0/255.0.0.0\n                  IP:169.254.0.0/255.255.0.0\n"
        "                  IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF\n"
        "                  IP:FC00:0:0:0:0:0:0:0/FE00:0:0:0:0:0:0:0\n"
        "                  IP:FE80:0:0:0:0:0:0:0/FFC0:0:0:0:0:0:0:0\n"
        "                  DNS:localhost\n                  DNS:.local\n",
        "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_EQ(text.find("Excluded"), std::string::npos);

  auto ca = cert_at(dir() / "ca.pem");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ca_key(load_key(dir() / "ca.key"), &EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  ASSERT_TRUE(ca && ca_key && key);
  const time_t now = time_t(clock);
  struct Case {
    std::string alt;  // empty: no alternative names, the common name below only
    const char* cn;
    bool verifies;
  } cases[] = {
      {"DNS:localhost,IP:127.0.0.1,IP:192.168.2.9", "MERIDOKA", true},
      {"DNS:pc.local", "MERIDOKA", true},
      {"IP:10.20.30.40,IP:172.31.255.254,IP:169.254.3.4,IP:127.8.9.10", "MERIDOKA", true},
      {"IP:::1,IP:fd12:3456::7,IP:fe80::1", "MERIDOKA", true},
      {"DNS:example.com", "MERIDOKA", false},
      {"IP:8.8.8.8", "MERIDOKA", false},
      {"DNS:localhost,IP:127.0.0.1,IP:8.8.8.8", "MERIDOKA", false},
      {"IP:172.32.0.1", "MERIDOKA", false},
      {"IP:192.0.2.9", "MERIDOKA", false},
      {"IP:2001:db8::1", "MERIDOKA", false},
      {"DNS:localhost.example.com", "MERIDOKA", false},
      {"DNS:evillocalhost", "MERIDOKA", false},
      {"DNS:local", "MERIDOKA", false},
      {"", "www.example.com", false},
  };
  testing::TempDir work;
  int n = 0;
  for (const auto& c : cases) {
    auto leaf = sign_for(c.alt, ca.get(), ca_key.get(), key.get(), now, false, c.cn);
    EXPECT_EQ(_pki_chain_ok(leaf.get(), ca.get(), now), c.verifies) << c.alt << " " << c.cn;
    fs::path file = work.path() / ("leaf" + std::to_string(n++) + ".pem");
    write_file(file, pem_of(leaf.get()));
    EXPECT_EQ(openssl_verify(dir() / "ca.pem", file, clock) == 0, c.verifies) << c.alt << " " << c.cn;
  }
  // The server certificate verifies, by the API and by openssl.
  auto srv = cert_at(dir() / "server.crt");
  EXPECT_TRUE(_pki_chain_ok(srv.get(), ca.get(), now));
  EXPECT_EQ(openssl_verify(dir() / "ca.pem", dir() / "server.crt", clock), 0);
  // A CA below ours (path length 0) cannot sign even for a name of this network.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> sub_key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  auto sub = sign_for("", ca.get(), ca_key.get(), sub_key.get(), now, true, "Below");
  auto leaf = sign_for("DNS:pc.local", sub.get(), sub_key.get(), key.get(), now);
  write_file(work.path() / "sub.pem", pem_of(sub.get()));
  write_file(work.path() / "below.pem", pem_of(leaf.get()));
  EXPECT_NE(openssl_verify(dir() / "ca.pem", work.path() / "below.pem", clock, work.path() / "sub.pem"), 0);
}

// A CA made before the limits (here by openssl, as an older version made it) is replaced once,
// with the server certificate under it and a line in the log; a CA that has the limits is kept,
// whoever made it.
TEST_F(Pki, AnOldCaWithoutLimitsIsReplacedOnce) {
  testing::TempDir work;
  base::set_log_dir(work.path());
  struct Case {
    const char* name;
    std::vector<std::string> exts;  // openssl req -addext values
    bool replaced;
  } cases[] = {
      {"no limits", {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"}, true},
      {"no path length",
       {"basicConstraints=critical,CA:TRUE", "nameConstraints=critical,permitted;DNS:.local"}, true},
      {"constraints not critical", {"basicConstraints=critical,CA:TRUE,pathlen:0", "nameConstraints=permitted;DNS:.local"},
       true},
      {"both limits",
       {"basicConstraints=critical,CA:TRUE,pathlen:0", "nameConstraints=critical,permitted;IP:192.168.0.0/255.255.0.0,"
                                                       "permitted;IP:127.0.0.0/255.0.0.0,permitted;DNS:localhost"},
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    fs::create_directories(dir());
    fs::remove(work.path() / "app.log");
    std::vector<std::string> argv{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  (dir() / "ca.key").string(), "-out", (dir() / "ca.pem").string(), "-subj",
                                  "/CN=MERIDOKA Local CA", "-days", "3650"};
    for (const auto& e : c.exts) argv.insert(argv.end(), {"-addext", e});
    ASSERT_EQ(testing::run_tool(argv).status, 0) << c.name;
    // A server certificate that fits the old CA (signed by it for the LAN address).
    write_file(work.path() / "ext.cnf", "basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:" +
                                            runtime::run().LAN_IP + "\n");
    ASSERT_EQ(testing::run_tool({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 (dir() / "server.key").string(), "-out", (work.path() / "server.csr").string(),
                                 "-subj", "/CN=MERIDOKA"})
                  .status,
              0);
    ASSERT_EQ(testing::run_tool({"openssl", "x509", "-req", "-in", (work.path() / "server.csr").string(), "-CA",
                                 (dir() / "ca.pem").string(), "-CAkey", (dir() / "ca.key").string(), "-set_serial",
                                 "5", "-days", "800", "-extfile", (work.path() / "ext.cnf").string(), "-out",
                                 (dir() / "server.crt").string()})
                  .status,
              0)
        << c.name;
    // The test's clock runs ahead of openssl's: the certificates it made are valid at both.
    clock = double(std::time(nullptr)) + 3600;
    auto old = snapshot(dir());
    ASSERT_TRUE(_pki_ensure()) << c.name;
    auto first = snapshot(dir());
    std::string log = read_file(work.path() / "app.log");
    if (c.replaced) {
      for (const char* f : FILES) EXPECT_NE(first[f], old[f]) << c.name << " " << f;
      EXPECT_NE(log.find("local CA made anew (it could sign for any name): phones must install its certificate again"),
                std::string::npos)
          << c.name << log;
      auto ca = cert_at(dir() / "ca.pem");
      auto srv = cert_at(dir() / "server.crt");
      EXPECT_TRUE(_pki_chain_ok(srv.get(), ca.get(), time_t(clock))) << c.name;
      EXPECT_EQ(X509_get_ext_count(ca.get()), 4) << c.name;
    } else {
      EXPECT_EQ(first, old) << c.name;
      EXPECT_EQ(log.find("local CA"), std::string::npos) << log;
    }
    // The next start keeps what the first left.
    clock += 60;
    ASSERT_TRUE(_pki_ensure()) << c.name;
    EXPECT_EQ(snapshot(dir()), first) << c.name;
    EXPECT_EQ(read_file(work.path() / "app.log"), log) << c.name;
  }
  base::set_log_dir({});
}

// A CA that ends within 30 days is made anew with the server certificate; the server
// certificate never outlives its CA.
TEST_F(Pki, TheCaIsRenewedBeforeItEndsAndTheServerCertificateEndsWithIt) {
  const double start = clock;
  ASSERT_TRUE(_pki_ensure());
  auto first = snapshot(dir());
  // 30 days and one second before the CA ends: the server certificate (ended long ago) is issued
  // anew, up to the CA's end and no further; the CA stays.
  clock = start + (825 - 30) * 86400.0 - 1;
  ASSERT_TRUE(_pki_ensure());
  auto second = snapshot(dir());
  EXPECT_EQ(second["ca.pem"], first["ca.pem"]);
  EXPECT_NE(second["server.crt"], first["server.crt"]);
  {
    auto ca = cert_at(dir() / "ca.pem");
    auto srv = cert_at(dir() / "server.crt");
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(srv.get()), X509_get0_notAfter(ca.get())), 0);
  }
  // One second later: a new CA and a new server certificate under it.
  clock += 1;
  ASSERT_TRUE(_pki_ensure());
  auto third = snapshot(dir());
  for (const char* f : FILES) EXPECT_NE(third[f], second[f]) << f;
  auto ca = cert_at(dir() / "ca.pem");
  auto srv = cert_at(dir() / "server.crt");
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(ca.get()), time_t(clock) + 825L * 86400), 0);
  EXPECT_TRUE(_pki_chain_ok(srv.get(), ca.get(), time_t(clock)));
  ASSERT_TRUE(_pki_ensure());
  EXPECT_EQ(snapshot(dir()), third);
}

// A LAN address outside the ranges the CA may sign for is left out of the server certificate,
// which then still serves localhost and 127.0.0.1; it is not issued again at every start.
TEST_F(Pki, ALanAddressTheCaMayNotSignForIsLeftOut) {
  for (const char* ip : {"192.0.2.9", "100.64.0.2", "172.32.0.1", "8.8.8.8"}) {
    EXPECT_FALSE(_pki_may_sign_for(ip)) << ip;
  }
  for (const char* ip : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.255.1", "127.0.0.1", "169.254.9.9"}) {
    EXPECT_TRUE(_pki_may_sign_for(ip)) << ip;
  }
  testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "192.0.2.9"; });
  ASSERT_TRUE(_pki_ensure());
  auto srv = cert_at(dir() / "server.crt");
  auto ca = cert_at(dir() / "ca.pem");
  EXPECT_EQ(alt_names(srv.get()), (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
  EXPECT_TRUE(_pki_chain_ok(srv.get(), ca.get(), time_t(clock)));
  auto before = snapshot(dir());
  ASSERT_TRUE(_pki_ensure());
  EXPECT_EQ(snapshot(dir()), before);
  // Back on a private LAN: the address goes in.
  testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "10.1.1.5"; });
  ASSERT_TRUE(_pki_ensure());
  srv = cert_at(dir() / "server.crt");
  EXPECT_EQ(alt_names(srv.get()), (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:10.1.1.5"}));
}

}  // namespace
}  // namespace meridoka::app
