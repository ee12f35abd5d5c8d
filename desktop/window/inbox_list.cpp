// The inbox list: uploads in progress and what has arrived, with phone labels and risk marks;
// the delete-all button, and the hand-off of new arrivals to the lamp.
#include <algorithm>
#include <set>
#include <string>

#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/device_label.h"
#include "desktop/window/list_rows.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

std::string id_of(const Json& it) {
  if (!it.is_object()) return {};
  auto f = it.find("id");
  return f != it.end() && f->is_string() ? f->get<std::string>() : std::string();
}

bool any_finished(const Json& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const Json& e) { return !is_receiving(e); });
}

// New finished entries since the last drawing start the lamp; the first drawing only notes them.
void hand_off_new(WindowContext& c, const Json& inc) {
  try {
    std::set<std::string> ids;
    for (const Json& e : inc)
      if (e.is_object() && !is_receiving(e)) ids.insert(id_of(e));
    if (!c.inbox.bulb_state.init) {
      c.inbox.bulb_state.seen = std::move(ids);
      c.inbox.bulb_state.init = true;
      return;
    }
    std::size_t fresh = 0;
    for (const auto& id : ids)
      if (!c.inbox.bulb_state.seen.count(id)) ++fresh;
    c.inbox.bulb_state.seen = std::move(ids);
    if (fresh == 0) return;
    bulb_start(c);
    base::log_line("bulb: 新条目 " + std::to_string(fresh) + " 个，绿灯开始闪（列表" +
                   (c.inbox.in_fold ? i18n::t("展开") : i18n::t("折叠")) + "）");
  } catch (const std::exception& e) {
    base::log_line(std::string("bulb err: ") + e.what() + "\n" + base::short_stack(2));
  } catch (...) {
    base::log_line("bulb err: unknown failure\n" + base::short_stack(2));
  }
}

}  // namespace

void render_inbox(WindowContext& c, const Json& inc_in) {
  const Json inc = inc_in.is_array() ? inc_in : Json::array();
  hand_off_new(c, inc);
  c.inbox.in_items = Json::array();
  if (inc.empty()) {
    c.inbox.in_rows->update(Json::array({inbox_placeholder_row()}), 1);
    _sync_del_all(c);
    c.view().window_fit(c, 1);
    return;
  }
  Json rows = Json::array();
  for (const Json& e : inc) {
    Json row = inbox_row(e, dev_label(e));
    // By its id the row keeps its widgets when arrivals push it down.
    if (std::string id = id_of(e); !id.empty()) row["id"] = std::move(id);
    rows.push_back(std::move(row));
    c.inbox.in_items.push_back(e);
  }
  int shown = static_cast<int>(std::min<std::size_t>(5, inc.size()));
  // Rows already drawn keep their widgets (an upload advancing changes one label); only the
  // rows in reach of the view have any.
  c.inbox.in_rows->update(rows, shown);
  _sync_del_all(c);
  c.view().window_fit(c, shown);
}

void _sync_del_all(WindowContext& c) {
  bool want = c.inbox.in_fold && any_finished(c.inbox.in_items);
  if (want == c.inbox.in_del_show || !c.inbox.in_del_all) return;
  c.inbox.in_del_show = want;
  const std::string& w = c.inbox.in_del_all->path();
  if (want) {
    std::vector<std::string> padx{"0", std::to_string(px(10))};
    if (c.inbox.recv_hist_on && c.inbox.recv_hist_btn)
      call({"pack", w, "-side", "right", "-padx", padx, "-before", c.inbox.recv_hist_btn->path()});
    else
      call({"pack", w, "-side", "right", "-padx", padx});
  } else {
    c._hide(w);
  }
}

}  // namespace meridoka::window
