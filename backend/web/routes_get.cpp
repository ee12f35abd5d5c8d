// The GET route table, tested in order; the first row that answers ends the dispatch.
// Rows are route functions over the handler: a gate returns false to let the request go on.
#include "backend/phones/pairing.h"
#include "backend/web/routes_get.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/devnames.h"
#include "backend/store/file_info.h"
#include "backend/store/folders.h"
#include "backend/store/recv_names.h"
#include "backend/store/state.h"
#include "backend/store/zip_copy.h"
#include "backend/web/app_state.h"
#include "backend/web/get_services.h"
#include "backend/http/exchange.h"
#include "backend/runtime/lan.h"
#include "backend/pages/links.h"
#include "backend/pages/pages.h"
#include "backend/web/pki.h"
#include "backend/pages/qr.h"
#include "backend/http/routes.h"
#include "backend/runtime/runtime.h"
#include "backend/runtime/update_check.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/phones/status.h"
#include "backend/transfer/file_types.h"
#include "backend/transfer/peer.h"
#include "backend/api/session.h"

namespace meridoka::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* HTML = "text/html; charset=utf-8";

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// failing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text with every leading and trailing "/" removed.
std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The item id of a file path: the rest after the prefix up to its first "/".
std::string id_after(std::string_view path, std::size_t prefix_len) {
  // prefix_len must not exceed the path length, or substr throws; the callers are reached through
  // rows that match the same prefix. "/f/ab12/a.pdf" with 3 gives "ab12", and without a second
  // slash the whole rest is the id.
  std::string_view rest = path.substr(prefix_len);
  return std::string(rest.substr(0, rest.find('/')));
}

// WeChat's built-in browser names itself this way in its User-Agent.
bool from_wechat(const http::Exchange& a) { return a.header("User-Agent").find("MicroMessenger") != std::string::npos; }

// The first listed entry with exactly this id, or null.
Json find_item(std::string_view iid) {
  // Returns a copy, so callers may change it without touching the list.
  for (const Json& it : store::list_items()) {
    if (store::text_member(it, "id") == iid) return it;
  }
  return nullptr;
}
// False for the null that find_item returns, so one test covers both a missing item and an item
// that is not a file.
bool is_file_item(const Json& it) { return it.is_object() && store::text_member(it, "kind") == "file"; }

bool file_exists(const fs::path& p) {
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  return fs::exists(p, ec);
}

// Lower case without the dot: "a.tar.GZ" gives "gz", and a name without a dot gives "".
std::string ext_of(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : base::ascii_lower(name.substr(dot + 1));
}

// Whole seconds of a file's modification time; nothing when it cannot be read.
std::optional<long long> mtime_secs(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec);
}

// With cookie set, the browser is given its session on the way, so the page it is sent to can
// already see it as paired.
void redirect(http::Exchange& a, const std::string& location, bool cookie) {
  http::Headers h{{"Location", location}};
  if (cookie) h.emplace_back("Set-Cookie", transfer::_cookie());
  a._send(302, "", "text/plain", h);
}

void pairing_page(http::Exchange& a, int code, std::string_view error) { a._send(code, pages::pair_page(error), HTML); }

// The pairing token of a scan link, accepted or not.
bool scan_token_ok(const http::Exchange& a) { return phones::pair_ok(trim_slashes(std::string_view(a.path()).substr(3))); }

// Carries the current pairing token, so whoever gets this link can pair; r_qr_pair checks the
// session before it draws it.
std::string share_link() { return "http://" + runtime::LAN_IP + ":" + std::to_string(runtime::PORT.load()) + "/s/" + phones::PAIR; }

// Answers a QR image of data, or a refusal when no symbol holds it.
void answer_qr(http::Exchange& a, std::string_view data, int scale) {
  if (!pages::QR_AVAILABLE) {
    a._err(500, "二维码组件缺失");
    return;
  }
  // An empty result means the data does not fit, which is the caller's input and therefore a 400,
  // unlike the missing component above.
  auto png = pages::qr_png(data, scale);
  if (!png) {
    a._err(400, "内容太长，无法生成二维码");
    return;
  }
  a._send(200, *png, "image/png");
}

// ---- open routes ------------------------------------------------------------------------

bool r_health(http::Exchange& a) {
  Json r = Json::object();
  r["ok"] = true;
  r["name"] = "MERIDOKA";
  a._json(r);
  return true;
}

