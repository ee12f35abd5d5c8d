// The download help pages as text: every translation key is one the page script knows, names
// cannot break out of text or attributes, and the zip link is the phone's own.
#include "backend/transfer/help_pages.h"

#include <gtest/gtest.h>

#include <set>

#include "backend/pages/page_texts.h"
#include "base/text.h"

namespace meridoka::transfer {
namespace {

// Undoes one layer of HTML escaping. The ampersand goes last: "&amp;lt;" must come back as "&lt;",
// and replacing "&amp;" first would turn it into "<".
std::string unescape(std::string s) {
  s = base::replace_all(s, "&lt;", "<");
  s = base::replace_all(s, "&gt;", ">");
  s = base::replace_all(s, "&quot;", "\"");
  s = base::replace_all(s, "&#39;", "'");
  return base::replace_all(s, "&amp;", "&");
}

// Values of an attribute written as name="..." (keys) or name='...' (objects).
std::vector<std::string> attr_values(const std::string& html, const std::string& name, char quote) {
  std::vector<std::string> out;
  // The leading space and the "=" pin the whole attribute name, so a search for data-i18n does not
  // also match data-i18n-attrs or data-i18n-args.
  const std::string open = " " + name + "=" + quote;
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    // The value ends at the first raw quote of the given kind, so a quote inside it has to be
    // escaped in the page. With no closing quote, the rest of the page is taken.
    out.push_back(unescape(html.substr(from, html.find(quote, from) - from)));
  }
  return out;
}

// The name mixes an ampersand, single quotes and a tag; 1572864 bytes is 1.5 * 1024 * 1024, shown
// as "1.5 MB".
const Json ITEM = {{"id", "0a1b2c3d4e5f"}, {"name", "a&b 'q' <i>.apk"}, {"size", 1572864}};

TEST(HelpPages, KeysAreTheTranslationTablesOwn) {
  std::set<std::string> known;
  for (const auto& row : pages::page_texts()) known.insert(row.source);
  const std::string pages[] = {dl_help_page(ITEM, false, "", "tok", ""), dl_help_page(ITEM, true, "", "tok", ""),
                               wx_file_page(ITEM, "http://x/f/1/a", "")};
  int keys = 0;
  for (const std::string& html : pages) {
    for (const std::string& key : attr_values(html, "data-i18n", '"')) {
      EXPECT_TRUE(known.contains(key)) << key;
      ++keys;
    }
    for (const std::string& obj : attr_values(html, "data-i18n-attrs", '\'')) {
      const Json named = Json::parse(obj);
      ASSERT_TRUE(named.is_object());
      for (const auto& [attr, key] : named.items()) {
        EXPECT_TRUE(known.contains(key.get<std::string>())) << attr;
        ++keys;
      }
    }
  }
  // The sum, 15, counts every occurrence over the three pages, repeats included. Without it the
  // test would pass with nothing checked if attr_values found no attributes.
  EXPECT_EQ(keys, 6 + (4 + 2) + 3);
}

TEST(HelpPages, NamesStayText) {
  const std::string html = dl_help_page(ITEM, false, "", "tok", "");
  // Single quotes stay as they are in element text; only the ampersand and the angle brackets are
  // escaped there.
  const std::string esc = "a&amp;b 'q' &lt;i&gt;.apk";
  EXPECT_NE(html.find("<title>" + esc + "</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>" + esc + "</h1>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"sub\">1.5 MB</div>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  const auto args = attr_values(html, "data-i18n-args", '\'');
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(Json::parse(args[0]), (Json{{"ext", "APK"}}));
  // attr_values has already removed one layer, yet the name is still escaped: it is escaped once
  // inside the JSON and again for the attribute.
  EXPECT_EQ(Json::parse(args[1]), (Json{{"name", esc}}));
  EXPECT_NE(html.find(">下载后打开「文件管理 → 下载」，长按这个 zip → <b>解压</b>， 就能得到 <b>" + esc + "</b>"),
            std::string::npos);
}

// A phone's link carries its key, which names the phone: no d. The PC's carries no key and
// names the phone it speaks for in d.
TEST(HelpPages, ZipLinkCarriesTheSessionAndThePhone) {
  // help_dev trims, lower-cases and cuts to 32 characters, so the 35-character id loses its XYZ.
  // The link then percent-encodes it: "a/b c" becomes "a%2Fb%20c".
  struct Case {
    std::string dev;
    std::string token;
    std::string link;
  } cases[] = {
      {"", "tok", "/zip/0a1b2c3d4e5f?k=tok"},
      {help_dev("  ABCdef0123456789ABCdef0123456789XYZ  "), "tok", "/zip/0a1b2c3d4e5f?k=tok"},
      {help_dev("a/b c"), "tok", "/zip/0a1b2c3d4e5f?k=tok"},
      {help_dev("  ABCdef0123456789ABCdef0123456789XYZ  "), "", "/zip/0a1b2c3d4e5f?d=abcdef0123456789abcdef0123456789"},
      {help_dev("a/b c"), "", "/zip/0a1b2c3d4e5f?d=a%2Fb%20c"},
  };
  for (const Case& c : cases) {
    const std::string html = dl_help_page(ITEM, false, c.dev, c.token, "");
    // An ampersand would be escaped in the href but stay raw in the script string checked below;
    // these one-parameter links contain none.
    EXPECT_NE(html.find("<a class=\"main\" href=\"" + base::replace_all(c.link, "&", "&amp;") + "\""), std::string::npos)
        << c.link;
    const std::string wx = dl_help_page(ITEM, true, c.dev, c.token, "");
    EXPECT_NE(wx.find("location.origin+\"" + c.link + "\""), std::string::npos) << c.link;
  }
}

// An empty item must not throw: the name falls back to a fixed word, the size to zero, and the id
// to nothing, leaving "/zip/" directly before the query.
TEST(HelpPages, MissingFields) {
  const std::string html = dl_help_page(Json::object(), false, "", "tok", "");
  EXPECT_NE(html.find("<h1>文件</h1>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"sub\">0 B</div>"), std::string::npos);
  EXPECT_NE(html.find("href=\"/zip/?k=tok\""), std::string::npos);
}

}  // namespace
}  // namespace meridoka::transfer
