// Who is admitted as paired: the session cookie, the query key k, and the PC itself (only when it
// names the PC as host and is not a cross-site request).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// The run's token, as a phone that pairs with the code is handed it in its cookie.
std::string token_of(MeridokaProcess& p) {
  auto r = http_once(p.port(), "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                     std::string("code=") + TEST_CODE, PHONE_IP);
  if (!r) return {};
  std::string c = r->header("Set-Cookie");
  return c.size() >= 39 ? c.substr(7, 32) : std::string();
}

// 404 "not found" means admitted (no route takes /zz); 401 means refused.
int status_of(MeridokaProcess& p, const char* from, const std::string& target, const HeaderList& h) {
  auto r = http_once(p.port(), "GET", target, h, {}, from);
  return r ? r->status : -1;
}

TEST(Session, AdmissionTable) {
  MeridokaProcess p;
  std::string tok = token_of(p);
  ASSERT_EQ(tok.size(), 32u);
  std::string own = "http://127.0.0.1:" + std::to_string(p.port());
  std::string old = std::string(32, 'a') == tok ? std::string(32, 'b') : std::string(32, 'a');
  struct Case {
    const char* name;
    const char* from;
    std::string target;
    HeaderList headers;
    int want;
    bool cookie_set;
  } cases[] = {
      {"phone without anything", PHONE_IP, "/zz", {}, 401, false},
      {"phone with the cookie among others", PHONE_IP, "/zz", {{"Cookie", "a=1; qw_sid=" + tok + "; z=2"}}, 404, false},
      {"cookie at the end of a longer name", PHONE_IP, "/zz", {{"Cookie", "xqw_sid=" + tok}}, 404, false},
      {"old cookie first, right one second", PHONE_IP, "/zz",
       {{"Cookie", "qw_sid=" + old + "; qw_sid=" + tok}}, 401, false},
      // A key admits the request its link names and is never handed back as a cookie.
      {"old cookie and the right k", PHONE_IP, "/zz?k=" + tok, {{"Cookie", "qw_sid=" + old}}, 404, false},
      {"upper-case token in k", PHONE_IP, "/zz?k=" + upper(tok), {}, 401, false},
      {"upper-case token in the cookie", PHONE_IP, "/zz", {{"Cookie", "qw_sid=" + upper(tok)}}, 401, false},
      {"empty k", PHONE_IP, "/zz?k=", {}, 401, false},
      {"empty k then the right one", PHONE_IP, "/zz?k=&k=" + tok, {}, 404, false},
      // The PC needs no session and is never handed one.
      {"PC by address", PC_IP, "/zz", {}, 404, false},
      {"PC as localhost", PC_IP, "/zz", {{"Host", "localhost:8765"}}, 404, false},
      {"PC as [::1]", PC_IP, "/zz", {{"Host", "[::1]:1"}}, 404, false},
      {"PC with its own origin", PC_IP, "/zz", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 404, false},
      {"PC address typed by the user", PC_IP, "/zz", {{"Sec-Fetch-Site", "none"}}, 404, false},
      {"PC page of another port", PC_IP, "/zz", {{"Sec-Fetch-Site", "same-site"}}, 401, false},
      {"PC page of another port, its origin", PC_IP, "/zz", {{"Origin", "http://127.0.0.1:9"}}, 401, false},
      {"PC under a foreign host name (DNS rebinding)", PC_IP, "/zz", {{"Host", "evil.example:8765"}}, 401, false},
      {"PC page of another site", PC_IP, "/zz", {{"Origin", "http://evil.example"}}, 401, false},
      {"PC with a null origin", PC_IP, "/zz", {{"Origin", "null"}}, 401, false},
      {"PC cross-site fetch", PC_IP, "/zz", {{"Sec-Fetch-Site", "cross-site"}}, 401, false},
      {"PC cross-site but with the cookie", PC_IP, "/zz",
       {{"Origin", "http://evil.example"}, {"Cookie", "qw_sid=" + tok}}, 404, false},
  };
  for (const auto& c : cases) {
    auto r = http_once(p.port(), "GET", c.target, c.headers, {}, c.from);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.want) << c.name;
    EXPECT_EQ(!r->header("Set-Cookie").empty(), c.cookie_set) << c.name;
  }
  // A request without any Host header from the PC is admitted by address.
  HttpClient raw(p.port(), PC_IP);
  ASSERT_TRUE(raw.send_raw("GET /zz HTTP/1.1\r\n\r\n"));
  auto r = raw.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// With the cookie, a change sent by a page of another site or port is refused; reads and the
// phone's own page are not.
TEST(Session, CookieChangesFromOtherPagesAreRefused) {
  MeridokaProcess p;
  const std::string tok = token_of(p);
  ASSERT_EQ(tok.size(), 32u);
  const std::string own = "http://127.0.0.1:" + std::to_string(p.port());
  struct Case {
    const char* name;
    const char* method;
    HeaderList headers;
    int want;
  } cases[] = {
      {"phone page", "POST", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 404},
      {"companion app", "POST", {}, 404},
      {"another port's page", "POST", {{"Origin", "http://127.0.0.1:9"}}, 401},
      {"another site's page", "DELETE", {{"Origin", "http://evil.example"}}, 401},
      {"same-site without Origin", "POST", {{"Sec-Fetch-Site", "same-site"}}, 401},
      {"cross-site without Origin", "POST", {{"Sec-Fetch-Site", "cross-site"}}, 401},
      {"a cross-site read", "GET", {{"Sec-Fetch-Site", "cross-site"}}, 404},
  };
  for (const auto& c : cases) {
    HeaderList h = c.headers;
    h.emplace_back("Cookie", "qw_sid=" + tok);
    auto r = http_once(p.port(), c.method, "/zz", h, {}, PHONE_IP);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.want) << c.name;
  }
}