bool r_hello(http::Exchange& a) {
  std::string host = a.header("Host");
  // Offers the phone the address it used to get here, without the port; LAN_IP stands in when the
  // Host header gives none.
  std::string ip = host.substr(0, host.find(':'));
  if (ip.empty()) ip = runtime::LAN_IP;
  Json r = Json::object();
  r["ok"] = true;
  r["app"] = "MERIDOKA";
  r["ver"] = 4;
  r["instance"] = runtime::INSTANCE;
  r["name"] = runtime::PC_NAME;
  r["host"] = runtime::PC_NAME;
  r["port"] = runtime::PORT.load();
  // Anyone may ask for the basic fields, since this row lies above the session gate. The machine
  // id and the pairing link are added only for a caller that already holds a valid pairing token.
  if (phones::pair_ok(a.q1("t"))) {
    r["ip"] = ip;
    r["machine"] = runtime::machine_id();
    r["url"] = "http://" + ip + ":" + std::to_string(runtime::PORT.load()) + "/s/" + phones::PAIR;
  }
  a._json(r);
  return true;
}

bool r_bye(http::Exchange& a) {
  Json r = Json::object();
  // Open to unpaired callers, so the peer address is passed along with the id; "ok" is whatever
  // drop_device reports.
  r["ok"] = phones::drop_device(a.q1("bye"), a.peer_ip());
  a._json(r);
  return true;
}

// The links of the sending module answer a notice while that module is off.
bool gate_send_off(http::Exchange& a) {
  static constexpr std::array<std::string_view, 6> GATED = {"/f/", "/d/", "/q/", "/x/", "/zip/", "/wxd/"};
  bool gated = false;
  for (auto p : GATED) gated = gated || starts_with(a.path(), p);
  // False hands the request on to the rows below; true means that the 403 has been sent. "/g/" is
  // not in the list, but the receive page it can lead to is.
  if (!gated || svc::mod_enabled("send")) return false;
  a._send(403, pages::_mod_off_html("send"), HTML);
  return true;
}

// ---- scan links -------------------------------------------------------------------------

bool r_scan_pair(http::Exchange& a) {
  // The token is checked before the scan is recorded or a cookie is given, so a stale code changes
  // nothing. The path begins with "/s/", 3 characters, which scan_token_ok cuts off.
  if (!scan_token_ok(a)) {
    pairing_page(a, 403, "连接码无效或已失效，请重新扫电脑上的二维码");
    return true;
  }
  phones::status().scanned(base::now());
  redirect(a, "/", true);
  return true;
}

bool r_scan_grab(http::Exchange& a) {
  if (!scan_token_ok(a)) {
    pairing_page(a, 403, "连接码已失效，请重新扫电脑上的二维码");
    return true;
  }
  phones::status().scanned(base::now());
  Json pend = svc::pending_outbox();
  std::string loc;
  // A single waiting file outside WeChat goes straight to its download link. Several files, or any
  // inside WeChat, go to the receive page, and with nothing waiting the phone lands on the start
  // page.
  if (!from_wechat(a) && pend.size() == 1) {
    loc = pages::file_url(store::text_member(pend[0], "id"), store::text_member(pend[0], "name"), true, true);
  } else {
    loc = pend.empty() ? std::string("/") : "/x/" + phones::PAIR;
  }
  redirect(a, loc, true);
  return true;
}

bool r_scan_receive(http::Exchange& a) {
  if (!scan_token_ok(a)) {
    pairing_page(a, 403, "连接码已失效，请重新扫电脑上的二维码");
    return true;
  }
  // Read again rather than taken over from "/g/", since the outbox may have changed or the page
  // may be opened directly.
  Json pend = svc::pending_outbox();
  if (pend.empty()) {
    redirect(a, "/", false);
    return true;
  }
  a._send(200, pages::grab_html(pend, from_wechat(a)), HTML, http::Headers{{"Set-Cookie", transfer::_cookie()}});
  return true;
}

bool r_file_qr_link(http::Exchange& a) {
  // Checked here because this row stands above gate_session, and with its own text, as the visitor
  // has usually just scanned a file code.
  if (!api::_authed(a)) {
    a._err(401, "二维码已失效，请回电脑端重新生成");
    return true;
  }
  std::string iid = trim_slashes(std::string_view(a.path()).substr(3));
  Json it = find_item(iid);
  if (!is_file_item(it)) {
    a._err(404, "文件不存在或已删除");
    return true;
  }
  // WeChat is sent to the receive page instead of the file itself; other browsers get the direct
  // download link with its token.
  redirect(a, from_wechat(a) ? "/x/" + phones::PAIR : pages::file_url(iid, store::text_member(it, "name"), true, true), true);
  return true;
}

