// Names that pass for others, through the real program: phones at 127.0.0.3 and up that claim
// the victim's name with hidden characters, compatibility forms or another letter case, and a
// phone whose name carries terminal escape sequences into the console's lines.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

// Sends one request from the loopback address `from` with that phone's cookie. The body is
// labelled JSON whatever the method, so callers pass a dumped object; callers also check the
// optional before they read the answer.
std::optional<HttpResponse> as_phone(int port, const std::string& from, const std::string& cookie, const std::string& method,
                                     const std::string& target, const std::string& body) {
  return http_once(port, method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}}, body, from);
}

// The victim has to claim "Alice" first and get 200: each look-alike is then measured against a
// name already held.
TEST(PhoneNames, LookAlikesOfAClaimedNameAreTaken) {
  MeridokaProcess p;
  const std::string victim = pair_cookie(p.port(), PHONE_IP);
  ASSERT_FALSE(victim.empty());
  auto own = as_phone(p.port(), PHONE_IP, victim, "POST", "/api/devname?d=a11ce000a11ce000",
                      Json{{"name", "Alice"}}.dump());
  ASSERT_TRUE(own);
  ASSERT_EQ(own->status, 200) << own->body;
  struct Case {
    const char* what;
    // A std::string rather than a const char*, so that the NUL row keeps its sixth byte instead of
    // ending at "Alice".
    std::string name;
  } cases[] = {
      {"a NUL after it", std::string("Alice") + '\0'},
      {"a zero-width space after it", "Alice\u200B"},
      {"a word joiner inside it", "Al\u2060ice"},
      {"a right-to-left mark before it", "\u200FAlice"},
      {"a line separator after it", "Alice\u2028"},
      {"full-width letters", "\uFF21\uFF4C\uFF49\uFF43\uFF45"},
      {"upper case", "ALICE"},
      {"a Cyrillic A", "\u0410lice"},
      {"a Cyrillic i and e", "Al\u0456c\u0435"},
      {"a Greek Alpha", "\u0391lice"},
      {"a Braille blank after it", "Alice\u2800"},
      {"a Hangul filler after it", "Alice\u3164"},
      {"a capital I for the l", "AIice"},
  };
  int n = 3;
  for (const auto& c : cases) {
    const std::string ip = "127.0.0." + std::to_string(n);
    const std::string cookie = pair_cookie(p.port(), ip);
    ASSERT_FALSE(cookie.empty()) << c.what;
    char did[17];
    // "bad0" and 12 padded digits fill the 16 characters before the terminator, as in
    // bad0000000000003. `n` moves on only here, after the address was built from it, so address
    // and id share a number.
    std::snprintf(did, sizeof did, "bad0%012d", n++);
    auto r = as_phone(p.port(), ip, cookie, "POST", std::string("/api/devname?d=") + did, Json{{"name", c.name}}.dump());
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 409) << c.what << ": " << r->body;
  }
}

TEST(PhoneNames, HiddenCharactersAreDroppedFromANewName) {
  MeridokaProcess p;
  const std::string cookie = pair_cookie(p.port(), "127.0.0.3");
  ASSERT_FALSE(cookie.empty());
  // Nobody holds "Bob" in this fresh process, so the name is accepted once its zero-width space,
  // right-to-left override, NUL and paragraph separator are gone.
  auto r = as_phone(p.port(), "127.0.0.3", cookie, "POST", "/api/devname?d=b0b0b0b0b0b0b0b0",
                    Json{{"name", std::string("B\u200Bo\u202Eb") + '\0' + "\u2029"}}.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body).value("name", ""), "Bob");
}

// A phone named with escape sequences (retitle the terminal, clear the screen) sends a text and
// takes it back: the console's lines carry no control byte of it.
TEST(PhoneNames, EscapeSequencesNeverReachTheConsole) {
  MeridokaProcess p;
  const std::string ip = "127.0.0.3";
  const std::string cookie = pair_cookie(p.port(), ip);
  ASSERT_FALSE(cookie.empty());
  // Decoded, `dn` is ESC ]0;owned BEL, ESC [2J, Mallory, then U+009B, the one-character form of
  // ESC [. Both requests below carry it.
  const std::string q = "?d=e5c0e5c0e5c0e5c0&dn=%1B%5D0%3Bowned%07%1B%5B2JMallory%C2%9B";
  auto sent = as_phone(p.port(), ip, cookie, "POST", "/api/text" + q, Json{{"text", "hi"}}.dump());
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  const std::string id = Json::parse(sent->body)["item"]["id"].get<std::string>();
  auto back = as_phone(p.port(), ip, cookie, "POST", "/api/recall" + q, Json{{"id", id}}.dump());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->status, 200) << back->body;
  // Wait for the recall's line first: output read too early would pass the absence checks for want
  // of text.
  ASSERT_TRUE(p.wait_output("撤回"));
  const std::string out = p.output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  // Searched as the whole pair, since 0x9B alone is also a middle byte of ordinary Chinese text: 回
  // is E5 9B 9E.
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
  // The readable part must still appear, which proves that the name was printed at all.
  EXPECT_NE(out.find("Mallory"), std::string::npos) << out;
}

}  // namespace
}  // namespace meridoka::testing
