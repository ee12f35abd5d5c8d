// The window's one polling loop. Every pass, on the Tk main thread: keep the drop target,
// answer another copy's request to show the window, show the connection status, the backup
// code in force and the device label, fold the QR card at the first contact, clear finished
// sends with a notice, and redraw the counts and both lists when what they show has changed. Each pass schedules the next one
// REFRESH_MS after it has ended, so a long pass never has a second one queued behind it.
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "backend/store/listing.h"
#include "backend/store/marks.h"
#include "backend/store/progress.h"
#include "backend/store/state.h"
#include "backend/app/load.h"
#include "backend/phones/status.h"
#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/conn_status.h"
#include "desktop/window/hooks.h"
#include "desktop/window/list_rows.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/live_texts.h"
#include "desktop/window/panels.h"
#include "desktop/window/pass_sig.h"
#include "desktop/window/send_state.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

// What the last pass that went through to its end read: a pass that finds the listing's
// version, the upload progress and the notice as they were (with the drawing still in force)
// has nothing to clear and nothing to draw, and reads no list at all.
struct PassSeen {
  bool valid = false;
  std::uint64_t version = 0;
  Json prog;
  std::uint64_t flash = 0;
};

namespace {

std::string type_name(const std::type_info& ti) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status),
                                                &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(ti.name());
}

// "tick err: " with the failure's type and message and the outermost frames of the pass.
void log_pass_failure(const char* type, const std::string& what) {
  base::log_line("tick err: " + std::string(type) + ": " + what + "\n" + base::short_stack(3));
}

Json sig_json(const PassSig& s) {
  return Json::array({Json(s.out), Json(s.texts), Json(s.inc), Json(s.prog), Json(s.flash)});
}

void reveal_if_asked(WindowContext& c) {
  if (!c.actions()._reveal_take()) return;
  c.asked_to_show = true;
  edge_tab_close(c);
  try {
    call({"wm", "deiconify", c.root});
    call({"raise", c.root});
    call({"wm", "attributes", c.root, "-topmost", 1});
    // Always-on-top goes back to what the pin switch says.
    c.after(REVEAL_TOPMOST_MS, [&c] { try_call({"wm", "attributes", c.root, "-topmost", c.header.top_on() ? 1 : 0}); });
  } catch (...) {
    base::log_caught("revealing the window");
  }
}

void show_status(StatusRow& row, const phones::StatusSnapshot& st) {
  StatusView v = status_view(st.last_ts, st.hits, row.code_open, base::now(), runtime::run().LAN_IP, runtime::run().PORT.load());
  call({row.dot, "itemconfigure", row.dot_id, "-fill", v.dot});
  // A note of its own in the status row (a copied link, an update check) stays until its time.
  if (base::now() < row.stat_note.until) return;
  configure(row.stat_lbl, {{"text", v.text}, {"fg", v.color}});
}

// Removes every offered file whose delivery has ended and posts one notice; true when any was
// finished (the list must then be read again).
bool clear_finished(WindowContext& c, const Json& out) {
  std::vector<std::string> names, canceled;
  bool any = false;
  for (const Json& it : out) {
    std::string state = out_done_state(it);
    if (state.empty()) continue;
    any = true;
    try {
      std::string id = it.value("id", std::string());
      if (!store::remove_item(id)) continue;
      std::string name = it.contains("name") && it["name"].is_string() ? it["name"].get<std::string>() : "";
      if (name.empty()) name = i18n::t("文件");
      (state == "canceled" ? canceled : names).push_back(name);
    } catch (...) {
      // This one stays listed; the next pass finds it finished again and tries again.
    }
  }
  if (auto n = finish_notice(names, canceled)) c.view().set_flash(c, n->text, n->color, FINISH_NOTICE_SECS);
  return any;
}

// The listed records as list_items() gives them, in list order: the caller's own copies.
Json listed_copy(const store::Listing& l) {
  Json items = Json::array();
  items.get_ref<Json::array_t&>().reserve(l.items.size());
  for (const auto& it : l.items) items.push_back(it->rec);
  return items;
}

