// The update check offered to phones, against a manifest served on loopback.
#include <gtest/gtest.h>

#include <string>

#include "backend/runtime/runtime.h"
#include "backend/runtime/update_check.h"
#include "base/clock.h"
#include "tests/support/stub_server.h"
#include "tests/support/test_env.h"

namespace mt = meridoka::testing;
using meridoka::Json;
using namespace meridoka::runtime;

namespace {

const std::string MANIFEST = "/meridokadownload/version.json";

mt::StubAnswer ok_json(const std::string& body) {
  mt::StubAnswer a = mt::stub(200, body);
  a.content_type = "application/json";
  return a;
}

// The cached reply, the version source and the test clock belong to the whole process, so they are
// reset around a test; otherwise a reply cached by one test would answer the next without asking
// its server.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_update_check_for_test();
    set_pc_version_source([] { return std::string("2.8.4"); });
  }
  void TearDown() override {
    // A test's clock may hold a reference to one of its local variables and must not outlive it.
    meridoka::base::set_clock_for_test(nullptr);
    set_pc_version_source(nullptr);
    reset_update_check_for_test();
  }
  mt::ScopedEnv env_;
};

}  // namespace

TEST(VerGt, ComparesTheFirstFourNumbers) {
  struct Case {
    const char *a, *b;
    bool gt;
  } cases[] = {
      {"2.7.1", "2.6", true},     {"2.6", "2.7.1", false},   {"2.8.0", "2.8", false},
      {"2.8", "2.8.0.0", false},  {"1.2.3.4.9", "1.2.3.4.1", false},
      {"v2.8.5", "2.8.4", true},  {"2.8.4-beta", "2.8.4", false},
      {"2.8.4-rc1", "2.8.4", true}, {"2.10", "2.9", true},   {"02.9", "2.10", false},
      {"beta", "2.8.4", true},    {"2.8.4", "beta", false},  {"abc", "abd", false},
      {"99999999999999999999999", "2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(_ver_gt(c.a, c.b), c.gt) << c.a << " > " << c.b;
}

TEST_F(UpdateCheck, ReportsTheManifestAndCachesEvenAFailure) {
  mt::StubServer srv;
  srv.answer(MANIFEST, ok_json(R"({"version": "2.9.0", "url": "https://x.example/MERIDOKA.exe",
                       "apk": 31, "apk_url": "http://x.example/m.apk", "download": "ignored"})"));
  env_.set("QW_UPDATE_URL", srv.url(MANIFEST));
  double t = 1'000'000.0;
  // The clock reads t by reference, so adding to t moves time on for the code under test.
  meridoka::base::set_clock_for_test([&] { return t; });

  // The phone's version comes back trimmed, the number 31 comes back as text, and the manifest's
  // extra "download" key is not passed on.
  Json r = newver_reply("  30 ");
  EXPECT_EQ(r.dump(),
            R"({"ok":true,"cur":"2.8.4","latest":"2.9.0","new":true,)"
            R"("exe_url":"https://x.example/MERIDOKA.exe","apk_cur":"30","apk_latest":"31",)"
            R"("apk_new":true,"apk_url":"http://x.example/m.apk"})");
  EXPECT_EQ(srv.hits(), 1);

  // The manifest is kept for 1800 seconds from its fetch: at 1799 it still answers from the cache,
  // one second later the server is asked again. The phone's version is not part of the cache, so
  // an empty one uses the same entry.
  t += 1799;
  newver_reply("");
  EXPECT_EQ(srv.hits(), 1);
  t += 1;
  newver_reply("");
  EXPECT_EQ(srv.hits(), 2);
}

// The caller still gets "ok" with both current versions; only what the manifest would supply is
// empty. The server error carries a readable version on purpose: the status 500 alone must rule it
// out.
TEST_F(UpdateCheck, UnusableManifestsLeaveTheFieldsEmpty) {
  mt::StubAnswer hang_up;
  hang_up.hang_up = true;  // connection closed without an answer
  struct Case {
    std::string what;
    mt::StubAnswer answer;
  } cases[] = {
      {"a list", ok_json("[1, 2]")},
      {"no JSON", ok_json("not json")},
      {"a server error", mt::stub(500, "{\"version\":\"9.9\"}")},
      {"no answer", hang_up},
  };
  for (const auto& c : cases) {
    // The failure of the previous case is cached and would otherwise answer this one. A new server
    // starts the hit count at zero.
    reset_update_check_for_test();
    mt::StubServer srv;
    srv.answer(MANIFEST, c.answer);
    env_.set("QW_UPDATE_URL", srv.url(MANIFEST));
    Json r = newver_reply("1.0");
    EXPECT_EQ(r.dump(),
              R"({"ok":true,"cur":"2.8.4","latest":"","new":false,"exe_url":"","apk_cur":"1.0",)"
              R"("apk_latest":"","apk_new":false,"apk_url":""})")
        << c.what;
    // The failure is cached: no second attempt within half an hour.
    newver_reply("");
    EXPECT_EQ(srv.hits(), 1);
  }
}

// The version number 3 is turned into text, and the empty "apk" falls back to it. Links that are
// not web addresses are dropped. The 0xFF byte in "x" is not valid UTF-8 and must not cost the
// rest of the manifest.
TEST_F(UpdateCheck, ValuesAsTextAndOnlyWebLinksRelayed) {
  mt::StubServer srv;
  mt::StubAnswer moved = mt::stub(302, "");
  moved.location = "/new";
  srv.answer("/old", moved);
  srv.answer("/new", ok_json(R"J({"version": 3, "url": "javascript:alert(1)", "apk": "",
                       "apk_url": "file:///etc/passwd", "x": ")J" "\xff" R"J("})J"));
  env_.set("QW_UPDATE_URL", srv.url("/old"));
  // Without a source the own version is empty, and then nothing is announced as new although the
  // manifest has a version.
  set_pc_version_source(nullptr);
  Json r = newver_reply("");
  EXPECT_EQ(r.dump(),
            R"({"ok":true,"cur":"","latest":"3","new":false,"exe_url":"","apk_cur":"",)"
            R"("apk_latest":"3","apk_new":false,"apk_url":""})");
  EXPECT_EQ(srv.hits(), 2);  // the redirect was followed
}

TEST_F(UpdateCheck, EmptySettingSelectsTheDefaultAddress) {
  env_.set("QW_UPDATE_URL", "");
  EXPECT_EQ(update_src(), DEFAULT_UPDATE_SRC);
  reset_update_check_for_test();
  // Only an empty value means the default. Blanks are kept as they are, unlike the phone's
  // version, which is trimmed.
  env_.set("QW_UPDATE_URL", "  ");
  EXPECT_EQ(update_src(), "  ");
}
