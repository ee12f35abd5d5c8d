// The file-type tables of the file links (lower-case extensions, no dot) and the user-agent
// words of clients that fetch files directly.
#pragma once

#include <set>
#include <string>

namespace meridoka::transfer {

// Extensions WeChat's in-app browser will not download.
extern const std::set<std::string> WX_BLOCK;
// Extensions whose direct link first shows the download help page.
extern const std::set<std::string> DL_RISKY;
// Extensions WeChat's in-app browser shows inline.
extern const std::set<std::string> WX_INLINE_EXT;
// User-agent words of the companion app and download managers.
extern const char* const DIRECT_UA[5];
// Bluetooth major device class to kind text ("其它" for any other class).
std::string bt_major_kind(int major);

}  // namespace meridoka::transfer
