// The connection status row under the QR card: the dot, the status text wrapped to the room the
// row leaves it, and the backup-code switch at the right end, which follows a renewed code.
#include <algorithm>
#include <string>

#include "backend/phones/pairing.h"
#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// "1 2 3 4 5 6": the digits with single spaces between them.
std::string spaced(const std::string& code) {
  std::string out;
  for (char ch : code) {
    if (!out.empty()) out += ' ';
    out += ch;
  }
  return out;
}

std::string fill_ip_port(std::string s, const std::string& ip, int port) {
  auto put = [&s](const std::string& key, const std::string& v) {
    auto at = s.find(key);
    if (at != std::string::npos) s.replace(at, key.size(), v);
  };
  put("{ip}", ip);
  put("{port}", std::to_string(port));
  return s;
}

}  // namespace

void fit_stat(WindowContext& c) {
  try {
    long long room = winfo_int("width", c.stat) - winfo_int("reqwidth", c.dot) -
                     winfo_int("reqwidth", c.code_lbl) - px(7) - px(8) - px(4);
    if (room > 0) configure(c.stat_lbl, {{"wraplength", std::max<long long>(px(90), room)}});
  } catch (...) {
    base::log_caught("fitting the status line");
  }
}

void toggle_code(WindowContext& c) {
  std::string cur = cget(c.code_lbl, "text");
  const std::string arrow = "›";
  bool closed = cur.size() >= arrow.size() && cur.compare(cur.size() - arrow.size(), arrow.size(), arrow) == 0;
  if (closed) {
    c.code_open = true;
    // The code itself in the fixed-width font, its digits in even steps.
    configure(c.code_lbl, {{"text", i18n::t("备用码  ") + spaced(c.code)}, {"fg", MUTED}, {"font", mono(9)}});
    configure(c.stat_lbl, {{"text", fill_ip_port(i18n::t("手机访问 {ip}:{port} 输入备用码"), runtime::run().LAN_IP, runtime::run().PORT.load())},
                           {"fg", MUTED}});
  } else {
    c.code_open = false;
    configure(c.code_lbl, {{"text", i18n::t("备用码 ›")}, {"fg", "#9AA8B6"}, {"font", font(9)}});
    configure(c.stat_lbl, {{"text", i18n::t("等待手机扫码连接…")}, {"fg", MUTED}});
  }
  fit_stat(c);
}

void sync_code(WindowContext& c) {
  std::string now = phones::current_code();
  if (now == c.code) return;
  c.code = std::move(now);
  if (!c.code_open) return;
  configure(c.code_lbl, {{"text", i18n::t("备用码  ") + spaced(c.code)}});
  fit_stat(c);
}

void build_status_row(WindowContext& c) {
  c.stat = new_path(c.body, "stat");
  create("frame", c.stat, {{"bg", BG}});
  call({"pack", c.stat, "-fill", "x", "-pady", two(px(10), 0)});
  call({"grid", "columnconfigure", c.stat, 1, "-weight", 1});
  c.dot = new_path(c.stat, "dot");
  create("canvas", c.dot, {{"width", px(9)}, {"height", px(9)}, {"bg", BG}, {"highlightthickness", 0}});
  call({"grid", c.dot, "-row", 0, "-column", 0, "-sticky", "w", "-pady", two(px(4), 0)});
  c.dot_id = to_int(eval({c.dot, "create", "oval", 0, 0, px(9), px(9), "-fill", "#C7D0DA", "-outline", ""}));
  c.stat_lbl = new_path(c.stat, "statlbl");
  create("label", c.stat_lbl, {{"text", i18n::t("等待手机扫码连接…")}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)},
                               {"anchor", "w"}, {"justify", "left"}});
  call({"grid", c.stat_lbl, "-row", 0, "-column", 1, "-sticky", "w", "-padx", two(px(7), px(8))});
  c.code_lbl = new_path(c.stat, "code");
  // The closed link is a word like the rest of the row: the window's font, not the code's.
  create("label", c.code_lbl, {{"text", i18n::t("备用码 ›")}, {"bg", BG}, {"fg", "#9AA8B6"}, {"font", font(9)},
                               {"cursor", "hand2"}});
  call({"grid", c.code_lbl, "-row", 0, "-column", 2, "-sticky", "e"});
  bind_event(c.stat, "<Configure>", [&c](Event&) { fit_stat(c); });
  bind_event(c.code_lbl, "<Configure>", [&c](Event&) { fit_stat(c); });
  c.code_open = false;
  bind_event(c.code_lbl, "<Button-1>", on_event(c, Control::backup_code_click));
}

}  // namespace meridoka::window
