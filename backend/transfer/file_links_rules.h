// How a file link is answered, apart from the connection: which clients download directly,
// the query flags, and the choice between the file, the help page and the WeChat page.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::transfer {

// Whether the user agent, lower-cased, holds a word of DIRECT_UA (a download manager or the
// companion app).
bool _direct_client(std::string_view ua);

// A query flag's value (its first one) set: lower-cased it is "1", "true" or "yes" (not trimmed).
bool flag_set(std::string_view value);

// The item name's extension for the risky-type tests: after the last "." of its last "/"
// segment, lower case; "" without a dot.
std::string link_ext(std::string_view name);

enum class LinkAnswer { file, help_page, wx_page };

struct LinkChoice {
  LinkAnswer answer = LinkAnswer::file;
  bool attachment = false;
  bool mark = true;
};

// The file link's answer from the extension (risky: in DL_RISKY / WX_BLOCK), WeChat, a direct
// client, the download wish (`dl` or "/d/") and `nm`.
LinkChoice choose_link_answer(std::string_view ext, bool in_wx, bool in_app, bool force_dl, bool no_mark);

}  // namespace meridoka::transfer
