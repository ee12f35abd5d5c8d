// Names for received files: cleaning, categories, free numbered names and duplicate tests.
#include "backend/store/recv_names.h"

#include <gtest/gtest.h>

#include "backend/store/state.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The count n is in copies of s, not bytes. The limits below are partly in bytes, so the UTF-8
// width matters: rep("中", 80) is 240 bytes, rep("é", 119) is 238.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Percent escapes are decoded before the path is cut to its last part, so "a%2Fb.txt" gives
// "b.txt". Malformed escapes and "+" stay as they are, and a decoded byte that is not UTF-8
// becomes U+FFFD. Each forbidden or control character turns into one "_", spaces and dots are
// trimmed from both ends, and a name with nothing left falls back to "unnamed.bin".
TEST(SafeName, CleansWhatPhonesSend) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "unnamed.bin"},
      {"...", "unnamed.bin"},
      {" . . ", "unnamed.bin"},
      {"photos/", "unnamed.bin"},
      {"a/b\\c.txt", "c.txt"},
      {"a%2Fb.txt", "b.txt"},
      {"a%5cb.txt", "b.txt"},
      {"my%20file.txt", "my file.txt"},
      {"%E4%B8%AD%E6%96%87.txt", "中文.txt"},
      {"%FF.txt", "\xEF\xBF\xBD.txt"},
      {"100%.txt", "100%.txt"},
      {"a+b%zz%4", "a+b%zz%4"},
      {"what?:now.txt", "what__now.txt"},
      {"<a>|\"b\"*.doc", "_a___b__.doc"},
      {"tab\there\x01.txt", "tab_here_.txt"},
      {" . 年 终 总 结.docx . ", "年 终 总 结.docx"},
      {"v1.2.tar.gz", "v1.2.tar.gz"},
      {"CON.txt", "CON.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::safe_name(c.in), c.out) << c.in;
}

TEST(SafeName, LongNamesKeepTheirExtensionWithinTheByteLimit) {
  // The limit is 244 bytes with the extension counted in: 80 characters of 3 bytes plus 4 for
  // ".txt" fill it exactly.
  EXPECT_EQ(store::safe_name(rep("中", 200) + ".txt"), rep("中", 80) + ".txt");
  EXPECT_EQ(store::safe_name(rep("a", 300)), rep("a", 244));
  // A character is never split: a 120th "é" would make 240 + 5 = 245 bytes, so the result stops at
  // 243.
  EXPECT_EQ(store::safe_name(rep("é", 150) + ".jpeg"), rep("é", 119) + ".jpeg");  // 238 + 5 bytes
  std::string short_enough = rep("x", 240) + ".txt";
  EXPECT_EQ(store::safe_name(short_enough), short_enough);
  // An extension that leaves no room for the stem is cut with the rest.
  std::string huge_ext = "a." + rep("b", 300);
  EXPECT_EQ(store::safe_name(huge_ext), huge_ext.substr(0, 244));
}

// Unlike safe_name, this keeps the folders and does not decode "%2F". Empty, dot-only and
// colon-bearing segments are dropped whole, while "?" is replaced. A segment is held to 120
// characters and also to 244 bytes: 120 of "中" would be 360 bytes, so 81 remain, 243 bytes.
// Trimming comes before the cut, which is why the dot at position 120 survives in the ". tail"
// case.
TEST(SafeRel, KeepsOnlySafeSegments) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"../../etc/passwd", "etc/passwd"},
      {"/abs/x.txt", "abs/x.txt"},
      {"C:\\Users\\me\\x.txt", "Users/me/x.txt"},
      {"a//./b.txt", "a/b.txt"},
      {"a/x:y/b.txt", "a/b.txt"},
      {"a/../b", "a/b"},
      {"../..", ""},
      {" . /./ ..", ""},
      {"a%2Fb/c", "a%2Fb/c"},
      {" 我的 照片 /新 年?.jpg", "我的 照片/新 年_.jpg"},
      {rep("s", 130), rep("s", 120)},
      {rep("s", 119) + ". tail", rep("s", 119) + "."},
      {"dir/" + rep("中", 120), "dir/" + rep("中", 81)},
  };
  for (const auto& c : cases) EXPECT_EQ(store::safe_rel(c.in), c.out) << c.in;
}

