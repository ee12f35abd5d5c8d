// The pages and images a browser asks for.
#include "backend/api/page_routes.h"

#include <filesystem>
#include <string>

#include "backend/api/route_util.h"
#include "backend/api/session.h"
#include "backend/http/exchange.h"
#include "backend/phones/pairing.h"
#include "backend/phones/sessions.h"
#include "backend/runtime/runtime.h"
#include "backend/store/folders.h"
#include "backend/transfer/file_links_rules.h"
#include "backend/transfer/peer.h"
#include "base/json_file.h"
#include "base/text.h"

namespace meridoka::api {

namespace fs = std::filesystem;

namespace {

// Sends a page from the WEB folder to a paired caller and the pairing page to anyone else. Both go
// out with status 200, as does the `missing` text when the page file is not there.
void phone_page(http::Exchange& a, const char* file, const char* missing) {
  if (!api::_authed(a)) {
    pairing_page(a, 200, "");
    return;
  }
  const fs::path page = store::folders().WEB / file;
  if (!file_exists(page)) {
    a._send(200, missing, HTML);
    return;
  }
  std::string bytes;
  auto [ok, err] = base::read_file_bytes(page, bytes);
  auto secs = mtime_secs(page);
  // The file can vanish or become unreadable after the existence check, so both the read and the
  // time are tested; a failure leaves the handler as an exception.
  if (!ok || !secs) throw std::runtime_error("phone page unreadable: " + err);
  // Each "__QW_VER__" in the page becomes its file's modification time in seconds, so the sent
  // text changes when the file is saved anew. r_info reports the same time for index.html as
  // web_ver.
  a._send(200, base::replace_all(bytes, "__QW_VER__", std::to_string(*secs)), HTML);
}

// The link carries phones::PAIR, which is why r_qr_pair uses it for the PC alone.
std::string share_link() { return "http://" + runtime::run().LAN_IP + ":" + std::to_string(runtime::run().PORT.load()) + "/s/" + phones::PAIR; }

}  // namespace

bool r_ios(http::Exchange& a) {
  phone_page(a, "ios.html", "missing ios ui");
  return true;
}

bool r_index(http::Exchange& a) {
  phone_page(a, "index.html", "missing ui");
  return true;
}

bool r_jsqr(http::Exchange& a) {
  const fs::path f = store::folders().WEB / "jsqr.js";
  if (!file_exists(f)) {
    a._err(404, "missing scanner lib");
    return true;
  }
  std::string bytes;
  auto [ok, err] = base::read_file_bytes(f, bytes);
  if (!ok) throw std::runtime_error("scanner script unreadable: " + err);
  // Browsers may keep the script for 86400 seconds, so a replaced jsqr.js can take a day to reach
  // them.
  a._send(200, bytes, "application/javascript; charset=utf-8", http::Headers{{"Cache-Control", "max-age=86400"}});
  return true;
}

bool r_ca(http::Exchange& a) {
  const fs::path f = store::PKI() / "ca.pem";
  // A port of 0 or below means HTTPS is off, and the certificate is then refused even if ca.pem
  // exists.
  if (runtime::run().HTTPS_PORT.load() <= 0 || !file_exists(f)) {
    a._err(404, "HTTPS 未启用");
    return true;
  }
  std::string bytes;
  auto [ok, err] = base::read_file_bytes(f, bytes);
  if (!ok) throw std::runtime_error("certificate unreadable: " + err);
  a._send(200, bytes, "application/x-x509-ca-cert",
          http::Headers{{"Content-Disposition", "attachment; filename=\"meridoka-ca.crt\""}});
  return true;
}

bool r_qr_pair(http::Exchange& a) {
  if (!api::_authed(a)) {
    a._err(401, "未配对，不能获取连接二维码");
    return true;
  }
  std::string data = a.q1("data");
  // The pairing link is the PC's own to show: a phone is given only the code of a text it names.
  if (data.empty() && !transfer::_is_pc(a)) {
    a._err(403, "连接二维码只在电脑上显示");
    return true;
  }
  // A caller's own text is encoded as given; only the PC gets here with it empty.
  answer_qr(a, data.empty() ? share_link() : data, 9);
  return true;
}

bool r_qr_file(http::Exchange& a) {
  if (!api::_authed(a)) {
    a._err(401, "未配对，不能获取文件二维码");
    return true;
  }
  const std::string& path = a.path();
  // Drops four characters at each end of the path: 14 characters leave the 6 from index 4 on. A
  // path under 8 gives an empty id, where size() - 8 would wrap around.
  std::string iid = path.size() >= 8 ? path.substr(4, path.size() - 8) : std::string();
  const transfer::Caller me = transfer::_caller(a);
  const Json it = find_item(iid);
  if (!is_file_item(it) || !transfer::_may_fetch(me, it)) {
    a._err(404, "not found");
    return true;
  }
  // The code carries the asking phone's own session; one the PC shows pairs whoever scans it
  // with a session of its own.
  const std::string tok = me.pc ? phones::new_session() : me.token;
  std::string link = "http://" + runtime::run().LAN_IP + ":" + std::to_string(runtime::run().PORT.load()) + "/q/" + iid;
  // Without a token the link goes out with no "k" at all rather than an empty one.
  if (!tok.empty()) link += "?k=" + tok;
  answer_qr(a, link, 7);
  return true;
}

bool r_favicon(http::Exchange& a) {
  // 204 tells the browser there is no icon without making it an error.
  a._send(204, "", "image/x-icon");
  return true;
}

}  // namespace meridoka::api
