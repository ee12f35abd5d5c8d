// The GET routes of the running program, through a real client from a phone's address
// (127.0.0.2) and the PC's (127.0.0.1): scan links, pages, QR images, packed downloads,
// listing and information.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/wire_json.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program as a child process and compares its answers to GET requests with exact
// statuses, headers and bodies. Most tests share one process and one paired session, which the
// fixture creates once. Before each test the fixture points the helpers at that process again and
// empties its item list. A test puts items in place by writing the program's state file, then asks
// as an unpaired phone, a paired phone or the PC. Tests that need other module switches start a
// process of their own and redirect the same helpers to it, so switches must be set before items
// are written. The page test at the end stands apart, with a copied program and its own web
// folder.
constexpr const char* PAIR_TOKEN = "PairTokenForTests_42";
// The MicroMessenger part is what makes a request count as WeChat's; the rest looks like any
// Android browser.
constexpr const char* WX_UA = "Mozilla/5.0 (Linux; Android 14) MicroMessenger/8.0.47";
using Hdrs = std::vector<std::pair<std::string, std::string>>;

// The path and query of an absolute link (the host is the PC's LAN address, never contacted).
std::string local_part(const std::string& link) {
  auto scheme = link.find("://");
  // Text without a scheme comes back unchanged, so a relative Location such as "/" can be compared
  // through the same helper.
  if (scheme == std::string::npos) return link;
  // The search starts behind the three characters of "://", otherwise it would stop at the
  // scheme's own slashes. With "http" the separator is at 4 and the search begins at 7.
  auto slash = link.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : link.substr(slash);
}

// Counts overlapping matches too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Holds the process and session that the request helpers use. The helpers are static and read prog
// and token at the moment of the call, so changing these two redirects them all.
class GetRoutes : public ::testing::Test {
 protected:
  // Starts a program, pairs the phone's address with it and leaves the session in the static
  // token, replacing the previous one. The caller owns the returned process.
  static MeridokaProcess* start(const fs::path& home = {}) {
    MeridokaProcess::Options o;
    o.env["TALVERNIX_PAIR"] = PAIR_TOKEN;
    o.home = home;
    auto* p = new MeridokaProcess(o);
    auto r = http_once(p->port(), "GET", std::string("/s/") + PAIR_TOKEN);
    std::string cookie = r ? r->header("Set-Cookie") : "";
    // "qw_sid=" takes the first 7 characters of the cookie and the session token the next 32; the
    // attributes after it are dropped.
    token = cookie.substr(7, 32);
    // The suite's phone brings its cookie back at once, as a browser following the redirect does:
    // the later pairings of its address then end their own unused sessions, not this one.
    http_once(p->port(), "GET", "/zz", {{"Cookie", "qw_sid=" + token}});
    return p;
  }
  // One process serves the whole suite. Its token is kept apart because a later start() overwrites
  // token.
  static void SetUpTestSuite() {
    shared = start();
    prog = shared;
    shared_token = token;
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = prog = nullptr;
  }
  // The process is chosen before the list is emptied, because set_items writes into the folder of
  // whatever prog points to. Only the item list is reset: files in the received folder stay from
  // test to test.
  void SetUp() override {
    prog = shared;
    token = shared_token;
    set_items(Json::array());
  }
  void TearDown() override {
    // A test's own process ends here, while its home folder still exists. The shared process and
    // its token must then be put back together, since a session belongs to the program that issued
    // it.
    own_.reset();
    prog = shared;
    token = shared_token;
  }

  // The module switches are read once and then kept by the program: a test that needs other
  // switches runs a program of its own, started over preferences written beforehand.
  void with_prefs(const Json& prefs) {
    // Call this before pc_file or set_items: both write below the current prog, so anything
    // written earlier lands in the shared program's folders.
    own_home_ = std::make_unique<TempDir>();
    write_file(own_home_->path() / "data" / "prefs.json", base::wire_dump(prefs));
    // start() also replaces token, so paired() speaks to the new program with a session that
    // program knows.
    own_.reset(start(own_home_->path()));
    prog = own_.get();
  }

  // Replaces the shared list; each item gets a fresh time unless it has one.
  static void set_items(Json items) {
    // The list was taken by value, so the added times do not reach the caller's copy.
    for (auto& it : items) {
      if (!it.contains("ts")) it["ts"] = base::now();
    }
    // The whole state is rewritten with nothing but the file list. The process is already running,
    // so the tests rely on it picking up the changed file.
    write_file(prog->data() / "state.json", base::wire_dump(Json{{"files", items}}));
  }
  // A file of the PC waiting for phones.
  static Json pc_file(const std::string& id, const std::string& name, const std::string& bytes = "data") {
    // Writes a real file as well as building its entry, so the routes have bytes to serve. The
    // name is used as the file name on disk and must hold no slash. A "got" of 0 marks the item as
    // not yet taken.
    fs::path p = prog->home() / "pc" / name;
    write_file(p, bytes);
    return Json{{"id", id}, {"kind", "file"}, {"name", name}, {"size", bytes.size()}, {"sender", "电脑"},
                {"src", p.string()}, {"got", 0}};
  }

