// The connection status row under the QR card: the dot, the status text wrapped to the room the
// row leaves it, and the backup-code switch at the right end, which follows a renewed code.
#include "desktop/window/status_row.h"

#include <algorithm>
#include <string>

#include "backend/phones/pairing.h"
#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/clock.h"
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
    // The separator goes before each character except the first, so there is none at either end:
    // "1234" becomes "1 2 3 4", and an empty code stays empty.
    if (!out.empty()) out += ' ';
    out += ch;
  }
  return out;
}

// Replaces the first occurrence of each marker and leaves the text as it is where a marker is
// absent, so a translation may order the two freely or drop one.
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

// The room is the row's actual width less the requested widths of dot and switch, the status
// label's side paddings (7 and 8) and 4 to spare. With px(n) equal to n, a 300 wide row, a 9 wide
// dot and a 60 wide switch leave 300 - 9 - 60 - 19 = 212.
void fit_stat(StatusRow& row) {
  try {
    long long room = winfo_int("width", row.stat) - winfo_int("reqwidth", row.dot) -
                     winfo_int("reqwidth", row.code_lbl) - px(7) - px(8) - px(4);
    // A row not laid out yet gives zero or less, and the old wrap length then stays. A small
    // positive room is raised to px(90).
    if (room > 0) configure(row.stat_lbl, {{"wraplength", std::max<long long>(px(90), room)}});
  } catch (...) {
    base::log_caught("fitting the status line");
  }
}

void toggle_code(StatusRow& row) {
  std::string cur = cget(row.code_lbl, "text");
  const std::string arrow = "›";
  // The state is read from the label, not from code_open, so the closed text must end in this
  // arrow in each language. The comparison is by bytes, since the arrow takes several in UTF-8.
  bool closed = cur.size() >= arrow.size() && cur.compare(cur.size() - arrow.size(), arrow.size(), arrow) == 0;
  if (closed) {
    row.code_open = true;
    // The code itself in the fixed-width font, its digits in even steps.
    configure(row.code_lbl, {{"text", i18n::t("备用码  ") + spaced(row.code)}, {"fg", MUTED}, {"font", mono(9)}});
    configure(row.stat_lbl, {{"text", fill_ip_port(i18n::t("手机访问 {ip}:{port} 输入备用码"), runtime::run().LAN_IP, runtime::run().PORT.load())},
                           {"fg", MUTED}});
  } else {
    row.code_open = false;
    configure(row.code_lbl, {{"text", i18n::t("备用码 ›")}, {"fg", "#9AA8B6"}, {"font", font(9)}});
    configure(row.stat_lbl, {{"text", i18n::t("等待手机扫码连接…")}, {"fg", MUTED}});
  }
  // The two switch texts differ in width, so the room for the status text has changed.
  fit_stat(row);
}

void sync_code(StatusRow& row) {
  std::string now = phones::current_code();
  if (now == row.code) return;
  // Stored even while the code is hidden, because toggle_code later shows row.code without asking
  // for it again.
  row.code = std::move(now);
  if (!row.code_open) return;
  configure(row.code_lbl, {{"text", i18n::t("备用码  ") + spaced(row.code)}});
  fit_stat(row);
}

void stat_notice(WindowContext& c, const std::string& text, std::string_view color, int recolour_ms) {
  StatusRow& row = c.status;
  configure(row.stat_lbl, {{"text", text}, {"fg", color}});
  row.stat_note.text = text;
  row.stat_note.until = base::now() + recolour_ms / 1000.0;
  // The earlier notice's timer must go before its handle is overwritten, or it would later reset
  // the handle of the new one.
  if (row.stat_note.recolour) c.after_cancel(*row.stat_note.recolour);
  row.stat_note.recolour.reset();
  // With zero or less there is no timer: the notice keeps its colour, and its hold has already run
  // out.
  if (recolour_ms <= 0) return;
  row.stat_note.recolour = c.after(recolour_ms, [&row, text] {
    row.stat_note.recolour.reset();
    try {
      // toggle_code writes this label without cancelling the timer, so the colour changes only if
      // the notice is still the text shown.
      if (cget(row.stat_lbl, "text") == text) configure(row.stat_lbl, {{"fg", MUTED}});
    } catch (...) {
      base::log_caught("recolouring the status note");
    }
  });
}

void build_status_row(WindowContext& c) {
  StatusRow& row = c.status;
  row.stat = new_path(c.body, "stat");
  create("frame", row.stat, {{"bg", BG}});
  call({"pack", row.stat, "-fill", "x", "-pady", two(px(10), 0)});
  // Only the middle column takes spare width, which keeps the switch at the right end.
  call({"grid", "columnconfigure", row.stat, 1, "-weight", 1});
  row.dot = new_path(row.stat, "dot");
  create("canvas", row.dot, {{"width", px(9)}, {"height", px(9)}, {"bg", BG}, {"highlightthickness", 0}});
  call({"grid", row.dot, "-row", 0, "-column", 0, "-sticky", "w", "-pady", two(px(4), 0)});
  row.dot_id = to_int(eval({row.dot, "create", "oval", 0, 0, px(9), px(9), "-fill", "#C7D0DA", "-outline", ""}));
  row.stat_lbl = new_path(row.stat, "statlbl");
  create("label", row.stat_lbl, {{"text", i18n::t("等待手机扫码连接…")}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)},
                               {"anchor", "w"}, {"justify", "left"}});
  call({"grid", row.stat_lbl, "-row", 0, "-column", 1, "-sticky", "w", "-padx", two(px(7), px(8))});
  row.code_lbl = new_path(row.stat, "code");
  // The closed link is a word like the rest of the row: the window's font, not the code'row.
  create("label", row.code_lbl, {{"text", i18n::t("备用码 ›")}, {"bg", BG}, {"fg", "#9AA8B6"}, {"font", font(9)},
                               {"cursor", "hand2"}});
  call({"grid", row.code_lbl, "-row", 0, "-column", 2, "-sticky", "e"});
  // Both bindings are needed: the room changes with the row's width and also with the switch's own
  // width.
  bind_event(row.stat, "<Configure>", [&row](Event&) { fit_stat(row); });
  bind_event(row.code_lbl, "<Configure>", [&row](Event&) { fit_stat(row); });
  // A redraw makes the label with its closed text, so the flag has to start closed too.
  row.code_open = false;
  bind_event(row.code_lbl, "<Button-1>", on_event(c, Control::backup_code_click));
}

}  // namespace meridoka::window
