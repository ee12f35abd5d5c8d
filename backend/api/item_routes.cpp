// The shared list and what phones do with it.
#include "backend/api/item_routes.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "backend/api/list_rows.h"
#include "backend/api/route_util.h"
#include "backend/http/exchange.h"
#include "backend/phones/devices.h"
#include "backend/phones/devnames.h"
#include "backend/phones/status.h"
#include "backend/runtime/runtime.h"
#include "backend/runtime/update_check.h"
#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "backend/transfer/bluetooth_routes.h"
#include "backend/transfer/peer.h"
#include "backend/transfer/text.h"
#include "backend/transfer/upload.h"
#include "base/clock.h"
#include "base/device_id.h"
#include "base/json_file.h"
#include "base/unicode.h"
#include "platform/bluetooth.h"
#include "platform/shell.h"

namespace meridoka::api {

namespace fs = std::filesystem;

namespace {

std::string reported_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return runtime::run().PC_NAME;
  return buf;
}

}  // namespace

bool r_info(http::Exchange& a) {
  const fs::path index = store::folders().WEB / "index.html";
  Json bt = Json::array();
  for (const auto& d : platform::bluetooth_dirs()) bt.push_back(d.string());
  Json r = Json::object();
  r["ok"] = true;
  r["host"] = reported_host_name();
  r["platform"] = "win32";
  const transfer::Caller me = transfer::_caller(a);
  // The asking phone's own token; the PC holds none.
  r["k"] = me.token;
  r["machine"] = runtime::machine_id();
  r["can_delete"] = transfer::_is_pc(a);
  r["web_ver"] = file_exists(index) ? mtime_secs(index).value_or(0) : 0;
  r["bluetooth_dirs"] = bt;
  r["received_dir"] = store::folders().RECV.string();
  r["mod"] = store::mods();
  r["dev_online"] = phones::online_devices().size();
  r["devname"] = phones::devname_of(me.did);
  r["hport"] = runtime::run().HTTPS_PORT.load();
  r["recall_secs"] = store::folders().RECALL_SECS;
  a._json(r);
  return true;
}

bool r_list(http::Exchange& a) {
  // A phone sees the list as the device its session acts as; the PC as the phone it names.
  a._send(200, list_answer(transfer::_caller(a)), "application/json; charset=utf-8");
  return true;
}

bool r_newver(http::Exchange& a) {
  a._json(runtime::newver_reply(a.q1("apk")));
  return true;
}

bool r_devname(http::Exchange& a) {
  Json body = transfer::json_body(a);
  std::string did;
  if (auto it = body.find("d"); it != body.end() && it->is_string())
    did = base::normalise_did(it->get_ref<const std::string&>(), base::DEVICE_ID_MAX);
  // A phone names only the device its session acts as.
  if (did.empty()) {
    did = transfer::_acting_dev(a);
  } else if (auto acts = transfer::_claimed_dev(a, did)) {
    did = *acts;
  } else {
    a._err(401, "未配对，请重新扫码");
    return true;
  }
  Json name = "";
  if (auto it = body.find("name"); it != body.end() && it->is_string()) name = *it;
  auto [ok, value] = phones::claim_devname(did, name);
  Json r = Json::object();
  if (ok) {
    r["ok"] = true;
    r["name"] = value;
    a._json(r);
    return true;
  }
  std::string code = (value == "dup" || value == "bad_id") ? value : "bad_name";
  r["ok"] = false;
  r["error"] = code;
  if (code == "dup")
    r["message"] = "这个名字已经有别的手机在用了，换一个吧";
  else if (code == "bad_id")
    r["message"] = "设备标识无效，请重新扫码";
  else
    r["message"] = "名字太短或电脑端认不出来（例如「小明的手机」）";
  a._json(r, code == "dup" ? 409 : 400);
  return true;
}

bool r_text(http::Exchange& a) {
  if (!store::mod_enabled("text")) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = "电脑端已关闭「文字传送」";
    r["mod"] = "text";
    transfer::drain(a);
    a._json(r, 403);
    return true;
  }
  Json body = transfer::json_body(a);
  // A text that did not arrive in its time is cut, not taken as an empty one.
  if (a.body_timed_out()) {
    a._err(408, "传输中断");
    return true;
  }
  transfer::_text(a, body);
  return true;
}

// Opens a folder of received files in the PC's file manager, whoever asks.
namespace {

// A phone starts the file manager at most once in OPEN_GAP seconds, and all phones together
// too: a window more every few seconds is the most that many addresses can make the PC open.
constexpr double OPEN_GAP = 3.0;
std::mutex OPEN_LOCK;  // guards OPEN_LAST and OPEN_ANY; never held with another lock
std::map<std::string, double> OPEN_LAST;
double OPEN_ANY = -OPEN_GAP;  // when a phone last started it

bool open_allowed(const std::string& ip) {
  std::lock_guard<std::mutex> lk(OPEN_LOCK);
  const double now = base::now();
  for (auto it = OPEN_LAST.begin(); it != OPEN_LAST.end();) it = now - it->second >= OPEN_GAP ? OPEN_LAST.erase(it) : ++it;
  if (OPEN_LAST.count(ip) || (now - OPEN_ANY < OPEN_GAP && now >= OPEN_ANY)) return false;
  OPEN_LAST[ip] = now;
  OPEN_ANY = now;
  return true;
}

}  // namespace

bool r_open(http::Exchange& a) {
  Json body = transfer::json_body(a);
  const bool pc = transfer::_is_pc(a);
  if (!pc && !open_allowed(a.peer_ip())) {
    a._err(429, "操作太频繁，请稍后再试");
    return true;
  }
  // "received" (or no target) is the received folder; any other target the first Bluetooth
  // receive folder, or the received folder when the PC has none.
  std::filesystem::path folder = store::folders().RECV;
  auto target = body.find("target");
  bool received = target == body.end() || (target->is_string() && target->get<std::string>() == "received");
  if (!received) {
    auto dirs = platform::bluetooth_dirs();
    if (!dirs.empty()) folder = dirs.front();
  }
  platform::open_folder(folder);
  Json r = Json::object();
  r["ok"] = true;
  // Where the PC's folders are is the PC's own business.
  if (pc) r["path"] = folder.string();
  a._json(r);
  return true;
}

bool r_bt_receive(http::Exchange& a) {
  transfer::_bluetooth(a, "receive");
  return true;
}

bool r_bt_send(http::Exchange& a) {
  transfer::_bluetooth(a, "send");
  return true;
}

bool r_bt_import(http::Exchange& a) {
  transfer::_bluetooth_import(a);
  return true;
}

}  // namespace meridoka::api
