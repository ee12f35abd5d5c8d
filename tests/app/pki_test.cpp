// The local certificate authority on a temporary data folder.
#include "backend/app/pki.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <map>

#include "backend/store/folders.h"
#include "backend/app/load.h"
#include "backend/runtime/lan.h"
#include "base/clock.h"
#include "tests/support/test_env.h"
#include "backend/runtime/runtime.h"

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

class Pki : public ::testing::Test {
 protected:
  void SetUp() override {
    store::DATA = tmp.path() / "data";
    fs::create_directories(store::DATA);
    runtime::LAN_IP = "192.0.2.9";
    runtime::HAS_CRYPTO = pki_ready();
    ASSERT_TRUE(runtime::HAS_CRYPTO);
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
  EXPECT_EQ(alt_names(srv), (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:192.0.2.9"}));
  EXPECT_EQ(X509_get_ext_count(ca), 3);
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
  // 825 days after the start, one day before it.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(srv), time_t(clock) + 825 * 86400), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(srv), time_t(clock) - 86400), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(ca), time_t(clock) + 3650L * 86400), 0);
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
      {"30 days and one second left", [this] { clock += 795 * 86400.0 - 1; }, false},
      {"exactly 30 days left", [this] { clock += 1; }, true},
      {"LAN address changed", [] { runtime::LAN_IP = "192.0.2.77"; }, true},
      {"server.key missing", [this] { fs::remove(dir() / "server.key"); }, true},
      {"server.crt damaged", [this] { write_file(dir() / "server.crt", "junk"); }, true},
      {"server.key damaged", [this] { write_file(dir() / "server.key", "junk"); }, true},
      {"server.key of another certificate",
       [this] {
         auto key = read_file(dir() / "server.key");
         runtime::LAN_IP = "192.0.2.78";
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
  // A damaged or encrypted CA key: false, nothing changes.
  for (const std::string& bad : {std::string("junk"), std::string("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n"
                                                                   "-----END ENCRYPTED PRIVATE KEY-----\n")}) {
    write_file(dir() / "ca.key", bad);
    runtime::LAN_IP = "192.0.2.50";
    auto before = snapshot(dir());
    EXPECT_FALSE(_pki_ensure());
    EXPECT_EQ(snapshot(dir()), before);
  }
}

TEST_F(Pki, LoopbackAsLanAddressAndFailures) {
  runtime::LAN_IP = "127.0.0.1";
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
  runtime::HAS_CRYPTO = false;
  EXPECT_FALSE(_pki_ensure());
  EXPECT_FALSE(fs::exists(dir()));
}

}  // namespace
}  // namespace meridoka::app
