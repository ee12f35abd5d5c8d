// The download road of the real program: a paired phone fetches a PC file by ranges through
// "/d/", the delivery is recorded, a Bluetooth import lists a risky file that an ordinary
// browser gets a help page for and a download manager gets whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

// Any failure gives an empty object, so a caller that reads "items" with a default loops over
// nothing and fails on its own check instead of on a parse error.
Json list_items(MeridokaProcess& prog, const std::string& cookie) {
  auto r = http_once(prog.port(), "GET", "/api/list?d=abcdef0123456789", {{"Cookie", cookie}});
  if (!r || r->status != 200) return Json::object();
  return Json::parse(r->body);
}

TEST(DownloadRoad, RangesDeliveryBluetoothAndHelpPage) {
  TempDir root;
  const fs::path home = root / "data-root";
  const fs::path user = root / "user";
  std::mt19937 rng(5);
  // The fixed seed gives the same bytes on every run, and random content makes a slice taken from
  // a wrong offset show up as a mismatch.
  std::string clip(600000, '\0');
  for (char& c : clip) c = char(rng() & 0xFF);
  write_file(root / "pc" / "clip.mp4", clip);
  const Json item = pc_file_item("c0ffee000001", "clip.mp4", clip.size(), root / "pc" / "clip.mp4");
  // The list has to be on disk before the program starts. The item's id, c0ffee000001, is what the
  // download paths and the log line below refer to.
  ASSERT_TRUE(write_state(home, Json::array({item})));
  // Lies under the folder passed as HOME below, which is where the import picks it up. The space
  // after \x04 also ends the hex escape; a letter a to f there would be read as part of it.
  write_file(user / "Downloads" / "Bluetooth Exchange Folder" / "setup.apk", "PK\x03\x04 an app");

  MeridokaProcess::Options opts;
  opts.home = home;
  opts.env["HOME"] = user.string();
  MeridokaProcess prog(opts);
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());

  HttpClient phone = prog.phone();
  // Both ends of a range count, so bytes 0-99999 are 100000 bytes.
  auto part = phone.get("/d/c0ffee000001/clip.mp4?d=abcdef0123456789", {{"Cookie", cookie}, {"Range", "bytes=0-99999"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == clip.substr(0, 100000));
  // An open range runs to the last byte: 600000 - 100000 leaves 500000 bytes, the figure the log
  // line must show as sent.
  auto rest = phone.get("/d/c0ffee000001/clip.mp4?d=abcdef0123456789", {{"Cookie", cookie}, {"Range", "bytes=100000-"}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->header("Content-Range"), "bytes 100000-599999/600000");
  EXPECT_TRUE(rest->body == clip.substr(100000));
  // The client can hold the last byte before the program has logged the delivery, so the log is
  // polled for up to 100 × 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && prog.app_log().find("sent=500000/500000") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(prog.app_log().find("] [dl] stream c0ffee000001 clip.mp4 sent=500000/500000 att=1 partial=1 ip=127.0.0.2"),
            std::string::npos);

  auto imported = http_once(prog.port(), "POST", "/api/bluetooth/import", {{"Cookie", cookie}});
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->status, 200) << imported->body;
  EXPECT_EQ(Json::parse(imported->body)["added"], 1);
  const Json listed = list_items(prog, cookie);
  // The program chooses the id of an imported file, so it is looked up by name. It stays empty
  // when the file is not listed, and the check after the loop then stops the test.
  std::string apk_id;
  for (const Json& it : listed.value("items", Json::array())) {
    if (it.value("name", "") == "setup.apk") {
      apk_id = it.value("id", "");
      EXPECT_EQ(it["risk"]["codes"], Json::array({"package"}));
    }
    if (it.value("id", "") == "c0ffee000001") {
      // The type is tested first, so the number is not read from a value of another type.
      EXPECT_TRUE(it["got"].is_number() && it["got"].get<double>() > 0) << it.dump();  // delivered
    }
  }
  ASSERT_FALSE(apk_id.empty()) << listed.dump();
  // This request and the next differ only in their User-Agent, so that alone decides between the
  // help page and the file.
  auto help = phone.get("/f/" + apk_id + "/setup.apk", {{"Cookie", cookie}, {"User-Agent", "Mozilla/5.0 Chrome/124"}});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->header("Content-Disposition"), "inline; filename=\"meridoka-download-help.html\"");
  auto app = phone.get("/f/" + apk_id + "/setup.apk", {{"Cookie", cookie}, {"User-Agent", "okhttp/4.12"}});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->body, "PK\x03\x04 an app");

  // Same path as the first downloads but without the cookie.
  auto unpaired = http_once(prog.port(), "GET", "/d/c0ffee000001/clip.mp4");
  ASSERT_TRUE(unpaired);
  EXPECT_EQ(unpaired->status, 401);
  auto wizard = http_once(prog.port(), "POST", "/api/bluetooth/receive", {{"Cookie", cookie}});
  ASSERT_TRUE(wizard);
  EXPECT_EQ(wizard->status, 500);
}

// An upload from a phone comes back with the verdict of the risk check on its item.
TEST(DownloadRoad, UploadsCarryTheirRiskVerdict) {
  MeridokaProcess prog;
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  // The smallest head that reads as a Windows program: "MZ" at the start, at offset 60 the
  // little-endian position of the PE header (128), and there the signature followed by machine
  // type 0x8664, stored as 64 86. The rest stays zero, which also keeps the upper bytes of that
  // position right.
  std::string pe(512, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[60] = char(128);
  // The explicit length 4 keeps the two zero bytes, which a plain C string would drop.
  pe.replace(128, 4, std::string("PE\0\0", 4));
  pe[132] = char(0x64);
  pe[133] = char(0x86);
  struct Case {
    const char* name;
    std::string body;
    const char* level;  // nullptr: no risk record
    Json codes;
  } cases[] = {
      {"photo.jpg", pe, "danger", Json::array({"hidden_exe"})},
      {"run.bat", "@echo off\r\n", "warn", Json::array({"script"})},
      {"notes.txt", "plain words", nullptr, nullptr},
      // Spaces before the last dot push ".exe" out of sight: the name is still a double one.
      {"Q3%20report.pdf%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20"
       "%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20.exe",
       pe, "danger", Json::array({"double_ext"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name goes into the query as it stands, which is why the table writes its spaces as %20.
    auto r = http_once(prog.port(), "PUT", std::string("/api/upload?name=") + c.name + "&d=abcdef0123456789",
                       {{"Cookie", cookie}}, c.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json item = Json::parse(r->body)["item"];
    // An item without a finding carries no "risk" key at all, so the checks below must be skipped
    // for it.
    if (!c.level) {
      EXPECT_FALSE(item.contains("risk")) << item.dump();
      continue;
    }
    EXPECT_EQ(item["risk"]["level"], c.level);
    EXPECT_EQ(item["risk"]["codes"], c.codes);
    // A SHA-256 digest is 32 bytes, hence 64 hex digits.
    EXPECT_EQ(item["risk"]["sha256"].get<std::string>().size(), 64u);
  }
}

}  // namespace
}  // namespace meridoka::testing
