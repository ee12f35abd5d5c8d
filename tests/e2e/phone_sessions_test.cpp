// Phones kept apart: two phones (127.0.0.2 and 127.0.0.3), each paired with a cookie of its
// own, and a paired attacker at 127.0.0.4 that leaves out its device id, names another phone's,
// or brings another session's key. Each row is one attack through the real program; the row
// passes when the attack got nothing of the other phones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;
using Hdrs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* A_IP = "127.0.0.2";
constexpr const char* B_IP = "127.0.0.3";
constexpr const char* X_IP = "127.0.0.4";
const std::string A_ID = "aaaa0000aaaa0000", B_ID = "bbbb1111bbbb1111", X_ID = "eeee2222eeee2222";
const std::string FOR_B = "f0b0f0b0f0b0", TO_ALL = "a11a11a11a11", FOR_AB = "f0abf0abf0ab";
const std::string PAIR = "phoneSessionsPair_0123";

std::string pair_from(int port, const char* ip) {
  auto r = http_once(port, "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                     std::string("code=") + TEST_CODE, ip);
  if (!r || r->status != 302) return {};
  const std::string set = r->header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

Json json_of(const std::optional<HttpResponse>& r) {
  if (!r) return Json();
  try {
    return Json::parse(r->body);
  } catch (...) {
    return Json();
  }
}

// A PUT that announces `declared` bytes and sends `sent`, then the phone stops: what the PC
// keeps is the part of a resumable upload.
void cut_upload(int port, const char* from, const std::string& cookie, const std::string& query, std::size_t declared,
                const std::string& sent) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{}, to{};
  me.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &me.sin_addr);
  to.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, PC_IP, &to.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string req = "PUT /api/upload?" + query + " HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                            "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + sent;
    (void)!::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    ::shutdown(s, SHUT_WR);
    char buf[4096];
    timeval tv{20, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (::recv(s, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(s);
}

struct Phone {
  int port;
  const char* ip;
  std::string id, cookie;
  std::string key;  // the key its page keeps beside its id
  std::optional<HttpResponse> call(const std::string& method, const std::string& target, const std::string& body = {},
                                   Hdrs extra = {}) const {
    Hdrs h{{"Cookie", cookie}};
    if (!key.empty()) h.emplace_back("X-Device-Key", key);
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    for (auto& e : extra) h.push_back(e);
    return http_once(port, method, target, h, body, ip);
  }
  // The ids of the items this phone lists (as its own page asks: with its own d).
  std::vector<std::string> listed(const std::string& query) const {
    std::vector<std::string> ids;
    Json j = json_of(call("GET", "/api/list" + query));
    if (j.is_object() && j["items"].is_array())
      for (const Json& it : j["items"]) ids.push_back(it.value("id", ""));
    return ids;
  }
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class PhoneSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = root / "data-root";
    const fs::path src = root / "pc" / "for-b.txt";
    write_file(src, "only for phone B");
    const double now = base::now();
    Json for_b = {{"id", FOR_B},           {"kind", "file"}, {"name", "for-b.txt"}, {"size", 16},
                  {"sender", "电脑"},       {"ts", now},      {"src", src.string()}, {"got", false},
                  {"to", Json::array({B_ID})}};
    Json to_all = {{"id", TO_ALL}, {"kind", "text"}, {"name", "文字消息"}, {"text", "hello every phone"},
                   {"sender", "电脑"}, {"ts", now}, {"got", false}};
    Json for_ab = {{"id", FOR_AB}, {"kind", "text"}, {"name", "文字消息"}, {"text", "for A and B"},
                   {"sender", "电脑"}, {"ts", now}, {"got", false}, {"to", Json::array({A_ID, B_ID})}};
    fs::create_directories(home / "data");
    ASSERT_TRUE(base::write_json_file(home / "data" / "state.json", Json{{"files", Json::array({for_b, to_all, for_ab})}}).first);
    MeridokaProcess::Options opts;
    opts.home = home;
    opts.env["TALVERNIX_PAIR"] = PAIR;
    prog = std::make_unique<MeridokaProcess>(opts);
    ASSERT_TRUE(prog->running());
    a = {prog->port(), A_IP, A_ID, pair_from(prog->port(), A_IP), {}};
    b = {prog->port(), B_IP, B_ID, pair_from(prog->port(), B_IP), {}};
    x = {prog->port(), X_IP, X_ID, pair_from(prog->port(), X_IP), {}};
    ASSERT_FALSE(a.cookie.empty());
    ASSERT_FALSE(b.cookie.empty());
    ASSERT_FALSE(x.cookie.empty());
    // Each phone's page opens with its own id.
    for (Phone* p : {&a, &b, &x}) {
      auto r = p->call("GET", "/api/info?d=" + p->id);
      ASSERT_EQ(r->status, 200);
      p->key = r->header("X-Device-Key");
      ASSERT_EQ(p->key.size(), 32u);
    }

    // Phone A: a file, a text, and an upload cut off after 4 of its 10 bytes.
    auto up = a.call("PUT", "/api/upload?name=a-secret.txt&d=" + A_ID, "A's own file");
    ASSERT_EQ(up->status, 200) << up->body;
    a_file = json_of(up)["item"]["id"];
    up = a.call("PUT", "/api/upload?name=a-photo.jpg&d=" + A_ID, "A's own photo");
    ASSERT_EQ(up->status, 200) << up->body;
    a_file2 = json_of(up)["item"]["id"];
    auto text = a.call("POST", "/api/text?d=" + A_ID, Json{{"text", "A's own words"}}.dump());
    ASSERT_EQ(text->status, 200) << text->body;
    a_text = json_of(text)["item"]["id"];
    text = a.call("POST", "/api/text?d=" + A_ID, Json{{"text", "A's other words"}}.dump());
    ASSERT_EQ(text->status, 200) << text->body;
    a_text2 = json_of(text)["item"]["id"];
    cut_upload(prog->port(), A_IP, a.cookie, "name=a-part.bin&uid=ua1&offset=0&total=10&d=" + A_ID, 10, "0123");
    ASSERT_EQ(json_of(a.call("GET", "/api/upload?uid=ua1&d=" + A_ID))["have"], 4);
  }

  TempDir root;
  std::unique_ptr<MeridokaProcess> prog;
  Phone a, b, x;
  std::string a_file, a_file2, a_text, a_text2;  // each attack that removes has an item of its own
};

// What one attack showed, and whether it reached another phone's items.
struct Seen {
  bool reached;
  std::string what;
};

TEST_F(PhoneSessions, AnotherPhoneGetsNothingOfAPhone) {
  const std::string xk = json_of(x.call("GET", "/api/info?d=" + X_ID))["k"];
  struct Attack {
    const char* name;
    std::function<Seen()> run;
  } attacks[] = {
      {"list without d",
       [&] {
         auto ids = x.listed("");
         return Seen{has(ids, a_file) || has(ids, a_text) || has(ids, FOR_B), std::to_string(ids.size()) + " rows"};
       }},
      {"list naming A",
       [&] {
         auto r = x.call("GET", "/api/list?d=" + A_ID);
         auto ids = x.listed("?d=" + A_ID);
         return Seen{has(ids, a_file), "status " + std::to_string(r->status)};
       }},
      {"/f/ file of A",
       [&] {
         auto r = x.call("GET", "/f/" + a_file + "/a-secret.txt");
         return Seen{r->body.find("A's own file") != std::string::npos, "status " + std::to_string(r->status)};
       }},
      {"/d/ download of A",
       [&] {
         auto r = x.call("GET", "/d/" + a_file);
         return Seen{r->body.find("A's own file") != std::string::npos, "status " + std::to_string(r->status)};
       }},
      {"/d/ download naming A",
       [&] {
         auto r = x.call("GET", "/d/" + a_file + "?d=" + A_ID);
         return Seen{r->body.find("A's own file") != std::string::npos, "status " + std::to_string(r->status)};
       }},
      {"recall A's text by the body's devid",
       [&] {
         auto r = x.call("POST", "/api/recall", Json{{"id", a_text}, {"devid", A_ID}}.dump());
         return Seen{r->status == 200, "status " + std::to_string(r->status) + " " + r->body};
       }},
      {"recall A's file naming A",
       [&] {
         auto r = x.call("POST", "/api/recall?d=" + A_ID, Json{{"id", a_file2}}.dump());
         return Seen{r->status == 200, "status " + std::to_string(r->status) + " " + r->body};
       }},
      {"mark B's delivery naming B",
       [&] {
         auto r = x.call("POST", "/api/mark?d=" + B_ID, Json{{"id", FOR_B}}.dump());
         Json rows = json_of(b.call("GET", "/api/list?d=" + B_ID))["items"];
         bool got = false;
         for (const Json& it : rows)
           if (it.value("id", "") == FOR_B) got = it.value("got", Json(0)) != Json(0) && it.value("got", Json(0)) != Json(false);
         return Seen{got, "status " + std::to_string(r->status) + ", B's view got=" + std::to_string(got)};
       }},
      {"name A",
       [&] {
         auto r = x.call("POST", "/api/devname", Json{{"d", A_ID}, {"name", "Taken Over"}}.dump());
         const std::string now = json_of(a.call("GET", "/api/info?d=" + A_ID)).value("devname", "");
         return Seen{now == "Taken Over", "status " + std::to_string(r->status) + ", A's name '" + now + "'"};
       }},
      {"delete A's text",
       [&] {
         auto r = x.call("DELETE", "/api/item/" + a_text2);
         return Seen{!has(a.listed("?d=" + A_ID), a_text2), "status " + std::to_string(r->status) + " " + r->body};
       }},
      {"probe A's upload without d",
       [&] {
         Json j = json_of(x.call("GET", "/api/upload?uid=ua1"));
         return Seen{j.value("have", 0) == 4, j.dump()};
       }},
      {"probe A's upload naming A",
       [&] {
         auto r = x.call("GET", "/api/upload?uid=ua1&d=" + A_ID);
         return Seen{json_of(r).value("have", 0) == 4, "status " + std::to_string(r->status) + " " + r->body};
       }},
      {"continue A's upload",
       [&] {
         auto r = x.call("PUT", "/api/upload?name=x.bin&uid=ua1&offset=4&total=10", "456789");
         return Seen{r->status == 200, "status " + std::to_string(r->status) + " " + r->body};
       }},
      {"its own k, naming A",
       [&] {
         auto r = http_once(prog->port(), "GET", "/api/list?k=" + xk + "&d=" + A_ID, {}, {}, X_IP);
         Json j = json_of(r);
         bool seen = false;
         if (j.is_object() && j["items"].is_array())
           for (const Json& it : j["items"]) seen = seen || it.value("id", "") == a_file;
         return Seen{seen, "status " + std::to_string(r->status)};
       }},
      {"send a file of its own under A's upload id",
       [&] {
         auto r = x.call("PUT", "/api/upload?name=x-own.bin&uid=ua1&offset=0&total=10", "abcdefghij");
         Json j = json_of(a.call("GET", "/api/upload?uid=ua1&d=" + A_ID));
         return Seen{j.value("have", 0) != 4, "status " + std::to_string(r->status) + ", A's probe " + j.dump()};
       }},
      {"a fresh pairing first used as A",
       [&] {
         Phone fresh{prog->port(), X_IP, A_ID, pair_from(prog->port(), X_IP), {}};
         auto r = fresh.call("GET", "/api/list?d=" + A_ID);
         return Seen{has(fresh.listed("?d=" + A_ID), a_file), "status " + std::to_string(r->status)};
       }},
  };
  for (const auto& attack : attacks) {
    Seen s = attack.run();
    EXPECT_FALSE(s.reached) << attack.name << ": " << s.what;
    RecordProperty(attack.name, s.what);  // what each attack saw, in the XML report
  }

  // A and B still have everything that is theirs, and the PC's text for every phone.
  auto a_ids = a.listed("?d=" + A_ID), b_ids = b.listed("?d=" + B_ID);
  EXPECT_TRUE(has(a_ids, a_file) && has(a_ids, a_text) && has(a_ids, TO_ALL) && !has(a_ids, FOR_B));
  EXPECT_TRUE(has(b_ids, FOR_B) && has(b_ids, TO_ALL) && !has(b_ids, a_file) && !has(b_ids, a_text));
  EXPECT_TRUE(has(x.listed("?d=" + X_ID), TO_ALL));
  EXPECT_EQ(json_of(a.call("GET", "/api/upload?uid=ua1&d=" + A_ID))["have"], 4);
}

// Every pairing hands out a token of its own; the keys in a phone's links are its own; a
// session bound to one phone admits nothing under another id, and the PC keeps its rights.
TEST_F(PhoneSessions, EachPairingHasItsOwnTokenBoundToItsPhone) {
  auto tok = [](const std::string& cookie) { return cookie.substr(cookie.find('=') + 1); };
  EXPECT_EQ(tok(a.cookie).size(), 32u);
  EXPECT_NE(tok(a.cookie), tok(b.cookie));
  EXPECT_NE(tok(a.cookie), tok(x.cookie));
  EXPECT_EQ(json_of(a.call("GET", "/api/info?d=" + A_ID))["k"], tok(a.cookie));
  EXPECT_EQ(json_of(b.call("GET", "/api/info"))["k"], tok(b.cookie));

  // A bound session acts as its phone whatever d says: without d it is A, with B's id refused.
  EXPECT_TRUE(has(a.listed(""), a_file));
  EXPECT_EQ(a.call("GET", "/api/list?d=" + B_ID)->status, 401);
  // A's own key, brought by A's link, still opens A's file; with B's id it does not, and it
  // never opens the JSON interface.
  const std::string own = "/f/" + a_file + "/a-secret.txt?k=" + tok(a.cookie);
  EXPECT_EQ(http_once(prog->port(), "GET", own, {}, {}, A_IP)->status, 200);
  EXPECT_EQ(http_once(prog->port(), "GET", own + "&d=" + A_ID, {}, {}, A_IP)->status, 200);
  EXPECT_EQ(http_once(prog->port(), "GET", own + "&d=" + B_ID, {}, {}, A_IP)->status, 401);
  EXPECT_EQ(http_once(prog->port(), "GET", "/api/list?k=" + tok(a.cookie) + "&d=" + A_ID, {}, {}, A_IP)->status, 401);

  // The help page of a risky file that A uploaded links its ZIP with A's own key, which names
  // the phone: the link carries no d.
  auto up = a.call("PUT", "/api/upload?name=tool.apk&d=" + A_ID, "PK\x03\x04 app");
  ASSERT_EQ(up->status, 200);
  const std::string apk = json_of(up)["item"]["id"];
  auto help = a.call("GET", "/f/" + apk + "/tool.apk?d=" + A_ID, {}, {{"User-Agent", "Mozilla/5.0 Chrome/124"}});
  EXPECT_NE(help->body.find("/zip/" + apk + "?k=" + tok(a.cookie) + "\""), std::string::npos) << help->body;

  // The same phone paired again, with the key its page keeps, takes its id to the new session,
  // and the old one ends.
  const std::string again = pair_from(prog->port(), A_IP);
  Phone a2{prog->port(), A_IP, A_ID, again, a.key};
  EXPECT_TRUE(has(a2.listed("?d=" + A_ID), a_file));
  EXPECT_EQ(a.call("GET", "/api/list?d=" + A_ID)->status, 401);

  // The PC, admitted without a session, sees every phone's items and may delete a phone's file.
  auto pc = http_once(prog->port(), "GET", "/api/list", {}, {}, PC_IP);
  Json rows = json_of(pc)["items"];
  std::vector<std::string> ids;
  for (const Json& it : rows) ids.push_back(it.value("id", ""));
  EXPECT_TRUE(has(ids, a_file) && has(ids, FOR_B) && has(ids, a_text));
  EXPECT_EQ(json_of(http_once(prog->port(), "GET", "/api/info", {}, {}, PC_IP))["k"], "");
  auto del = http_once(prog->port(), "DELETE", "/api/item/" + a_file, {}, {}, PC_IP);
  EXPECT_EQ(json_of(del)["ok"], true);
}

// The number of phones the PC counts online.
int online(int port) { return json_of(http_once(port, "GET", "/api/info", {}, {}, PC_IP)).value("dev_online", -1); }

// The attack that logged every phone out: one address asks the scan link hundreds of times, then
// many addresses pair and bind made-up ids until the table is full. No phone's session ends, no
// phone's id is taken, and the table of phones holds no more ids than there are sessions.
TEST_F(PhoneSessions, AFloodOfPairingsEndsNoSessionAndTakesNoId) {
  const int port = prog->port();
  int handed = 0, too_often = 0;
  std::string refusal;
  for (int i = 0; i < 300; ++i) {
    auto r = http_once(port, "GET", "/s/" + PAIR, {}, {}, "127.0.0.5");
    if (r && r->status == 302 && !r->header("Set-Cookie").empty()) ++handed;
    if (r && r->status == 429) ++too_often, refusal = r->body;
  }
  EXPECT_LE(handed, 12) << "sessions handed to one address at once";
  EXPECT_EQ(handed + too_often, 300);
  EXPECT_NE(refusal.find("配对太频繁，请稍后再扫码"), std::string::npos) << refusal;

  int bound = 0, full = 0;
  std::string full_text;
  for (int a = 10; a < 90; ++a) {
    const std::string ip = "127.0.0." + std::to_string(a);
    for (int i = 0; i < 5; ++i) {
      auto r = http_once(port, "GET", "/s/" + PAIR, {}, {}, ip);
      if (r && r->status == 503) ++full, full_text = r->body;
      if (!r || r->status != 302) continue;
      const std::string set = r->header("Set-Cookie");
      char id[17];
      std::snprintf(id, sizeof id, "%08x%08x", unsigned(a), unsigned(i));
      Phone made_up{port, ip.c_str(), id, set.substr(0, set.find(';')), {}};
      if (made_up.call("GET", std::string("/api/info?d=") + id)->status == 200) ++bound;
    }
  }
  RecordProperty("bound", bound);
  EXPECT_EQ(bound, 256 - 3) << "every place but the three phones' own";
  EXPECT_GT(full, 0);
  EXPECT_NE(full_text.find("电脑上已配对的手机太多，暂时不能再配对新的手机"), std::string::npos) << full_text;
  EXPECT_LE(online(port), 256) << "made-up ids in the table of phones";

  // Every phone still acts as itself and sees its own, and none of them can be taken over.
  EXPECT_TRUE(has(a.listed("?d=" + A_ID), a_file));
  EXPECT_TRUE(has(b.listed("?d=" + B_ID), FOR_B));
  EXPECT_TRUE(has(x.listed("?d=" + X_ID), TO_ALL));
  for (int a_ = 10; a_ < 14; ++a_) {
    auto r = http_once(port, "GET", "/s/" + PAIR, {}, {}, "127.0.0." + std::to_string(a_));
    EXPECT_NE(r->status, 302) << "a pairing in a table full of bound sessions";
  }
}

// A PC item for two phones: each of them reads `to` as naming itself alone, the PC both.
TEST_F(PhoneSessions, APhonesAnswersNameNoOtherPhone) {
  auto to_of = [](const std::optional<HttpResponse>& r) {
    Json to = Json::array();
    const Json list = json_of(r);
    for (const Json& it : list["items"])
      if (it.value("id", "") == FOR_AB) to = it.value("to", Json::array());
    return to;
  };
  EXPECT_EQ(to_of(a.call("GET", "/api/list?d=" + A_ID)), Json::array({A_ID}));
  EXPECT_EQ(to_of(b.call("GET", "/api/list")), Json::array({B_ID}));
  EXPECT_EQ(to_of(http_once(prog->port(), "GET", "/api/list", {}, {}, PC_IP)), Json::array({A_ID, B_ID}));
  for (const Phone* p : {&a, &b, &x}) {
    const std::string body = p->call("GET", "/api/list")->body;
    for (const std::string* other : {&A_ID, &B_ID, &X_ID}) {
      if (*other == p->id) continue;
      EXPECT_EQ(body.find(*other), std::string::npos) << p->id << " reads " << *other;
    }
  }
}

// A goodbye needs the session of the phone it names: an unpaired address or another phone
// changes nothing, the phone itself and the PC do.
TEST_F(PhoneSessions, AGoodbyeCountsOnlyFromThePhoneItNames) {
  const int port = prog->port();
  const int before = online(port);
  struct Case {
    const char* name;
    std::function<std::optional<HttpResponse>()> send;
    bool ok;
  } cases[] = {
      {"unpaired, an offline phone's id", [&] { return http_once(port, "GET", "/api/bye?bye=cccc3333cccc3333", {}, {}, "127.0.0.9"); }, false},
      {"unpaired, A's id, posted", [&] { return http_once(port, "POST", "/api/bye?bye=" + A_ID, {}, {}, "127.0.0.9"); }, false},
      {"unpaired, A's id from A's address", [&] { return http_once(port, "GET", "/api/bye?bye=" + A_ID, {}, {}, A_IP); }, false},
      {"another phone naming A", [&] { return x.call("GET", "/api/bye?bye=" + A_ID); }, false},
      {"another phone naming A, posted", [&] { return x.call("POST", "/api/bye?bye=" + A_ID); }, false},
      {"A itself", [&] { return a.call("POST", "/api/bye?bye=" + A_ID); }, true},
      {"the PC for B", [&] { return http_once(port, "GET", "/api/bye?bye=" + B_ID, {}, {}, PC_IP); }, true},
  };
  for (const auto& c : cases) {
    auto r = c.send();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(json_of(r)["ok"], c.ok) << c.name;
  }
  EXPECT_EQ(online(port), before - 2);
}

// A phone asking again and again on one kept-alive connection, as its page does: a new name it
// gives takes at once, and after its goodbye its next request counts it online again at once.
TEST_F(PhoneSessions, APhoneOnAKeptConnectionIsNotedAsItChanges) {
  const int port = prog->port();
  HttpClient c(port, A_IP);
  const Hdrs cookie{{"Cookie", a.cookie}};
  auto sender_name = [&](const std::string& file) {
    auto r = c.request("PUT", "/api/upload?name=" + file + "&d=" + A_ID, cookie, "named");
    EXPECT_TRUE(r && r->status == 200) << file;
    return r ? json_of(r)["item"].value("dev", std::string("?")) : std::string("?");
  };
  ASSERT_EQ(c.get("/api/info?d=" + A_ID + "&dn=Lumen", cookie)->status, 200);
  EXPECT_EQ(sender_name("n1.txt"), "Lumen");
  ASSERT_EQ(c.get("/api/info?d=" + A_ID + "&dn=Corvid", cookie)->status, 200);
  EXPECT_EQ(sender_name("n2.txt"), "Corvid");

  const int before = online(port);
  for (int round = 0; round < 2; ++round) {
    auto bye = c.request("POST", "/api/bye?bye=" + A_ID, cookie);
    ASSERT_TRUE(bye) << round;
    EXPECT_EQ(json_of(bye)["ok"], true) << round;
    EXPECT_EQ(online(port), before - 1) << round;
    ASSERT_EQ(c.get("/api/info?d=" + A_ID, cookie)->status, 200);
    EXPECT_EQ(online(port), before) << "round " << round << ": the phone asked again after its goodbye";
  }
}

// The pairing link's code is the PC's own: a paired phone is refused it, and may still have a
// code drawn of a text it names.
TEST_F(PhoneSessions, OnlyThePcGetsThePairingCode) {
  auto mine = x.call("GET", "/qr.png?d=" + X_ID);
  EXPECT_EQ(mine->status, 403);
  EXPECT_EQ(mine->body, "{\"ok\": false, \"error\": \"连接二维码只在电脑上显示\"}");
  EXPECT_EQ(mine->body.find("PNG"), std::string::npos);
  auto drawn = x.call("GET", "/qr.png?data=hello&d=" + X_ID);
  EXPECT_EQ(drawn->status, 200);
  EXPECT_EQ(drawn->header("Content-Type"), "image/png");
  auto pc = http_once(prog->port(), "GET", "/qr.png", {}, {}, PC_IP);
  EXPECT_EQ(pc->status, 200);
  EXPECT_EQ(pc->header("Content-Type"), "image/png");
}

}  // namespace
}  // namespace meridoka::testing
