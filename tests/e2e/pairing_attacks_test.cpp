// Pairing and its keys under attack, through the real program: a link's key leads to its file
// alone (never to the pairing token, never into the JSON interface); a phone's id is taken only
// with the key its page was handed, from any address and across a restart; a table full of
// bound sessions gives way to the PC's own code once they lie unused for an hour; phones
// pairing at once behind one address keep their sessions; forms cut short are no wrong codes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;
using Hdrs = std::vector<std::pair<std::string, std::string>>;

const std::string PAIR = "pairingAttacksPair_42";
const std::string FILE_ID = "f11ef11ef11e";
const std::string A_ID = "aaaa0000aaaa0000";
const std::string WECHAT = "Mozilla/5.0 (Linux; Android 13) MicroMessenger/8.0.40";
constexpr const char* A_IP = "127.0.0.2";

Json json_of(const std::optional<HttpResponse>& r) {
  if (!r) return Json();
  try {
    return Json::parse(r->body);
  } catch (...) {
    return Json();
  }
}

std::string cookie_of(const std::optional<HttpResponse>& r) {
  if (!r) return {};
  const std::string set = r->header("Set-Cookie");
  return set.substr(0, set.find(';'));
}


// A phone's browser: its cookie, its id and the key its page keeps.
struct Phone {
  int port;
  std::string ip, id, cookie, key;
  std::optional<HttpResponse> get(const std::string& target, Hdrs extra = {}) const {
    Hdrs h;
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    if (!key.empty()) h.emplace_back("X-Device-Key", key);
    for (auto& e : extra) h.push_back(e);
    return http_once(port, "GET", target, h, {}, ip);
  }
  // The page's first look: binds the session to the id, and keeps a key handed back.
  int open() {
    auto r = get("/api/info?d=" + id);
    if (!r) return -1;
    if (key.empty()) key = r->header("X-Device-Key");
    return r->status;
  }
};

std::string scan_cookie(int port, const std::string& ip) { return cookie_of(http_once(port, "GET", "/s/" + PAIR, {}, {}, ip)); }

class PairingAttacks : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::optional<std::string>> env = {}) {
    const fs::path src = root / "pc" / "report.txt";
    write_file(src, "the PC's report");
    ASSERT_TRUE(write_state(home(), Json::array({pc_file_item(FILE_ID, "report.txt", 15, src)})));
    MeridokaProcess::Options opts;
    opts.home = home();
    opts.env = std::move(env);
    opts.env["TALVERNIX_PAIR"] = PAIR;
    prog = std::make_unique<MeridokaProcess>(opts);
    ASSERT_TRUE(prog->running());
  }
  void restart() {
    prog.reset();
    MeridokaProcess::Options opts;
    opts.home = home();
    opts.env["TALVERNIX_PAIR"] = PAIR;
    prog = std::make_unique<MeridokaProcess>(opts);
    ASSERT_TRUE(prog->running());
  }
  fs::path home() const { return root / "data-root"; }
  Phone paired(const std::string& ip, const std::string& id) {
    return Phone{prog->port(), ip, id, pair_cookie(prog->port(), ip), {}};
  }

  TempDir root;
  std::unique_ptr<MeridokaProcess> prog;
};

// Whoever is handed one of a phone's links (its key in k) opens that link's file, and nothing
// else: no redirect to the pairing token (which would pair the holder), no JSON interface.
TEST_F(PairingAttacks, ALinkKeyLeadsToItsFileAlone) {
  start();
  const int port = prog->port();
  Phone a = paired(A_IP, A_ID);
  ASSERT_EQ(a.open(), 200);
  const std::string k = json_of(a.get("/api/info"))["k"];
  ASSERT_EQ(k.size(), 32u);
  const char* holder = "127.0.0.9";
  auto q = http_once(port, "GET", "/q/" + FILE_ID + "?k=" + k, {{"User-Agent", WECHAT}}, {}, holder);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 302);
  EXPECT_EQ(q->header("Location").find(PAIR), std::string::npos) << q->header("Location");
  EXPECT_NE(q->header("Location").find("/f/" + FILE_ID + "/"), std::string::npos) << q->header("Location");
  EXPECT_EQ(q->header("Set-Cookie"), "");
  // Followed in WeChat, the link answers the file itself.
  auto f = http_once(port, "GET", "/f/" + FILE_ID + "/report.txt?k=" + k, {{"User-Agent", WECHAT}}, {}, holder);
  EXPECT_EQ(f->status, 200);
  EXPECT_EQ(f->body, "the PC's report");

  struct Row {
    std::string target;
    int want;
  } rows[] = {
      {"/f/" + FILE_ID + "/report.txt?k=" + k, 200},
      {"/d/" + FILE_ID + "?k=" + k, 200},
      {"/zip/" + FILE_ID + "?k=" + k, 200},
      {"/wxd/" + FILE_ID + "/report.txt?k=" + k, 200},
      {"/api/list?k=" + k, 401},
      {"/api/info?k=" + k, 401},
      {"/api/sha/" + FILE_ID + "?k=" + k, 401},
      {"/api/upload?uid=x&k=" + k, 401},
      {"/qr/" + FILE_ID + ".png?k=" + k, 401},
  };
  for (const Row& r : rows) {
    auto got = http_once(port, "GET", r.target, {}, {}, holder);
    ASSERT_TRUE(got) << r.target;
    EXPECT_EQ(got->status, r.want) << r.target << ": " << got->body.substr(0, 200);
  }
  auto page = http_once(port, "GET", "/?k=" + k, {}, {}, holder);
  EXPECT_EQ(page->body.find("/api/list"), std::string::npos) << "the phone page for a link's key";

  // The phone itself (its bound cookie) and the PC are still led to the receive page in WeChat.
  auto own = a.get("/q/" + FILE_ID, {{"User-Agent", WECHAT}});
  EXPECT_EQ(own->header("Location"), "/x/" + PAIR);
  auto pc = http_once(port, "GET", "/q/" + FILE_ID, {{"User-Agent", WECHAT}}, {}, PC_IP);
  EXPECT_EQ(pc->header("Location"), "/x/" + PAIR);
}

