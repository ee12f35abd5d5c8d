// The embedded pages and the translation table they are shown through.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "backend/pages/pages.h"
#include "backend/pages/page_texts.h"

using meridoka::Json;
using namespace meridoka::pages;

namespace {

// Collects the distinct {...} spans of a text, braces included, so two texts can be compared
// whatever the order or number of their marks. "Receiving {n} file{p}" gives {n} and {p}. An
// opening brace with no closing one after it adds nothing.
std::set<std::string> placeholders(const std::string& s) {
  std::set<std::string> out;
  for (std::size_t p = s.find('{'); p != std::string::npos; p = s.find('{', p + 1)) {
    auto e = s.find('}', p);
    if (e != std::string::npos) out.insert(s.substr(p, e - p + 1));
  }
  return out;
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tags and marks searched for here cannot overlap themselves.
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(PageTexts, EveryLanguageKeepsPlaceholdersAndTheName) {
  auto texts = page_texts();
  // A fixed row count: adding or removing a page text means changing this number, and the count of
  // texts with the name at the end of the test may change with it.
  EXPECT_EQ(texts.size(), 41u);
  std::set<std::string> sources;
  int with_name = 0;
  for (const auto& row : texts) {
    const std::string src = row.source;
    // insert() reports false for a source already seen, so a text listed twice fails here with its
    // wording.
    EXPECT_TRUE(sources.insert(src).second) << "twice: " << src;
    auto want = placeholders(src);
    const bool named = src.find("MERIDOKA") != std::string::npos;
    with_name += named;
    for (std::size_t l = 0; l < PAGE_LANGS.size(); ++l) {
      // A null entry becomes an empty string, because building std::string from a null pointer is
      // undefined. The next check then reports the language that lacks it.
      const std::string tr = row.tr[l] ? row.tr[l] : "";
      EXPECT_FALSE(tr.empty()) << PAGE_LANGS[l] << ": " << src;
      auto got = placeholders(tr);
      // A translation may carry {p} where its source has none, as "Receiving {n} file{p}" does for
      // a source that holds just {n}. The mark is dropped from the translation alone, so a source
      // that held {p} itself would fail the comparison.
      got.erase("{p}");
      EXPECT_EQ(got, want) << PAGE_LANGS[l] << ": " << src;
      if (named) {
        EXPECT_NE(tr.find("MERIDOKA"), std::string::npos) << PAGE_LANGS[l] << ": " << src;
      }
      EXPECT_EQ(count_of(tr, "<b>"), count_of(tr, "</b>")) << PAGE_LANGS[l] << ": " << src;
    }
  }
  EXPECT_EQ(with_name, 4);
}

TEST(PageTexts, ScriptCannotBeClosedByItsTable) {
  const std::string& js = PAGE_I18N_JS();
  // An HTML parser ends a script at "</script" even inside a string literal, so the table may not
  // hold "</" at all, whatever follows it.
  EXPECT_EQ(js.find("</"), std::string::npos);
  EXPECT_NE(js.find("window.__QWT"), std::string::npos);
  EXPECT_NE(js.find("\"Receiving {n} file{p}\""), std::string::npos);
}

TEST(PairPage, OneErrorSlotAndEveryMarkedText) {
  const std::string& h = PAIR_HTML();
  EXPECT_EQ(count_of(h, "__ERR__"), 1);
  EXPECT_NE(h.find("data-i18n-self>__ERR__</div>"), std::string::npos);
  for (const char* id : {"scanLoginBtn", "scanOv", "scanVideo", "scanHint", "scanPhotoBtn", "scanCloseBtn",
                         "scanCanvas", "scanPhotoIn"}) {
    EXPECT_NE(h.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
  }
  // The attribute holds JSON inside double quotes, so the quotes of the JSON must stand as &quot;
  // or the attribute would end early.
  EXPECT_NE(h.find("data-i18n-attrs=\"{&quot;placeholder&quot;: &quot;或输入 6 位码&quot;}\""), std::string::npos);
  // Every text the page marks or shows is in the table.
  std::set<std::string> sources;
  for (const auto& row : page_texts()) sources.insert(row.source);
  for (const char* k : {"配对接入 · MERIDOKA", "连接电脑", "或输入 6 位码", "扫描电脑端二维码登录", "拍照识别", "取消",
                        "缺少扫码组件，请刷新页面后重试", "正在打开摄像头…", "正在识别照片…"}) {
    // Checked both ways: a text missing from the table would stay untranslated, and one missing
    // from the page would mean that the wording on the two sides has drifted apart.
    EXPECT_TRUE(sources.count(k)) << k;
    EXPECT_NE(h.find(k), std::string::npos) << k;
  }
  // The message goes into the slot HTML-escaped, so "a<b" shows as text and opens no tag.
  EXPECT_NE(pair_page("a<b").find("data-i18n-self>a&lt;b</div>"), std::string::npos);
}

TEST(PairPage, LockOutWaitInEveryLanguage) {
  // The wait the pairing page counts down travels in the page table, beside its own texts.
  std::set<std::string> sources;
  for (const auto& row : page_texts()) sources.insert(row.source);
  const std::string& js = PAGE_I18N_JS();
  // Stops the test on an empty list, since the loop below would then pass without checking a
  // thing.
  ASSERT_FALSE(lockout_texts().empty());
  for (const auto& row : lockout_texts()) {
    const std::string src = row.source;
    // The two lists must stay apart: a wait text that is also a page text fails here.
    EXPECT_EQ(sources.count(src), 0u) << src;
    EXPECT_NE(js.find("\"" + src + "\""), std::string::npos) << src;
    for (std::size_t l = 0; l < PAGE_LANGS.size(); ++l) {
      const std::string tr = row.tr[l] ? row.tr[l] : "";
      // Stricter than the check on the page texts: a translation may not add {p} here.
      EXPECT_EQ(placeholders(tr), placeholders(src)) << PAGE_LANGS[l] << ": " << src;
      EXPECT_NE(js.find("\"" + tr + "\""), std::string::npos) << PAGE_LANGS[l];
    }
  }
  const std::string& h = PAIR_HTML();
  EXPECT_NE(h.find("id=\"wait\" role=\"timer\""), std::string::npos);
  EXPECT_NE(h.find("Retry-After"), std::string::npos);
  // The first and the last hit are the same position, so the page has no second closing script
  // tag.
  EXPECT_EQ(h.find("</script>"), h.rfind("</script>"));
}

TEST(GrabPage, VariantsRowsAndThumbnails) {
  // Three kinds of entry: a size in the KB range, no size at all, and a name without a dot whose
  // size is zero.
  Json pend = Json::array({Json{{"id", "i1"}, {"name", "PHOTO.JPG"}, {"size", 2048}},
                           Json{{"id", "i2"}, {"name", "archive.tar.gz"}},
                           Json{{"id", "i3"}, {"name", "png"}, {"size", 0}}});
  const std::string tok = "0123456789abcdef0123456789abcdef";
  std::string plain = grab_html(pend, false, tok);
  EXPECT_EQ(count_of(plain, "<a class=\"row\""), 3);
  // 2048 / 1024 is shown with one decimal as 2.0 KB, while zero stays in whole bytes.
  EXPECT_NE(plain.find("<span class=\"sz\">2.0 KB</span>"), std::string::npos);
  EXPECT_NE(plain.find("<span class=\"sz\">0 B</span>"), std::string::npos);
  EXPECT_NE(plain.find("data-i18n-args='{\"n\": 3}'>正在接收 3 个文件</h1>"), std::string::npos);
  EXPECT_EQ(plain.find("class=\"grid\""), std::string::npos);
  // The link sits in an HTML attribute, so the & before dl=1 is written as &amp;.
  EXPECT_NE(plain.find("/f/i1/PHOTO.JPG?k=" + tok + "&amp;dl=1\""), std::string::npos);
  // With the second argument true, the archive is linked through /wxd/ and the pictures become
  // figures. The plain form above lists all three as rows and has no grid.
  std::string wx = grab_html(pend, true, tok);
  EXPECT_NE(wx.find("href=\"/wxd/i2/archive.tar.gz?k=" + tok + "\""), std::string::npos);
  // The extension is matched without regard to case, and a name that is nothing but "png" counts
  // as a picture too.
  EXPECT_EQ(count_of(wx, "<figure class=\"fig\">"), 2);  // PHOTO.JPG and "png"
  EXPECT_NE(wx.find("/f/i1/PHOTO.JPG?k=" + tok + "\" alt=\"\""), std::string::npos);
  // The PC holds no session: its page's links carry no key.
  const std::string pc = grab_html(pend, true, "");
  EXPECT_NE(pc.find("href=\"/wxd/i2/archive.tar.gz\""), std::string::npos);
  EXPECT_EQ(pc.find("?k="), std::string::npos);
  EXPECT_EQ(wx.find("location.href = r.href"), std::string::npos);
}

TEST(ModOffPage, DisplayNameInBothSlots) {
  // The first three keys have display names of their own. "zip" is shown as it is, and "<x>" must
  // come out escaped.
  struct Case {
    const char *which, *name;
  } cases[] = {{"send", "发送到手机"}, {"recv", "来自手机"}, {"text", "文字传送"}, {"zip", "zip"}, {"<x>", "&lt;x&gt;"}};
  for (const auto& c : cases) {
    std::string h = _mod_off_html(c.which);
    // The count includes the corner brackets, so a name that appears elsewhere on the page without
    // them is not counted.
    EXPECT_EQ(count_of(h, std::string("「") + c.name + "」"), 2) << c.which;
    EXPECT_NE(h.find("<title>模块未开启</title>"), std::string::npos);
    EXPECT_EQ(h.find("data-i18n"), std::string::npos);
    EXPECT_EQ(h.find("<script"), std::string::npos);
  }
}
