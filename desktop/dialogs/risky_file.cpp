// The risky-file warning dialog and the wiring of the preview and risky-file operations into
// a window context.
#include "desktop/dialogs/risky_file.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/app_log.h"
#include "base/record.h"
#include "base/text.h"
#include "backend/store/marks.h"
#include "desktop/dialogs/dialog_parts.h"
#include "desktop/dialogs/preview.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/device_label.h"
#include "i18n/t.h"
#include "platform/services/thumbnails.h"

namespace meridoka::dialogs {
namespace {
using namespace toolkit;

// A Tcl list of two numbers. As -padx or -pady it gives the two sides separately: pair_of(0, 10)
// means none before the widget and 10 after it.
Obj pair_of(int a, int b) { return Obj::list(std::vector<Obj>{Obj::integer(a), Obj::integer(b)}); }

using base::text_of;

// Makes the widget but does not pack it; it stays invisible until the caller packs the returned
// path.
std::string label(const std::string& parent, const Options& opts) {
  std::string w = new_path(parent, "l");
  create("label", w, opts);
  return w;
}
std::string frame(const std::string& parent, std::string_view bg) {
  std::string w = new_path(parent, "f");
  create("frame", w, {{"bg", bg}});
  return w;
}

// One warning: its members are shared by the nested operations of the dialog.
struct RiskDialog {
  // A copy, because the drawing that asked may be replaced while the dialog is still waiting.
  DrawingParts c;
  Json it;
  // Stays an empty object when the item has no usable record, so the readers below need no further
  // check.
  Json risk = Json::object();
  bool danger = false;
  // ac is the accent colour, src the sender text as shown, dlg the window's path and sha the full
  // checksum, empty when there is none.
  std::string ac, name, src, dlg, sha;
  // Null when the item has no checksum, since the button is then not built.
  std::shared_ptr<Button> copy_btn;
  // Tells a choice made by the user from a window that was destroyed from outside.
  bool decided = false;

