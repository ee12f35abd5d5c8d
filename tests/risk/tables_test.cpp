// Extension classes, the last-extension rule and the content signatures.
#include "backend/risk/tables.h"

#include <gtest/gtest.h>

namespace meridoka::risk {
namespace {

using namespace std::string_literals;

// The exact sizes make a change to a table show up here. 16 + 23 + 15 is 54, and "jar", which
// belongs to two classes, counts once, which fits the 53 risky extensions.
TEST(RiskTables, ClassesAndTheirOverlaps) {
  EXPECT_EQ(EXEC_EXTS.size(), 16u);
  EXPECT_EQ(SCRIPT_EXTS.size(), 23u);
  EXPECT_EQ(PKG_EXTS.size(), 15u);
  EXPECT_EQ(RISKY_EXTS.size(), 53u);
  EXPECT_EQ(BENIGN_DOC_EXTS.size(), 30u);
  EXPECT_TRUE(SCRIPT_EXTS.contains("jar") && PKG_EXTS.contains("jar"));
  EXPECT_TRUE(SCRIPT_EXTS.contains("lnk") && SCRIPT_EXTS.contains("url"));
  // An extension in PE_EXTS has to be an executable one too, and no harmless document type may
  // also be risky. "msi" stays out of PE_EXTS: its signature below is not "MZ".
  for (const auto& e : PE_EXTS) EXPECT_TRUE(EXEC_EXTS.contains(e)) << e;
  for (const auto& e : BENIGN_DOC_EXTS) EXPECT_FALSE(RISKY_EXTS.contains(e)) << e;
  EXPECT_FALSE(PE_EXTS.contains("msi"));
}

// The extension is what follows the last dot of the last path part, without surrounding spaces and
// in lower case, also beyond ASCII. A leading dot counts, so ".bashrc" gives "bashrc"; a dot at
// the end gives nothing.
TEST(RiskTables, ExtOf) {
  struct Case {
    std::string name;
    const char* ext;
  } cases[] = {
      {"Report.PDF", "pdf"},
      {"archive.tar.gz", "gz"},
      {".bashrc", "bashrc"},
      {" setup. EXE ", "exe"},
      {"README", ""},
      {"ends.", ""},
      {"", ""},
      {"INSTALL.ÉXE", "éxe"},
      {"photos.2024/README", ""},  // a dot in a folder part is no extension
      {"a.b/c.Txt", "txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ext_of(c.name), c.ext) << c.name;
}

// There are three answers: the head fits, it does not, or the extension has no signature to
// compare. An empty head is a mismatch for "apk" but no answer for an empty extension.
// "PK\x07\x08" passes as a jar and fails as an msix, so the ZIP-based types do not share one rule.
TEST(RiskTables, MagicOk) {
  struct Case {
    const char* ext;
    // A std::string, because some heads hold zero bytes: "MSCF\0\0\0\0"s has eight bytes, where a
    // plain C string would end after four.
    std::string head;
    std::optional<bool> want;
  } cases[] = {
      {"apk", "PK\x03\x04rest"s, true},
      {"apk", "", false},
      {"jar", "PK\x07\x08"s, true},
      {"msix", "PK\x07\x08"s, false},
      {"msixbundle", "PK\x05\x06"s, false},
      {"msu", "MSCF\0\0\0\0"s, false},
      {"msu", "MSU!"s, true},
      {"cab", "MSCF"s, true},
      {"deb", "!<arch>\ndebian"s, true},
      {"deb", "!<arc"s, false},
      {"msi", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, true},
      {"rpm", "\xED\xAB\xEE\xDB"s, true},
      {"appimage", "\x7F" "ELF\x02"s, true},
      {"pkg", "xar!"s, true},
      {"mpkg", "rax!"s, false},
      {"exe", "MZ", std::nullopt},
      {"txt", "PK\x03\x04"s, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(_magic_ok(c.ext, c.head), c.want) << c.ext;
}

}  // namespace
}  // namespace meridoka::risk
