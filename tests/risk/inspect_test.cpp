// The risk check on small files that the test writes itself.
#include "backend/risk/inspect.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "backend/risk/file_head.h"
#include "backend/store/file_info.h"
#include "tests/risk/pe_fixture.h"
#include "tests/support/test_env.h"

namespace meridoka::risk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using fixture::Pe;
using fixture::pe_image;
using testing::TempDir;
using testing::write_file;

// Small byte strings and built PE images are written to disk, and inspect() is asked for a record
// under a chosen name; the record's level, codes, signature, architecture, size and digest are
// then compared field by field. The later tests take the parts separately: is_risky() on finished
// records, is_own_release() on names, and the head and digest readers on files that can and cannot
// be read. The name and the content are judged together, so most rows of the table pair one with
// the other on purpose.
const std::string RLO = "\u202E";
const std::string ZIP = "PK\x03\x04"s + std::string(60, 'z');
const std::string MSI = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(60, 'm');
const std::string TEXT = "just some words\n";
// The header offset at byte 60 is zero, so it points back at "MZ", where no PE signature stands.
const std::string BROKEN_PE = "MZ"s + std::string(200, '\0');  // lfanew 0

// The codes are compared as a list, so their order counts. The signature is Json because it has
// three answers: true, false, and null when it cannot be told or the content is no PE image.
struct Case {
  std::string name;
  std::string content;
  const char* level;
  std::vector<std::string> codes;
  Json is_signed;
  const char* arch;
};