  static std::string stored_state() { return read_file(prog->data() / "state.json"); }
  // A request without a cookie, as from a phone that has not paired; a session can still come in
  // through the target's k parameter.
  static std::optional<HttpResponse> phone(const std::string& target, Hdrs h = {}) {
    return http_once(prog->port(), "GET", target, h);
  }
  // The headers are taken by value so that the session cookie can be appended to them.
  static std::optional<HttpResponse> paired(const std::string& target, Hdrs h = {}) {
    h.emplace_back("Cookie", "qw_sid=" + token);
    return http_once(prog->port(), "GET", target, h);
  }
  static std::optional<HttpResponse> pc(const std::string& target) {
    // No cookie is sent: the PC is recognised by its address alone.
    return http_once(prog->port(), "GET", target, {}, {}, PC_IP);
  }
  // The full header expected when the suite's session is confirmed. Max-Age is 7 days: 7 * 86400 =
  // 604800 seconds.
  static std::string cookie_value() { return "qw_sid=" + token + "; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly"; }
  // The token of a pairing's cookie: a session of its own in the cookie's form (not the
  // suite's), or "".
  static std::string new_session_of(const HttpResponse& r) {
    const std::string v = r.header("Set-Cookie");
    // Lowercase hex only, and regex_match needs the whole header to fit, so a missing or
    // additional attribute makes the result "".
    static const std::regex form("qw_sid=[0-9a-f]{32}; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly");
    if (!std::regex_match(v, form)) return {};
    const std::string t = v.substr(7, 32);
    // Getting the suite's own token back also gives "", so one check for a non-empty result proves
    // both the form and that the session is new.
    return t == token ? std::string() : t;
  }

  // Owns the suite's process, from SetUpTestSuite to TearDownTestSuite.
  static MeridokaProcess* shared;
  // Points to the shared process or to the test's own one; never deleted through this pointer.
  static MeridokaProcess* prog;
  static std::string shared_token, token;
  // Declared before own_, so that even without TearDown the process would be destroyed before the
  // folder it works in.
  std::unique_ptr<TempDir> own_home_;
  std::unique_ptr<MeridokaProcess> own_;
};
MeridokaProcess* GetRoutes::shared = nullptr;
MeridokaProcess* GetRoutes::prog = nullptr;
std::string GetRoutes::shared_token;
std::string GetRoutes::token;

// A trailing slash and a doubled slash still reach the token, but an encoded character does not:
// "%5F" stays three characters and is not equal to "_".
TEST_F(GetRoutes, PairingLinkAcceptsTheTokenOnly) {
  // Checks the session that start() cut out of the cookie, before other expectations build on it.
  ASSERT_EQ(token.size(), 32u);
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {std::string("/s/") + PAIR_TOKEN, 302},
      {std::string("/s/") + PAIR_TOKEN + "/", 302},
      {std::string("/s//") + PAIR_TOKEN, 302},
      {"/s/", 403},
      {"/s/wrong-token-123456", 403},
      {"/s/PairTokenForTests%5F42", 403},  // the path is not decoded
  };
  std::set<std::string> handed;
  for (const auto& c : cases) {
    auto r = phone(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    if (c.status == 302) {
      EXPECT_EQ(r->header("Location"), "/");
      // Each pairing hands out a session of its own.
      const std::string t = new_session_of(*r);
      EXPECT_FALSE(t.empty()) << r->header("Set-Cookie");
      // insert() reports false for a value already in the set, so a repeated token fails here.
      EXPECT_TRUE(handed.insert(t).second) << "a token handed out twice";
      EXPECT_EQ(r->body, "");
      EXPECT_EQ(r->header("Content-Type"), "text/plain");
    } else {
      EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(r->header("Set-Cookie"), "");
      EXPECT_NE(r->body.find("data-i18n-self>连接码无效或已失效，请重新扫电脑上的二维码</div>"), std::string::npos);
    }
  }
  // Another case of the prefix is no scan link.
  auto r = phone(std::string("/S/") + PAIR_TOKEN);
  // The 401 of the general gate, not the 403 page of a bad scan link, shows that "/S/" was not
  // taken for the pairing route.
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"未配对\"}");
}

TEST_F(GetRoutes, HelloAndByeAreOpen) {
  auto keys = [](const Json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
  };
  // The order counts as well as the names, because the vectors are compared element by element.
  const std::vector<std::string> short_keys{"ok", "app", "ver", "instance", "name", "host", "port"};
  // A wrong or empty token is no error: the answer just leaves out the three fields that only a
  // holder of the token gets.
  for (std::string q : {"", "?t=wrong", "?t="}) {
    Json j = Json::parse(phone("/api/hello" + q)->body);
    EXPECT_EQ(keys(j), short_keys) << q;
  }
  // An empty t is dropped; "+" around the token decodes to blanks that the test strips.
  Json j = Json::parse(phone(std::string("/api/hello?t=&t=+") + PAIR_TOKEN + "+", {{"Host", "pc.lan:80"}})->body);
  auto long_keys = short_keys;
  for (const char* k : {"ip", "machine", "url"}) long_keys.push_back(k);
  EXPECT_EQ(keys(j), long_keys);
  // The address comes from the Host header without its port. The link then gets the program's real
  // port, not the 80 that the header named.
  EXPECT_EQ(j["ip"], "pc.lan");
  EXPECT_EQ(j["url"], "http://pc.lan:" + std::to_string(prog->port()) + "/s/" + PAIR_TOKEN);
  EXPECT_EQ(j["app"], "MERIDOKA");
  EXPECT_EQ(j["ver"], 4);
  EXPECT_EQ(j["machine"], Json::parse(paired("/api/info")->body)["machine"]);

  EXPECT_EQ(phone("/api/bye")->body, "{\"ok\": false}");
  // A goodbye needs the session of the phone it names.
  EXPECT_EQ(phone("/api/bye?bye=0123456789ABCDEF")->body, "{\"ok\": false}");
  EXPECT_EQ(phone("/api/bye?bye=xyz")->body, "{\"ok\": false}");
}