// ---- packed downloads and the WeChat path -------------------------------------------------

// The listed file item of a "/zip/" or "/wxd/" path with its file, or the refusal answered.
bool listed_file(http::Exchange& a, std::size_t prefix_len, Json& it, fs::path& p) {
  // These rows come before gate_session, so the pairing check is made here, and first, so that an
  // unpaired caller cannot learn which ids exist. After a false result the answer is already sent,
  // and the route must return true without writing again.
  if (!api::_authed(a)) {
    a._err(401, "未配对，请重新扫码");
    return false;
  }
  it = find_item(id_after(a.path(), prefix_len));
  if (!is_file_item(it)) {
    a._err(404, "文件不存在或已删除");
    return false;
  }
  // The list entry can outlive its file, hence a second 404 with its own text.
  p = store::path_of(it);
  if (!file_exists(p)) {
    a._err(404, "文件已被移动或删除");
    return false;
  }
  return true;
}

bool r_zip(http::Exchange& a) {
  Json it;
  fs::path p;
  // 5 is the length of "/zip/"; "/wxd/" has the same length.
  if (!listed_file(a, 5, it, p)) return true;
  const std::string iid = store::text_member(it, "id"), name = store::text_member(it, "name");
  fs::path archive;
  try {
    // Packing can fail, for example on a full disk; the cause goes to the log and the phone gets a
    // general text.
    archive = store::_zip_copy(it);
  } catch (const std::exception& e) {
    base::log_dl("zip 打包失败 " + iid + ": " + e.what());
    a._err(500, "打包失败，请稍后再试");
    return true;
  }
  // Set on the handler beforehand because the stream call below is given no header list.
  a._hset("Set-Cookie", transfer::_cookie());
  base::log_dl("zip " + iid + " " + name + " → " + archive.filename().string());
  std::string dl_name = name.empty() ? std::string("file") : name;
  const std::string low = base::ascii_lower(dl_name);
  // "photo.jpg" becomes "photo.jpg.zip", while "A.ZIP" stays as it is. The size test comes first
  // because size() - 4 would wrap around for shorter names.
  if (low.size() < 4 || low.compare(low.size() - 4, 4, ".zip") != 0) dl_name += ".zip";
  // The new name goes into a copy, so the log line and the item keep the original one.
  Json copy = it;
  copy["name"] = dl_name;
  svc::stream(a, archive, copy, true, true, "application/zip");
  return true;
}

bool r_wxd(http::Exchange& a) {
  Json it;
  fs::path p;
  if (!listed_file(a, 5, it, p)) return true;
  a._hset("Set-Cookie", transfer::_cookie());
  const std::string name = store::text_member(it, "name"), ext = ext_of(name);
  const std::string ua = a.header("User-Agent");
  const bool wx = from_wechat(a), direct = svc::direct_client(ua);
  // Types in DL_RISKY get a help page in place of the file unless direct_client accepts the
  // User-Agent. The status stays 200 so that the browser shows the page.
  if (transfer::DL_RISKY.count(ext) && !direct) {
    base::log_dl("wxd " + store::text_member(it, "id") + " " + name + " 危险类型 → 说明页（" +
                 (wx ? "微信" : "浏览器") + "）");
    a._send(200, svc::dl_help_html(a, it, wx), HTML,
            http::Headers{{"Content-Disposition", "inline; filename=\"meridoka-download-help.html\""}});
    return true;
  }
  // Shown in place only if WeChat is asking and the extension is listed for it; otherwise the flag
  // passed on is reversed.
  const bool inline_ = wx && transfer::WX_INLINE_EXT.count(ext);
  svc::stream(a, p, it, !inline_, true);
  return true;
}

// ---- phone pages, scanner script, certificate, QR images ---------------------------------

void phone_page(http::Exchange& a, const char* file, const char* missing) {
  if (!api::_authed(a)) {
    pairing_page(a, 200, "");
    return;
  }
  const fs::path page = store::WEB / file;
  if (!file_exists(page)) {
    a._send(200, missing, HTML);
    return;
  }
  std::string bytes;
  auto [ok, err] = base::read_file_bytes(page, bytes);
  // The modification time replaces the marker throughout the page, so the number changes whenever
  // the page is saved again.
  auto secs = mtime_secs(page);
  // Covers a file that disappears between the existence test and the read.
  if (!ok || !secs) throw std::runtime_error("phone page unreadable: " + err);
  a._send(200, base::replace_all(bytes, "__QW_VER__", std::to_string(*secs)), HTML);
}

