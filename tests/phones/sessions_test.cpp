// The phones' sessions: the token form, binding to the first device id, refusal of another id,
// the key that proves an id, the same phone pairing again, lifetime, the caps and what they push
// out, the limits of an address, and link keys that bind nothing.
#include "backend/phones/sessions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "tests/phones/phone_fixture.h"

namespace meridoka {
namespace {

using testing::PhoneTest;

class Sessions : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    phones::reset_sessions();
  }
  void TearDown() override {
    phones::reset_sessions();
    PhoneTest::TearDown();
  }
};

const std::string A = "aaaa0000aaaa0000", B = "bbbb1111bbbb1111";

// A use of the session by the phone page: its answer may hand a key, and it brings `key`.
std::optional<std::string> use(const std::string& t, const std::string& did, const std::string& ip,
                               const std::string& key = {}, std::string* issued = nullptr, bool* held = nullptr) {
  phones::BindProof proof;
  proof.key = key;
  proof.may_issue = true;
  bool live = false;
  auto acts = phones::use_session(t, did, ip, live, &proof);
  if (issued) *issued = proof.issued;
  if (held) *held = proof.held;
  return acts;
}

// A device id a session is used with, and the device it then acts as (nullopt: refused).
struct Step {
  const char* what;
  std::string did;
  std::optional<std::string> acts;
};

// Each step in turn: used through use (by its cookie or by its link), then read back by device.
template <class Use, class Device>
void expect_steps(const std::vector<Step>& steps, Use use, Device device) {
  for (const auto& s : steps) {
    EXPECT_EQ(use(s.did), s.acts) << s.what;
    EXPECT_EQ(device(s.did), s.acts) << s.what;
  }
}

TEST_F(Sessions, TokensAreRandomVersionFourUuids) {
  std::string a = phones::_make_token();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a[12], '4');
  EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
  EXPECT_NE(a, phones::_make_token());
  const std::string t = phones::new_session();
  EXPECT_EQ(t.size(), 32u);
  EXPECT_NE(t, phones::new_session());
  std::string upper = t;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& v : {std::string(), " " + t, t + "0", t.substr(1), upper, std::string(32, '0')})
    EXPECT_FALSE(phones::use_session(v, "", "10.0.0.2")) << v;
  EXPECT_EQ(phones::use_session(t, "", "10.0.0.2"), std::string());
}

TEST_F(Sessions, BoundToTheFirstDeviceIdItIsUsedWith) {
  const std::string t = phones::new_session();
  const std::vector<Step> steps = {
      {"no id yet: acts as no device", "", std::string()},
      {"not an id: binds nothing", "xyz", std::string()},
      {"the first id binds it", A, A},
      {"later without d: still A", "", A},
      {"the same id again", A, A},
      {"another id is refused", B, std::nullopt},
      {"and does not rebind it", "", A},
      {"a longer id is another id", A + "00", std::nullopt},
  };
  expect_steps(steps, [&](const std::string& did) { return use(t, did, "10.0.0.2"); },
               [&](const std::string& did) { return phones::session_device(t, did); });
  // An answer that cannot hand out a key (a link opened by the browser) binds nothing: the
  // session acts as no device.
  const std::string u = phones::new_session();
  EXPECT_EQ(phones::use_session(u, B, "10.0.0.2"), std::string());
  EXPECT_EQ(phones::session_device(u, ""), std::string());
  EXPECT_EQ(use(u, B, "10.0.0.2"), B);
}