// A danger code displaces the exec_ codes, while the signature and architecture are still
// reported: the signed image under the name with RLO has only "rtl", yet keeps true and "x64".
// Several danger codes can stand together, in the order rtl, double_ext, fake_ext. RLO is the
// right-to-left override, which makes "fdp.exe" display as "exe.pdf".
TEST(Inspect, FixtureTable) {
  const std::string signed_x64 = pe_image({.cert_size = 0x300});
  const std::string unsigned_x86 = pe_image({.machine = 0x14C, .pe32_plus = false});
  const std::string arm64 = pe_image({.machine = 0xAA64, .cert_size = 16});
  const std::string arm = pe_image({.machine = 0x1C4, .pe32_plus = false, .cert_size = 16});
  // Cut here, the machine type can still be read, so the architecture is known but the signature
  // is null. The shorter cut below loses the architecture as well and counts as broken.
  const std::string cut_in_optional = pe_image({}).substr(0, 160);  // directory count cut off
  const std::string cut_in_coff = pe_image({}).substr(0, 140);      // COFF header cut off
  const Case cases[] = {
      {"setup.exe", signed_x64, "warn", {"exec_signed"}, true, "x64"},
      {"setup.exe", unsigned_x86, "warn", {"exec_unsigned"}, false, "x86"},
      {"Driver.SYS", arm64, "warn", {"exec_signed"}, true, "arm64"},
      {"tool.dll", arm, "warn", {"exec_signed"}, true, "arm"},
      {"tool.exe", cut_in_optional, "warn", {"exec_unknown"}, nullptr, "x64"},
      {"tool.exe", cut_in_coff, "danger", {"broken_pe"}, nullptr, ""},
      {"tool.exe", BROKEN_PE, "danger", {"broken_pe"}, nullptr, ""},
      {"tool.exe", "MZ", "danger", {"fake_ext"}, nullptr, ""},
      {"tool.exe", TEXT, "danger", {"fake_ext"}, nullptr, ""},
      {"setup.msi", MSI, "warn", {"exec_unknown"}, nullptr, ""},
      {"setup.msi", TEXT, "danger", {"fake_ext"}, nullptr, ""},
      {"setup.msi", unsigned_x86, "warn", {"exec_unsigned"}, false, "x86"},
      {"invoice" + RLO + "fdp.exe", signed_x64, "danger", {"rtl"}, true, "x64"},
      {"report.pdf.exe", unsigned_x86, "danger", {"double_ext"}, false, "x86"},
      {"report.pdf.exe", TEXT, "danger", {"double_ext", "fake_ext"}, nullptr, ""},
      {"report.pdf. exe", unsigned_x86, "warn", {"exec_unsigned"}, false, "x86"},
      {"Q3 report.pdf" + std::string(60, ' ') + ".exe", unsigned_x86, "danger", {"double_ext"}, false, "x86"},
      {"Q3 report.pdf\t \u200B.exe", TEXT, "danger", {"double_ext", "fake_ext"}, nullptr, ""},
      // The stored names of second copies: the number tag, and padding before it, seen through.
      {"Q3 report.pdf" + std::string(60, ' ') + "(2).exe", unsigned_x86, "danger", {"double_ext"}, false, "x86"},
      {"report.pdf(17).exe", unsigned_x86, "danger", {"double_ext"}, false, "x86"},
      {"report.pdf \u200B(a3f09c).exe", unsigned_x86, "danger", {"double_ext"}, false, "x86"},
      {"report.pdf(draft).exe", unsigned_x86, "warn", {"exec_unsigned"}, false, "x86"},
      {"report(2).pdf", TEXT, "ok", {}, nullptr, ""},
      {"a" + RLO + "b.pdf.exe", TEXT, "danger", {"rtl", "double_ext", "fake_ext"}, nullptr, ""},
      {"photo.jpg", signed_x64, "danger", {"hidden_exe"}, true, "x64"},
      {"photo.jpg", BROKEN_PE, "danger", {"hidden_exe"}, nullptr, ""},
      {"holiday.apk", TEXT, "danger", {"fake_ext"}, nullptr, ""},
      {"holiday.apk", ZIP, "warn", {"package"}, nullptr, ""},
      {"lib.jar", ZIP, "warn", {"script"}, nullptr, ""},
      {"run.bat", "@echo off\r\n", "warn", {"script"}, nullptr, ""},
      {"deploy.sh", "#!/bin/sh\n", "warn", {"script"}, nullptr, ""},
      {"Start.lnk", "L\0\0\0"s, "warn", {"shortcut"}, nullptr, ""},
      {"site.url", "[InternetShortcut]\n", "warn", {"shortcut"}, nullptr, ""},
      {"disk.iso", TEXT, "warn", {"package"}, nullptr, ""},
      {"photos.zip", ZIP, "ok", {}, nullptr, ""},
      {"notes.txt", TEXT, "ok", {}, nullptr, ""},
      {"no_extension" + RLO, signed_x64, "ok", {}, nullptr, ""},
      {"sub.dir/folder/report.pdf.exe", unsigned_x86, "danger", {"double_ext"}, false, "x86"},
      // A name alone earns no trust.
      {"MERIDOKASETUP.EXE", unsigned_x86, "warn", {"exec_unsigned"}, false, "x86"},
      {"dl/meridoka.exe", BROKEN_PE, "danger", {"broken_pe"}, nullptr, ""},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file on disk has a neutral name such as "f0", so the extension that is judged can only
    // come from the name passed to inspect().
    const fs::path p = dir / ("f" + std::to_string(n++));
    write_file(p, c.content);
    const Json r = inspect(p, c.name);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // The order of the keys is part of the check: a record sorted by name would begin with "arch"
    // and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "codes", "ext", "signed", "arch", "size", "sha256"}));
    EXPECT_EQ(r["level"], c.level);
    EXPECT_EQ(r["codes"].get<std::vector<std::string>>(), c.codes);
    EXPECT_EQ(r["signed"], c.is_signed);
    EXPECT_EQ(r["arch"], c.arch);
    EXPECT_EQ(r["size"], c.content.size());
    // A digest is expected only for a record above "ok" with some content; harmless files such as
    // notes.txt leave it empty.
    const std::string want_sha = std::string(c.level) == "ok" || c.content.empty() ? "" : store::sha256_file(p);
    EXPECT_EQ(r["sha256"], want_sha);
    EXPECT_EQ(is_risky(r), std::string(c.level) != "ok");
  }
}

// Without a second argument the name is taken from the path. A missing file keeps its extension
// but gets level "ok", size 0 and no codes, unlike the empty tool.exe of the next test, which
// exists and is judged fake_ext.
TEST(Inspect, NameFromPathAndMissingFile) {
  TempDir dir;
  write_file(dir / "run.cmd", "echo\r\n");
  const Json r = inspect(dir / "run.cmd");
  EXPECT_EQ(r["level"], "warn");
  EXPECT_EQ(r["ext"], "cmd");
  const Json gone = inspect(dir / "gone.exe");
  EXPECT_EQ(gone["level"], "ok");
  EXPECT_EQ(gone["size"], 0);
  EXPECT_EQ(gone["ext"], "exe");
  EXPECT_TRUE(gone["codes"].empty());
}