// A key in a link answers the link (a page, a download) as its session acts, but binds nothing,
// changes nothing and never becomes a cookie; the session is bound only through its cookie.
TEST(Session, ALinkKeyNeitherBindsNorChangesNorBecomesACookie) {
  MeridokaProcess p;
  const std::string tok = token_of(p);
  ASSERT_EQ(tok.size(), 32u);
  const std::string other_id = "1111222233334444", own_id = "5555666677778888";
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    int want;
  } cases[] = {
      {"a page with the key and a device id", "GET", "/?k=" + tok + "&d=" + other_id, 200},
      {"the list with the key and a device id", "GET", "/api/list?k=" + tok + "&d=" + other_id, 200},
      {"a text posted with the key", "POST", "/api/text?k=" + tok + "&d=" + other_id, 401},
      {"a name claimed with the key", "POST", "/api/devname?k=" + tok, 401},
      {"an upload with the key", "PUT", "/api/upload?name=k.txt&k=" + tok + "&d=" + other_id, 401},
  };
  for (const auto& c : cases) {
    auto r = http_once(p.port(), c.method, c.target, {{"Content-Type", "application/json"}},
                       std::string_view(c.method) == "GET" ? "" : "{\"text\": \"hi\", \"name\": \"Key Holder\"}", PHONE_IP);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.want) << c.name << ": " << r->body;
    EXPECT_TRUE(r->header("Set-Cookie").empty()) << c.name;
  }
  // The session is still unbound: its own cookie binds it to the phone's own id.
  auto mine = http_once(p.port(), "GET", "/api/info?d=" + own_id, {{"Cookie", "qw_sid=" + tok}}, {}, PHONE_IP);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->status, 200);
  auto items = http_once(p.port(), "GET", "/api/list", {}, {}, PC_IP);
  EXPECT_EQ(items->body.find("Key Holder"), std::string::npos);
  EXPECT_EQ(items->body.find("k.txt"), std::string::npos);
}

TEST(Session, FakeRemoteMakesThePcAPhone) {
  MeridokaProcess::Options fake;
  fake.env["TALVERNIX_FAKE_REMOTE"] = "1";
  MeridokaProcess p(fake);
  EXPECT_EQ(status_of(p, PC_IP, "/zz", {}), 401);
  // With any other value the PC is the PC.
  MeridokaProcess::Options other;
  other.env["TALVERNIX_FAKE_REMOTE"] = "true";
  MeridokaProcess q(other);
  EXPECT_EQ(status_of(q, PC_IP, "/zz", {}), 404);
}

TEST(Session, TokensDifferBetweenRuns) {
  std::string a, b;
  {
    MeridokaProcess p;
    a = token_of(p);
  }
  {
    MeridokaProcess p;
    b = token_of(p);
    // The old run's cookie no longer admits.
    EXPECT_EQ(status_of(p, PHONE_IP, "/zz", {{"Cookie", "qw_sid=" + a}}), 401);
  }
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace meridoka::testing
