/*
 * Answers a file link with the file itself, a help page or a WeChat page. _serve_file() first
 * settles that the item is listed, is a file this caller may fetch and still stands on disk; only
 * then does it read the query flags and user agent and let choose_link_answer() pick. Each path
 * sends one answer and returns.
 */
#include "backend/transfer/file_links.h"

#include <filesystem>
#include <system_error>

#include "backend/store/file_info.h"
#include "backend/store/state.h"
#include "backend/transfer/dl_log.h"
#include "backend/transfer/file_links_rules.h"
#include "backend/transfer/help_pages.h"
#include "backend/transfer/peer.h"
#include "backend/transfer/stream.h"
#include "backend/http/exchange.h"
#include "backend/pages/links.h"
#include "backend/pages/pages.h"
#include "backend/runtime/runtime.h"

namespace meridoka::transfer {

std::string _dl_help_html(http::Exchange& a, const Json& it, bool in_wx) {
  // Its ZIP link carries the asking phone's own session token.
  return dl_help_page(it, in_wx, help_dev(a.q1("d")), _caller(a).token, pages::PAGE_I18N_JS());
}

void _serve_file(http::Exchange& a, std::string_view iid, bool inline_) {
  const std::optional<Json> listed = store::find_listed(iid);
  const Json* found = listed ? &*listed : nullptr;
  const Caller me = _caller(a);
  // Another phone's file is not there for this one.
  if (found == nullptr || pages::text_field(*found, "kind") != "file" || !_may_fetch(me, *found)) {
    // The same answer as for an unknown id, so a phone cannot tell that another's item exists.
    a._err(404, "文件不存在或已删除");
    return;
  }
  const Json& it = *found;
  const std::filesystem::path p = store::path_of(it);
  // With ec, a path that cannot be examined counts as no regular file instead of throwing.
  std::error_code ec;
  // A folder or a device in the file's place is refused like a missing file.
  if (p.empty() || !std::filesystem::is_regular_file(p, ec)) {
    a._err(404, "文件已被移动或删除");
    return;
  }
  const bool force_dl = flag_set(a.q1("dl")) || !inline_;
  const bool no_mark = flag_set(a.q1("nm"));
  const std::string name = pages::text_field(it, "name");
  const std::string ext = link_ext(name);
  const std::string ua = a.header("User-Agent");
  const bool in_wx = ua.find("MicroMessenger") != std::string::npos;
  const bool in_app = _direct_client(ua);
  // "setup.EXE" under "/d/" in an ordinary browser gives the help page; with nm=1 it gives the
  // file, as an attachment and with mark false.
  const LinkChoice c = choose_link_answer(ext, in_wx, in_app, force_dl, no_mark);
  switch (c.answer) {
    case LinkAnswer::help_page:
      _dl(dl_format("f %s %s 危险类型 → 说明页（浏览器）", {pages::text_field(it, "id"), name}));
      a._send(200, _dl_help_html(a, it, false), "text/html; charset=utf-8",
              http::Headers{{"Content-Disposition", std::string(HELP_PAGE_DISPOSITION)}});
      return;
    case LinkAnswer::wx_page: {
      const std::string link = pages::file_url(pages::text_field(it, "id"), name, me.token, true);
      a._send(200, wx_file_page(it, link, pages::PAGE_I18N_JS()), "text/html; charset=utf-8");
      return;
    }
    case LinkAnswer::file: {
      // The file can vanish after the test above, so opening it may still fail and needs its own
      // 404.
      base::UniqueFd f = store::open_item_file(it);
      if (!f.valid()) {
        a._err(404, "文件已被移动或删除");
        return;
      }
      _stream(a, std::move(f), it, c.attachment, c.mark);
      return;
    }
  }
}

}  // namespace meridoka::transfer