// One waiting file is downloaded directly and several lead to the receive page. In WeChat even a
// single file goes through that page, while with nothing waiting both kinds of client go to "/".
TEST_F(GetRoutes, GrabLinkLeadsToWhatWaits) {
  const std::string g = std::string("/g/") + PAIR_TOKEN;
  const std::string to_receive = std::string("/x/") + PAIR_TOKEN;
  struct Case {
    int waiting;
    bool wechat;
    std::string location;
  } cases[] = {
      {0, false, "/"},
      {0, true, "/"},
      {1, false, "/f/aaaaaaaaaaa1/my%20report.pdf?k=TOKEN&dl=1"},
      {1, true, to_receive},
      {2, false, to_receive},
      {2, true, to_receive},
  };
  for (const auto& c : cases) {
    Json items = Json::array();
    // The two conditions add up: for 2 both files are pushed, for 1 only the second line applies.
    if (c.waiting >= 2) items.push_back(pc_file("aaaaaaaaaaa2", "b.txt"));
    if (c.waiting >= 1) items.push_back(pc_file("aaaaaaaaaaa1", "my report.pdf"));
    set_items(items);
    Hdrs h;
    if (c.wechat) h.emplace_back("User-Agent", WX_UA);
    auto r = phone(g, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    // The download link carries the new phone's own token, the one of its cookie.
    const std::string mine = new_session_of(*r);
    EXPECT_FALSE(mine.empty()) << r->header("Set-Cookie");
    std::string want = c.location;
    // The expected token is known only after the answer, so the placeholder is filled in here. The
    // search is case-sensitive and leaves the "Token" within PAIR_TOKEN alone.
    if (auto at = want.find("TOKEN"); at != std::string::npos) want.replace(at, 5, mine);
    EXPECT_EQ(local_part(r->header("Location")), want) << c.waiting << " wx=" << c.wechat;
  }
  // A file already taken, a text and a phone's upload do not wait.
  Json taken = pc_file("aaaaaaaaaaa3", "c.txt");
  // Any time in "got" marks the file as taken, which is enough to keep it from waiting.
  taken["got"] = base::now();
  set_items(Json::array({taken, Json{{"id", "aaaaaaaaaaa4"}, {"kind", "text"}, {"sender", "电脑"}, {"text", "hi"}}}));
  EXPECT_EQ(phone(g)->header("Location"), "/");
  EXPECT_EQ(phone("/g/bad-token-xxxxx")->status, 403);
}

TEST_F(GetRoutes, ReceivePageListsTheWaitingFiles) {
  const std::string x = std::string("/x/") + PAIR_TOKEN;
  // SetUp left the list empty. The phone is then sent home without being given a session, unlike
  // the page with files further down.
  auto none = phone(x);
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("Location"), "/");
  EXPECT_EQ(none->header("Set-Cookie"), "");

  set_items(Json::array({pc_file("bbbbbbbbbbb1", "<img src=x onerror=alert(1)>.apk"),
                         pc_file("bbbbbbbbbbb2", "PHOTO.JPG"), pc_file("bbbbbbbbbbb3", "archive.tar.gz")}));
  auto r = phone(x);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
  // A phone without a session is handed one, and the page's links carry it.
  const std::string mine = new_session_of(*r);
  ASSERT_FALSE(mine.empty()) << r->header("Set-Cookie");
  const std::string& b = r->body;
  EXPECT_EQ(count_of(b, "<a class=\"row\""), 3);
  EXPECT_NE(b.find("正在接收 3 个文件"), std::string::npos);
  // The file name is markup on purpose. It must appear escaped as text, and percent-encoded within
  // the link, where the "&" between parameters becomes "&amp;".
  EXPECT_EQ(b.find("<img src=x"), std::string::npos);
  EXPECT_NE(b.find("&lt;img src=x onerror=alert(1)&gt;.apk"), std::string::npos);
  EXPECT_NE(b.find("/f/bbbbbbbbbbb1/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.apk?k=" + mine + "&amp;dl=1"),
            std::string::npos);
  EXPECT_NE(b.find("setTimeout"), std::string::npos);

  // A phone that comes with its cookie (as from "/g/") keeps its session.
  auto w = paired(x, {{"User-Agent", WX_UA}});
  // The cookie is sent again with the same token, which renews its lifetime without changing the
  // session.
  EXPECT_EQ(w->header("Set-Cookie"), cookie_value());
  ASSERT_EQ(w->status, 200);
  EXPECT_NE(w->body.find("电脑发来 3 个文件"), std::string::npos);
  EXPECT_NE(w->body.find("href=\"/wxd/bbbbbbbbbbb2/PHOTO.JPG?k=" + token + "\""), std::string::npos);
  EXPECT_EQ(count_of(w->body, "<figure class=\"fig\">"), 1);  // only the picture
  // The page for WeChat must not start downloads by itself; its links go to "/wxd/" for the user
  // to tap.
  EXPECT_EQ(w->body.find("location.href = r.href"), std::string::npos);
}

