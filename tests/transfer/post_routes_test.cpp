// The POST route table against the running program: the pairing form and its limits, the
// goodbye, device-name claims, opening the received folder, and the session refusals.
#include <sys/stat.h>

#include <thread>

#include "base/clock.h"
#include "tests/transfer/transfer_fixture.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

std::optional<HttpResponse> pair_form(int port, const std::string& form, const std::string& from,
                                      Hdrs extra = {{"Content-Type", "application/x-www-form-urlencoded"}}) {
  return http_once(port, "POST", "/pair", extra, form, from);
}

TEST(PairingForm, RightAndWrongCodesUpToTheLimit) {
  MeridokaProcess prog;
  const std::string wrong_msg = "配对码不正确，请对照电脑端窗口重试";
  // A right code with blanks around it (plus signs in the form) pairs.
  auto r = pair_form(prog.port(), std::string("code=++") + TEST_CODE + "+", "127.0.0.3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("Location"), "/");
  EXPECT_EQ(r->body, "");
  std::string cookie = r->header("Set-Cookie");
  EXPECT_EQ(cookie.size(), std::string("qw_sid=; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly").size() + 32);
  EXPECT_EQ(cookie.rfind("qw_sid=", 0), 0u);
  EXPECT_NE(cookie.find("; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly"), std::string::npos);
  // The cookie is a session.
  auto h = http_once(prog.port(), "POST", "/api/nothing", {{"Cookie", cookie.substr(0, cookie.find(';'))}}, {}, PHONE_IP);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 404);

  // A length that is no number: the head itself is refused, without counting as an attempt.
  {
    HttpClient c(prog.port(), "127.0.0.5");
    ASSERT_TRUE(c.send_raw("POST /pair HTTP/1.1\r\nHost: x\r\nContent-Length: twelve\r\n\r\ncode=246810"));
    auto bad = c.read_response();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
  }
  r = pair_form(prog.port(), std::string("code=") + TEST_CODE, "127.0.0.5");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);

  // Forms that try no code (empty, no length, too long a form to read) are refused and not
  // counted; wrong codes (wrong, non-ASCII) are each one failure.
  struct Case {
    std::string form;
    Hdrs headers;
  } cases[] = {
      {"code=", {}},
      {"", {}},
      {"code=" + std::string(TEST_CODE) + "&pad=" + std::string(4096, 'x'), {}},
      {"code=000000", {}},
      {"code=" + pct("２４６８１０"), {}},
      {"code=111111", {}},
      {"code=222222", {}},
      {"code=333333", {}},
      {"code=444444", {}},
      {"code=555555", {}},
      {"code=666666", {}},
  };
  for (const auto& c : cases) {
    r = pair_form(prog.port(), c.form, PHONE_IP);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << c.form.substr(0, 40);
    EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find(wrong_msg), std::string::npos);
    EXPECT_EQ(r->body.find("__ERR__"), std::string::npos);
  }
  // The ninth attempt within a minute is refused, even with the right code.
  r = pair_form(prog.port(), std::string("code=") + TEST_CODE, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  int wait = std::atoi(r->header("Retry-After").c_str());
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 60);
  EXPECT_NE(r->body.find("尝试次数过多，请稍后再试"), std::string::npos);
  // Another address is not affected.
  r = pair_form(prog.port(), std::string("code=") + TEST_CODE, "127.0.0.4");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
}

// The code shown on the console: the last "配对码" line of its output (the banner's first, a
// renewed one after it).
std::string console_code(const MeridokaProcess& prog) {
  const std::string key = "   配对码     : ";
  std::string out = prog.output();
  auto at = out.rfind(key);
  if (at == std::string::npos) return "";
  return out.substr(at + key.size(), 6);
}

