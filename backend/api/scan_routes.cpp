// The links phones reach by scanning the PC's QR codes.
#include "backend/api/scan_routes.h"

#include <filesystem>
#include <string>

#include "backend/api/route_util.h"
#include "backend/api/session.h"
#include "backend/http/exchange.h"
#include "backend/pages/links.h"
#include "backend/pages/pages.h"
#include "backend/phones/pairing.h"
#include "backend/phones/sessions.h"
#include "backend/phones/status.h"
#include "backend/store/outbox.h"
#include "backend/store/state.h"
#include "backend/transfer/peer.h"
#include "base/clock.h"

namespace meridoka::api {

namespace fs = std::filesystem;

namespace {

// The pairing token of a scan link, accepted or not.
bool scan_token_ok(const http::Exchange& a) { return phones::pair_ok(trim_slashes(std::string_view(a.path()).substr(3))); }

// A pairing by the scan link hands the phone a session of its own (pushing out a bound one
// unused for long when the table is full); the PC gets none. False (with the refusal
// answered) when the phone may not be handed one now.
bool paired_session(http::Exchange& a, std::string& tok) {
  tok.clear();
  if (!transfer::_hands_cookie(a)) return true;
  phones::MintRefusal why = phones::MintRefusal::none;
  tok = phones::new_session(a.peer_ip(), &why, true);
  if (!tok.empty()) return true;
  pairing_page(a, phones::refusal_status(why), phones::refusal_text(why));
  return false;
}

}  // namespace

bool r_scan_pair(http::Exchange& a) {
  if (!scan_token_ok(a)) {
    pairing_page(a, 403, "连接码无效或已失效，请重新扫电脑上的二维码");
    return true;
  }
  phones::status().scanned(base::now());
  std::string tok;
  if (paired_session(a, tok)) redirect(a, "/", tok);
  return true;
}

bool r_scan_grab(http::Exchange& a) {
  if (!scan_token_ok(a)) {
    pairing_page(a, 403, "连接码已失效，请重新扫电脑上的二维码");
    return true;
  }
  phones::status().scanned(base::now());
  std::string tok;
  if (!paired_session(a, tok)) return true;
  Json pend = store::pending_outbox();
  std::string loc;
  if (!from_wechat(a) && pend.size() == 1) {
    loc = pages::file_url(store::text_member(pend[0], "id"), store::text_member(pend[0], "name"), tok, true);
  } else {
    loc = pend.empty() ? std::string("/") : "/x/" + phones::PAIR;
  }
  redirect(a, loc, tok);
  return true;
}

bool r_scan_receive(http::Exchange& a) {
  if (!scan_token_ok(a)) {
    pairing_page(a, 403, "连接码已失效，请重新扫电脑上的二维码");
    return true;
  }
  Json pend = store::pending_outbox();
  if (pend.empty()) {
    redirect(a, "/");
    return true;
  }
  // The phone that "/g/" has just paired comes with its cookie and keeps that session; a key
  // in the link is never made the cookie.
  std::string tok;
  if (transfer::_hands_cookie(a)) {
    tok = transfer::cookie_token(a.header("Cookie"));
    if (tok.empty() || !phones::session_device(tok, "")) {
      if (!paired_session(a, tok)) return true;
    }
  }
  http::Headers extra;
  if (!tok.empty()) extra.emplace_back("Set-Cookie", transfer::_cookie(a, tok));
  a._send(200, pages::grab_html(pend, from_wechat(a), tok), HTML, extra);
  return true;
}

bool r_file_qr_link(http::Exchange& a) {
  if (!api::_authed(a)) {
    a._err(401, "二维码已失效，请回电脑端重新生成");
    return true;
  }
  std::string iid = trim_slashes(std::string_view(a.path()).substr(3));
  Json it = find_item(iid);
  const transfer::Caller me = transfer::_caller(a);
  if (!is_file_item(it) || !transfer::_may_fetch(me, it)) {
    a._err(404, "文件不存在或已删除");
    return true;
  }
  // The receive page's link carries the pairing token: only the PC and a phone's own bound
  // session in its cookie are led there. A key brought in the link (whoever was handed it) is
  // taken on to this file alone, which answers WeChat in its own way; it never becomes the
  // browser's cookie.
  const bool to_pairing = from_wechat(a) && (me.pc || (!me.by_link && !me.did.empty()));
  redirect(a, to_pairing ? "/x/" + phones::PAIR : pages::file_url(iid, store::text_member(it, "name"), me.token, true));
  return true;
}

}  // namespace meridoka::api
