// Who is admitted as paired: the session cookie, the query key k, and the PC itself (only when it
// names the PC as host and is not a cross-site request).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
      {"old cookie and the right k", PHONE_IP, "/f/zz?k=" + tok, {{"Cookie", "qw_sid=" + old}}, 404, false},
      {"upper-case token in k", PHONE_IP, "/f/zz?k=" + upper(tok), {}, 401, false},
      {"upper-case token in the cookie", PHONE_IP, "/zz", {{"Cookie", "qw_sid=" + upper(tok)}}, 401, false},
      {"empty k", PHONE_IP, "/f/zz?k=", {}, 401, false},
      {"empty k then the right one", PHONE_IP, "/f/zz?k=&k=" + tok, {}, 404, false},
      // A key admits only the routes that links carry, never the JSON interface.
      {"the right k on another route", PHONE_IP, "/zz?k=" + tok, {}, 401, false},
      {"the right k in the JSON interface", PHONE_IP, "/api/info?k=" + tok, {}, 401, false},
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
      {"a file link with the key and a device id", "GET", "/f/zz?k=" + tok + "&d=" + other_id, 404},
      {"the list with the key and a device id", "GET", "/api/list?k=" + tok + "&d=" + other_id, 401},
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

// The answer to one raw request sent from 127.0.0.1 by a process of another user (nobody): a
// forked child drops to that user and makes only system calls until it ends.
std::string as_other_user(int port, const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return {};
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, PC_IP, &dst.sin_addr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::getuid() != 65534) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) ::_exit(3);
    if (::write(fd, request.data(), request.size()) != long(request.size())) ::_exit(4);
    char buf[4096];
    long n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
      if (::write(out[1], buf, std::size_t(n)) != n) ::_exit(5);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[4096];
  long n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, std::size_t(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return got;
}

int status_line_code(const std::string& answer) {
  return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

// Another user of the machine shares the PC's addresses but is no PC: without a session it is
// refused like any phone, and once paired it sees only its own side.
TEST(Session, AnotherLocalUserIsAPhone) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  MeridokaProcess p;
  const std::string cookie = pair_cookie(p.port());
  ASSERT_FALSE(cookie.empty());
  HttpClient phone(p.port(), PHONE_IP);
  auto sent = phone.request("POST", "/api/text?d=victimphone0001", {{"Cookie", cookie}},
                            R"({"text": "the victim's secret"})");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  const std::string id = Json::parse(sent->body)["item"]["id"].get<std::string>();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(p.port()) + "\r\n";
  const std::string del_body = R"({"id": ")" + id + R"("})";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"any route", "GET /zz HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
      {"the list", "GET /api/list HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
      {"the list, no Host", "GET /api/list HTTP/1.0\r\n\r\n"},
      {"deleting a phone's text", "POST /api/delete HTTP/1.1\r\n" + host +
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(del_body.size()) + "\r\nConnection: close\r\n\r\n" + del_body},
  };
  for (const auto& c : cases) {
    const std::string answer = as_other_user(p.port(), c.request);
    EXPECT_EQ(status_line_code(answer), 401) << c.name << "\n" << answer;
    EXPECT_EQ(answer.find("the victim's secret"), std::string::npos) << c.name;
  }
  // The text is still there for the PC's own user, who is the PC.
  auto list = http_once(p.port(), "GET", "/api/list", {}, {}, PC_IP);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_NE(list->body.find("the victim's secret"), std::string::npos);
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