void one_pass(WindowContext& c, PassSeen& seen) {
  phones::StatusSnapshot st = phones::status().get();

  // The drop target: its registration can be lost when the window's native handle changes.
  try {
    drop_keepalive(c);
  } catch (...) {
    static std::atomic<bool> logged{false};
    base::log_caught_once(logged, "keeping the drop target registered");
  }

  reveal_if_asked(c);
  show_status(c.status, st);
  sync_code(c.status);
  update_dev_label(c.header);

  if ((st.hits != 0 || st.scan_ts != 0) && !c.qr_card.qr_state.collapsed && !c.qr_card.qr_state.manual) {
    c.qr_card.qr_state.collapsed = true;
    apply_qr(c);
  }

  std::shared_ptr<const store::Listing> listed = store::listing();
  Json prog = Json::array();
  try {
    prog = store::upload_progress();
  } catch (...) {
    prog = Json::array();
  }
  std::uint64_t flash_seq = flash_text(c).empty() ? 0 : static_cast<std::uint64_t>(c.flash.seq);
  // The same records as the last pass saw (none of its sends had finished), the same uploads at
  // the same byte counts and the same notice: what that pass drew still stands.
  if (seen.valid && !c.shown.is_null() && seen.version == listed->version && seen.flash == flash_seq &&
      seen.prog == prog)
    return;
  seen.valid = false;

  ListSplit parts = split_items(listed_copy(*listed));
  const bool finished = clear_finished(c, parts.out);
  if (finished) {
    listed = store::listing();
    parts = split_items(listed_copy(*listed));
  }
  // A pass that cleared sends leaves the next one to look at the list again.
  auto settle = [&] {
    if (finished) return;
    seen.version = listed->version;
    seen.flash = flash_seq;
    seen.prog = prog;
    seen.valid = true;
  };

  Json progress = prog;
  for (Json& p : progress) p["receiving"] = true;
  Json inc = progress;
  for (Json& it : parts.inc) inc.push_back(std::move(it));

  // Read again: a notice that clear_finished() set has its own number.
  const std::uint64_t flash_now = flash_text(c).empty() ? 0 : static_cast<std::uint64_t>(c.flash.seq);
  Json sig = sig_json(make_sig(parts.out, parts.out_texts, inc, progress, flash_now));
  if (!c.shown.is_null() && c.shown == sig) {
    settle();
    return;
  }

  std::size_t n_files = 0;
  double total = 0;
  for (const Json& e : inc) {
    if (is_receiving(e) || !e.is_object() || e.value("kind", std::string()) != "file") continue;
    ++n_files;
    total += size_of(e);
  }
  configure(c.send_area.out_cnt, {{"text", out_count_text(parts.out_texts.size())}, {"fg", MUTED}});
  c.view().render_out(c, parts.out, parts.out_texts);
  configure(c.inbox.in_cnt, {{"text", inbox_count_text(n_files + progress.size(), total, progress.size())}});
  c.view().render_inbox(c, inc);
  c.actions().check_risky(inc);
  // Stored only now: a drawing that failed half-way is tried again on the next pass.
  c.shown = std::move(sig);
  settle();
}

}  // namespace

void _tick(WindowContext& c) {
  if (!c.pass_seen) c.pass_seen = std::make_shared<PassSeen>();
  one_pass(c, *c.pass_seen);
}

void tick(WindowContext& c, bool once) {
  try {
    _tick(c);
  } catch (const std::exception& e) {
    log_pass_failure(type_name(typeid(e)).c_str(), e.what());
  } catch (...) {
    log_pass_failure("unknown", "");
  }
  if (once) return;
  try {
    c.after(REFRESH_MS, [&c] { c.view().tick(c, false); });
  } catch (...) {
    // The root is gone: the loop ends with it.
  }
}

void force_refresh(WindowContext& c) {
  c.shown = nullptr;
  c.view().tick(c, true);
}

}  // namespace meridoka::window