TEST_F(Sessions, AnIdIsTakenAgainOnlyWithItsKey) {
  const std::string a = phones::new_session();
  std::string key;
  ASSERT_EQ(use(a, A, "10.0.0.2", {}, &key), A);
  ASSERT_TRUE(phones::is_device_key(key)) << "the first bind hands out a key";
  // Another device's fresh session naming A, from A's own address or elsewhere, without the
  // key or with another: refused as held, and A keeps its session.
  for (const std::string ip : {"10.0.0.2", "10.0.0.4"}) {
    for (const std::string& brought : {std::string(), std::string(32, 'a'), key.substr(1), key + "0"}) {
      const std::string x = phones::new_session();
      std::string issued;
      bool held = false;
      EXPECT_FALSE(use(x, A, ip, brought, &issued, &held)) << ip << " " << brought;
      EXPECT_TRUE(held);
      EXPECT_EQ(issued, "");
      EXPECT_EQ(use(a, "", "10.0.0.2"), A);
      // The refused session may still bind to an id of its own.
      EXPECT_TRUE(use(x, B + ip.substr(ip.size() - 1) + std::to_string(brought.size()), ip)) << ip;
    }
  }
  // The same phone paired again, from any address, with its key: the new session is A's (no new
  // key), the old one ends.
  const std::string again = phones::new_session();
  std::string issued;
  EXPECT_EQ(use(again, A, "10.0.0.9", key, &issued), A);
  EXPECT_EQ(issued, "");
  EXPECT_FALSE(use(a, "", "10.0.0.2"));
  // The keys outlive the sessions: after every session ends, A's id still needs its key.
  phones::reset_sessions();
  EXPECT_FALSE(use(phones::new_session(), A, "10.0.0.2"));
  EXPECT_EQ(use(phones::new_session(), A, "10.0.0.3", key), A);
  const std::string kept = testing::read_file(store::folders().DATA / "devkeys.json");
  EXPECT_EQ(kept.find(key), std::string::npos) << "only its digest is written";
}

TEST_F(Sessions, LiveAsLongAsTheirCookie) {
  const std::string t = phones::new_session();
  ASSERT_EQ(use(t, A, "10.0.0.2"), A);
  clock += phones::SESSION_TTL - 10;
  phones::renew_session(t);  // the cookie handed out again
  clock += 20;
  EXPECT_EQ(phones::use_session(t, "", "10.0.0.2"), A);
  clock += phones::SESSION_TTL;
  EXPECT_FALSE(phones::use_session(t, "", "10.0.0.2"));
  // A's id goes again, once A's session has ended, only with its key.
  EXPECT_FALSE(use(phones::new_session(), A, "10.0.0.9"));
}

TEST_F(Sessions, TheOldestUnboundGoFirstWhenFull) {
  const std::string bound = phones::new_session();
  ASSERT_EQ(use(bound, A, "10.0.0.2"), A);
  const std::string first_unbound = phones::new_session();
  for (std::size_t i = 2; i < phones::SESSION_MAX; ++i) phones::new_session();
  EXPECT_EQ(phones::session_count(), phones::SESSION_MAX);
  phones::new_session();
  EXPECT_EQ(phones::session_count(), phones::SESSION_MAX);
  EXPECT_FALSE(phones::session_device(first_unbound, ""));
  EXPECT_EQ(phones::session_device(bound, ""), A);
  // With every session bound, none goes: a new one is refused, as the table being full.
  phones::reset_sessions();
  std::vector<std::string> all;
  for (std::size_t i = 0; i < phones::SESSION_MAX; ++i) {
    all.push_back(phones::new_session());
    char id[17];
    std::snprintf(id, sizeof id, "%016zx", i + 1);
    ASSERT_TRUE(use(all.back(), id, "10.0.1." + std::to_string(i / phones::SESSION_BOUND_PER_ADDRESS)));
  }
  phones::MintRefusal why = phones::MintRefusal::none;
  EXPECT_EQ(phones::new_session("10.0.2.2", &why), "");
  EXPECT_EQ(why, phones::MintRefusal::full);
  EXPECT_EQ(phones::refusal_status(why), 503);
  // A pairing by the PC's code pushes out none used within the hour either.
  EXPECT_EQ(phones::new_session("10.0.2.2", &why, true), "");
  EXPECT_EQ(why, phones::MintRefusal::full);
  EXPECT_EQ(phones::session_count(), phones::SESSION_MAX);
  for (const auto& t : all) EXPECT_TRUE(phones::session_device(t, ""));
  // An hour on, with one of them used again: a pairing pushes out the one unused for longest;
  // a session the PC's file code makes still pushes out none.
  clock += phones::SESSION_KEEP_USED;
  ASSERT_TRUE(use(all[0], "", "10.0.1.0"));
  EXPECT_EQ(phones::new_session({}, &why), "");
  EXPECT_FALSE(phones::new_session("10.0.2.2", &why, true).empty());
  EXPECT_TRUE(phones::session_device(all[0], ""));
  EXPECT_FALSE(phones::session_device(all[1], ""));
  EXPECT_TRUE(phones::session_device(all[2], ""));
}

