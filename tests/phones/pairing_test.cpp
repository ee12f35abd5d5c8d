// Pairing secrets, their overrides, the failure limit of the backup code and the QR links.
#include "backend/phones/pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/phones/phone_fixture.h"
#include "backend/runtime/runtime.h"
#include "tests/support/run_values.h"

namespace meridoka {
namespace {

using phones::_pair_clear;
using phones::_pair_note_fail;
using phones::_pair_retry_after;
using testing::PhoneTest;

// Checks the pairing code, the pairing token, the count of failed tries per address and the two
// links built on the token. The override tests set an environment variable and call the makers
// directly, while the comparison tests work on the values in force, PAIR and current_code().
// Failure tests move the fixture's clock by hand, so the expected waits are exact numbers and
// nothing sleeps. One test renews the code while four threads read it, to show that a reader gets
// a whole code.
bool six_digits(const std::string& s) {
  return s.size() == 6 && s.find_first_not_of("0123456789") == std::string::npos;
}
bool token_form(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST_F(PhoneTest, CodeOverrideIsTakenOnlyWhenItIsSixAsciiDigits) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> code;  // nothing: a random code
  };
  // Blanks around the value are trimmed and a leading zero is kept, but a blank inside spoils it.
  // The Arabic-Indic digits are six characters yet twelve bytes in UTF-8, none of them in 0-9.
  const Case cases[] = {
      {"123456", "123456"},     {"  012345\n", "012345"}, {"12345", {}},   {"1234567", {}},
      {"12a456", {}},           {"١٢٣٤٥٦", {}},           {"123 456", {}}, {"", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    env.set("TALVERNIX_CODE", c.env);
    std::string code = phones::_make_code();
    EXPECT_TRUE(six_digits(code)) << code;
    // None of the rejected values is six ASCII digits, so a random code cannot equal one by
    // chance.
    if (c.code) EXPECT_EQ(code, *c.code);
    else EXPECT_NE(code, c.env.value_or("")) << "override not ignored";
  }
  EXPECT_TRUE(six_digits(phones::current_code()));
}

TEST_F(PhoneTest, PairOverrideIsTakenOnlyInItsForm) {
  const std::string ok12 = "Ab-_12345678";
  const std::string ok128(128, 'z');
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> pair;
  };
  // The accepted lengths run from 12 to 128: the values of 11 and 129 characters fail on length
  // alone. The two of 13 characters fail only for the dot and the inner blank.
  const Case cases[] = {
      {ok12, ok12},           {" " + ok128 + "\t", ok128}, {"Ab-_1234567", {}}, {std::string(129, 'z'), {}},
      {"abcdef.ghijkl", {}},  {"abcdef ghijkl", {}},       {"", {}},            {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    env.set("TALVERNIX_PAIR", c.env);
    std::string pair = phones::_make_pair();
    if (c.pair) {
      EXPECT_EQ(pair, *c.pair);
    } else {
      EXPECT_EQ(pair.size(), 16u);
      EXPECT_TRUE(token_form(pair)) << pair;
    }
  }
  EXPECT_TRUE(token_form(phones::PAIR));
  // An override may be as short as 12 characters, so the value in force is held to that floor and
  // not to the 16 of a random one.
  EXPECT_GE(phones::PAIR.size(), 12u);
}

TEST_F(PhoneTest, SecretTestsTrimAndCompareWholeValues) {
  const std::string& p = phones::PAIR;
  const std::string c = phones::current_code();
  // Values that trim to nothing must fail too. The last two end in a zero-width space, which
  // trimming must leave in place, and in a two-byte letter instead of the final character.
  for (const std::string& v : {std::string(), std::string("   "), std::string("\n\t"), p.substr(0, p.size() - 1),
                               p + "x", "x" + p, p + "\xe2\x80\x8b", p.substr(0, p.size() - 1) + "\xc3\xa9"}) {
    EXPECT_FALSE(phones::pair_ok(v)) << v;
  }
  EXPECT_TRUE(phones::pair_ok(p));
  EXPECT_TRUE(phones::pair_ok(" " + p + "\r\n"));
  EXPECT_FALSE(phones::pair_ok(c));
  EXPECT_TRUE(phones::code_ok("\t" + c + " "));
  EXPECT_FALSE(phones::code_ok(""));
  EXPECT_FALSE(phones::code_ok(c + "0"));
  EXPECT_FALSE(phones::code_ok(p));
  std::string wrong = c;
  // Changes the last digit alone, with 9 wrapping to 0, so the wrong code still has the right form
  // and length.
  wrong[5] = wrong[5] == '9' ? '0' : static_cast<char>(wrong[5] + 1);
  EXPECT_FALSE(phones::code_ok(wrong));
}

// A renewal puts a new six-digit code in force that differs from the old one, tells the
// listener, and is seen whole by readers on other threads while it happens.
TEST_F(PhoneTest, RenewedCodeReplacesTheOldOneForEveryReader) {
  std::vector<std::string> told;
  phones::set_code_renewed_listener([&told](const std::string& code) { told.push_back(code); });
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        std::string c = phones::current_code();
        // A renewal between the two calls makes code_ok(c) fail rightly. It counts as torn only if
        // a second read still gives c, meaning that the code in force was refused.
        if (!six_digits(c) || (!phones::code_ok(c) && c == phones::current_code())) ++torn;
      }
    });
  for (int i = 0; i < 50; ++i) {
    const std::string old = phones::current_code();
    const std::string fresh = phones::renew_code();
    EXPECT_TRUE(six_digits(fresh)) << fresh;
    EXPECT_NE(fresh, old);
    EXPECT_EQ(phones::current_code(), fresh);
    EXPECT_FALSE(phones::code_ok(old));
    EXPECT_TRUE(phones::code_ok(fresh));
  }
  // The readers loop until this is set, so it must come before the joins.
  stop = true;
  for (auto& t : readers) t.join();
  // The listener holds a reference to the local vector and must be gone before the test returns.
  phones::set_code_renewed_listener(nullptr);
  EXPECT_EQ(torn, 0);
  ASSERT_EQ(told.size(), 50u);
  EXPECT_EQ(told.back(), phones::current_code());
}