// The text after the last dot decides, so "a.tar.gz" is judged by "gz". An unlisted, empty or
// absent extension gives "", meaning no category.
TEST(CategoryOf, ByLastExtensionAnyCase) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"IMG_1.JPG", "图片"}, {"clip.MP4", "视频"}, {"a.tar.gz", "压缩包"}, {"song.flac", "音频"},
      {"notes.md", "文档"},  {"noext", ""},        {"setup.exe", ""},      {"x.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(store::category_of(c.in), c.out) << c.in;
}

// Each test fills the received folder through put() and then asks for a name. The content does not
// matter, as the tests here look at names alone.
class FreeNames : public testing::StoreTest {
 protected:
  void put(const std::string& rel) { write_file(store::folders().RECV / rel, "x"); }
};

// A pending "a.txt.part" takes "a.txt" just as the finished file does, so two uploads in progress
// cannot be promised one name. A leading dot does not start an extension: ".profile" gets its
// number at the end.
TEST_F(FreeNames, NumbersGoBeforeTheLastExtension) {
  struct Case {
    std::vector<std::string> present;
    std::string name, out;
  } cases[] = {
      {{}, "a.txt", "a.txt"},
      {{"a.txt"}, "a.txt", "a(2).txt"},
      {{"a.txt.part"}, "a.txt", "a(2).txt"},
      {{"a.txt", "a(2).txt.part"}, "a.txt", "a(3).txt"},
      {{"backup.tar.gz"}, "backup.tar.gz", "backup.tar(2).gz"},
      {{"README"}, "README", "README(2)"},
      {{".profile"}, ".profile", ".profile(2)"},
      {{"年 终.pdf"}, "年 终.pdf", "年 终(2).pdf"},
  };
  for (const auto& c : cases) {
    // Leftovers would hide errors: with the previous case's "a.txt" still there, the case holding
    // just "a.txt.part" would pass even if part files were ignored.
    fs::remove_all(store::folders().RECV);
    fs::create_directories(store::folders().RECV);
    for (const auto& p : c.present) put(p);
    EXPECT_EQ(store::_unique_recv(c.name), c.out) << c.name;
  }
}

TEST_F(FreeNames, FoldersAndDanglingLinksTakeANameToo) {
  fs::create_directories(store::folders().RECV / "pics");
  // The link's target does not exist, so a test that follows links would call the name free. The
  // link itself has to be looked at.
  fs::create_symlink(tmp / "nowhere", store::folders().RECV / "l.txt");
  EXPECT_EQ(store::_unique_recv("pics"), "pics(2)");
  EXPECT_EQ(store::_unique_recv("l.txt"), "l(2).txt");
  EXPECT_TRUE(store::recv_taken("l.txt"));
}

TEST_F(FreeNames, OverLongNamesAreShortenedSoThePartFileFits) {
  const std::string raw = rep("长", 100) + ".jpg";  // 304 bytes, as a Bluetooth import may give it
  std::string first = store::_unique_recv(raw);
  // 80 characters of 3 bytes plus ".jpg" make 244 bytes, the same limit safe_name keeps.
  EXPECT_EQ(first, rep("长", 80) + ".jpg");
  put(first);
  std::string second = store::_unique_recv(raw);
  // The number is added after the shortening and may exceed 244: 240 + 3 + 4 = 247 bytes. With
  // ".part" that is 252, still within the usual 255-byte limit for a file name.
  EXPECT_EQ(second, rep("长", 80) + "(2).jpg");
  // What was promised can be created, with the upload's ".part" as well.
  write_file(store::folders().RECV / (second + ".part"), "");
  EXPECT_TRUE(fs::exists(store::folders().RECV / (second + ".part")));
}

TEST_F(FreeNames, RelativePathsKeepTheirFolders) {
  put("album/x.jpg");
  put("我的 照片/新 年.jpg");
  put("unnamed.bin");
  put("plain");  // a file where a folder would be
  EXPECT_EQ(store::unique_recv_rel("album/x.jpg"), "album/x(2).jpg");
  // Backslashes separate folders too and the leading ".." is dropped, so this asks for the same
  // path as the line before.
  EXPECT_EQ(store::unique_recv_rel("..\\album\\x.jpg"), "album/x(2).jpg");
  EXPECT_EQ(store::unique_recv_rel("我的 照片/新 年.jpg"), "我的 照片/新 年(2).jpg");
  EXPECT_EQ(store::unique_recv_rel("new/x.jpg"), "new/x.jpg");
  // Nothing is left after cleaning, so the fallback name is used, and it is numbered because put()
  // already made "unnamed.bin".
  EXPECT_EQ(store::unique_recv_rel("../.."), "unnamed(2).bin");
  EXPECT_EQ(store::unique_recv_rel("plain/x.jpg"), "plain/x.jpg");
  EXPECT_TRUE(fs::is_directory(store::folders().RECV / "album"));
  // Asking for a name creates no folders; whoever writes the file has to make them.
  EXPECT_FALSE(fs::exists(store::folders().RECV / "new"));
}