TEST_F(GetRoutes, FileQrLinkNeedsPairingAndAListedFile) {
  set_items(Json::array({pc_file("ccccccccccc1", "a b.txt"),
                         Json{{"id", "ccccccccccc2"}, {"kind", "text"}, {"sender", "电脑"}, {"text", "t"}}}));
  auto un = phone("/q/ccccccccccc1?k=" + std::string(32, '0'));
  EXPECT_EQ(un->status, 401);
  EXPECT_EQ(un->body, "{\"ok\": false, \"error\": \"二维码已失效，请回电脑端重新生成\"}");

  // The session comes in the query rather than in a cookie, as it does when a phone scans a code
  // shown by another device.
  auto r = phone("/q/ccccccccccc1?k=" + token);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(local_part(r->header("Location")), "/f/ccccccccccc1/a%20b.txt?k=" + token + "&dl=1");
  // The link's key takes the phone on to the file; it is never made the browser's cookie.
  EXPECT_TRUE(r->all("Set-Cookie").empty());

  // In WeChat too: whoever holds the link is led to its file, never to the pairing token; the
  // PC is led to the receive page.
  auto w = phone("/q/ccccccccccc1/?k=" + token, {{"User-Agent", WX_UA}});
  // The slash behind the id is ignored, so both forms of the link lead to the same file.
  EXPECT_EQ(local_part(w->header("Location")), "/f/ccccccccccc1/a%20b.txt?k=" + token + "&dl=1");
  auto pcw = http_once(prog->port(), "GET", "/q/ccccccccccc1", {{"User-Agent", WX_UA}}, {}, PC_IP);
  EXPECT_EQ(pcw->header("Location"), std::string("/x/") + PAIR_TOKEN);

  // A text item is listed but has no file, and gets the same answer as an id that is not listed at
  // all.
  for (const char* t : {"/q/ccccccccccc2", "/q/notlisted000"}) {
    auto n = paired(t);
    EXPECT_EQ(n->status, 404) << t;
    EXPECT_EQ(n->body, "{\"ok\": false, \"error\": \"文件不存在或已删除\"}") << t;
  }
}

TEST_F(GetRoutes, SendModuleOffAnswersTheNotice) {
  with_prefs(Json{{"mod_send", false}});
  // Written after the switch was set, so that both the file and the list belong to the test's own
  // program.
  set_items(Json::array({pc_file("ddddddddddd1", "a.txt")}));
  // Each route that would hand over a PC file is asked with a valid session, so the 403 comes from
  // the switch and not from missing pairing.
  for (std::string t : std::vector<std::string>{"/f/ddddddddddd1/a.txt", "/d/ddddddddddd1", "/q/ddddddddddd1", "/zip/ddddddddddd1",
                        "/wxd/ddddddddddd1/a.txt", std::string("/x/") + PAIR_TOKEN}) {
    auto r = paired(t);
    EXPECT_EQ(r->status, 403) << t;
    EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(count_of(r->body, "「发送到手机」"), 2) << t;
    EXPECT_EQ(r->body.find("data-i18n"), std::string::npos);
  }
  // Pairing still works, and nothing waits.
  auto g = phone(std::string("/g/") + PAIR_TOKEN);
  // A file is listed, but with the module off it does not count as waiting. Otherwise the Location
  // would be its download link.
  EXPECT_EQ(g->header("Location"), "/");
  EXPECT_FALSE(new_session_of(*g).empty());
  EXPECT_EQ(phone("/health")->status, 200);
  // The listing hides the PC's items.
  auto l = paired("/api/list");
  // Hidden means left out of a normal answer: the list is empty, not refused.
  EXPECT_EQ(Json::parse(l->body)["items"].size(), 0u);
}

