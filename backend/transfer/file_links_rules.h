// How a file link is answered, apart from the connection: which clients download directly,
// the query flags, and the choice between the file, the help page and the WeChat page.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::transfer {

// User-agent words of download managers and the companion app, lower case.
inline constexpr std::array<std::string_view, 5> DIRECT_UA = {
    "talvernixapp", "androiddownloadmanager", "downloadmanager", "okhttp", "dalvik"};

// Extensions that phone browsers refuse over plain HTTP (and WeChat blocks).
extern const std::set<std::string, std::less<>> DL_RISKY;
extern const std::set<std::string, std::less<>> WX_BLOCK;

// Whether the user agent, lower-cased, holds a word of DIRECT_UA.
bool _direct_client(std::string_view ua);

// A query flag: its first value lower-cased is "1", "true" or "yes" (not trimmed).
bool query_flag(const Json& query, const char* key);

// The item name's extension for the risky-type tests: after the last "." of its last "/"
// segment, lower case; "" without a dot.
std::string link_ext(std::string_view name);

enum class LinkAnswer { file, help_page, wx_page };

struct LinkChoice {
  LinkAnswer answer = LinkAnswer::file;
  bool attachment = false;
  bool mark = true;
};

// The file link's decision from the extension, WeChat, a direct client, `dl`/"/d/" and `nm`.
LinkChoice choose_link_answer(std::string_view ext, bool in_wx, bool in_app, bool force_dl, bool no_mark);

}  // namespace meridoka::transfer