// A given relative path wins over the category: "trip/x.jpg" is not moved under "图片". In the last
// case 130 + 4 characters are cut to 120, which loses the extension, and dup is true although no
// such file was put there: a name changed by shortening is reported as well.
TEST_F(FreeNames, DuplicatePreCheckPromisesWhatTheUploadGets) {
  put("a.txt");
  put("图片/x.jpg");
  struct Case {
    std::string name, rel;
    bool cat;
    bool dup;
    std::string stored;
  } cases[] = {
      {"free.txt", "", false, false, "free.txt"},
      {"a.txt", "", false, true, "a(2).txt"},
      {"x.jpg", "", true, true, "图片/x(2).jpg"},
      {"y.jpg", "", true, false, "图片/y.jpg"},
      {"x.jpg", "trip/x.jpg", true, false, "trip/x.jpg"},
      {rep("a", 130) + ".jpg", "", true, true, "图片/" + rep("a", 120)},
  };
  for (const auto& c : cases) {
    Json r = store::dupcheck_recv(c.name, c.rel, c.cat);
    EXPECT_EQ(r, (Json{{"dup", c.dup}, {"stored", c.stored}})) << c.name;
  }
  // A long Chinese name in a category: the promised path plus ".part" can be created.
  std::string name = store::safe_name(rep("照", 150) + ".png");
  // safe_name leaves 80 characters plus ".png", 84 characters and 244 bytes, so the segment limits
  // cut nothing more. Adding ".part" gives 249 bytes.
  std::string stored = store::dupcheck_recv(name, "", true)["stored"];
  fs::create_directories((store::folders().RECV / stored).parent_path());
  write_file(store::folders().RECV / (stored + ".part"), "");
  EXPECT_TRUE(fs::exists(store::folders().RECV / (stored + ".part")));
}

// A landed upload needs three things to be recognised as repeated: its file in the received
// folder, its name as sent noted under the item's id, and its record in the list. landed() does
// the first two and returns the record, which the test may alter before adding it.
class UploadDupe : public testing::StoreTest {
 protected:
  // A phone's upload of `name` that landed at ts, sent under `sent` (the name itself when "").
  Json landed(const std::string& id, const std::string& name, double ts, const std::string& sent = "") {
    write_file(store::folders().RECV / name, "x");
    store::note_sent_name(id, sent.empty() ? name : sent);
    return upload(id, name, ts, name);
  }
  // The repeat test of an upload sent under its cleaned name.
  static bool dupe(const std::string& name, std::int64_t size, const std::string& dev, const std::string& did = "") {
    // The last argument is the name as sent, here equal to the cleaned one. No digest is passed.
    return store::_upload_dupe(name, size, dev, did, name);
  }
};

TEST_F(UploadDupe, OnlyAFreshLandedPhoneFileIsARepeat) {
  store::add_item(landed("a", "x.jpg", T0 - 14.75));
  // The size compared is the recorded one: the file on disk holds a single byte.
  EXPECT_TRUE(dupe("x.jpg", 10, "Pixel"));
  EXPECT_FALSE(dupe("x.jpg", 11, "Pixel"));
  EXPECT_FALSE(dupe("x.jpg", 10, "Mi"));
  EXPECT_FALSE(dupe("x.jpg", 10, ""));
  // The window excludes its end: from T0 - 14.75 to T0 + 0.25 is 15 s. Quarter seconds are exact
  // in a double, so the boundary is hit without rounding.
  clock = T0 + 0.25;  // exactly 15 s
  EXPECT_FALSE(dupe("x.jpg", 10, "Pixel"));
  // Back inside the window, so that the missing file is the sole reason for the next refusal.
  clock = T0;
  fs::remove(store::folders().RECV / "x.jpg");
  EXPECT_FALSE(dupe("x.jpg", 10, "Pixel"));
}