TEST_F(GetRoutes, QrImagesDecodeToTheirLinks) {
  set_items(Json::array({pc_file("eeeeeeeeeee1", "f.txt"),
                         Json{{"id", "eeeeeeeeeee2"}, {"kind", "text"}, {"sender", "电脑"}, {"text", "t"}}}));
  auto un = phone("/qr.png");
  EXPECT_EQ(un->status, 401);
  EXPECT_EQ(un->body, "{\"ok\": false, \"error\": \"未配对，不能获取连接二维码\"}");
  EXPECT_EQ(phone("/qr/eeeeeeeeeee1.png")->body, "{\"ok\": false, \"error\": \"未配对，不能获取文件二维码\"}");

  // The pairing link's code is the PC's own: a paired phone is refused it.
  auto refused = paired("/qr.png");
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "{\"ok\": false, \"error\": \"连接二维码只在电脑上显示\"}");
  auto share = pc("/qr.png");
  ASSERT_EQ(share->status, 200);
  EXPECT_EQ(share->header("Content-Type"), "image/png");
  // Reading the picture back with a decoder tests the link a phone would see, whatever size or
  // pattern the encoder chose.
  std::string link = zbar_decode(share->body);
  EXPECT_EQ(local_part(link), std::string("/s/") + PAIR_TOKEN);
  // rfind with position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(link.rfind("http://", 0), 0u);
  EXPECT_NE(link.find(":" + std::to_string(prog->port()) + "/s/"), std::string::npos);

  // The empty first value is skipped and the next one wins over "second"; "%20" is decoded before
  // the text is encoded. With data given, a paired phone is served, although it is refused the
  // pairing code.
  EXPECT_EQ(zbar_decode(paired("/qr.png?data=&data=hello%20world&data=second")->body), "hello world");

  auto file = paired("/qr/eeeeeeeeeee1.png");
  ASSERT_EQ(file->status, 200);
  std::string flink = zbar_decode(file->body);
  // The link carries the session of the phone that asked for the picture, so whoever scans it
  // fetches the file under that session.
  EXPECT_EQ(local_part(flink), "/q/eeeeeeeeeee1?k=" + token);

  EXPECT_EQ(paired("/qr/eeeeeeeeeee2.png")->body, "{\"ok\": false, \"error\": \"not found\"}");
  // The ".png" ending is compared with its case, so ".PNG" is an unknown path.
  EXPECT_EQ(paired("/qr/eeeeeeeeeee1.PNG")->body, "{\"ok\": false, \"error\": \"not found\"}");

  // More than any symbol holds: a clear refusal, and the connection stays usable.
  HttpClient c(prog->port(), PHONE_IP);
  // The largest QR symbol holds 2953 bytes at its lowest error correction, so 3000 lowercase
  // letters cannot fit.
  auto big = c.get("/qr.png?data=" + std::string(3000, 'x'), {{"Cookie", "qw_sid=" + token}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 400);
  EXPECT_EQ(big->body, "{\"ok\": false, \"error\": \"内容太长，无法生成二维码\"}");
  // Uses the same client object, so the refusal must have left the connection in a state where
  // another request can follow.
  auto after = c.get("/health");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(GetRoutes, PackedDownloadAndWeChatPath) {
  set_items(Json::array({pc_file("fffffffffff1", "report.pdf", "PDF bytes"), pc_file("fffffffffff2", "setup.apk"),
                         pc_file("fffffffffff4", "photo.JPG"), pc_file("fffffffffff5", "Photos.ZIP"),
                         Json{{"id", "fffffffffff6"}, {"kind", "text"}, {"sender", "电脑"}, {"text", "t"}}}));
  EXPECT_EQ(phone("/zip/fffffffffff1")->body, "{\"ok\": false, \"error\": \"未配对，请重新扫码\"}");
  EXPECT_EQ(phone("/wxd/fffffffffff1/report.pdf")->body, "{\"ok\": false, \"error\": \"未配对，请重新扫码\"}");

  // The name behind the id is optional; the archive is named after the listed item either way.
  for (std::string t : std::vector<std::string>{"/zip/fffffffffff1", "/zip/fffffffffff1/report.pdf"}) {
    auto r = phone(t + "?k=" + token);
    ASSERT_EQ(r->status, 200) << t;
    EXPECT_EQ(r->header("Content-Type"), "application/zip");
    EXPECT_NE(r->header("Content-Disposition").find("attachment"), std::string::npos);
    EXPECT_NE(r->header("Content-Disposition").find("report.pdf.zip"), std::string::npos);
    // "PK" is the signature at the start of a ZIP archive.
    EXPECT_EQ(r->body.substr(0, 2), "PK");
    EXPECT_NE(r->body.find("PDF bytes"), std::string::npos);  // stored, not compressed
    EXPECT_EQ(r->header("Set-Cookie"), "");  // the link's key is never made the cookie
  }
  auto keep = paired("/zip/fffffffffff5");
  EXPECT_NE(keep->header("Content-Disposition").find("Photos.ZIP"), std::string::npos);
  // A name that already ends in ".ZIP", in any case, gets no second ending.
  EXPECT_EQ(keep->header("Content-Disposition").find("Photos.ZIP.zip"), std::string::npos);

  struct Refusal {
    std::string target, error;
  } refusals[] = {
      {"/zip/", "文件不存在或已删除"},
      {"/zip/fffffffffff6", "文件不存在或已删除"},
      {"/wxd/fffffffffff6/t", "文件不存在或已删除"},
  };
  for (const auto& c : refusals) {
    auto r = paired(c.target);
    EXPECT_EQ(r->status, 404) << c.target;
    EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"" + c.error + "\"}") << c.target;
  }

  // The answer depends on file type and client together. An APK gets a help page in browsers and
  // in WeChat but is sent as a file to OkHttp, while a picture is shown inline only in WeChat.
  struct Wxd {
    std::string target, ua, disposition;  // "help", "inline", "attachment"
  } wxd[] = {
      {"/wxd/fffffffffff2/setup.apk", "Mozilla/5.0 (Linux; Android 14)", "help"},
      {"/wxd/fffffffffff2/setup.apk", WX_UA, "help"},
      {"/wxd/fffffffffff2/setup.apk", "OkHttp/4.12", "attachment"},
      {"/wxd/fffffffffff4/photo.JPG", WX_UA, "inline"},
      {"/wxd/fffffffffff4/photo.JPG", "Mozilla/5.0", "attachment"},
      {"/wxd/fffffffffff1/report.pdf", WX_UA, "inline"},
  };
  for (const auto& c : wxd) {
    auto r = paired(c.target, {{"User-Agent", c.ua}});
    ASSERT_EQ(r->status, 200) << c.target << " " << c.ua;
    std::string cd = r->header("Content-Disposition");
    // The help page also answers 200, so only its fixed file name and its HTML type tell it from
    // the APK.
    if (c.disposition == "help") {
      EXPECT_EQ(cd, "inline; filename=\"meridoka-download-help.html\"");
      EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(cd.rfind(c.disposition, 0), 0u) << c.target << " " << c.ua << ": " << cd;
    }
  }
  // Read after the loop, because the lines looked for are written by the first two requests of the
  // table.
  std::string log = prog->app_log();
  EXPECT_NE(log.find("wxd fffffffffff2 setup.apk 危险类型 → 说明页（浏览器）"), std::string::npos);
  EXPECT_NE(log.find("wxd fffffffffff2 setup.apk 危险类型 → 说明页（微信）"), std::string::npos);
}

