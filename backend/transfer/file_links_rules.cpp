/*
 * Reduces the user agent, query values and item name to plain facts, from which
 * choose_link_answer() picks one answer without touching the connection.
 */
#include "backend/transfer/file_links_rules.h"

#include "backend/transfer/file_types.h"
#include "base/unicode.h"

namespace meridoka::transfer {

bool _direct_client(std::string_view ua) {
  const std::string low = base::lower(ua);
  for (const char* word : transfer::DIRECT_UA) {
    if (low.find(word) != std::string::npos) return true;
  }
  return false;
}

bool flag_set(std::string_view value) {
  const std::string low = base::lower(value);
  return low == "1" || low == "true" || low == "yes";
}

std::string link_ext(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view seg = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // "a.tar.GZ" gives "gz"; "v1.2/readme" gives "", since a dot in an earlier segment does not
  // count.
  const auto dot = seg.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base::lower(seg.substr(dot + 1));
}

LinkChoice choose_link_answer(std::string_view ext, bool in_wx, bool in_app, bool force_dl, bool no_mark) {
  LinkChoice c;
  c.mark = !no_mark;
  // no_mark waives this page only: the WeChat test below ignores it.
  if (transfer::DL_RISKY.contains(std::string(ext)) && !in_app && !in_wx && !no_mark) {
    c.answer = LinkAnswer::help_page;
  } else if (in_wx && transfer::WX_BLOCK.contains(std::string(ext))) {
    c.answer = LinkAnswer::wx_page;
  } else {
    // Inside WeChat the file is not sent as an attachment, even under "/d/".
    c.attachment = force_dl && !in_wx;
  }
  return c;
}

}  // namespace meridoka::transfer