TEST_F(UploadDupe, AnotherPhonesDeviceIdIsNoRepeat) {
  Json mine = landed("a", "x.jpg", T0 - 1);
  mine["devid"] = "aaaaaaaaaaaaaaaa";
  store::add_item(mine);
  // Ids are compared without regard to letter case or surrounding spaces.
  EXPECT_TRUE(dupe("x.jpg", 10, "Pixel", "AAAAAAAAAAAAAAAA "));
  EXPECT_FALSE(dupe("x.jpg", 10, "Pixel", "bbbbbbbbbbbbbbbb"));
  // An upload that gives no id is matched by the phone's name alone.
  EXPECT_TRUE(dupe("x.jpg", 10, "Pixel"));
  // A newer copy from a phone that recorded no id matches any phone.
  store::add_item(landed("b", "y.jpg", T0 - 1));
  EXPECT_TRUE(dupe("y.jpg", 10, "Pixel", "bbbbbbbbbbbbbbbb"));
}

TEST_F(UploadDupe, OriginalNameMatchesAndOnlyTheTenNewestCount) {
  // Stored as "x(2).jpg" but sent as "x.jpg": the match has to come from the original name in the
  // record.
  Json renamed = landed("r", "x(2).jpg", T0 - 1, "x.jpg");
  renamed["renamed"] = true;
  renamed["orig"] = "x.jpg";
  store::add_item(renamed);
  EXPECT_TRUE(dupe("x.jpg", 10, "Pixel"));
  // New items go to the front, so nine texts push the upload to tenth place, the last one looked
  // at. The text added after them makes it eleventh.
  for (int i = 0; i < 9; ++i) store::add_item(Json{{"id", "t" + std::to_string(i)}, {"kind", "text"}, {"text", "x"}, {"sender", "手机"}, {"ts", T0}});
  EXPECT_TRUE(dupe("x.jpg", 10, "Pixel"));
  store::add_item(Json{{"id", "t9"}, {"kind", "text"}, {"text", "y"}, {"sender", "手机"}, {"ts", T0}});
  EXPECT_FALSE(dupe("x.jpg", 10, "Pixel"));
}

// The same cleaned name, size and phone is a repeat only when it was sent under the same name,
// with no other digest, as an upload this run remembers.
TEST_F(UploadDupe, ADifferentSentNameOrDigestIsNoRepeat) {
  const std::string digest(64, 'a'), other(64, 'b');
  // "a?.dat" and "a*.dat" both clean to "a_.dat", so the cleaned name cannot tell two different
  // files apart. The noted name can.
  Json first = landed("q", "a_.dat", T0 - 1, "a?.dat");
  first["sha256"] = digest;
  store::add_item(first);
  struct Case {
    const char* sent;
    std::string sha;
    bool repeat;
  } cases[] = {
      {"a?.dat", "", true},       {"a?.dat", digest, true}, {"a?.dat", other, false},
      {"a*.dat", "", false},      {"a*.dat", digest, false}, {"a_.dat", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store::_upload_dupe("a_.dat", 10, "Pixel", "", c.sent, c.sha), c.repeat) << c.sent << " " << c.sha;
  }
  // An item whose name as sent this run never saw (listed before a restart) is no repeat.
  Json unseen = upload("never-noted", "n.dat", T0 - 1, "n.dat");
  // The file exists and the record is fresh, but landed() was not used, so no sent name was noted
  // for this id.
  write_file(store::folders().RECV / "n.dat", "x");
  store::add_item(unseen);
  EXPECT_FALSE(store::_upload_dupe("n.dat", 10, "Pixel", "", "n.dat"));
  // Nor is one whose file's digest is unknown, to an upload that gives one.
  store::add_item(landed("u", "u.dat", T0 - 1));
  EXPECT_TRUE(store::_upload_dupe("u.dat", 10, "Pixel", "", "u.dat"));
  EXPECT_FALSE(store::_upload_dupe("u.dat", 10, "Pixel", "", "u.dat", digest));
}

TEST_F(UploadDupe, PcFilesTextsAndEscapingPathsNeverMatch) {
  write_file(tmp / "outside.jpg", "x");
  // File, noted name, size and time all fit here; the sender set below is what rules it out.
  Json pc = landed("p", "p.jpg", T0);
  pc["sender"] = "电脑";
  Json text{{"id", "t"}, {"kind", "text"}, {"name", "t.jpg"}, {"size", 10}, {"sender", "手机"}, {"dev", "Pixel"}, {"ts", T0}};
  Json escaping = upload("e", "outside.jpg", T0, "../outside.jpg");
  for (auto* r : {&pc, &text, &escaping}) store::add_item(*r);
  EXPECT_FALSE(dupe("p.jpg", 10, "Pixel"));
  EXPECT_FALSE(dupe("t.jpg", 10, "Pixel"));
  EXPECT_FALSE(dupe("outside.jpg", 10, "Pixel"));
}

}  // namespace
}  // namespace meridoka
