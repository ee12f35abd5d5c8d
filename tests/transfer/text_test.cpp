// Texts from phones (and from the PC itself) against the running program.
#include "tests/transfer/transfer_fixture.h"

namespace meridoka::testing {
namespace {

// Passing the class itself to the template gives this suite its own static program and cookie,
// shared by all its tests.
class Texts : public PairedProgramSuite<Texts> {
 protected:
  // Only the phone sends the session cookie; the PC is recognised without one. The address is
  // wrapped in a std::string because comparing two char pointers would compare addresses, not
  // text.
  std::optional<HttpResponse> send(const std::string& target, const std::string& body, const char* from = PHONE_IP) {
    Hdrs h{{"Content-Type", "application/json"}};
    if (std::string(from) == PHONE_IP) h.push_back({"Cookie", *cookie});
    return http_once(prog->port(), "POST", target, h, body, from);
  }
};

// Text is trimmed. The device id comes from "d" in the query before "devid" in the body, then is
// trimmed, lowercased and cut to 32 characters. A phone can't choose its sender name, while the PC
// can, up to 20 characters.
TEST_F(Texts, StoredFieldsFollowTheRules) {
  std::string long_text;
  // One-byte and three-byte characters alternate: 25000 characters, 50000 bytes. The stored text
  // stops at 20000 characters, which is 10000 pairs of 4 bytes, so the limit counts characters and
  // never splits one.
  for (int i = 0; i < 25000; ++i) long_text += (i % 2) ? "字" : "a";
  std::string exact(20000, 'b');
  struct Case {
    std::string target;
    Json body;
    const char* from;
    std::string text, sender, devid;
    // Bytes of the trimmed text before any cut: 2 for "  hi  ", but 50000 for the long text
    // although 40000 are stored.
    std::size_t size;
  } cases[] = {
      {"/api/text?d=%20ABCDEF0123456789%20", {{"text", "  hi  "}, {"devid", "ffff0000ffff0000"}}, PHONE_IP, "hi", "手机",
       "abcdef0123456789", 2},
      {"/api/text?d=", {{"text", "x"}, {"devid", "  AbCd1234EF  "}}, PHONE_IP, "x", "手机", "abcd1234ef", 1},
      {"/api/text", {{"text", "x"}, {"devid", std::string(40, 'e')}}, PHONE_IP, "x", "手机", std::string(32, 'e'), 1},
      {"/api/text", {{"text", long_text}}, PHONE_IP, long_text.substr(0, 10000 * 4), "手机", "", long_text.size()},
      {"/api/text", {{"text", exact}}, PHONE_IP, exact, "手机", "", 20000},
      {"/api/text", {{"text", "x"}, {"sender", "电脑"}}, PHONE_IP, "x", "手机", "", 1},
      {"/api/text", {{"text", "x"}, {"sender", "someone else"}}, PHONE_IP, "x", "手机", "", 1},
      {"/api/text", {{"text", "x"}, {"sender", std::string(30, 's')}}, PC_IP, "x", std::string(20, 's'), "", 1},
  };
  for (const auto& c : cases) {
    // Each case is a phone of its own: a session is bound to the one device it names.
    *cookie = pair_cookie(prog->port());
    auto r = send(c.target, c.body.dump(), c.from);
    ASSERT_TRUE(r) << c.target;
    ASSERT_EQ(r->status, 200) << c.target << r->body;
    Json item = body_json(*r)["item"];
    EXPECT_EQ(item["kind"], "text");
    EXPECT_EQ(item["name"], "文字消息");
    EXPECT_EQ(item["text"], c.text) << c.target;
    EXPECT_EQ(item["size"], c.size) << c.target;
    EXPECT_EQ(item["sender"], c.sender) << c.target;
    // Items from the PC have no devid field to compare; its absence is checked after the loop.
    if (std::string(c.from) == PHONE_IP) {
      EXPECT_EQ(item["devid"], c.devid) << c.target;
    }
  }
  // The PC's own text carries no phone fields.
  auto r = send("/api/text?d=abcdef0123456789", Json{{"text", "pc"}, {"sender", "电脑"}}.dump(), PC_IP);
  ASSERT_TRUE(r);
  Json item = body_json(*r)["item"];
  EXPECT_EQ(item["sender"], "电脑");
  EXPECT_FALSE(item.contains("devid"));
  EXPECT_FALSE(item.contains("dev"));
  // No history row is written for texts.
  EXPECT_FALSE(std::filesystem::exists(prog->data() / "history.json"));
}

// Each body gets the same 400, whether it is blank, not an object, not JSON, starts with a byte
// order mark or has a field of the wrong type. A devid that is a number spoils even a valid text.
TEST_F(Texts, EmptyOrUnusableBodiesAreRefused) {
  // Other tests of the suite may have stored texts already, so the list is compared with this
  // count, not with zero.
  std::size_t before = state_files(*prog).size();
  const std::string refused = "{\"ok\": false, \"error\": \"内容为空\"}";
  for (std::string body : {std::string("{\"text\": \" \\n\\t \"}"), std::string("{}"), std::string("[1, 2]"),
                           std::string("not json"), std::string("{\"text\": 5}"), std::string("{\"text\": [\"a\"]}"),
                           std::string("\xEF\xBB\xBF{\"text\": \"bom\"}"), std::string("{\"text\": \"x\", \"devid\": 7}")}) {
    auto r = send("/api/text", body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_EQ(r->body, refused) << body;
  }
  // A body over 4 MiB is not read: refused as empty.
  std::string big = "{\"text\": \"" + std::string(4194304, 'x') + "\"}";
  // The letters alone are exactly 4 MiB; the 12 bytes of JSON around them take the body over the
  // limit.
  auto r = send("/api/text", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, refused);
  EXPECT_EQ(state_files(*prog).size(), before);
}

// Runs a program of its own, because the preference has to be on disk before the program starts.
TEST(TextsOff, SwitchedOffTextsAreRefused) {
  // Declared before the process, so it is destroyed after it: the home directory outlives the
  // program.
  TempDir home;
  write_file(home / "data" / "prefs.json", "{\"mod_text\": false}");
  MeridokaProcess::Options o;
  o.home = home.path();
  MeridokaProcess prog(o);
  // The phone is properly paired, so the 403 comes from the switch and not from a missing session.
  auto r = http_once(prog.port(), "POST", "/api/text", {{"Cookie", pair_cookie(prog.port())}},
                     Json{{"text", "hi"}}.dump(), PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"电脑端已关闭「文字传送」\", \"mod\": \"text\"}");
}

}  // namespace
}  // namespace meridoka::testing