// A phone's id is its own by the key its page was handed at the first pairing: another device
// behind the same address gets nothing of it without the key, the phone itself pairs again from
// any address with it, and a restart changes nothing of that.
TEST_F(PairingAttacks, APhoneProvesItsOwnId) {
  start();
  Phone a = paired(A_IP, A_ID);
  ASSERT_EQ(a.open(), 200);
  ASSERT_EQ(a.key.size(), 32u) << "the first bind hands the page a key";
  const std::string key = a.key;
  const auto up = http_once(prog->port(), "PUT", "/api/upload?name=mine.txt&d=" + A_ID, {{"Cookie", a.cookie}},
                            "A's own file", A_IP);
  ASSERT_EQ(up->status, 200);
  const std::string mine = json_of(up)["item"]["id"];
  auto lists_mine = [&](const Phone& p) {
    const Json list = json_of(p.get("/api/list"));
    if (list.is_object() && list["items"].is_array())
      for (const Json& it : list["items"])
        if (it.value("id", "") == mine) return true;
    return false;
  };

  // Behind A's own address (a NAT) and elsewhere: without the key, or with another, nothing.
  for (const std::string& ip : {std::string(A_IP), std::string("127.0.0.5")}) {
    for (const std::string& brought : {std::string(), std::string(32, 'a')}) {
      Phone x = paired(ip, A_ID);
      x.key = brought;
      auto r = x.get("/api/list?d=" + A_ID);
      EXPECT_EQ(r->status, 401) << ip << " key '" << brought << "'";
      EXPECT_EQ(json_of(r)["id_held"], true) << r->body;
      EXPECT_EQ(a.get("/api/list")->status, 200) << "A logged out from " << ip;
    }
  }
  // A's phone without its cookie, from another address, with its key: itself again.
  Phone again = paired("127.0.0.6", A_ID);
  again.key = key;
  ASSERT_EQ(again.open(), 200);
  EXPECT_TRUE(lists_mine(again));
  EXPECT_EQ(a.get("/api/list")->status, 401) << "the old session ends";

  // After a restart, whoever binds A's id first without the key is refused; A is not.
  restart();
  Phone first = paired("127.0.0.7", A_ID);
  EXPECT_EQ(first.open(), 401);
  Phone back = paired("127.0.0.8", A_ID);
  back.key = key;
  EXPECT_EQ(back.open(), 200);
  EXPECT_TRUE(lists_mine(back));
  const std::string keys = read_file(prog->data() / "devkeys.json");
  EXPECT_EQ(keys.find(key), std::string::npos) << "only the key's digest is kept";
}