// Attackers at many addresses try wrong codes until the limit of all addresses trips: the code
// is renewed instead of the form closing for everyone. The old code no longer pairs, the new one
// that the console prints does, from the phone that never failed; the addresses that guessed at
// the old code wait out the window before they may guess at the new one; the log notes the
// renewal without the code.
TEST(PairingForm, TooManyWrongCodesFromAllAddressesRenewTheCode) {
  MeridokaProcess prog;
  ASSERT_EQ(console_code(prog), TEST_CODE);
  // Eight addresses, eight wrong codes each: the 61st wrong code trips the limit; the three after
  // it come from an address that helped to trip it, and are refused.
  int failures = 0, refused = 0;
  for (int a = 3; a < 11; ++a) {
    std::string ip = "127.0.0." + std::to_string(a);
    for (int i = 0; i < 8; ++i) {
      auto r = pair_form(prog.port(), "code=" + std::to_string(100000 + failures + refused), ip);
      ASSERT_TRUE(r);
      if (r->status == 403) ++failures;
      else if (r->status == 429) ++refused;
      else ADD_FAILURE() << r->status;
    }
  }
  EXPECT_EQ(failures, 61);
  EXPECT_EQ(refused, 3);
  ASSERT_TRUE(prog.wait_output("  [!] 输错配对码的次数过多，配对码已更换。\n   配对码     : "));
  const std::string fresh = console_code(prog);
  ASSERT_EQ(fresh.size(), 6u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789"), std::string::npos) << fresh;
  EXPECT_NE(fresh, TEST_CODE);
  // The old code is wrong now; the new one pairs, and the form is open for a fresh address too.
  auto r = pair_form(prog.port(), std::string("code=") + TEST_CODE, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = pair_form(prog.port(), "code=" + fresh, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("Set-Cookie").rfind("qw_sid=", 0), 0u);
  r = pair_form(prog.port(), "code=" + fresh, "127.0.0.20");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // Every attacker address waits out the window, not just its own minute, even with the new code.
  for (const char* ip : {"127.0.0.3", "127.0.0.10"}) {
    r = pair_form(prog.port(), "code=" + fresh, ip);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429) << ip;
    EXPECT_GT(std::atoi(r->header("Retry-After").c_str()), 60) << ip;
  }
  std::string log = prog.app_log();
  EXPECT_NE(log.find("pairing code renewed: too many wrong codes from all addresses"), std::string::npos) << log;
  EXPECT_EQ(log.find(fresh), std::string::npos) << "the code is in the log";
  EXPECT_EQ(log.find(TEST_CODE), std::string::npos) << "the code is in the log";

  // Tripped again, the code is renewed again: one more line on the console, a third code.
  for (int a = 30; a < 38; ++a)
    for (int i = 0; i < 8; ++i) pair_form(prog.port(), "code=000000", "127.0.0." + std::to_string(a));
  for (double until = base::now() + 5; base::now() < until && console_code(prog) == fresh; ::usleep(50000)) {
  }
  const std::string third = console_code(prog);
  EXPECT_NE(third, fresh);
  r = pair_form(prog.port(), "code=" + third, "127.0.0.21");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // The phone's one try of the old code was counted in that window: it scans the QR code instead.
  r = pair_form(prog.port(), "code=" + third, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
}

class PostRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fakebin = new TempDir();
    // A file manager that notes what it was asked to open.
    write_file(fakebin->path() / "xdg-open", "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s' \"$1\" > \"$d/opened.tmp\" && mv \"$d/opened.tmp\" \"$d/opened\"\n");
    ::chmod((fakebin->path() / "xdg-open").c_str(), 0755);
    MeridokaProcess::Options o;
    o.env["PATH"] = fakebin->path().string() + ":/usr/bin:/bin";
    // A user whose Bluetooth wizard keeps its received files in Downloads.
    fs::create_directories(fakebin->path() / "home" / "Downloads" / "Bluetooth Exchange Folder");
    o.env["HOME"] = (fakebin->path() / "home").string();
    prog = new MeridokaProcess(o);
    cookie = new std::string(pair_cookie(prog->port()));
  }
  static void TearDownTestSuite() {
    delete prog;
    delete cookie;
    delete fakebin;
  }
  static MeridokaProcess* prog;
  static std::string* cookie;
  static TempDir* fakebin;
};
MeridokaProcess* PostRoutes::prog = nullptr;
std::string* PostRoutes::cookie = nullptr;
TempDir* PostRoutes::fakebin = nullptr;