TEST_F(GetRoutes, ScannerScriptAndCertificateAreOpen) {
  auto js = phone("/jsqr.js");
  ASSERT_EQ(js->status, 200);
  EXPECT_EQ(js->header("Content-Type"), "application/javascript; charset=utf-8");
  // Comparing the whole list also proves that the header is sent exactly once.
  EXPECT_EQ(js->all("Cache-Control"), std::vector<std::string>{"max-age=86400"});
  EXPECT_NE(js->body.find("jsQR"), std::string::npos);
  auto ca = phone("/ca.pem");
  // Both outcomes are accepted, since HTTPS may not be enabled where the test runs. If a
  // certificate is served, it must come without any private key text.
  if (ca->status == 404) {
    EXPECT_EQ(ca->body, "{\"ok\": false, \"error\": \"HTTPS 未启用\"}");
  } else {
    EXPECT_EQ(ca->status, 200);
    EXPECT_EQ(ca->header("Content-Disposition"), "attachment; filename=\"meridoka-ca.crt\"");
    EXPECT_NE(ca->body.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(ca->body.find("PRIVATE"), std::string::npos);
  }
}

// The gate comes before the routes: without a session even "/favicon.ico" gets 401, and the 404
// for an unknown path is seen only by a paired phone.
TEST_F(GetRoutes, GateAndFinalRows) {
  struct Case {
    std::string target;
    bool pair;
    int status;
    std::string body;
  } cases[] = {
      {"/favicon.ico", false, 401, "{\"ok\": false, \"error\": \"未配对\"}"},
      {"/api/list", false, 401, "{\"ok\": false, \"error\": \"未配对\"}"},
      {"/ios/", false, 401, "{\"ok\": false, \"error\": \"未配对\"}"},
      {"/api/upload", false, 401, "{\"ok\": false, \"error\": \"未配对\"}"},
      {"/favicon.ico", true, 204, ""},
      {"/no/such", true, 404, "{\"ok\": false, \"error\": \"not found\"}"},
      {"/api/list/", true, 404, "{\"ok\": false, \"error\": \"not found\"}"},
      {"/api/sha", true, 404, "{\"ok\": false, \"error\": \"not found\"}"},
  };
  for (const auto& c : cases) {
    auto r = c.pair ? paired(c.target) : phone(c.target);
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->body, c.body) << c.target;
  }
  EXPECT_EQ(paired("/favicon.ico")->header("Content-Type"), "image/x-icon");
  with_prefs(Json{{"mod_recv", false}});
  // These requests get a JSON refusal naming the module, where the switched-off send module
  // answers with a page.
  for (const char* t : {"/api/upload?uid=x", "/api/dupcheck?name=a.txt"}) {
    auto r = paired(t);
    EXPECT_EQ(r->status, 403) << t;
    EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"电脑端已关闭「来自手机」\", \"mod\": \"recv\"}") << t;
  }
}

