/*
 * Builds the About window while it is hidden, then measures it, places it over the main window,
 * shows it and makes it modal. The order matters: sizes can be read only once the widgets are
 * packed, and the grab comes after the window is shown. Handlers capture the window's path by
 * value because they run after about_dialog has returned. Nothing is shared between calls, so each
 * call makes a separate window.
 */
#include "desktop/dialogs/about_window.h"

#include <string>
#include <vector>

#include "base/app_log.h"
#include "desktop/dialogs/dialog_parts.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/languages.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

using i18n::t;
using namespace toolkit;

namespace {

// Padding above and below as the two-element list that pack's -pady takes. Callers scale the
// values with px first.
std::vector<std::string> pad(int above, int below) {
  return {std::to_string(above), std::to_string(below)};
}

}  // namespace

std::string about_dialog(const AboutInfo& info) {
  const std::string w = new_path(info.root, "about");
  create("toplevel", w, {{"bg", BG}});
  // Hidden until it has a size and a position, so it is not seen jumping into place.
  call({"wm", "withdraw", w});
  const std::string title = t("关于 MERIDOKA");
  call({"wm", "title", w, title});
  apply_win_icon(w);
  call({"wm", "resizable", w, 0, 0});
  try_call({"wm", "transient", w, info.root});

  const std::string wrap = new_path(w, "wrap");
  create("frame", wrap, {{"bg", BG}, {"padx", px(22)}, {"pady", px(18)}});
  call({"pack", wrap, "-fill", "both", "-expand", 1});
  const std::string head = new_path(wrap, "head");
  create("label", head, {{"text", title}, {"bg", BG}, {"fg", INK}, {"font", font(13, true)}});
  call({"pack", head, "-anchor", "w"});

  const std::string info_box = new_path(wrap, "info");
  create("frame", info_box, {{"bg", BG}});
  call({"pack", info_box, "-fill", "x", "-pady", pad(px(9), 0)});
  // The punctuation of the language shown: full-width in Chinese and Japanese, plain elsewhere.
  // Texts without a table to take them (the Chinese they are written in) keep full-width marks.
  const std::string lang = i18n::get_lang();
  const bool full_width = lang == "zh" || lang == "zh-TW" || lang == "ja" || t("版本") == "版本";
  const std::string colon = full_width ? "：" : ":";
  // With version 2.8.4 and build b1 the row reads "v2.8.4（b1）" in full-width form and "v2.8.4
  // (b1)" otherwise.
  const std::string build = full_width ? "（" + info.app_build + "）" : " (" + info.app_build + ")";
  const std::pair<std::string, std::string> rows[] = {
      {t("版本"), "v" + info.app_version + build},
      {t("电脑"), info.pc_name},
  };
  // Both passes ask new_path for "row" under the same parent. This relies on getting a fresh path
  // each time, since Tk refuses a second widget with the same path.
  for (const auto& [key, value] : rows) {
    const std::string row = new_path(info_box, "row");
    create("frame", row, {{"bg", BG}});
    call({"pack", row, "-fill", "x", "-pady", pad(px(1), px(1))});
    const std::string k = new_path(row, "key");
    // For a text label the width counts characters, not pixels, so both values start in the same
    // column whatever the key's length.
    create("label", k, {{"text", key + colon}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)},
                        {"width", 8}, {"anchor", "w"}});
    call({"pack", k, "-side", "left"});
    const std::string v = new_path(row, "value");
    create("label", v, {{"text", value}, {"bg", BG}, {"fg", INK}, {"font", font(10)}, {"anchor", "w"}});
    call({"pack", v, "-side", "left"});
  }

  const std::string hint = new_path(wrap, "hint");
  create("label", hint, {{"text", t("手机和电脑在同一个 Wi-Fi 下，扫码或打开 App 即可互传文件；\n") +
                                      t("两侧都有蓝牙时，也能直接蓝牙发送。")},
                         {"bg", BG}, {"fg", MUTED}, {"font", font(9)}, {"justify", "left"},
                         {"wraplength", px(330)}});
  call({"pack", hint, "-anchor", "w", "-pady", pad(px(9), 0)});

  const std::string brow = new_path(wrap, "brow");
  create("frame", brow, {{"bg", BG}});
  call({"pack", brow, "-fill", "x", "-pady", pad(px(12), 0)});
  auto close_btn = mkbtn(brow, {{"text", t("关闭")}, {"command", Callback([w] { destroy(w); })},
                                {"bd", 0}, {"relief", "flat"}, {"bg", "#EDF1F5"}, {"fg", INK},
                                {"activebackground", "#E3E9EF"}, {"activeforeground", INK},
                                {"font", font(10)}, {"cursor", "hand2"}, {"padx", px(16)},
                                {"pady", px(6)}, {"highlightthickness", 0}});
  call({"pack", close_btn->path(), "-side", "right"});
  // The button's state lives as long as the window.
  on_destroy(w, [close_btn] {});
  bind_event(w, "<Escape>", [w](Event&) { destroy(w); });

  try {
    // Lets Tk finish the pending layout; before that the requested size does not yet reflect the
    // packed content.
    call({"update", "idletasks"});
    const long long ww = winfo_int("reqwidth", w), wh = winfo_int("reqheight", w);
    // Centres on the main window: root at 100, 800 wide, and a 400 wide dialog give 100 + 200 =
    // 300. The difference is negative when the dialog is wider than the root, and floor_div then
    // rounds down.
    const long long x = winfo_int("rootx", info.root) + floor_div(winfo_int("width", info.root) - ww, 2);
    const long long y = winfo_int("rooty", info.root) + px(60);
    // "+-5" puts the left edge 5 pixels off the screen, as the formula asks.
    call({"wm", "geometry", w,
          std::to_string(ww) + "x" + std::to_string(wh) + "+" + std::to_string(x) + "+" + std::to_string(y)});
    keep_in_work_area(w);
    call({"wm", "deiconify", w});
    call({"raise", w});
  } catch (...) {
    base::log_caught("placing the about window");
  }
  // Tk refuses a grab on a window that is not viewable, so this follows the deiconify above.
  hold_grab(w);
  try_call({"focus", w});
  return w;
}

}  // namespace meridoka::dialogs
