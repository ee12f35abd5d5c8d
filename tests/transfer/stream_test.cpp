// File answers on the wire: byte ranges checked byte for byte, headers, names and types, the
// download log, a phone going away and a file that shrinks under a download.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "backend/store/state.h"
#include "platform/local_peer.h"
#include "tests/support/e2e.h"
#include "tests/transfer/file_server.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

// The fixed seed yields the same bytes on each run, so a failing range can be reproduced. Zero
// bytes may occur, so the data must be handled with its length and never as a C string.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

std::string id_of(const Json& it) { return it["id"].get<std::string>(); }

// One FileServer serves the whole suite, so its log also holds lines from earlier tests. Each test
// therefore adds a file of its own and looks for that file's id.
class Stream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FileServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Asks as the phone unless a test passes another source address. An empty result means no answer
  // came, so tests check it with ASSERT_TRUE before they read it.
  static std::optional<HttpResponse> get(const std::string& target,
                                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                                         const char* from = PHONE_IP) {
    return http_once(server->port(), "GET", target, headers, {}, from);
  }
  static FileServer* server;
};
FileServer* Stream::server = nullptr;

// Three outcomes are pinned on a 1000-byte file. A usable range gives 206, clamped to the file:
// "bytes=-300" starts at 1000 - 300 = 700, and "bytes=900-5000" ends at 999. A header that can't
// be parsed, such as another unit, a capital B or a space after "=", is ignored and gives 200 with
// the whole file. A range that parses but selects nothing gives 416: a start at 1000, an end
// before the start, or a suffix of 0. Of a list, the first range alone is answered.
TEST_F(Stream, RangesByteForByte) {
  const std::string data = random_bytes(1000, 7);
  const Json it = add_pc_file("data.dat", data);
  struct Case {
    const char* range;  // nullptr: no Range header
    int status;
    // The 416 rows carry zeros here, which the loop never reads.
    std::int64_t from, to;  // inclusive slice for 200/206
  } cases[] = {
      {nullptr, 200, 0, 999},          {"bytes=0-", 206, 0, 999},
      {"bytes=0-99", 206, 0, 99},      {"bytes=100-199", 206, 100, 199},
      {"bytes=900-5000", 206, 900, 999}, {"bytes=-300", 206, 700, 999},
      {"bytes=-5000", 206, 0, 999},    {"bytes=-", 206, 0, 999},
      {"bytes=999-999", 206, 999, 999}, {"bytes=0-99,200-299", 206, 0, 99},
      {"bytes=5-9 trailing", 206, 5, 9},
      {"bytes=0-99999999999999999999999999", 206, 0, 999},
      {"bytes=-99999999999999999999999999", 206, 0, 999},
      {"Bytes=0-99", 200, 0, 999},     {"items=0-99", 200, 0, 999},
      {"bytes= 0-99", 200, 0, 999},    {"bytes=a-b", 200, 0, 999},
      {"bytes=-0", 416, 0, 0},         {"bytes=1000-", 416, 0, 0},
      {"bytes=500-100", 416, 0, 0},    {"bytes=99999999999999999999999-", 416, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(none)");
    std::vector<std::pair<std::string, std::string>> h;
    // With nullptr the header is left out altogether, which is not the same request as one with an
    // empty value.
    if (c.range) h.emplace_back("Range", c.range);
    const auto r = get("/d/" + id_of(it) + "/data.dat", h);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, c.status);
    if (c.status == 416) {
      EXPECT_EQ(r->header("Content-Range"), "bytes */1000");
      EXPECT_EQ(r->body, "");
      EXPECT_EQ(r->header("Content-Type"), "text/plain");
      continue;
    }
    // Both ends are inclusive, so the length needs the + 1: 100-199 is 100 bytes.
    const std::string want = data.substr(std::size_t(c.from), std::size_t(c.to - c.from + 1));
    EXPECT_EQ(r->body, want);
    EXPECT_EQ(r->header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(r->header("Accept-Ranges"), "bytes");
    if (c.status == 206) {
      // The header must name the range really sent, not the one asked for: "bytes=900-5000" is
      // answered with "bytes 900-999/1000".
      EXPECT_EQ(r->header("Content-Range"),
                "bytes " + std::to_string(c.from) + "-" + std::to_string(c.to) + "/1000");
    } else {
      // all() is used so that the header must be absent; an empty value would fail too.
      EXPECT_TRUE(r->all("Content-Range").empty());
    }
  }
}

// An empty file has no byte to select, so even "bytes=-" and "bytes=-5", whose like gives 206 on a
// file with content, are answered 416 here. Without a Range header the answer is a normal 200 of
// length 0.
TEST_F(Stream, EmptyFile) {
  const Json it = add_pc_file("empty.txt", "");
  auto r = get("/d/" + id_of(it));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Length"), "0");
  for (const char* range : {"bytes=0-", "bytes=-", "bytes=-5"}) {
    r = get("/d/" + id_of(it), {{"Range", range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 416) << range;
    EXPECT_EQ(r->header("Content-Range"), "bytes */0") << range;
  }
}

// Fixes the whole header block of a partial download, names and order included. Bytes 1 to 3 of
// "%PDF-1.4 tiny" are "PDF", since offset 0 is the percent sign.
TEST_F(Stream, HeaderBlockOfADownload) {
  const Json it = add_pc_file("report.pdf", "%PDF-1.4 tiny");
  const auto r = get("/d/" + id_of(it) + "/report.pdf", {{"Range", "bytes=1-3"}});
  ASSERT_TRUE(r);
  // Comparing whole vectors makes an added, missing or moved header fail, so a deliberate change
  // to the block has to be made here too.
  EXPECT_EQ(r->names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                                  "Accept-Ranges", "Content-Disposition", "Content-Range",
                                                  "X-Content-Type-Options"}));
  // A /d/ answer hides the real type behind octet-stream; the same extension asked for under /f/
  // gives application/pdf, as NamesAndTypes shows.
  EXPECT_EQ(r->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r->header("Content-Disposition"), "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
  EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->body, "PDF");
}

// The name goes out twice: a plain quoted form and a percent-encoded UTF-8 form. Non-ASCII
// characters, quotes or backslashes turn the quoted form into "file" plus the extension, and an
// extension that isn't ASCII is dropped as well. CR and LF each become an underscore in both
// forms. Under /f/, markup types such as html, svg and xml are sent as plain text, so a browser
// shows their source instead of running it.
TEST_F(Stream, NamesAndTypes) {
  struct Case {
    std::string name;
    // Chooses the route: /d/ gives an attachment of type octet-stream, /f/ an inline answer whose
    // type follows the name.
    bool download;
    const char* type;
    std::string disposition;
  } cases[] = {
      {"报告.pdf", false, "application/pdf", "inline; filename=\"file.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"},
      {"照片", false, "application/octet-stream", "inline; filename=\"file\"; filename*=UTF-8''%E7%85%A7%E7%89%87"},
      {"say \"hi\".txt", true, "application/octet-stream",
       "attachment; filename=\"file.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
      {"back\\slash.txt", true, "application/octet-stream",
       "attachment; filename=\"file.txt\"; filename*=UTF-8''back%5Cslash.txt"},
      {"a\r\nSet-Cookie: x=1.txt", true, "application/octet-stream",
       "attachment; filename=\"a__Set-Cookie: x=1.txt\"; filename*=UTF-8''a__Set-Cookie%3A%20x%3D1.txt"},
      {"名字.\xC3\xA9xe", true, "application/octet-stream",
       "attachment; filename=\"file\"; filename*=UTF-8''%E5%90%8D%E5%AD%97.%C3%A9xe"},
      {"page.html", false, "text/plain; charset=utf-8", "inline; filename=\"page.html\"; filename*=UTF-8''page.html"},
      {"page.html", true, "application/octet-stream", "attachment; filename=\"page.html\"; filename*=UTF-8''page.html"},
      {"icon.svg", false, "text/plain; charset=utf-8", "inline; filename=\"icon.svg\"; filename*=UTF-8''icon.svg"},
      {"doc.xhtml", false, "text/plain; charset=utf-8", "inline; filename=\"doc.xhtml\"; filename*=UTF-8''doc.xhtml"},
      {"feed.xml", false, "text/plain; charset=utf-8", "inline; filename=\"feed.xml\"; filename*=UTF-8''feed.xml"},
      {"style.xsl", false, "text/plain; charset=utf-8", "inline; filename=\"style.xsl\"; filename*=UTF-8''style.xsl"},
      {"photo.jpg", false, "image/jpeg", "inline; filename=\"photo.jpg\"; filename*=UTF-8''photo.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The content is markup in each case, which shows that the type comes from the name: photo.jpg
    // is still sent as image/jpeg.
    const Json it = add_pc_file(c.name, "<x/>");
    // The last path segment differs from the stored name on purpose; the disposition must be built
    // from the stored one.
    const auto r = get((c.download ? "/d/" : "/f/") + id_of(it) + "/ignored-name");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Content-Type"), c.type);
    EXPECT_EQ(r->header("Content-Disposition"), c.disposition);
    // The explicit length keeps the zero byte in the search set. As a plain literal the string
    // would end there and DEL alone would be looked for.
    EXPECT_EQ(r->head.find_first_of(std::string("\0", 1) + "\x7f"), std::string::npos);
    // A line break let through from the third kind of hostile name would start a header line of
    // its own.
    EXPECT_EQ(r->head.find("\r\nSet-Cookie"), std::string::npos);
    EXPECT_EQ(r->body, "<x/>");
  }
}

// The /packed/ route adds ".zip" to the name and sends application/zip, although the stored file
// is called "album" and holds plain letters. The log line uses the name as sent.
TEST_F(Stream, ForcedTypeAndLogLine) {
  const Json it = add_pc_file("album", std::string(5000, 'z'));
  // Taken before the request, so that the wait covers the line this request writes.
  const std::size_t mark = TransferEnv::get().log_size();
  const std::string ua = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124";
  const auto r = get("/packed/" + id_of(it), {{"User-Agent", ua}, {"Range", "bytes=10-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->header("Content-Type"), "application/zip");
  EXPECT_EQ(r->header("Content-Disposition"), "attachment; filename=\"album.zip\"; filename*=UTF-8''album.zip");
  // From offset 10 of 5000 bytes 4990 remain, and both figures count the range, not the file. The
  // agent is cut to 70 characters; the line break straight after it makes a longer one fail.
  const std::string line = "] [dl] stream " + id_of(it) + " album.zip sent=4990/4990 att=1 partial=1 ip=127.0.0.2 ua=" +
                           ua.substr(0, 70) + "\r\n";
  const std::string log = TransferEnv::get().wait_log(mark, line);
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// The log keeps the name as raw UTF-8, space included, not percent-encoded. The /f/ route gives
// att=0, the missing Range header partial=0, and the missing User-Agent an empty field.
TEST_F(Stream, ChineseNameInTheLog) {
  const Json it = add_phone_file("旅行 照片.jpg", "jpeg");
  const std::size_t mark = TransferEnv::get().log_size();
  ASSERT_TRUE(get("/f/" + id_of(it), {{"Cookie", test_phone_cookie()}}));
  const std::string line = "stream " + id_of(it) + " 旅行 照片.jpg sent=4/4 att=0 partial=0 ip=127.0.0.2 ua=\r\n";
  const std::string log = TransferEnv::get().wait_log(mark, line);
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// A wrong length or stray bytes after one answer would corrupt the next on the same connection, so
// the partial body is read three times over.
TEST_F(Stream, KeepAliveAcrossFileAnswers) {
  const Json it = add_pc_file("a.txt", "hello");
  HttpClient c(server->port(), PHONE_IP);
  for (int i = 0; i < 3; ++i) {
    const auto r = c.get("/f/" + id_of(it), {{"Range", "bytes=1-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ello");
  }
  EXPECT_TRUE(c.connected());
}

// Who owns the peer's socket is asked of the system only for a connection from the PC's own
// address, and once for all the requests it carries; a phone's requests never ask it.
TEST_F(Stream, ThePeersOwnerIsAskedOncePerConnectionOfThePc) {
  const Json it = add_pc_file("owner.txt", "mine");
  // Atomic because the fake runs on the server's side while the test thread waits for the answer.
  std::atomic<int> asked{0};
  platform::set_local_peer_fake([&](int) -> std::optional<uid_t> {
    ++asked;
    return platform::own_uid();
  });
  struct Case {
    const char* from;
    std::vector<std::pair<std::string, std::string>> headers;
    int asks;
  } cases[] = {{PC_IP, {}, 1}, {PHONE_IP, {{"Cookie", test_phone_cookie()}}, 0}};
  for (const auto& c : cases) {
    // Reset for each case, so the count covers the three requests of one connection. Asking per
    // request would give 3 for the PC instead of 1.
    asked = 0;
    HttpClient client(server->port(), c.from);
    for (int i = 0; i < 3; ++i) {
      const auto r = client.get("/f/" + id_of(it), c.headers);
      ASSERT_TRUE(r) << c.from;
      EXPECT_EQ(r->status, 200) << c.from;
      EXPECT_EQ(r->body, "mine") << c.from;
    }
    EXPECT_EQ(asked.load(), c.asks) << c.from;
  }
  platform::set_local_peer_fake(nullptr);
}

// Reads the answer's head from a raw connection, then leaves the body unread.
std::string read_head(HttpClient& c) {
  // An answer that never comes yields an empty string, which makes the callers' searches fail
  // instead of dereferencing nothing.
  auto r = c.read_response(10.0, /*no_body=*/true);
  return r ? r->head : std::string();
}

// Reads whatever comes until the server closes (true) or 20 s pass (false).
bool drained_to_close(HttpClient& c) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (c.closed_by_peer(1.0)) return true;
  }
  return false;
}

// 32 MiB is meant to exceed what the socket buffers take, so the server still has bytes to send
// when the phone closes.
TEST_F(Stream, PhoneGoingAwayIsLoggedAndHarmless) {
  const std::string big(32 << 20, 'b');
  const Json it = add_pc_file("big.dat", big);
  const std::size_t mark = TransferEnv::get().log_size();
  {
    HttpClient c(server->port(), PHONE_IP);
    // Sent raw because the test needs to stop after the head; an ordinary get would read the whole
    // body.
    ASSERT_TRUE(c.send_raw("GET /d/" + id_of(it) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(read_head(c).find("200 OK"), std::string::npos);
    c.close();
  }
  // Waits for the start of the line only: how many bytes went out before the close varies from run
  // to run.
  const std::string log = TransferEnv::get().wait_log(mark, "stream " + id_of(it));
  EXPECT_NE(log.find("stream " + id_of(it) + " big.dat sent="), std::string::npos) << log;
  // 33554432 is the full 32 MiB. The logged count must be what was sent, so a broken download
  // can't appear complete.
  EXPECT_EQ(log.find("sent=33554432/33554432"), std::string::npos) << log;
  // A fresh request for the last four bytes shows that the server and the file still work after
  // the broken stream.
  const auto again = get("/d/" + id_of(it), {{"Range", "bytes=-4"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "bbbb");
}

// The head has already promised 32 MiB when the file is cut to 1 MiB. That length can no longer be
// met, so closing the connection is the only way to tell the client that the body is incomplete.
TEST_F(Stream, FileShrinkingUnderADownloadClosesTheConnection) {
  const std::size_t size = 32 << 20;
  const Json it = add_pc_file("shrinks.dat", std::string(size, 's'));
  HttpClient c(server->port(), PHONE_IP);
  ASSERT_TRUE(c.send_raw("GET /d/" + id_of(it) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Must hold before the file is cut: it proves that the answer began with the full size.
  ASSERT_NE(read_head(c).find("Content-Length: " + std::to_string(size)), std::string::npos);
  // The server is blocked on a full socket; cut the file short, then read what comes.
  fs::resize_file(it["src"].get<std::string>(), 1 << 20);
  EXPECT_TRUE(drained_to_close(c));
}

}  // namespace
}  // namespace meridoka::testing