bool r_ios(http::Exchange& a) {
  phone_page(a, "ios.html", "missing ios ui");
  return true;
}

bool r_index(http::Exchange& a) {
  phone_page(a, "index.html", "missing ui");
  return true;
}

bool r_jsqr(http::Exchange& a) {
  // Served without a pairing check, since this row lies above gate_session.
  const fs::path f = store::WEB / "jsqr.js";
  if (!file_exists(f)) {
    a._err(404, "missing scanner lib");
    return true;
  }
  std::string bytes;
  auto [ok, err] = base::read_file_bytes(f, bytes);
  if (!ok) throw std::runtime_error("scanner script unreadable: " + err);
  // Lets the browser keep the script for 86400 seconds, one day.
  a._send(200, bytes, "application/javascript; charset=utf-8", http::Headers{{"Cache-Control", "max-age=86400"}});
  return true;
}

bool r_ca(http::Exchange& a) {
  const fs::path f = PKI() / "ca.pem";
  // The certificate is offered only while the HTTPS listener has a port; HTTPS_PORT is 0 or below
  // otherwise. No pairing is needed to fetch it.
  if (runtime::HTTPS_PORT.load() <= 0 || !file_exists(f)) {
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
  // The default code contains the pairing token, so an unpaired caller must not be able to draw
  // it.
  if (!api::_authed(a)) {
    a._err(401, "未配对，不能获取连接二维码");
    return true;
  }
  std::string data = a.q1("data");
  // Any text given as "data" is drawn; without it the share link is.
  answer_qr(a, data.empty() ? share_link() : data, 9);
  return true;
}

bool r_qr_file(http::Exchange& a) {
  if (!api::_authed(a)) {
    a._err(401, "未配对，不能获取文件二维码");
    return true;
  }
  const std::string& path = a.path();
  // Cuts "/qr/" and ".png", 4 characters each: "/qr/ab12.png" has 12, so 4 are left from index 4,
  // "ab12". The length test keeps size() - 8 from wrapping around.
  std::string iid = path.size() >= 8 ? path.substr(4, path.size() - 8) : std::string();
  if (!is_file_item(find_item(iid))) {
    a._err(404, "not found");
    return true;
  }
  // The code leads to the "/q/" row and carries the session token, which lets a phone that was
  // never paired open this link.
  answer_qr(a, "http://" + runtime::LAN_IP + ":" + std::to_string(runtime::PORT.load()) + "/q/" + iid + "?k=" + phones::TOKEN, 7);
  return true;
}

// Every path below this row needs a paired request.
bool gate_session(http::Exchange& a) {
  // False lets the request go on. The rows above that need pairing therefore have to check it
  // themselves.
  if (api::_authed(a)) return false;
  a._err(401, "未配对");
  return true;
}

// ---- paired routes -----------------------------------------------------------------------

bool recv_off(http::Exchange& a) {
  // True means that the refusal has been sent, so callers just return. "mod" tells the page which
  // module is off without reading the message.
  if (svc::mod_enabled("recv")) return false;
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = "电脑端已关闭「来自手机」";
  r["mod"] = "recv";
  a._json(r, 403);
  return true;
}

bool r_upload_probe(http::Exchange& a) {
  if (recv_off(a)) return true;
  svc::upload_probe(a, a.query());
  return true;
}

bool r_dupcheck(http::Exchange& a) {
  if (recv_off(a)) return true;
  std::string raw_name = a.q1("name");
  // Name and relative folder are cleaned before the lookup, so raw text from the phone does not
  // reach the store; a missing name becomes "unnamed.bin".
  std::string name = store::safe_name(raw_name.empty() ? std::string("unnamed.bin") : raw_name);
  std::string rel = store::safe_rel(a.q1("rel"));
  std::string cat = a.q1("cat");
  cat = base::ascii_lower(cat.empty() ? std::string("0") : cat);
  // "1", "true" and "yes" in any letter case switch it on; everything else, including absence, is
  // off.
  const bool want_cat = cat == "1" || cat == "true" || cat == "yes";
  Json res = store::dupcheck_recv(name, rel, want_cat);
  std::string stored = res.is_object() ? store::text_member(res, "stored") : std::string();
  Json r = Json::object();
  r["ok"] = true;
  r["dup"] = res.is_object() && res.contains("dup") && store::truthy(res["dup"]);
  // Only the part after the last slash is returned: "a/b/c.jpg" gives "c.jpg", and without a slash
  // the whole text is used.
  r["final_name"] = stored.substr(stored.rfind('/') == std::string::npos ? 0 : stored.rfind('/') + 1);
  a._json(r);
  return true;
}

std::string host_name() {
  char buf[256] = {};
  // The buffer is zeroed and its last byte held back, so the name is terminated even if the system
  // cut it.
  if (::gethostname(buf, sizeof buf - 1) != 0) return runtime::PC_NAME;
  return buf;
}

bool r_info(http::Exchange& a) {
  const fs::path index = store::WEB / "index.html";
  Json bt = Json::array();
  for (const auto& d : svc::bluetooth_dirs()) bt.push_back(d);
  Json r = Json::object();
  r["ok"] = true;
  r["host"] = host_name();
  r["platform"] = "win32";
  // The session token is part of this answer, so the row must stay below gate_session.
  r["k"] = phones::TOKEN;
  r["machine"] = runtime::machine_id();
  r["can_delete"] = transfer::_is_local(a);
  // 0 stands for a missing or unreadable page; otherwise it is the same modification time that
  // r_index puts into the page.
  r["web_ver"] = file_exists(index) ? mtime_secs(index).value_or(0) : 0;
  r["bluetooth_dirs"] = bt;
  r["received_dir"] = store::RECV.string();
  r["mod"] = svc::mods();
  r["dev_online"] = phones::online_devices().size();
  r["devname"] = phones::devname_of(transfer::_dev_of_query(a.target()));
  r["hport"] = runtime::HTTPS_PORT.load();
  r["recall_secs"] = store::RECALL_SECS;
  a._json(r);
  return true;
}

bool r_sha(http::Exchange& a) {
  // "/api/sha/" is 9 characters.
  const std::string iid = trim_slashes(std::string_view(a.path()).substr(9));
  Json it = find_item(iid);
  if (!is_file_item(it)) {
    a._err(404, "文件不存在");
    return true;
  }
  const fs::path p = store::path_of(it);
  if (!file_exists(p)) {
    a._err(404, "文件不存在");
    return true;
  }
  std::string digest;
  Json size;
  try {
    digest = store::text_member(it, "sha256");
    // A digest stored with the item is returned as it stands, without reading the file. Otherwise
    // the whole file is hashed during this request, which can take a while for a large one.
    if (digest.empty()) digest = store::sha256_file(p);
    auto s = it.find("size");
    // A stored size counts only if it is a number other than 0; otherwise the file is measured.
    if (s != it.end() && s->is_number() && *s != 0) {
      size = *s;
    } else {
      size = static_cast<std::int64_t>(fs::file_size(p));
    }
  } catch (...) {
    // The file may vanish or become unreadable after the existence test above.
    a._err(500, "校验失败");
    return true;
  }
  Json r = Json::object();
  r["ok"] = true;
  r["id"] = iid;
  r["sha256"] = digest;
  r["size"] = size;
  a._json(r);
  return true;
}

bool r_newver(http::Exchange& a) {
  a._json(runtime::newver_reply(a.q1("apk")));
  return true;
}

bool r_list(http::Exchange& a) {
  // Without a device id the filters by recipient and by phone are skipped, and rows carry no
  // "recall" field.
  const std::string dev = transfer::_dev_of_query(a.target());
  Json items = store::list_items();
  std::string my_name;
  if (!dev.empty()) my_name = phones::device_name(dev);
  const Json sw = svc::mods();
  // A switch that is missing counts as on.
  const bool send_on = sw.value("send", true), recv_on = sw.value("recv", true), text_on = sw.value("text", true);
  Json rows = Json::array();
  for (const Json& it : items) {
    const std::string sender = store::text_member(it, "sender");
    if (!dev.empty()) {
      auto to = it.find("to");
      // A non-empty "to" list limits the item to the devices named in it; an absent or empty one
      // means everybody.
      if (to != it.end() && to->is_array() && !to->empty()) {
        bool mine = false;
        for (const Json& t : *to) mine = mine || (t.is_string() && t.get<std::string>() == dev);
        if (!mine) continue;
      }
      if (sender == "手机") {
        const std::string devid = store::text_member(it, "devid");
        // Items sent from a phone are shown only to that phone. The device id decides; the display
        // name is compared only for records without an id, and an unnamed device never matches
        // that way.
        const bool own = base::ascii_lower(devid) == dev ||
                         (devid.empty() && !my_name.empty() && store::text_member(it, "dev") == my_name);
        if (!own) continue;
      }
    }
    // Items from the PC follow the send switch, all others the receive switch. A text item must
    // pass its own switch as well.
    if (sender == "电脑" ? !send_on : !recv_on) continue;
    if (store::text_member(it, "kind") == "text" && !text_on) continue;
    Json view = svc::view_for_dev(it, dev);
    Json row = Json::object();
    for (auto f = view.begin(); f != view.end(); ++f) {
      // These fields stay on the PC: where the file lies, and which devices have fetched or
      // dropped it.
      if (f.key() == "src" || f.key() == "stored" || f.key() == "got_dev" || f.key() == "dropped_dev") continue;
      row[f.key()] = f.value();
    }
    // Taken from the view before its fields were filtered, so recall_left still sees the ones left
    // out of the row.
    if (!dev.empty()) row["recall"] = svc::recall_left(view, dev);
    rows.push_back(std::move(row));
  }
  Json r = Json::object();
  r["ok"] = true;
  r["items"] = std::move(rows);
  r["now"] = base::now();
  r["record_days"] = store::RECORD_DAYS;
  a._json(r);
  return true;
}

bool r_file_show(http::Exchange& a) {
  // "/f/" and "/d/" differ only in the last argument; the name after the id in the path is not
  // used.
  svc::serve_file(a, id_after(a.path(), 3), true);
  return true;
}

bool r_file_download(http::Exchange& a) {
  svc::serve_file(a, id_after(a.path(), 3), false);
  return true;
}

bool r_favicon(http::Exchange& a) {
  // An empty 204 answers the browser's automatic request without an icon.
  a._send(204, "", "image/x-icon");
  return true;
}

bool r_not_found(http::Exchange& a) {
  // Below gate_session, so an unpaired caller gets 401 for an unknown path and not this 404.
  a._err(404, "not found");
  return true;
}

// The order carries meaning. gate_send_off must stand before the file rows it closes, and
// gate_session splits the table: a new row above it is open to everyone unless it checks pairing
// itself. Exact rows such as "/health" come first and so stay reachable with the sending module
// off. The last row matches everything, so each request gets an answer.
const std::array GET_ROUTES{
    http::Route{http::Match::exact, "/health", {}, r_health},
    http::Route{http::Match::exact, "/api/hello", {}, r_hello},
    http::Route{http::Match::exact, "/api/bye", {}, r_bye},
    http::Route{http::Match::always, {}, {}, gate_send_off},
    http::Route{http::Match::prefix, "/s/", {}, r_scan_pair},
    http::Route{http::Match::prefix, "/g/", {}, r_scan_grab},
    http::Route{http::Match::prefix, "/x/", {}, r_scan_receive},
    http::Route{http::Match::prefix, "/q/", {}, r_file_qr_link},
    http::Route{http::Match::prefix, "/zip/", {}, r_zip},
    http::Route{http::Match::prefix, "/wxd/", {}, r_wxd},
    http::Route{http::Match::one_of, "/ios", "/ios.html", r_ios},
    http::Route{http::Match::exact, "/jsqr.js", {}, r_jsqr},
    http::Route{http::Match::exact, "/ca.pem", {}, r_ca},
    http::Route{http::Match::exact, "/qr.png", {}, r_qr_pair},
    http::Route{http::Match::prefix_suffix, "/qr/", ".png", r_qr_file},
    http::Route{http::Match::one_of, "/", "/index.html", r_index},
    http::Route{http::Match::always, {}, {}, gate_session},
    http::Route{http::Match::exact, "/api/upload", {}, r_upload_probe},
    http::Route{http::Match::exact, "/api/dupcheck", {}, r_dupcheck},
    http::Route{http::Match::exact, "/api/info", {}, r_info},
    http::Route{http::Match::prefix, "/api/sha/", {}, r_sha},
    http::Route{http::Match::exact, "/api/newver", {}, r_newver},
    http::Route{http::Match::exact, "/api/list", {}, r_list},
    http::Route{http::Match::prefix, "/f/", {}, r_file_show},
    http::Route{http::Match::prefix, "/d/", {}, r_file_download},
    http::Route{http::Match::exact, "/favicon.ico", {}, r_favicon},
    http::Route{http::Match::always, {}, {}, r_not_found},
};

}  // namespace

void _do_GET(http::Exchange& app) { http::dispatch_routes(app, GET_ROUTES); }

}  // namespace meridoka::web
