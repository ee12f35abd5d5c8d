// The answers of the running program on the wire: exact bytes, headers, keep-alive, refusals.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

// The Date value varies; everything else of an answer is fixed.
std::string without_date(const std::string& raw) {
  // The pattern stops at the carriage return, so just the value of the Date line is replaced and
  // the lines after it stay comparable. An answer with no Date line comes back unchanged and then
  // fails against a wanted text that holds "Date: *".
  return std::regex_replace(raw, std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
}

// One program serves the whole suite: it starts before the first test and is deleted after the
// last. Whatever a test leaves in it, such as a pairing, is still there for the tests that follow,
// so each test opens connections of its own.
class Answers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prog = new MeridokaProcess(); }
  static void TearDownTestSuite() {
    delete prog;
    prog = nullptr;
  }
  static MeridokaProcess* prog;
};
MeridokaProcess* Answers::prog = nullptr;

// Content-Length counts bytes, not characters: the three Chinese characters take 9 bytes in UTF-8,
// and with the 26 ASCII bytes around them the 401 body has 35.
TEST_F(Answers, RefusalsHaveExactBytes) {
  const std::string head = "Server: MERIDOKA/2.7.0 meridoka-http/1\r\nDate: *\r\n";
  struct Case {
    const char* from;
    const char* target;
    std::string want;
  } cases[] = {
      {PHONE_IP, "/api/list",
       "HTTP/1.1 401 Unauthorized\r\n" + head +
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: 35\r\nCache-Control: no-store\r\n\r\n"
           "{\"ok\": false, \"error\": \"未配对\"}"},
      {PHONE_IP, "/health",
       "HTTP/1.1 200 OK\r\n" + head +
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: 32\r\nCache-Control: no-store\r\n\r\n"
           "{\"ok\": true, \"name\": \"MERIDOKA\"}"},
  };
  // The source address matters: from the phone's address, without a cookie, "/api/list" is refused
  // while "/health" is answered.
  for (const auto& c : cases) {
    auto r = http_once(prog->port(), "GET", c.target, {}, {}, c.from);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(without_date(r->raw), c.want) << c.target;
  }
  // A paired request for a path no route takes: 404 "not found", 35 bytes.
  auto r = http_once(prog->port(), "GET", "/no/such/route", {}, {}, PC_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->reason, "Not Found");
  EXPECT_EQ(r->header("Content-Length"), "35");
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"not found\"}");
  std::vector<std::string> names = r->names();
  // This must stop the test on a short list, because the next check builds a range up to begin() +
  // 5. Only the first five names and their order are fixed; further headers may follow.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ((std::vector<std::string>(names.begin(), names.begin() + 5)),
            (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length", "Cache-Control"}));
  // Checks the shape of the date only, for example "Mon, 01 Jan 2024 00:00:00 GMT", not that it is
  // the current time.
  EXPECT_TRUE(std::regex_match(r->header("Date"),
                               std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT")));
}

TEST_F(Answers, UnsupportedMethodsAre501AndClose) {
  // Lower-case "get" belongs here because HTTP method names are case-sensitive. Each method needs
  // a new client, since the refusal ends the connection.
  for (const char* m : {"HEAD", "OPTIONS", "PATCH", "get"}) {
    HttpClient c(prog->port(), PHONE_IP);
    auto r = c.request(m, "/health");
    ASSERT_TRUE(r) << m;
    EXPECT_EQ(r->status, 501) << m;
    EXPECT_TRUE(c.closed_by_peer()) << m;
  }
}

TEST_F(Answers, MalformedRequestIs400AndCloses) {
  // Three ways to be malformed: a request line without its parts, a wrong protocol name, and a
  // header line without a colon.
  for (const char* raw : {"GARBAGE\r\n\r\n", "GET /health HTTX/1.1\r\n\r\n", "GET /health HTTP/1.1\r\nNoColon\r\n\r\n"}) {
    HttpClient c(prog->port(), PHONE_IP);
    ASSERT_TRUE(c.send_raw(raw));
    auto r = c.read_response();
    ASSERT_TRUE(r) << raw;
    EXPECT_EQ(r->status, 400) << raw;
    EXPECT_TRUE(c.closed_by_peer()) << raw;
  }
}

TEST_F(Answers, OversizedHeadsAre431AndClose) {
  // Two heads that are too large in different ways: 150 header lines of about 1.5 KB together, and
  // a single request line of more than 70000 bytes.
  std::string many = "GET /health HTTP/1.1\r\n";
  for (int i = 0; i < 150; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  std::string long_line = "GET /health?" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n";
  for (const std::string& raw : {many, long_line}) {
    HttpClient c(prog->port(), PHONE_IP);
    ASSERT_TRUE(c.send_raw(raw));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(c.closed_by_peer());
  }
}

TEST_F(Answers, PeersThatVanishMidAnswerLeaveTheServerQuiet) {
  for (int i = 0; i < 30; ++i) {
    HttpClient c(prog->port(), i % 2 ? PHONE_IP : PC_IP);
    ASSERT_TRUE(c.connect());
    // Two requests go out in one write and no answer is read before the client drops the
    // connection, so the server may find its peer gone at different points. The second request is
    // one of the kind refused with 501.
    ASSERT_TRUE(c.send_raw("GET /health HTTP/1.1\r\n\r\nHEAD / HTTP/1.1\r\n\r\n"));
    c.reset();
  }
  auto r = http_once(prog->port(), "GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(prog->running());
  EXPECT_EQ(prog->output().find("Exception"), std::string::npos) << prog->output();
}

TEST_F(Answers, KeepAliveCarriesSeveralRequests) {
  HttpClient c(prog->port(), PHONE_IP);
  for (int i = 0; i < 3; ++i) {
    auto r = c.get("/health");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
  }
  // HTTP/1.0 without keep-alive, and Connection: close, end the connection after the answer.
  HttpClient old(prog->port(), PHONE_IP);
  ASSERT_TRUE(old.send_raw("GET /health HTTP/1.0\r\n\r\n"));
  auto r = old.read_response();
  ASSERT_TRUE(r);
  // The status line says HTTP/1.1 even to an HTTP/1.0 request; "HTTP/1.1 200 OK" is 15 characters
  // long.
  EXPECT_EQ(r->raw.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(old.closed_by_peer());
  HttpClient cl(prog->port(), PHONE_IP);
  ASSERT_TRUE(cl.request("GET", "/health", {{"Connection", "close"}}));
  EXPECT_TRUE(cl.closed_by_peer());
}

TEST_F(Answers, QueuedCookieRepeatsOnTheConnection) {
  // The PC itself is admitted but never handed the cookie; a paired phone is, and the token it
  // carries admits another connection by k (which hands out no cookie).
  auto pc = http_once(prog->port(), "GET", "/x-none", {}, {}, PC_IP);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->status, 404);
  EXPECT_TRUE(pc->all("Set-Cookie").empty());
  auto paired = http_once(prog->port(), "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          std::string("code=") + TEST_CODE);
  ASSERT_TRUE(paired);
  std::string cookie = paired->header("Set-Cookie");
  // Must hold before the token is cut out: "qw_sid=" is 7 characters, so the 32 hex digits start
  // at index 7.
  ASSERT_TRUE(std::regex_match(cookie,
                               std::regex("qw_sid=[0-9a-f]{32}; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly")))
      << cookie;
  std::string token = cookie.substr(7, 32);

  // A key in a link admits its request, but is never handed back as a cookie.
  HttpClient phone(prog->port(), PHONE_IP);
  auto first = phone.get("/f/zz?k=" + token);
  ASSERT_TRUE(first);
  // A 404 here proves admission, since a request that is not admitted gets 401 before its path
  // matters.
  EXPECT_EQ(first->status, 404);
  EXPECT_TRUE(first->all("Set-Cookie").empty());
  // Asked through the same client, to show that the key's cookie was not merely held back for the
  // next answer.
  auto later = phone.get("/health");
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->all("Set-Cookie").empty());
  // On a fresh connection, the cookie itself admits without a new Set-Cookie.
  auto again = http_once(prog->port(), "GET", "/zz", {{"Cookie", "a=1; qw_sid=" + token + "; b=2"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
  EXPECT_TRUE(again->all("Set-Cookie").empty());
}

}  // namespace
}  // namespace meridoka::testing
