// The file-type tables.
#include "backend/transfer/file_types.h"

namespace meridoka::transfer {

// Entries are lower case without a dot, as link_ext() returns them; the lookup is exact.
const std::set<std::string> WX_BLOCK = {"7z",  "apk", "bat", "bin", "bz2", "cmd", "dll", "dmg", "exe", "gz",
                                        "iso", "jar", "msi", "part", "ps1", "rar", "sh",  "tar", "xz",  "zip"};
// Must stay below WX_BLOCK: globals of one file are initialised in order, and this copies its
// entries.
const std::set<std::string> DL_RISKY(WX_BLOCK.begin(), WX_BLOCK.end());
const std::set<std::string> WX_INLINE_EXT = {"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "webp",
                                             "csv", "doc", "docx", "m4a", "m4v", "md",  "mov", "mp3",
                                             "mp4", "pdf", "ppt", "pptx", "txt", "wav", "xls", "xlsx"};
// Searched for inside the lower-cased user agent, so a word with a capital would not match.
const char* const DIRECT_UA[5] = {"talvernixapp", "androiddownloadmanager", "downloadmanager", "okhttp", "dalvik"};

std::string bt_major_kind(int major) {
  static const char* kinds[] = {"其它", "电脑", "手机", "网络", "耳机/音箱", "外设", "打印/相机", "穿戴", "玩具", "医疗"};
  if (major < 0 || major > 9) return kinds[0];
  return kinds[major];
}

}  // namespace meridoka::transfer