TEST_F(PhoneTest, EightFailuresWithinAMinuteCloseTheFormForThatAddress) {
  const double start = clock;
  // Seven failures, at seconds 0 to 6, leave the form open; the eighth, at second 7, closes it for
  // 60 - 7 = 53 seconds.
  for (int i = 0; i < 7; ++i) {
    clock = start + i;
    _pair_note_fail("127.0.0.2");
  }
  EXPECT_EQ(_pair_retry_after("127.0.0.2"), 0);
  clock = start + 7;
  _pair_note_fail("127.0.0.2");
  EXPECT_EQ(_pair_retry_after("127.0.0.2"), 53);  // measured from the oldest failure
  EXPECT_EQ(_pair_retry_after("127.0.0.3"), 0);   // counted per address
  // Asking for the wait must not create a record for an address without failures.
  EXPECT_FALSE(phones::pair_fails_kept_for_test("127.0.0.3"));
  struct Case {
    double age_of_oldest;
    int wait;
  };
  clock = start + 100;
  for (int i = 0; i < 8; ++i) _pair_note_fail("127.0.0.4");
  // The wait is cut to whole seconds but stays at least 1 while the form is closed: 57.5 gives 57
  // and 0.3 gives 1. At exactly 60 it is over.
  for (const Case& c : {Case{2.5, 57}, Case{59.7, 1}, Case{60.0, 0}}) {
    clock = start + 100 + c.age_of_oldest;
    EXPECT_EQ(_pair_retry_after("127.0.0.4"), c.wait) << c.age_of_oldest;
  }
}

TEST_F(PhoneTest, AClockSetBackNeverAnnouncesMoreThanAMinute) {
  const double start = clock;
  for (int i = 0; i < 8; ++i) _pair_note_fail("127.0.0.2");
  // Measured plainly from the failures, the wait would now be 3660 seconds.
  clock = start - 3600;
  EXPECT_EQ(_pair_retry_after("127.0.0.2"), 60);
  // The failures were noted 3540 seconds later than this by the clock, yet the form must open a
  // minute after the setback was first seen.
  clock = start - 3600 + 60;
  EXPECT_EQ(_pair_retry_after("127.0.0.2"), 0);
}

TEST_F(PhoneTest, ANinthFailureMeasuresTheWaitFromTheSecondOldest) {
  const double start = clock;
  for (int i = 0; i < 9; ++i) {
    // Failures fall at seconds 0, 2 and so on to 16. Eight are kept, so the oldest left is the one
    // at second 2.
    clock = start + i * 2;
    _pair_note_fail("127.0.0.2");
  }
  EXPECT_EQ(phones::pair_fails_kept_for_test("127.0.0.2"), 8u);
  EXPECT_EQ(_pair_retry_after("127.0.0.2"), 60 - (16 - 2));
}

TEST_F(PhoneTest, FailuresExpireAfterAMinuteAndSuccessClearsThem) {
  const double start = clock;
  _pair_note_fail("127.0.0.2");
  clock = start + 60;  // exactly a minute old: no longer counted
  EXPECT_EQ(_pair_retry_after("127.0.0.2"), 0);
  // The query above also dropped the expired record instead of merely ignoring it.
  EXPECT_FALSE(phones::pair_fails_kept_for_test("127.0.0.2"));
  for (int i = 0; i < 7; ++i) _pair_note_fail("127.0.0.2");
  // Without the clearing, the next failure would be the eighth and close the form.
  _pair_clear("127.0.0.2");
  _pair_note_fail("127.0.0.2");
  EXPECT_EQ(phones::pair_fails_kept_for_test("127.0.0.2"), 1u);
}

TEST_F(PhoneTest, LinksCarryTheBoundPortAndThePairingToken) {
  // These run values outlive the test; the fixture's TearDown puts the saved ones back.
  testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "127.0.0.1"; });
  testing::change_run([&](runtime::Runtime& r) { r.PORT = 8766; });
  EXPECT_EQ(phones::share_url(), "http://127.0.0.1:8766/s/" + phones::PAIR);
  EXPECT_EQ(phones::grab_url(), "http://127.0.0.1:8766/g/" + phones::PAIR);
}

}  // namespace
}  // namespace meridoka