  // Bundles what risk_delete and risk_keep need. The functions are copies, so they still work
  // after the dialog's window has been destroyed.
  OutcomeHost host() const {
    return {[](std::string_view iid) { return store::remove_item(iid); },
            [path = c.item_path](const Json& rec) { return std::filesystem::path(path(rec)); }, c.set_flash,
            c.force_refresh, [](std::string_view line) { base::log_line(line); }};
  }
  // Destroying the window is also what ends the tkwait in ask_delete_risky.
  void _close() const { destroy(dlg); }
  // decided is set before the window goes, because the waiting call reads it afterwards. The
  // outcome runs inside this handler, so deletion has been attempted by the time the wait returns.
  void _delete() {
    decided = true;
    _close();
    risk_delete(host(), it, name, risk);
  }
  // Also the path of Escape and the close box: leaving the dialog without choosing keeps the file.
  void _keep() {
    decided = true;
    _close();
    risk_keep(host(), it, name, risk);
  }
  void _copy_sha() const {
    try {
      // Tk's append adds to what the clipboard already holds from this program, so it is cleared
      // first. The "--" ends the options, so a value starting with a dash is taken as text.
      call({"clipboard", "clear", "-displayof", c.root});
      call({"clipboard", "append", "-displayof", c.root, "--", sha});
      // Reached only when both clipboard calls succeeded, so the button does not claim a copy that
      // failed.
      if (copy_btn) copy_btn->configure({{"text", i18n::t("已复制")}});
    } catch (...) {
      base::log_caught("copying the checksum");
    }
  }
};

}  // namespace

std::pair<int, int> place_warning(const Placement& p, int dw, int dh) {
  // Rounds down for negative values too, where C++ rounds toward zero: -5 over 2 gives -((5 + 1) /
  // 2) = -3, not -2. Negative values occur when the dialog is larger than the screen.
  auto floordiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  int gx = floordiv(p.screen_w - dw, 2);
  int gy = floordiv(p.screen_h - dh, 3);
  // The max keeps both differences at zero or more, so plain division will do. Example: a 460x330
  // dialog over a 900x600 root at (100, 50) gets gx = 100 + 440/2 = 320 and gy = 50 + 270/3 = 140.
  if (p.over_root) {
    gx = p.root_x + (std::max(p.root_w, dw) - dw) / 2;
    gy = p.root_y + (std::max(p.root_h, dh) - dh) / 3;
  }
  // The lower bound is applied last and wins: a dialog taller than the screen has a negative upper
  // bound and lands at 0, with its top edge visible.
  gx = std::max(0, std::min(gx, p.screen_w - dw));
  gy = std::max(0, std::min(gy, p.screen_h - dh - px(40)));
  return {gx, gy};
}

// Waits in a nested event loop, so timers, redraws and other handlers run before it returns.
// Callers must not count on the drawing being unchanged afterwards.
WarnEnd ask_delete_risky(const DrawingParts& c, const Json& it) {
  // Shared with the button commands, so the record survives this call if the wait fails and the
  // dialog stays up.
  auto d = std::make_shared<RiskDialog>();
  d->c = c;
  d->it = it;
  if (it.is_object() && it.contains("risk") && it["risk"].is_object() && !it["risk"].empty()) d->risk = it["risk"];
  // Any level other than "danger", a missing one included, gets the milder heading and colour.
  d->danger = text_of(d->risk, "level") == "danger";
  d->ac = std::string(d->danger ? ERR : WARN);
  d->name = item_name(it);
  // The first name that is not empty wins: the trimmed "dev", then "sender", then a general word
  // for a phone. A "dev" of blanks alone falls through to "sender".
  d->src = base::trimmed(text_of(it, "dev"));
  if (d->src.empty()) d->src = text_of(it, "sender");
  if (d->src.empty()) d->src = i18n::t("手机");
  // The sender's name is the phone's own choice: shown escaped, as the header shows it.
  d->src = window::escape_label(d->src);
  d->sha = text_of(d->risk, "sha256");

  d->dlg = new_path(c.root, "risk");
  const std::string& dlg = d->dlg;
  create("toplevel", dlg);
  // Hidden while it is built and placed, so it does not flash up half finished or in the wrong
  // spot.
  call({"wm", "withdraw", dlg});
  call({"wm", "title", dlg, i18n::t("安全提示")});
  apply_win_icon(dlg);
  configure(dlg, {{"bg", BG}});
  call({"wm", "resizable", dlg, 0, 0});
  try {
    // Tk makes a transient window follow its master's state, so tying the dialog to a withdrawn
    // root would hide the dialog too, and the wait below would have nothing to click.
    if (call({"wm", "state", c.root}) != "withdrawn") call({"wm", "transient", dlg, c.root});
  } catch (...) {
    // A root whose state cannot be read leaves the dialog a window of its own.
  }

  std::string wrap = new_path(dlg, "wrap");
  create("frame", wrap, {{"bg", BG}, {"padx", px(20)}, {"pady", px(16)}});
  call({"pack", wrap, "-fill", "both", "-expand", 1});
  std::string top = frame(wrap, BG);
  call({"pack", top, "-anchor", "w", "-fill", "x"});
  std::string sign = label(top, {{"text", "⚠"}, {"bg", BG}, {"fg", d->ac}, {"font", font(22, true)}});
  call({"pack", sign, "-side", "left", "-padx", pair_of(0, px(10)), "-anchor", "n"});
  std::string col = frame(top, BG);
  call({"pack", col, "-side", "left", "-fill", "x", "-expand", 1});
  std::string head = label(col, {{"text", i18n::t(d->danger ? "收到一个高危文件" : "收到一个可能不安全文件")},
                                 {"bg", BG}, {"fg", INK}, {"font", font(12, true)}, {"anchor", "w"}});
  call({"pack", head, "-anchor", "w"});
  double size = 0;
  // A size that is missing or not a number is shown as zero; get<double> on another type would
  // throw and cost the user the warning.
  if (it.is_object() && it.contains("size") && it["size"].is_number()) size = it["size"].get<double>();
  std::string source = base::replace_all(base::replace_all(i18n::t("来自 {src} · {size}"), "{src}", d->src),
                                         "{size}", human(size));
  std::string src_lbl = label(col, {{"text", source}, {"bg", BG}, {"fg", MUTED}, {"font", font(9)}, {"anchor", "w"}});
  call({"pack", src_lbl, "-anchor", "w", "-pady", pair_of(px(2), 0)});
  // The name is shortened to 48 before it is wrapped, so a very long one cannot push the buttons
  // out of reach.
  std::string name_lbl = label(wrap, {{"text", short_text(d->name, 48)}, {"bg", BG}, {"fg", INK},
                                      {"font", font(10, true)}, {"wraplength", px(420)}, {"justify", "left"},
                                      {"anchor", "w"}});
  call({"pack", name_lbl, "-anchor", "w", "-pady", pair_of(px(12), px(7))});
  std::vector<std::string> lines = risk_lines(d->risk);
  // Records without codes, or with unknown ones only, yield no lines; a general sentence keeps the
  // dialog from warning without a reason.
  if (lines.empty()) lines.push_back(i18n::t("这个文件需要你确认后再打开。"));
  for (const auto& line : lines) {
    std::string row = frame(wrap, BG);
    call({"pack", row, "-anchor", "w", "-fill", "x", "-pady", pair_of(0, px(3))});
    std::string bullet = label(row, {{"text", "·"}, {"bg", BG}, {"fg", d->ac}, {"font", font(10, true)}});
    call({"pack", bullet, "-side", "left", "-padx", pair_of(0, px(6))});
    // Wraps at 392 rather than the 420 of the other texts, which leaves room for the bullet and
    // its gap.
    std::string reason = label(row, {{"text", line}, {"bg", BG}, {"fg", INK}, {"font", font(9)},
                                     {"wraplength", px(392)}, {"justify", "left"}, {"anchor", "w"}});
    call({"pack", reason, "-side", "left"});
  }
  std::string advice = label(wrap, {{"text", i18n::t("拿不准是谁发来的时候，建议直接删掉——手机里的原文件不会受影响。")},
                                    {"bg", BG}, {"fg", MUTED}, {"font", font(9)}, {"wraplength", px(420)},
                                    {"justify", "left"}, {"anchor", "w"}});
  call({"pack", advice, "-anchor", "w", "-pady", pair_of(px(9), 0)});
  if (!d->sha.empty()) {
    std::string hrow = frame(wrap, BG);
    call({"pack", hrow, "-anchor", "w", "-fill", "x", "-pady", pair_of(px(8), 0)});
    std::string cap = label(hrow, {{"text", "SHA-256"}, {"bg", BG}, {"fg", MUTED}, {"font", font(8, true)}});
    call({"pack", cap, "-side", "left"});
    // Only a shortened checksum is displayed; the button copies the full value.
    std::string sum = label(hrow, {{"text", short_text(d->sha, 22)}, {"bg", BG}, {"fg", MUTED}, {"font", font(8)}});
    call({"pack", sum, "-side", "left", "-padx", pair_of(px(6), 0)});
    // Weak, unlike the two main buttons: the record owns copy_btn, so a command owning the record
    // would form a cycle and neither would be freed.
    std::weak_ptr<RiskDialog> wd = d;
    d->copy_btn = mkbtn(hrow, {{"text", i18n::t("复制完整哈希")},
                               {"command", Callback([wd] {
                                  if (auto s = wd.lock()) s->_copy_sha();
                                })},
                               {"bd", 0}, {"relief", "flat"}, {"bg", BG}, {"fg", BLUE},
                               {"activebackground", BG}, {"activeforeground", BLUE}, {"font", font(8)},
                               {"cursor", "hand2"}, {"padx", px(4)}, {"highlightthickness", 0}});
    call({"pack", d->copy_btn->path(), "-side", "left", "-padx", pair_of(px(8), 0)});
    std::string hint = label(wrap, {{"text", i18n::t("这串哈希可以在 VirusTotal 等平台核对，核对过程不会上传文件本身。")},
                                    {"bg", BG}, {"fg", "#9AA8B6"}, {"font", font(8)}, {"wraplength", px(420)},
                                    {"justify", "left"}, {"anchor", "w"}});
    call({"pack", hint, "-anchor", "w", "-pady", pair_of(px(2), 0)});
  }
  std::string bar = frame(wrap, BG);
  call({"pack", bar, "-fill", "x", "-pady", pair_of(px(14), 0)});
  // The operations hold the dialog while its widgets live (their commands go with them).
  auto del_btn = mkbtn(bar, {{"text", i18n::t("删除这个文件")}, {"command", Callback([d] { d->_delete(); })},
                             {"bd", 0}, {"relief", "flat"}, {"bg", ERR}, {"fg", "#FFFFFF"},
                             {"activebackground", "#B93333"}, {"activeforeground", "#FFFFFF"},
                             {"font", font(10, true)}, {"cursor", "hand2"}, {"padx", px(18)}, {"pady", px(7)},
                             {"highlightthickness", 0}});
  // Packed from the right, so the first button takes the outer edge and the keep button comes to
  // its left.
  call({"pack", del_btn->path(), "-side", "right"});
  auto keep_btn = mkbtn(bar, {{"text", i18n::t("保留")}, {"command", Callback([d] { d->_keep(); })},
                              {"bd", 0}, {"relief", "flat"}, {"bg", "#EDF1F5"}, {"fg", INK},
                              {"activebackground", "#E3E9EF"}, {"activeforeground", INK}, {"font", font(10)},
                              {"cursor", "hand2"}, {"padx", px(18)}, {"pady", px(7)}, {"highlightthickness", 0}});
  call({"pack", keep_btn->path(), "-side", "right", "-padx", pair_of(0, px(9))});

  bind_event(dlg, "<Escape>", [d](Event&) { d->_keep(); });
  call({"wm", "protocol", dlg, "WM_DELETE_WINDOW",
        make_command([d](const std::vector<std::string>&) {
          d->_keep();
          return std::string();
        }, dlg, "wm_delete")});

  try {
    // Lets Tk finish the layout, so that the requested size read next covers all the content
    // packed above.
    call({"update", "idletasks"});
    int dw = static_cast<int>(winfo_int("reqwidth", dlg));
    int dh = static_cast<int>(winfo_int("reqheight", dlg));
    Placement p;
    p.screen_w = static_cast<int>(winfo_int("screenwidth", dlg));
    p.screen_h = static_cast<int>(winfo_int("screenheight", dlg));
    // The root's position is read only when it is shown. Otherwise those fields stay zero and
    // place_warning ignores them.
    p.over_root = winfo_int("viewable", c.root) != 0 && call({"wm", "state", c.root}) != "withdrawn";
    if (p.over_root) {
      p.root_x = static_cast<int>(winfo_int("rootx", c.root));
      p.root_y = static_cast<int>(winfo_int("rooty", c.root));
      p.root_w = static_cast<int>(winfo_int("width", c.root));
      p.root_h = static_cast<int>(winfo_int("height", c.root));
    }
    auto [gx, gy] = place_warning(p, dw, dh);
    call({"wm", "geometry", dlg, std::to_string(dw) + "x" + std::to_string(dh) + "+" + std::to_string(gx) + "+" +
                                     std::to_string(gy)});
  } catch (const std::exception& e) {
    // A failed placement is only logged: a warning in an odd spot is better than none.
    base::log_line(std::string("风险弹窗定位失败: ") + e.what() + "\n" + base::short_stack(2));
  }
  keep_in_work_area(dlg);
  // Mapped before the grab, as Tk refuses to grab for a window that is not viewable.
  try_call({"wm", "deiconify", dlg});
  hold_grab(dlg);
  // An error here, an empty flash_topmost included, is logged and the wait still begins.
  try {
    call({"raise", dlg});
    call({"wm", "attributes", dlg, "-topmost", 1});
    c.flash_topmost(dlg, 700);
  } catch (...) {
    base::log_caught("raising the risky-file dialog");
  }
  // Returns when the window is destroyed, whether by a choice or by a redraw that takes the root's
  // children with it.
  try_call({"tkwait", "window", dlg});
  // The context may be gone now (a redraw during the wait): only the dialog's own record is read.
  // A wait that failed leaves the dialog up on its own; its buttons still decide.
  if (d->decided || exists(dlg)) return WarnEnd::decided;
  // Reached when the window went without a choice; risk_pump then puts the item back at the head
  // of the queue.
  return WarnEnd::interrupted;
}

std::shared_ptr<RiskyQueue> attach_risky_queue(const DrawingParts& c) {
  // The drawing's parts are captured by value, since the queue calls this hook from timers long
  // after attach_risky_queue has returned.
  RiskHooks hooks{[c](const Json& it) { return ask_delete_risky(c, it); }, c.after,
                  [](std::string_view line) { base::log_line(line); }};
  RiskState& st = root_risk_state();
  // The root's path is remembered so that later drawings of the same root do not bind the cleanup
  // again.
  if (st.thumbs_cleanup != c.root) {
    // Thumbnails are removed as soon as they are shown; their private folder goes with the root.
    st.thumbs_cleanup = c.root;
    on_destroy(c.root, [] { platform::remove_thumbnail_dir(); });
  }
  // Constructing the queue installs the new hooks and, if warnings were left waiting, schedules
  // them again.
  return std::make_shared<RiskyQueue>(st, std::move(hooks));
}

}  // namespace meridoka::dialogs
