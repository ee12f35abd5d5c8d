// The phones' sessions: the token form, binding to the first device id, refusal of another id,
// the same phone pairing again, lifetime, the cap that never pushes out a bound session, the
// limits of an address, and link keys that bind nothing.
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
  expect_steps(steps, [&](const std::string& did) { return phones::use_session(t, did, "10.0.0.2"); },
               [&](const std::string& did) { return phones::session_device(t, did); });
}

TEST_F(Sessions, AnIdHeldByAnotherPhoneIsNotTakenFromAnotherAddress) {
  const std::string a = phones::new_session();
  ASSERT_EQ(phones::use_session(a, A, "10.0.0.2"), A);
  // Another phone's fresh session naming A from elsewhere: refused, and A keeps its session.
  const std::string x = phones::new_session();
  EXPECT_FALSE(phones::use_session(x, A, "10.0.0.4"));
  EXPECT_EQ(phones::use_session(a, "", "10.0.0.2"), A);
  // The same phone paired again from its address: the new session is A's, the old one ends.
  const std::string again = phones::new_session();
  EXPECT_EQ(phones::use_session(again, A, "10.0.0.2"), A);
  EXPECT_FALSE(phones::use_session(a, "", "10.0.0.2"));
  // The unbound session that was refused may still bind to an id of its own.
  EXPECT_EQ(phones::use_session(x, B, "10.0.0.4"), B);
}

TEST_F(Sessions, LiveAsLongAsTheirCookie) {
  const std::string t = phones::new_session();
  ASSERT_EQ(phones::use_session(t, A, "10.0.0.2"), A);
  clock += phones::SESSION_TTL - 10;
  phones::renew_session(t);  // the cookie handed out again
  clock += 20;
  EXPECT_EQ(phones::use_session(t, "", "10.0.0.2"), A);
  clock += phones::SESSION_TTL;
  EXPECT_FALSE(phones::use_session(t, "", "10.0.0.2"));
  // A's id is free again for another session once A's has ended.
  EXPECT_EQ(phones::use_session(phones::new_session(), A, "10.0.0.9"), A);
}

TEST_F(Sessions, TheOldestUnboundGoFirstWhenFull) {
  const std::string bound = phones::new_session();
  ASSERT_EQ(phones::use_session(bound, A, "10.0.0.2"), A);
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
    ASSERT_TRUE(phones::use_session(all.back(), id, "10.0.1.1"));
  }
  phones::MintRefusal why = phones::MintRefusal::none;
  EXPECT_EQ(phones::new_session("10.0.2.2", &why), "");
  EXPECT_EQ(why, phones::MintRefusal::full);
  EXPECT_EQ(phones::refusal_status(why), 503);
  EXPECT_EQ(phones::session_count(), phones::SESSION_MAX);
  for (const auto& t : all) EXPECT_TRUE(phones::session_device(t, ""));
}

TEST_F(Sessions, AnAddressIsHandedAFewSessionsAndHoldsAFewUnbound) {
  std::vector<std::string> got;
  for (int i = 0; i < phones::SESSION_MINT_BURST; ++i) got.push_back(phones::new_session("10.0.0.7"));
  for (const auto& t : got) EXPECT_EQ(t.size(), 32u);
  // Only the newest few of them are kept while unbound.
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(bool(phones::session_device(got[i], "")), i + phones::SESSION_UNBOUND_PER_ADDRESS >= got.size()) << i;
  phones::MintRefusal why = phones::MintRefusal::none;
  EXPECT_EQ(phones::new_session("10.0.0.7", &why), "");
  EXPECT_EQ(why, phones::MintRefusal::too_often);
  EXPECT_EQ(phones::refusal_status(why), 429);
  // Other addresses and the PC are not held up; the address gets one more as time goes on.
  EXPECT_FALSE(phones::new_session("10.0.0.8").empty());
  EXPECT_FALSE(phones::new_session().empty());
  clock += phones::SESSION_MINT_GAP;
  EXPECT_FALSE(phones::new_session("10.0.0.7").empty());
  EXPECT_EQ(phones::new_session("10.0.0.7"), "");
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
  ASSERT_EQ(phones::use_session(t, B, "10.0.0.2"), B);
  EXPECT_EQ(phones::use_link(t, ""), B);
  EXPECT_EQ(phones::use_link(t, B), B);
  EXPECT_FALSE(phones::use_link(t, A));
  EXPECT_FALSE(phones::use_link(std::string(32, '0'), ""));
  // Used through its link from elsewhere, the id still goes again only to the phone's address.
  ASSERT_EQ(phones::use_link(t, ""), B);
  EXPECT_FALSE(phones::use_session(phones::new_session(), B, "10.0.0.9"));
  EXPECT_EQ(phones::use_session(phones::new_session(), B, "10.0.0.2"), B);
}

}  // namespace
}  // namespace meridoka
