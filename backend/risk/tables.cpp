/*
 * Holds the extension sets and signature rows, and the two lookups that use them. ext_of turns a
 * file name into the lower-case key the sets are written in, and _magic_ok compares a file's first
 * bytes with the row for such a key. The tables are constant once built.
 */
#include "backend/risk/tables.h"

#include <vector>

#include "base/unicode.h"

namespace meridoka::risk {

namespace {

using ExtSet = std::set<std::string, std::less<>>;

ExtSet union_of(std::initializer_list<const ExtSet*> sets) {
  ExtSet all;
  for (const ExtSet* s : sets) all.insert(s->begin(), s->end());
  return all;
}

struct MagicRow {
  std::vector<std::string_view> exts;
  std::vector<std::string_view> signatures;
};

using namespace std::string_view_literals;

// The sv suffix keeps each signature's length explicit, and a static inside the function is built
// at first use, whatever the start-up order of other globals.
const std::vector<MagicRow>& magic_rows() {
  static const std::vector<MagicRow> rows = {
      {{"msi", "msp", "mst"}, {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}},
      {{"apk", "jar"}, {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv}},
      {{"msix", "appx"}, {"PK\x03\x04"sv, "PK\x05\x06"sv}},
      {{"msixbundle", "appxbundle"}, {"PK\x03\x04"sv}},
      {{"pkg", "mpkg"}, {"xar!"sv}},
      {{"deb"}, {"!<arch>"sv}},
      {{"rpm"}, {"\xED\xAB\xEE\xDB"sv}},
      {{"appimage"}, {"\x7F" "ELF"sv}},
      {{"msu"}, {"MSU"sv}},
      {{"cab"}, {"MSCF"sv}},
  };
  return rows;
}

}  // namespace

const ExtSet EXEC_EXTS = {"exe", "dll", "scr", "com", "cpl", "ocx", "sys", "drv", "pif",
                          "msi", "msp", "mst", "msix", "msixbundle", "appx", "appxbundle"};
const ExtSet SCRIPT_EXTS = {"bat", "cmd", "command", "ps1", "psm1", "psd1", "sh", "bash",
                            "zsh", "js", "jse", "vbs", "vbe", "wsf", "wsh", "hta", "scf",
                            "inf", "reg", "jar", "jnlp", "lnk", "url"};
const ExtSet PKG_EXTS = {"apk", "ipa", "jar", "deb", "rpm", "pkg", "mpkg", "dmg",
                         "appimage", "iso", "img", "vhd", "vhdx", "cab", "msu"};
// Must stay below the three sets it reads, because globals of one source file are built from top
// to bottom. "jar" is in two of them, so 16 + 23 + 15 gives 53.
const ExtSet RISKY_EXTS = union_of({&EXEC_EXTS, &SCRIPT_EXTS, &PKG_EXTS});
const ExtSet PE_EXTS = {"exe", "dll", "scr", "com", "cpl", "ocx", "sys", "drv", "pif"};
const ExtSet BENIGN_DOC_EXTS = {"pdf", "doc", "docx", "docm", "xls", "xlsx", "xlsm", "ppt",
                                "pptx", "rtf", "txt", "csv", "jpg", "jpeg", "png", "gif",
                                "bmp", "webp", "heic", "mp3", "wav", "mp4", "mov", "mkv",
                                "avi", "zip", "rar", "7z", "gz", "tar"};
const ExtSet OWN_RELEASE_NAMES = {"meridoka.exe", "meridokasetup.exe", "meridoka.apk",
                                  "meridokasetup.apk", "络匣.exe", "络匣.apk", "絡匣.exe",
                                  "絡匣.apk"};

std::string ext_of(std::string_view name) {
  std::string text = base::strip(name);
  const auto slash = text.rfind('/');
  if (slash != std::string::npos) text.erase(0, slash + 1);
  // The last dot decides: "a.tar.gz" gives "gz", "setup.exe." gives "", and ".profile" gives
  // "profile".
  const auto dot = text.rfind('.');
  if (dot == std::string::npos) return {};
  return base::lower(base::strip(std::string_view(text).substr(dot + 1)));
}

// The comparison is exact, so ext must already be in the form ext_of returns. An extension such as
// "exe" has no row and gives nothing, not false.
std::optional<bool> _magic_ok(std::string_view ext, std::string_view head) {
  for (const MagicRow& row : magic_rows()) {
    bool listed = false;
    for (std::string_view e : row.exts) listed = listed || e == ext;
    if (!listed) continue;
    for (std::string_view sig : row.signatures) {
      // A head shorter than the signature yields a shorter piece, which compares unequal instead
      // of failing.
      if (head.substr(0, sig.size()) == sig) return true;
    }
    return false;
  }
  return std::nullopt;
}

}  // namespace meridoka::risk
