#include "backend/transfer/file_links_rules.h"

#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::transfer {

namespace {
using ExtSet = std::set<std::string, std::less<>>;
const ExtSet RISKY_DOWNLOADS = {"rar", "dmg", "cmd", "sh",  "iso", "ps1", "bin",
                                "apk", "zip", "7z",  "part", "xz", "gz",  "bat",
                                "msi", "jar", "bz2", "exe", "dll", "tar"};
}  // namespace

const ExtSet DL_RISKY = RISKY_DOWNLOADS;
const ExtSet WX_BLOCK = RISKY_DOWNLOADS;

bool _direct_client(std::string_view ua) {
  const std::string low = base::lower(ua);
  for (std::string_view word : DIRECT_UA) {
    if (low.find(word) != std::string::npos) return true;
  }
  return false;
}

bool query_flag(const Json& query, const char* key) {
  if (!query.is_object()) return false;
  const auto it = query.find(key);
  if (it == query.end()) return false;
  const Json* v = &*it;
  if (v->is_array()) {
    if (v->empty()) return false;
    v = &(*v)[0];
  }
  if (!v->is_string()) return false;
  const std::string low = base::lower(v->get_ref<const std::string&>());
  return low == "1" || low == "true" || low == "yes";
}

std::string link_ext(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view seg = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = seg.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base::lower(seg.substr(dot + 1));
}

LinkChoice choose_link_answer(std::string_view ext, bool in_wx, bool in_app, bool force_dl, bool no_mark) {
  LinkChoice c;
  c.mark = !no_mark;
  if (DL_RISKY.contains(ext) && !in_app && !in_wx && !no_mark) {
    c.answer = LinkAnswer::help_page;
  } else if (in_wx && WX_BLOCK.contains(ext)) {
    c.answer = LinkAnswer::wx_page;
  } else {
    c.attachment = force_dl && !in_wx;
  }
  return c;
}

}  // namespace meridoka::transfer