TEST_F(PostRoutes, WithoutASessionOnlyByeAndPairAnswer) {
  for (const char* path : {"/api/text", "/api/devname", "/api/recall", "/api/open", "/no/route", "/api/bluetooth/send"}) {
    auto r = http_once(prog->port(), "POST", path, {}, "{}", PHONE_IP);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 401) << path;
    EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"未配对，请重新扫码\"}") << path;
  }
  auto r = http_once(prog->port(), "POST", "/api/bye", {}, {}, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": false}");
  // A goodbye needs the session of the phone it names.
  r = http_once(prog->port(), "POST", "/api/bye?bye=abcdef0123456789", {}, {}, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": false}");
}

TEST_F(PostRoutes, PathsAreComparedExactly) {
  Phone p(*prog, *cookie);
  for (const char* path : {"/api/open/", "/api/devname/", "/API/open", "/api/texts"}) {
    // The body of a refused request is read away: the connection goes on.
    auto r = p.post(path, Json{{"pad", std::string(100000, 'p')}});
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"not found\"}") << path;
  }
}

TEST_F(PostRoutes, DeviceNameClaims) {
  Phone p(*prog, *cookie);
  // Each other phone pairs with a session of its own.
  auto other = [&] { return Phone(*prog, pair_cookie(prog->port())); };
  auto r = p.post("/api/devname?d=abcdef0123456789", Json{{"name", "小明的手机"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(*r)["name"], "小明的手机");
  r = other().post("/api/devname", Json{{"d", "1234567890abcdef"}, {"name", "小明的手机"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"dup\", \"message\": \"这个名字已经有别的手机在用了，换一个吧\"}");
  r = other().post("/api/devname", Json{{"d", "xyz"}, {"name", "老王"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"bad_id\", \"message\": \"设备标识无效，请重新扫码\"}");
  // (Another phone: the id above is held by the key its first pairing handed out.)
  Phone q = other();
  r = q.post("/api/devname", Json{{"d", "1234567890abcdee"}, {"name", 5}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(body_json(*r)["error"], "bad_name");
  // A body id longer than 32 characters is cut before the claim.
  r = other().post("/api/devname", Json{{"d", std::string(32, 'a') + "ff"}, {"name", "小红的手机"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // A phone names only itself: its session is bound to its id.
  for (Phone* who : {&p, &q}) {
    r = who->post("/api/devname", Json{{"d", "fedcba9876543210"}, {"name", "别人的手机"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << r->body;
  }
  r = q.post("/api/devname", Json{{"name", "老张的手机"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(PostRoutes, OpenShowsTheReceivedOrTheBluetoothFolder) {
  // The PC is told where the folder is; a phone starts it at most once in a few seconds and
  // is not told where it is.
  HttpClient pc(prog->port(), PC_IP);
  const std::string bt = (fakebin->path() / "home" / "Downloads" / "Bluetooth Exchange Folder").string();
  struct Case {
    Json body;
    std::string folder;
  } cases[] = {
      {Json::object(), prog->recv().string()},
      {Json{{"target", "received"}}, prog->recv().string()},
      {Json{{"target", ""}}, bt},
      {Json{{"target", "bluetooth"}}, bt},
  };
  for (const auto& c : cases) {
    fs::remove(fakebin->path() / "opened");
    auto r = pc.request("POST", "/api/open", {{"Content-Type", "application/json"}}, c.body.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    Json a = body_json(*r);
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["path"], c.folder) << c.body.dump();
    EXPECT_TRUE(eventually([&] { return fs::exists(fakebin->path() / "opened"); }));
    EXPECT_EQ(read_file(fakebin->path() / "opened"), c.folder);
  }
  Phone p(*prog, *cookie);
  fs::remove(fakebin->path() / "opened");
  auto first = p.post("/api/open", Json::object());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(body_json(*first)["ok"], true);
  EXPECT_FALSE(body_json(*first).contains("path")) << first->body;
  EXPECT_TRUE(eventually([&] { return fs::exists(fakebin->path() / "opened"); }));
  fs::remove(fakebin->path() / "opened");
  for (int i = 0; i < 5; ++i) {
    auto again = p.post("/api/open", Json::object());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 429);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(fakebin->path() / "opened")) << "a phone started the file manager again at once";
}

}  // namespace
}  // namespace meridoka::testing
