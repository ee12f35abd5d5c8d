// The item commands of the phone interface.
#include "backend/transfer/items.h"

#include <cmath>
#include <optional>
#include <string>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "backend/store/marks.h"
#include "backend/store/state.h"
#include "backend/transfer/upload.h"
#include "backend/http/exchange.h"
#include "base/device_id.h"
#include "base/unicode.h"
#include "backend/transfer/peer.h"
#include "base/console.h"
#include "base/record.h"

namespace meridoka::transfer {

using http::Exchange;

namespace {

// The body's "id" as text; an id of another type names no entry.
std::string body_id(const Json& body) {
  auto it = body.find("id");
  if (it == body.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The listed entry of an id (files whose file is gone are not listed).
std::optional<Json> find_item(const std::string& iid) {
  if (iid.empty()) return std::nullopt;
  return store::find_listed(iid);
}

// What a phone does not see is not there for it; the PC keeps its rights over every item.
bool hidden_from(http::Exchange& app, const std::optional<Json>& item) {
  if (!item) return false;
  const Caller me = transfer::_caller(app);
  return !me.pc && !transfer::_sees(me, *item);
}
bool not_fetchable(http::Exchange& app, const std::optional<Json>& item) {
  return item && !transfer::_may_fetch(transfer::_caller(app), *item);
}

void answer_removed(http::Exchange& app, const std::string& iid) {
  Json r = Json::object();
  r["ok"] = store::remove_item(iid);
  app._json(r);
}

// Another phone's item, or one meant for other phones: nothing is removed.
void answer_nothing_removed(http::Exchange& app) {
  Json r = Json::object();
  r["ok"] = false;
  app._json(r);
}

void answer_ok(http::Exchange& app) {
  Json r = Json::object();
  r["ok"] = true;
  app._json(r);
}

// RECALL_SECS in whole minutes for the refusal text: rounded half to even, at least 1.
long recall_minutes() {
  long m = std::lrint(double(store::folders().RECALL_SECS) / 60.0);
  return m < 1 ? 1 : m;
}

}  // namespace

void _recall(http::Exchange& app) {
  Json body = json_body(app);
  auto item = find_item(body_id(body));
  if (!item) return app._err(404, "这条已经不在列表里了");
  std::string kind = base::text_of(*item, "kind");
  if ((kind != "file" && kind != "text") || base::text_of(*item, "sender") != "手机")
    return app._err(403, "只能撤回手机自己发的内容");
  // The asking phone is the device its session acts as; the body's id only where the query
  // names none, and for a phone only when it is that device.
  std::string dev = transfer::_acting_dev(app);
  if (base::strip(app.q1("d")).empty()) {
    auto claimed = transfer::_claimed_dev(app, base::text_of(body, "devid"));
    dev = claimed ? *claimed : std::string();
  }
  std::string owner = base::normalise_did(base::text_of(*item, "devid"));
  if (owner.empty() || owner != dev) return app._err(403, "只能撤回本机刚发的内容");
  std::int64_t left = store::recall_left(*item, dev);
  if (left <= 0) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = "超过 " + std::to_string(recall_minutes()) + " 分钟，无法撤回";
    r["left"] = 0;
    return app._json(r, 403);
  }
  std::string iid = base::text_of(*item, "id");
  if (!store::remove_item(iid)) return app._err(500, "撤回失败，请刷新后重试");
  std::string name = base::text_of(*item, "name");
  std::string who = base::text_of(*item, "dev");
  base::console_line("  ↶ 撤回 " + (name.empty() ? std::string("文字消息") : name) + "  来自 " +
                     (who.empty() ? dev : who) + "（剩 " + std::to_string(left) + "s）");
  Json r = Json::object();
  r["ok"] = true;
  r["left"] = left;
  r["id"] = iid;
  app._json(r);
}

void _delete(http::Exchange& app) {
  Json body = json_body(app);
  std::string iid = body_id(body);
  auto item = find_item(iid);
  if (hidden_from(app, item)) return answer_nothing_removed(app);
  if (item && base::text_of(*item, "sender") == "手机" && !transfer::_is_pc(app))
    return app._err(403, "手机传来的内容只能在电脑端删除");
  answer_removed(app, iid);
}

void _delete_by_path(http::Exchange& app) {
  const std::string& path = app.path();
  auto slash = path.rfind('/');
  std::string iid = slash == std::string::npos ? path : path.substr(slash + 1);
  auto item = find_item(iid);
  if (hidden_from(app, item)) return answer_nothing_removed(app);
  if (item && base::text_of(*item, "kind") == "file" && !transfer::_is_pc(app))
    return app._err(403, "文件已传到电脑，只能在电脑端删除（手机端仅可查看和下载）");
  answer_removed(app, iid);
}

void _mark(http::Exchange& app) {
  Json body = json_body(app);
  auto item = find_item(body_id(body));
  if (!item || not_fetchable(app, item)) return app._err(404, "文件不存在");
  if (phones::is_local_ip(app.peer_ip())) {
    Json r = Json::object();
    r["ok"] = true;
    r["skipped"] = true;
    return app._json(r);
  }
  store::mark_item_state(base::text_of(*item, "id"), "got", transfer::_acting_dev(app), app.peer_ip());
  answer_ok(app);
}

void _dismiss(http::Exchange& app) {
  Json body = json_body(app);
  auto item = find_item(body_id(body));
  if (!item || not_fetchable(app, item)) return app._err(404, "文件不存在");
  if (base::text_of(*item, "kind") != "file" || base::text_of(*item, "sender") != "电脑")
    return app._err(400, "只能取消电脑发来的文件");
  std::string dev = transfer::_acting_dev(app);
  Json view = store::view_for_dev(*item, dev);
  if (!store::truthy(view.value("got", Json(0))) && !store::truthy(view.value("dropped", Json(0))))
    store::mark_item_state(base::text_of(*item, "id"), "dropped", dev, app.peer_ip());
  answer_ok(app);
}

}  // namespace meridoka::transfer
