// The listing answers kept for the phones: the rows that phones see alike are shared between
// their views, never what one phone alone may see; a phone's view goes once the phone has not
// listed for a while, and its next listing is made afresh from the list as it is then.
#include "backend/api/list_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/store/marks.h"
#include "backend/store/state.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const std::string A = "aaaa000000000001", B = "bbbb000000000002";

class ListRows : public testing::StoreTest {
 protected:
  const transfer::Caller a{false, "tok-a", A, false}, b{false, "tok-b", B, false}, c{false, "tok-c", "", false};

  void SetUp() override {
    StoreTest::SetUp();
    (void)api::release_idle_views(-1);  // none left from another test
  }
  void TearDown() override {
    (void)api::release_idle_views(-1);
    StoreTest::TearDown();
  }
  Json pc_file(const std::string& id, Json to = Json()) {
    fs::path src = tmp / "pc" / (id + ".bin");
    write_file(src, "data");
    Json r{{"id", id}, {"kind", "file"}, {"src", src.string()}, {"name", id + ".bin"}, {"size", 4},
           {"sender", "电脑"}, {"ts", clock - 50}, {"got", 0}};
    if (!to.is_null()) r["to"] = std::move(to);
    return r;
  }
  Json text_of(const std::string& id, const std::string& did, const std::string& words, double ts) {
    return Json{{"id", id},     {"kind", "text"}, {"name", "文字消息"}, {"text", words}, {"size", words.size()},
                {"sender", "手机"}, {"dev", "Phone"}, {"devid", did},     {"ts", ts}};
  }
  static Json listed(const transfer::Caller& who) { return Json::parse(api::list_answer(who)); }
  // The answer made with no view kept for anyone.
  static Json fresh(const transfer::Caller& who) {
    (void)api::release_idle_views(-1);
    return listed(who);
  }
  static Json row(const Json& answer, const std::string& id) {
    for (const auto& it : answer["items"]) {
      if (it.value("id", "") == id) return it;
    }
    return nullptr;
  }
};

TEST_F(ListRows, PhonesShareWhatTheySeeAlikeAndNothingElse) {
  store::add_item(text_of("b-text", B, "words of b", clock - 1000));
  store::add_item(pc_file("open"));
  store::add_item(pc_file("for-a", Json::array({A})));
  store::add_item(pc_file("for-ab", Json::array({A, B})));
  Json marked = pc_file("marked");
  marked["got_dev"] = Json{{A, T0 - 100.7}};
  store::add_item(marked);
  store::add_item(text_of("a-text", A, "words of a", clock));
  const std::vector<const transfer::Caller*> callers{&a, &b, &c};

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Listed one after another, each view made beside the others' (and, in the second pass,
    // from its own view of the list before it changed).
    std::vector<Json> seen;
    for (const auto* who : callers) seen.push_back(listed(*who));
    for (const auto* who : callers) seen.push_back(listed(*who));
    for (std::size_t k = 0; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k], fresh(*callers[k % 3])) << "caller " << k % 3;
    }
    const Json &of_a = seen[0], &of_b = seen[1], &of_c = seen[2];
    // What one phone alone may see stays with it.
    EXPECT_EQ(of_b.dump().find(A), std::string::npos);
    EXPECT_EQ(of_b.dump().find("words of a"), std::string::npos);
    EXPECT_EQ(of_c.dump().find(A), std::string::npos);
    EXPECT_EQ(of_c.dump().find(B), std::string::npos);
    EXPECT_EQ(of_a.dump().find(B), std::string::npos);
    EXPECT_EQ(row(of_a, "for-ab")["to"], Json::array({A}));
    EXPECT_EQ(row(of_b, "for-ab")["to"], Json::array({B}));
    EXPECT_TRUE(row(of_b, "for-a").is_null());
    EXPECT_TRUE(row(of_c, "for-a").is_null());
    EXPECT_EQ(row(of_a, "marked")["got"], 1699999899);
    EXPECT_EQ(row(of_b, "marked")["got"], 0);
    EXPECT_TRUE(row(of_a, "b-text").is_null());
    EXPECT_EQ(row(of_b, "b-text")["recall"], 0);
    EXPECT_TRUE(row(of_c, "a-text").is_null());
    if (pass == 0) {
      EXPECT_EQ(row(of_a, "a-text")["recall"], 120);
      EXPECT_EQ(row(of_a, "open")["got"], 0);
      // The list changes: phone B takes the open file (its own mark from now on), phone A sends
      // another text, and the first one's time to recall it runs out.
      ASSERT_TRUE(store::mark_delivered("open", B, "127.0.0.3"));
      store::add_item(text_of("a-more", A, "more words of a", clock));
      clock += 121;
    } else {
      EXPECT_EQ(row(of_a, "a-text")["recall"], 0);
      EXPECT_EQ(row(of_a, "a-more")["recall"], 0);
      EXPECT_EQ(row(of_a, "open")["got"], 0);
      EXPECT_EQ(row(of_b, "open")["got"], std::int64_t(T0));
    }
  }
}

TEST_F(ListRows, APhoneGoneAWhileIsListedAfreshFromTheListAsItIsNow) {
  store::add_item(pc_file("open"));
  store::add_item(text_of("a-text", A, "words of a", clock));
  const Json before = listed(a);
  ASSERT_FALSE(row(before, "open").is_null());
  clock += 20;
  (void)listed(b);
  EXPECT_EQ(api::kept_views(), 2u);
  clock += 20;
  (void)api::release_idle_views(30);
  EXPECT_EQ(api::kept_views(), 1u) << "phone A's view let go, phone B's kept";

  // While phone A is away the list changes.
  ASSERT_TRUE(store::remove_item("open"));
  store::add_item(text_of("a-more", A, "more words of a", clock));
  clock += 1;
  const Json back = listed(a);
  EXPECT_TRUE(row(back, "open").is_null());
  EXPECT_EQ(row(back, "a-more")["recall"], 119);
  EXPECT_EQ(row(back, "a-text")["recall"], 79);
  EXPECT_EQ(back, fresh(a));
  EXPECT_EQ(api::kept_views(), 1u);
}

}  // namespace
}  // namespace meridoka
