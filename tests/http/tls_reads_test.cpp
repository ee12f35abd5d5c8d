// Reading a TLS connection: one read takes every whole record that has come (a body is handed on
// in large pieces), a record only partly here waits in the session for the next read without
// holding this one up, and an end met after bytes gives those bytes first and the end after.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/http/conn.h"
#include "tests/support/test_env.h"

namespace meridoka::http {
namespace {

// A server context with a fresh self-signed certificate, and a client context that trusts any.
struct TlsPair {
  SSL_CTX* server = nullptr;
  SSL_CTX* client = nullptr;
  TlsPair() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server, cert);
    SSL_CTX_use_PrivateKey(server, key);
    client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TlsPair() {
    SSL_CTX_free(server);
    SSL_CTX_free(client);
  }
};

// A connected pair: the server side as the program holds it (a Conn, made as the listener makes
// it), the client side a plain TLS session over the other socket.
struct Link {
  std::unique_ptr<Conn> conn;
  SSL* client = nullptr;
  int client_fd = -1;
  ~Link() {
    conn.reset();  // its close_notify goes out while the client's socket is still open
    if (client) SSL_free(client);
    if (client_fd >= 0) ::close(client_fd);
  }
};

std::unique_ptr<Link> connect_pair(const TlsPair& tls) {
  std::signal(SIGPIPE, SIG_IGN);  // as in the program: a peer gone ends no process
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  auto link = std::make_unique<Link>();
  link->client_fd = fds[1];
  link->client = SSL_new(tls.client);
  SSL_set_fd(link->client, fds[1]);
  SslPtr server(SSL_new(tls.server));
  SSL_set_fd(server.get(), fds[0]);
  prepare_tls_reads(server.get());
  bool client_ok = false;
  std::thread t([&] { client_ok = SSL_connect(link->client) == 1; });
  const bool server_ok = SSL_accept(server.get()) == 1;
  t.join();
  if (!server_ok || !client_ok) return nullptr;
  link->conn = std::make_unique<Conn>(fds[0], std::move(server));
  return link;
}

// Writes bytes as records of the given sizes (each SSL_write of at most a record is one record).
void write_records(SSL* ssl, const std::string& bytes, const std::vector<std::size_t>& sizes) {
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::size_t n = std::min(sizes[k % sizes.size()], bytes.size() - at);
    ASSERT_EQ(SSL_write(ssl, bytes.data() + at, int(n)), int(n));
    at += n;
  }
}

TEST(TlsReads, OneReadTakesEveryRecordThatHasComeAndTheEndAfterIt) {
  TlsPair tls;
  struct Case {
    const char* what;
    bool close_notify;  // the client ends with close_notify, else its socket just closes
  } cases[] = {{"close_notify", true}, {"closed socket", false}};
  for (const auto& c : cases) {
    auto link = connect_pair(tls);
    ASSERT_TRUE(link) << c.what;
    // Many records of odd sizes, all sent and ended before the server reads (within what the
    // socket holds).
    const std::string sent = testing::pattern_bytes(150000 + 17, 3);
    write_records(link->client, sent, {1, 16384, 7, 16383, 4000, 16384, 100});
    if (c.close_notify) SSL_shutdown(link->client);
    SSL_free(link->client);
    link->client = nullptr;
    ::shutdown(link->client_fd, SHUT_WR);

    std::string got(1 << 20, '\0');
    errno = 0;
    const long n = link->conn->read_some(got.data(), got.size(), 5000);
    ASSERT_EQ(n, long(sent.size())) << c.what;
    EXPECT_TRUE(got.substr(0, std::size_t(n)) == sent) << c.what;
    // The end comes with the next read, and with every one after it.
    char more[64];
    const long end1 = link->conn->read_some(more, sizeof more, 5000);
    const long end2 = link->conn->read_some(more, sizeof more, 5000);
    if (c.close_notify) {
      EXPECT_EQ(end1, 0) << c.what;
    } else {
      EXPECT_LE(end1, 0) << c.what;
    }
    EXPECT_EQ(end2, end1) << c.what;
  }
}

TEST(TlsReads, AReadStopsAtARecordStillOnItsWayAndTheNextReadTakesIt) {
  TlsPair tls;
  auto link = connect_pair(tls);
  ASSERT_TRUE(link);
  // The client's records go to memory first, so that the test decides how much of them the
  // socket carries when.
  BIO* mem = BIO_new(BIO_s_mem());
  SSL_set0_wbio(link->client, mem);
  const std::string first = testing::pattern_bytes(16000, 5), second = testing::pattern_bytes(12000, 6);
  ASSERT_EQ(SSL_write(link->client, first.data(), int(first.size())), int(first.size()));
  const std::size_t first_len = std::size_t(BIO_pending(mem));
  ASSERT_EQ(SSL_write(link->client, second.data(), int(second.size())), int(second.size()));
  std::string wire(std::size_t(BIO_pending(mem)), '\0');
  ASSERT_EQ(BIO_read(mem, wire.data(), int(wire.size())), int(wire.size()));
  auto send_wire = [&](std::size_t from, std::size_t to) {
    ASSERT_EQ(::send(link->client_fd, wire.data() + from, to - from, MSG_NOSIGNAL), ssize_t(to - from));
  };
  // The first record whole and half of the second.
  const std::size_t half = first_len + (wire.size() - first_len) / 2;
  send_wire(0, half);
  std::string got(1 << 20, '\0');
  const auto t0 = std::chrono::steady_clock::now();
  long n = link->conn->read_some(got.data(), got.size(), 5000);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(n, long(first.size()));
  EXPECT_TRUE(got.substr(0, first.size()) == first);
  EXPECT_LT(waited, 2.0);  // it did not wait for the rest of the second record
  send_wire(half, wire.size());
  n = link->conn->read_some(got.data(), got.size(), 5000);
  ASSERT_EQ(n, long(second.size()));
  EXPECT_TRUE(got.substr(0, second.size()) == second);
  // Nothing more has come: the read waits its limit and says so.
  errno = 0;
  EXPECT_EQ(link->conn->read_some(got.data(), got.size(), 200), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

}  // namespace
}  // namespace meridoka::http
