// The download help pages in headless Chromium: what a phone set to Chinese or English shows,
// with a file name full of markup characters, the copy button's message, and the language each
// page is tagged with once it shows its texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"
#include "tests/transfer/file_server.h"

namespace meridoka::testing {
namespace {

TEST(HelpPagesInChromium, ChineseAndEnglishPhones) {
  FileServer server;
  const Json it = add_pc_file("Tom & Jerry's <b>setup</b>.apk", "PK\x03\x04");
  const std::string id = it["id"].get<std::string>();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const auto out = run_node({"node", std::string(MERIDOKA_SOURCE_DIR) + "/tests/browser/help_pages.mjs", base,
                             "/help/" + id + "?d=ABCDEF0123456789", "/help/" + id + "?wx=1"});
  ASSERT_TRUE(out) << "node or Chromium did not run";
  const Json r = Json::parse(*out);
  const std::string name = "Tom & Jerry's <b>setup</b>.apk";
  // Chromium on the PC's own address is the PC, which holds no session: no key in its links.
  const std::string zip = "/zip/" + id + "?d=abcdef0123456789";
  for (const char* locale : {"zh-CN", "en-US"}) {
    SCOPED_TRACE(locale);
    const Json& p = r[locale];
    EXPECT_EQ(p["title"], name);
    EXPECT_EQ(p["h1"], name);
    EXPECT_NE(p["unpack"].get<std::string>().find(name), std::string::npos) << p["unpack"];
    EXPECT_NE(p["best"].get<std::string>().find("APK"), std::string::npos) << p["best"];
    EXPECT_EQ(p["zipHref"], zip);
    const std::string msg = p["wx"]["copyMessage"].get<std::string>();
    const std::string ok = p["wx"]["dataOk"].get<std::string>();
    const std::string fail = p["wx"]["dataFail"].get<std::string>();
    EXPECT_TRUE(msg == ok || msg == fail + base + "/zip/" + id) << msg;
  }
  const Json& zh = r["zh-CN"];
  EXPECT_EQ(zh["back"], "← 返回文件列表");
  EXPECT_EQ(zh["wx"]["dataOk"], "已复制，去浏览器地址栏粘贴打开即可");
  EXPECT_EQ(zh["wx"]["dataFail"], "复制失败，请手动记下：");
  EXPECT_EQ(zh["lang"], "zh-CN");
  EXPECT_EQ(zh["wx"]["lang"], "zh-CN");
  const Json& en = r["en-US"];
  EXPECT_EQ(en["lang"], "en");
  EXPECT_EQ(en["wx"]["lang"], "en");
  EXPECT_NE(en["back"], zh["back"]);
  EXPECT_NE(en["wx"]["dataOk"], zh["wx"]["dataOk"]);
  EXPECT_NE(en["wx"]["button"], zh["wx"]["button"]);
  EXPECT_EQ(en["unpack"].get<std::string>().find("解压"), std::string::npos) << en["unpack"];
}

}  // namespace
}  // namespace meridoka::testing
