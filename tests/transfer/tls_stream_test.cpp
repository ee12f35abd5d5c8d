// File streams over TLS: the same chunks and ranges as plain HTTP, checked byte for byte with
// a real TLS client that verifies the program's own certificate authority.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <random>

#include "backend/app/pki.h"
#include "tests/support/e2e.h"
#include "tests/transfer/file_server.h"

namespace meridoka::testing {
namespace {

struct Fetched {
  long status = 0;
  std::string headers;
  std::string body;
};

std::size_t collect(char* p, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// One GET; on `reuse`, a handle kept between calls, so that its requests share one connection.
Fetched fetch(const std::string& url, const char* range, CURL* reuse = nullptr) {
  Fetched f;
  CURL* c = reuse ? reuse : curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_INTERFACE, PHONE_IP);
  const std::string ca = (store::PKI() / "ca.pem").string();
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &f.headers);
  curl_easy_setopt(c, CURLOPT_RANGE, range);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  if (!reuse) curl_easy_cleanup(c);
  return f;
}

// n bytes of a seeded generator: a file whose every range differs from its neighbours.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char& ch : data) ch = char(rng() & 0xFF);
  return data;
}

// The https address of a PC file the server hands out.
std::string url_of(const FileServer& server, const Json& it) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + "/d/" + it["id"].get<std::string>();
}

// A range asked for, the status it answers and the part of the file its body carries.
struct RangeCase {
  const char* range;
  long status;
  std::size_t from, len;
};

// The same ranges with the kernel's record layer asked for (where the kernel has it: files go out
// with sendfile) and without (records collected in the process and written together).
class TlsSendPaths : public ::testing::TestWithParam<bool> {};

TEST_P(TlsSendPaths, RangesOnOneKeptAliveConnectionByteForByte) {
  FileServer server(/*tls=*/true, /*kernel_tls=*/GetParam());
  const std::string data = random_bytes(3 * 1048576 + 12345, GetParam() ? 5 : 6);
  const std::string url = url_of(server, add_pc_file(GetParam() ? "kernel.mp4" : "process.mp4", data));
  const RangeCase cases[] = {
      {nullptr, 200, 0, data.size()},
      {"0-0", 206, 0, 1},
      {"262143-262144", 206, 262143, 2},
      {"1000-2100000", 206, 1000, 2100000 - 1000 + 1},
      {"3000000-", 206, 3000000, data.size() - 3000000},
      {"-16385", 206, data.size() - 16385, 16385},
  };
  // Every answer must be complete before the next request on the connection is read: a record
  // left in a buffer would stall the next one.
  CURL* keep = curl_easy_init();
  long connections = 0;
  for (int round = 0; round < 2; ++round) {
    for (const RangeCase& c : cases) {
      SCOPED_TRACE(c.range ? c.range : "(whole)");
      const Fetched f = fetch(url, c.range, keep);
      EXPECT_EQ(f.status, c.status) << f.headers;
      EXPECT_TRUE(f.body == data.substr(c.from, c.len)) << f.body.size();
      long opened = 0;
      curl_easy_getinfo(keep, CURLINFO_NUM_CONNECTS, &opened);
      connections += opened;
    }
    const Fetched beyond = fetch(url, "9000000-", keep);
    EXPECT_EQ(beyond.status, 416);
  }
  curl_easy_cleanup(keep);
  EXPECT_EQ(connections, 1);
}

INSTANTIATE_TEST_SUITE_P(KernelTls, TlsSendPaths, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Asked" : "Off"; });

TEST(TlsStream, RangesAcrossChunksByteForByte) {
  FileServer server(/*tls=*/true);
  const std::string data = random_bytes(4 * 262144 + 3, 11);
  const std::string url = url_of(server, add_pc_file("video.mp4", data));
  const RangeCase cases[] = {
      {nullptr, 200, 0, data.size()},
      {"262140-524300", 206, 262140, 524300 - 262140 + 1},
      {"-5", 206, data.size() - 5, 5},
      {"1048575-", 206, 1048575, data.size() - 1048575},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(whole)");
    const Fetched f = fetch(url, c.range);
    EXPECT_EQ(f.status, c.status) << f.headers;
    EXPECT_TRUE(f.body == data.substr(c.from, c.len)) << f.body.size();
    EXPECT_NE(f.headers.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
  const Fetched beyond = fetch(url, "5000000-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_NE(beyond.headers.find("Content-Range: bytes */1048579\r\n"), std::string::npos) << beyond.headers;
}

// A phone that goes away in the middle of a large file: the connection's sending thread stops
// with it, and the next phone gets the whole file, byte for byte, on a connection of its own.
TEST(TlsStream, APhoneGoneMidFileLeavesTheServerWhole) {
  FileServer server(/*tls=*/true);
  const std::string data = random_bytes(24 * 262144 + 7, 12);
  const std::string url = url_of(server, add_pc_file("long.mp4", data));
  for (int i = 0; i < 3; ++i) {
    std::string got;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_INTERFACE, PHONE_IP);
    const std::string ca = (store::PKI() / "ca.pem").string();
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t size, std::size_t n, void* out) -> std::size_t {
      auto* s = static_cast<std::string*>(out);
      s->append(p, size * n);
      return s->size() > 600000 ? 0 : size * n;  // 0 ends the transfer: the phone is gone
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    EXPECT_EQ(curl_easy_perform(c), CURLE_WRITE_ERROR);
    curl_easy_cleanup(c);
    EXPECT_TRUE(got.size() > 600000 && data.compare(0, got.size(), got) == 0) << got.size();
  }
  const Fetched whole = fetch(url, nullptr);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == data) << whole.body.size();
}

}  // namespace
}  // namespace meridoka::testing