// The record holds an empty string here, not the SHA-256 of zero bytes, although _sha256() itself
// returns that digest for an empty file.
TEST(Inspect, EmptyExecutableKeepsEmptyDigest) {
  TempDir dir;
  write_file(dir / "tool.exe", "");
  const Json r = inspect(dir / "tool.exe");
  EXPECT_EQ(r["level"], "danger");
  EXPECT_EQ(r["codes"], Json::array({"fake_ext"}));
  EXPECT_EQ(r["sha256"], "");
}

TEST(Inspect, HashLimitIsInclusive) {
  TempDir dir;
  // 67108864 is 64 x 1024 x 1024 bytes. A file of that size still gets its 64 hex digits; one byte
  // more leaves the digest empty, while the level stays "warn".
  for (std::uintmax_t size : {std::uintmax_t(67108864), std::uintmax_t(67108865)}) {
    const fs::path p = dir / ("big" + std::to_string(size) + ".bat");
    write_file(p, "@echo off\r\n");
    // Growing the file fills it with zero bytes after the script line, so no buffer of 64 MiB is
    // needed.
    fs::resize_file(p, size);
    const Json r = inspect(p);
    EXPECT_EQ(r["level"], "warn");
    EXPECT_EQ(r["sha256"].get<std::string>().size(), size == 67108864 ? 64u : 0u) << size;
  }
}

// Anything but an object whose level is the text "warn" or "danger" must give false without
// throwing: null, an empty object, a number as level, or an array that contains "warn".
TEST(IsRisky, RecordsAndNonRecords) {
  EXPECT_FALSE(is_risky(Json()));
  EXPECT_FALSE(is_risky(Json::object()));
  EXPECT_FALSE(is_risky(Json{{"level", "ok"}}));
  EXPECT_TRUE(is_risky(Json{{"level", "warn"}}));
  EXPECT_TRUE(is_risky(Json{{"level", "danger"}}));
  EXPECT_FALSE(is_risky(Json{{"level", 3}}));
  EXPECT_FALSE(is_risky(Json::array({"warn"})));
}

// Spaces around the whole text are dropped, both slashes separate folders and case is ignored. A
// space after the last slash belongs to the name, so "x/ meridoka.exe" does not match.
TEST(IsOwnRelease, NamesFoldersAndCase) {
  EXPECT_TRUE(is_own_release("meridoka.exe"));
  EXPECT_TRUE(is_own_release(" C:\\dl\\MERIDOKASETUP.EXE "));
  EXPECT_TRUE(is_own_release("a/b/络匣.apk"));
  EXPECT_FALSE(is_own_release("meridoka.exe.txt"));
  EXPECT_FALSE(is_own_release("x/ meridoka.exe"));
  EXPECT_FALSE(is_own_release(""));
}

TEST(FileHead, LengthsAndUnreadablePaths) {
  TempDir dir;
  write_file(dir / "small", std::string(100, 's'));
  write_file(dir / "big", std::string(5000, 'b'));
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // An ordinary open of a FIFO for reading blocks until a writer comes, and none ever does here,
  // so a reader that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(_read_head(dir / "small").size(), 100u);
  // Without a length the head is at most 4096 bytes; the file of 100 bytes above simply comes back
  // whole.
  EXPECT_EQ(_read_head(dir / "big"), std::string(4096, 'b'));
  EXPECT_EQ(_read_head(dir / "big", 10), std::string(10, 'b'));
  for (const char* bad : {"missing", "folder", "dangling", "fifo"}) {
    EXPECT_EQ(_read_head(dir / bad), "") << bad;
    // An unreadable path gives an empty string, which callers can tell from the digest of an empty
    // file.
    EXPECT_EQ(_sha256(dir / bad), "") << bad;
  }
  // A pipe with a risky name is judged unreadable, not waited on.
  EXPECT_EQ(inspect(dir / "fifo", "x.exe")["size"], 0);
}

TEST(FileHead, DigestInPiecesMatchesWhole) {
  TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "exact", std::string(2 * 524288, 'a'));
  EXPECT_EQ(_sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string d = _sha256(dir / "exact");
  // Both digest functions must agree on these 1048576 bytes, since the fixture table takes its
  // expected values from store::sha256_file().
  EXPECT_EQ(d, store::sha256_file(dir / "exact"));
  // Only lower-case digits pass, so a digest in capitals would fail even with the right value.
  EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(d.size(), 64u);
}

}  // namespace
}  // namespace meridoka::risk