// The program's wall clock, moved by libfaketime while it runs (its monotonic clock is left
// alone); empty when the library is not installed.
const char* FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The flood that locked pairing out for a week: many addresses pair and bind made-up ids until
// the table is full. While the flood's sessions are in use a new pairing is refused; once they
// lie unused for an hour, the PC's own code pushes out the one unused for longest, never one
// used within the hour.
TEST_F(PairingAttacks, AFullTableGivesWayToTheCodeOnceItsSessionsLieUnused) {
  if (!fs::exists(FAKETIME_LIB)) GTEST_SKIP() << "libfaketime is not installed";
  const fs::path offset = root / "faketime";
  write_file(offset, "+0\n");
  start({{"LD_PRELOAD", std::string(FAKETIME_LIB)},
         {"FAKETIME_TIMESTAMP_FILE", offset.string()},
         {"FAKETIME_CACHE_DURATION", "1"},
         {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
  const int port = prog->port();
  std::vector<Phone> flood;
  int full = 0;
  for (int a = 1; a <= 24 && full == 0; ++a) {
    const std::string ip = "127.0.1." + std::to_string(a);
    for (int i = 0; i < 12; ++i) {
      auto r = http_once(port, "GET", "/s/" + PAIR, {}, {}, ip);
      if (r && r->status == 503) {
        ++full;
        break;
      }
      ASSERT_TRUE(r && r->status == 302) << ip << " #" << i;
      char id[17];
      std::snprintf(id, sizeof id, "%08x%08x", unsigned(a), unsigned(i));
      flood.push_back(Phone{port, ip, id, cookie_of(r), {}});
      ASSERT_EQ(flood.back().open(), 200) << ip << " #" << i;
    }
  }
  ASSERT_EQ(flood.size(), 256u);
  const Hdrs form{{"Content-Type", "application/x-www-form-urlencoded"}};
  auto refused = http_once(port, "POST", "/pair", form, std::string("code=") + TEST_CODE, "127.0.2.1");
  EXPECT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("电脑上已配对的手机太多，暂时不能再配对新的手机"), std::string::npos);

  // Two hours on; the flood's newest phone is used again, the others lie unused.
  write_file(offset, "+2h\n");
  const double until = base::monotonic() + 15;
  std::optional<HttpResponse> r;
  do {
    ASSERT_EQ(flood.back().get("/api/list")->status, 200);
    r = http_once(port, "POST", "/pair", form, std::string("code=") + TEST_CODE, "127.0.2.1");
  } while (r && r->status == 503 && base::monotonic() < until);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << "a pairing by the code in a table of sessions unused for two hours";
  Phone fresh{port, "127.0.2.1", "f00df00df00df00d", cookie_of(r), {}};
  EXPECT_EQ(fresh.open(), 200);
  EXPECT_EQ(flood.front().get("/api/list")->status, 401) << "the session unused for longest made room";
  EXPECT_EQ(flood.back().get("/api/list")->status, 200) << "a session used within the hour";
  EXPECT_EQ(flood[1].get("/api/list")->status, 200);
}

// Phones pairing at the same time behind one address (a hotspot) each keep the session they
// were handed, and each of them then fetches what it asks for.
TEST_F(PairingAttacks, PhonesPairingAtOnceBehindOneAddressKeepTheirSessions) {
  start();
  const char* hotspot = "127.0.0.20";
  std::vector<Phone> phones;
  for (int i = 0; i < 6; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "cafe%012x", unsigned(i));
    phones.push_back(Phone{prog->port(), hotspot, id, scan_cookie(prog->port(), hotspot), {}});
    ASSERT_FALSE(phones.back().cookie.empty()) << i;
  }
  int refused = 0;
  for (Phone& p : phones) {
    refused += p.open() != 200;
    for (int f = 0; f < 3; ++f) refused += p.get("/api/list")->status != 200;
  }
  EXPECT_EQ(refused, 0) << "of " << phones.size() * 4 << " fetches";
}

// A pairing form cut short (as when its connection is shut) or sent without a code tries no
// code: it never counts against the address's limit nor against all addresses'.
TEST_F(PairingAttacks, FormsWithoutACodeReadAreNoWrongCodes) {
  start();
  const int port = prog->port();
  auto cut_form = [&](const std::string& ip) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{}, to{};
    me.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &me.sin_addr);
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, PC_IP, &to.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const std::string req =
          "POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 11\r\n\r\ncode=24";
      (void)!::send(s, req.data(), req.size(), MSG_NOSIGNAL);
      ::shutdown(s, SHUT_WR);
      char buf[4096];
      timeval tv{15, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (::recv(s, buf, sizeof buf, 0) > 0) {
      }
    }
    ::close(s);
  };
  const Hdrs form{{"Content-Type", "application/x-www-form-urlencoded"}};
  // One address: twice its limit of cut forms and empty codes, then the right code pairs it.
  for (int i = 0; i < 8; ++i) {
    cut_form(A_IP);
    http_once(port, "POST", "/pair", form, "code=", A_IP);
  }
  auto right = http_once(port, "POST", "/pair", form, std::string("code=") + TEST_CODE, A_IP);
  EXPECT_EQ(right->status, 302) << right->body.substr(0, 300);
  // All addresses: more cut forms than the limit of all addresses renew nothing.
  for (int i = 0; i < 64; ++i) cut_form("127.0.0." + std::to_string(30 + i % 8));
  auto still = http_once(port, "POST", "/pair", form, std::string("code=") + TEST_CODE, "127.0.0.50");
  EXPECT_EQ(still->status, 302) << "the code was renewed without a code typed";
}

}  // namespace
}  // namespace meridoka::testing