TEST_F(Sessions, AnAddressHoldsAFewBoundSessions) {
  std::vector<std::string> mine;
  for (int i = 0; i <= phones::SESSION_BOUND_PER_ADDRESS; ++i) {
    clock += phones::SESSION_MINT_GAP;
    mine.push_back(phones::new_session("10.0.3.3"));
    ASSERT_TRUE(use(mine.back(), dev(i), "10.0.3.3")) << i;
  }
  // The address's least used bound session went to make room for its newest.
  ASSERT_TRUE(use(mine[1], "", "10.0.3.3"));
  EXPECT_FALSE(phones::session_device(mine[0], ""));
  for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_TRUE(phones::session_device(mine[i], "")) << i;
  // Another address's sessions are not counted against it.
  const std::string other = phones::new_session("10.0.3.4");
  EXPECT_TRUE(use(other, dev(100), "10.0.3.4"));
  EXPECT_TRUE(phones::session_device(mine[1], ""));
}

TEST_F(Sessions, AnAddressIsHandedAFewSessionsAndHoldsAFewUnbound) {
  // Phones pairing at once behind one address each keep the session they were handed.
  std::vector<std::string> got;
  for (int i = 0; i < phones::SESSION_UNBOUND_PER_ADDRESS; ++i) got.push_back(phones::new_session("10.0.0.7"));
  for (const auto& t : got) EXPECT_TRUE(phones::session_device(t, "")) << t;
  // One more while they are all fresh is refused as too often, and ends none of them.
  phones::MintRefusal why = phones::MintRefusal::none;
  EXPECT_EQ(phones::new_session("10.0.0.7", &why), "");
  EXPECT_EQ(why, phones::MintRefusal::too_often);
  EXPECT_EQ(phones::refusal_status(why), 429);
  for (const auto& t : got) EXPECT_TRUE(phones::session_device(t, "")) << t;
  // Past the grace, a new one ends the address's oldest unbound one.
  clock += phones::SESSION_UNBOUND_GRACE;
  EXPECT_FALSE(phones::new_session("10.0.0.7").empty());
  EXPECT_FALSE(phones::session_device(got[0], ""));
  EXPECT_TRUE(phones::session_device(got[1], ""));
  // The address is handed only its burst at once, then one every gap.
  phones::reset_sessions();
  int handed = 0;
  for (int i = 0; i < 3 * phones::SESSION_MINT_BURST; ++i) {
    const std::string t = phones::new_session("10.0.0.8");
    if (!t.empty()) ++handed, use(t, dev(i), "10.0.0.8");
  }
  EXPECT_EQ(handed, phones::SESSION_MINT_BURST);
  EXPECT_EQ(phones::new_session("10.0.0.8", &why), "");
  EXPECT_EQ(why, phones::MintRefusal::too_often);
  // Other addresses and the PC are not held up; the address gets one more as time goes on.
  EXPECT_FALSE(phones::new_session("10.0.0.9").empty());
  EXPECT_FALSE(phones::new_session().empty());
  clock += phones::SESSION_MINT_GAP;
  EXPECT_FALSE(phones::new_session("10.0.0.8").empty());
  EXPECT_EQ(phones::new_session("10.0.0.8"), "");
}

TEST_F(Sessions, ALinkKeyBindsNothing) {
  const std::string t = phones::new_session();
  const std::vector<Step> steps = {
      {"unbound, with an id: acts as no device", A, std::string()},
      {"and is not bound by it", B, std::string()},
  };
  expect_steps(steps, [&](const std::string& did) { return phones::use_link(t, did); },
               [&](const std::string& did) { return phones::link_device(t, did); });
  // Its cookie binds it; the link then acts as that device and no other.
  std::string key;
  ASSERT_EQ(use(t, B, "10.0.0.2", {}, &key), B);
  EXPECT_EQ(phones::use_link(t, ""), B);
  EXPECT_EQ(phones::use_link(t, B), B);
  EXPECT_FALSE(phones::use_link(t, A));
  EXPECT_FALSE(phones::use_link(std::string(32, '0'), ""));
  // Used through its link from elsewhere, the id still goes again only with its key.
  ASSERT_EQ(phones::use_link(t, ""), B);
  EXPECT_FALSE(use(phones::new_session(), B, "10.0.0.2"));
  EXPECT_EQ(use(phones::new_session(), B, "10.0.0.9", key), B);
}

}  // namespace
}  // namespace meridoka