TEST_F(GetRoutes, ListingShowsEachPhoneItsOwnView) {
  const std::string me = "0123456789abcdef", other = "fedcba9876543210";
  // One time is used for all items, so they are equally old and the recall time left is still
  // close to its full length.
  const double t = base::now();
  for (const char* f : {"mine.jpg", "theirs.jpg"}) write_file(prog->recv() / f, "img");
  // Called only to create the two files and get their paths; the entries below are written by hand
  // to set their receivers.
  const std::string x = pc_file("-", "x")["src"], y = pc_file("-", "y")["src"];
  set_items(Json::array({
      Json{{"id", "a00000000001"}, {"kind", "file"}, {"name", "mine.jpg"}, {"sender", "手机"}, {"devid", me},
           {"dev", "Me"}, {"stored", "mine.jpg"}, {"ts", t}},
      Json{{"id", "a00000000002"}, {"kind", "file"}, {"name", "theirs.jpg"}, {"sender", "手机"}, {"devid", other},
           {"dev", "Other"}, {"stored", "theirs.jpg"}, {"ts", t}},
      Json{{"id", "a00000000003"}, {"kind", "file"}, {"name", "for-other.txt"}, {"sender", "电脑"},
           {"to", {other}}, {"src", x}, {"ts", t}},
      Json{{"id", "a00000000004"}, {"kind", "file"}, {"name", "for-me.txt"}, {"sender", "电脑"},
           {"to", {me, other}}, {"got_dev", {{other, t}}}, {"src", y}, {"ts", t}},
      Json{{"id", "a00000000005"}, {"kind", "text"}, {"name", "文字消息"}, {"text", "hello"}, {"sender", "电脑"},
           {"ts", t}},
  }));
  auto r = paired("/api/list?d=" + me);
  ASSERT_EQ(r->status, 200);
  Json j = Json::parse(r->body);
  std::vector<std::string> ids;
  for (const auto& row : j["items"]) {
    ids.push_back(row["id"]);
    // Paths on the PC and the record of which other phones took a file stay in the state file and
    // are not shown to a phone.
    EXPECT_FALSE(row.contains("src") || row.contains("stored") || row.contains("got_dev") ||
                 row.contains("dropped_dev"));
    EXPECT_TRUE(row.contains("recall"));
  }
  // The phone sees its own upload, the file addressed to it among others, and the text that names
  // no receiver. The other phone's upload and the file meant only for that phone are missing.
  EXPECT_EQ(ids, (std::vector<std::string>{"a00000000001", "a00000000004", "a00000000005"}));
  // Only the other phone has an entry in "got_dev", so for this phone the same file still counts
  // as not taken.
  EXPECT_EQ(j["items"][1]["got"], 0);
  EXPECT_GT(j["items"][0]["recall"].get<int>(), 100);
  EXPECT_EQ(j["record_days"], 7);
  EXPECT_TRUE(j["now"].is_number_float());

  // The phone's session is now bound to its id: without d it still sees its own view.
  EXPECT_EQ(Json::parse(paired("/api/list")->body)["items"].size(), 3u);
  // The PC without d sees every phone's uploads, and no recall.
  Json all = Json::parse(pc("/api/list")->body);
  EXPECT_EQ(all["items"].size(), 5u);
  EXPECT_FALSE(all["items"][0].contains("recall"));

  // Must be read before with_prefs, which turns stored_state towards the new program's file.
  Json items = Json::parse(stored_state())["files"];
  with_prefs(Json{{"mod_text", false}});
  // The new program has its own received folder, so the uploads are created again. The PC files
  // need no copy, because "src" holds full paths into the shared home.
  for (const char* f : {"mine.jpg", "theirs.jpg"}) write_file(prog->recv() / f, "img");
  set_items(items);
  // The same five items without the one text leave 4.
  EXPECT_EQ(Json::parse(pc("/api/list")->body)["items"].size(), 4u);
}

TEST_F(GetRoutes, InfoShaAndUpdateCheck) {
  set_items(Json::array({pc_file("b00000000001", "x.bin", "abc"),
                         Json{{"id", "b00000000002"}, {"kind", "text"}, {"sender", "电脑"}, {"text", "t"}}}));
  Json info = Json::parse(paired("/api/info")->body);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // Compared in order, so a new field or a moved one fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "host", "platform", "k", "machine", "can_delete", "web_ver",
                                            "bluetooth_dirs", "received_dir", "mod", "dev_online", "devname",
                                            "hport", "recall_secs"}));
  // The page gets the session token in the body, since the cookie is HttpOnly and scripts cannot
  // read it.
  EXPECT_EQ(info["k"], token);
  EXPECT_EQ(info["can_delete"], false);
  EXPECT_EQ(info["platform"], "win32");
  EXPECT_EQ(info["devname"], "");
  // The same request from the PC's address turns can_delete to true; for the paired phone above it
  // is false.
  EXPECT_EQ(Json::parse(pc("/api/info")->body)["can_delete"], true);

  auto sha = paired("/api/sha/b00000000001/");
  // The digest is that of the three bytes "abc", which also explains the size of 3. The slash
  // behind the id was ignored.
  EXPECT_EQ(sha->body, "{\"ok\": true, \"id\": \"b00000000001\", \"sha256\": "
                       "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\", \"size\": 3}");
  // Unlike the download links, this route takes no file name behind the id: with "/x.bin" added
  // the item is not found.
  for (const char* t : {"/api/sha/b00000000002", "/api/sha/b00000000001/x.bin", "/api/sha/nothing"}) {
    EXPECT_EQ(paired(t)->body, "{\"ok\": false, \"error\": \"文件不存在\"}") << t;
  }

  // The manifest address of the fixture answers nothing: empty fields, no error.
  Json nv = Json::parse(paired("/api/newver?apk=%201.2%20")->body);
  EXPECT_EQ(nv["ok"], true);
  EXPECT_EQ(nv["latest"], "");
  EXPECT_EQ(nv["new"], false);
  // "%201.2%20" decodes to 1.2 with a blank on each side, and the blanks are stripped before the
  // version is given back.
  EXPECT_EQ(nv["apk_cur"], "1.2");
  EXPECT_EQ(nv["apk_new"], false);
}

TEST_F(GetRoutes, FileLinksCutTheIdAtTheFirstSlash) {
  set_items(Json::array({pc_file("c00000000001", "a b.txt", "hello")}));
  // "/f/" shows the file inline unless dl=1 is given, and "/d/" always sends it as an attachment.
  // The last id lacks the final digit of the listed one, so a mere prefix must not match.
  struct Case {
    std::string target;
    int status;
    std::string disposition;
  } cases[] = {
      {"/f/c00000000001/a%20b.txt", 200, "inline"},
      {"/f/c00000000001", 200, "inline"},
      {"/f/c00000000001/a%20b.txt?dl=1", 200, "attachment"},
      {"/d/c00000000001", 200, "attachment"},
      {"/d/c00000000001/a%20b.txt", 200, "attachment"},
      {"/d/c00000000001/", 200, "attachment"},
      {"/d/c0000000000", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = paired(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r->body, "hello") << c.target;
      EXPECT_EQ(r->header("Content-Disposition").rfind(c.disposition, 0), 0u) << c.target;
    } else {
      EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"文件不存在或已删除\"}");
    }
  }
  EXPECT_EQ(phone("/f/c00000000001")->status, 401);
}

TEST_F(GetRoutes, DupcheckNamesTheFileAnUploadWouldGet) {
  // Placed in the received folder without a list entry: the name on disk alone makes it a
  // duplicate.
  write_file(prog->recv() / "taken.txt", "x");
  Json a = Json::parse(paired("/api/dupcheck?name=taken.txt")->body);
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["dup"], true);
  // Only a different name is required, not a particular way of numbering copies.
  EXPECT_NE(a["final_name"], "taken.txt");
  Json b = Json::parse(paired("/api/dupcheck?name=dir%2Ffree.txt")->body);
  EXPECT_EQ(b["dup"], false);
  // "%2F" decodes to a slash and only the part behind it is kept, so a phone cannot choose a
  // folder through the name.
  EXPECT_EQ(b["final_name"], "free.txt");
}

// The phone pages come from the `web` folder beside the program: a copy of the program gets a
// folder of its own.
TEST(GetRoutesPages, PhonePagesFillTheirMarker) {
  // Declared before the process, so the folder with the running copy is removed only after that
  // process is gone.
  TempDir dir;
  fs::copy_file(MERIDOKA_BIN, dir / "meridoka");
  fs::permissions(dir / "meridoka", fs::perms::owner_all);
  // The marker stands there twice to prove that every occurrence is filled. The byte 0xff is not
  // valid UTF-8 and must pass through unchanged.
  write_file(dir / "web" / "index.html", "<html>v=__QW_VER__ and __QW_VER__ \xff</html>");
  MeridokaProcess::Options o;
  o.program = dir / "meridoka";
  MeridokaProcess prog(o);
  struct stat st {};
  ::stat((dir / "web" / "index.html").c_str(), &st);
  // The version put into the page is the file's modification time in whole seconds, so it is read
  // after the file was written.
  const std::string secs = std::to_string(st.st_mtim.tv_sec);

  auto unpaired = http_once(prog.port(), "GET", "/index.html");
  ASSERT_EQ(unpaired->status, 200);
  // An unpaired phone asking for the page gets the pairing form with status 200 instead, and its
  // message field is still empty.
  EXPECT_NE(unpaired->body.find("<form method=\"post\" action=\"/pair\">"), std::string::npos);
  EXPECT_NE(unpaired->body.find("data-i18n-self></div>"), std::string::npos);

  for (const char* t : {"/", "/index.html"}) {
    // Asked from the PC's address, which needs no pairing, so the page itself is served.
    auto r = http_once(prog.port(), "GET", t, {}, {}, PC_IP);
    ASSERT_EQ(r->status, 200) << t;
    EXPECT_EQ(r->body, "<html>v=" + secs + " and " + secs + " \xff</html>") << t;
    EXPECT_EQ(r->header("Cache-Control"), "no-store");
  }
  auto ios = http_once(prog.port(), "GET", "/ios", {}, {}, PC_IP);
  // Only index.html was put in the web folder. The missing iOS page is reported as plain text, the
  // missing scanner script as a 404 with JSON.
  EXPECT_EQ(ios->body, "missing ios ui");
  auto js = http_once(prog.port(), "GET", "/jsqr.js");
  EXPECT_EQ(js->status, 404);
  EXPECT_EQ(js->body, "{\"ok\": false, \"error\": \"missing scanner lib\"}");
  Json info = Json::parse(http_once(prog.port(), "GET", "/api/info", {}, {}, PC_IP)->body);
  // The information route must report the same number as the page, so that a page can compare its
  // own version with the current one.
  EXPECT_EQ(std::to_string(info["web_ver"].get<long long>()), secs);
}

}  // namespace
}  // namespace meridoka::testing
