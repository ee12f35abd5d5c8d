// The borderless main window's own title bar: the menu button, the title, the minimise and close
// buttons and the line under them; dragging the window by the bar; its colours following the
// system's; and the title-bar operations.
#include <string>

#include "backend/store/prefs.h"
#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/titlebar_theme.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/chrome_rules.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "desktop/window/title_bar.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "platform/desktop/wm_hints.h"

namespace meridoka::window {

using namespace toolkit;

void hide_to_tray_soon(WindowContext& c) {
  try {
    c.after(0, [&c] { hide_to_tray(c); });
  } catch (...) {
    hide_to_tray(c);
  }
}

void refresh_titlebar(TitleBar& bar, TitlebarTheme& colors) {
  TitlebarTheme th = titlebar_theme(true);
  if (th == colors) return;
  colors = th;
  configure(bar.tb, {{"bg", colors.bg}});
  configure(bar.sep_line, {{"bg", colors.line}});
  configure(bar.title_lbl, {{"bg", colors.bg}, {"fg", colors.dim}});
  for (const auto& w : {bar.menu_btn, bar.btn_close, bar.btn_min}) {
    configure(w, {{"bg", colors.bg}, {"fg", colors.fg}});
  }
}

void tb_press(TitleBar& bar, const std::string& root, Event& e) {
  bar._move.x = e.x_root - static_cast<int>(winfo_int("rootx", root));
  bar._move.y = e.y_root - static_cast<int>(winfo_int("rooty", root));
  bar._move.moved = false;
}

void tb_drag(TitleBar& bar, const std::string& root, Event& e) {
  long long nx = e.x_root - bar._move.x;
  long long ny = e.y_root - bar._move.y;
  long long ox = winfo_int("rootx", root), oy = winfo_int("rooty", root);
  if (std::llabs(nx - ox) > 1 || std::llabs(ny - oy) > 1) bar._move.moved = true;
  call({"wm", "geometry", root, "+" + std::to_string(nx) + "+" + std::to_string(ny)});
}

void attach_tip(WindowContext& c, const std::string& widget, const std::string& text) {
  auto hide = [&c] {
    auto& tip = c.title_bar._tip;
    if (tip.job) c.after_cancel(*tip.job);
    tip.job.reset();
    if (!tip.w.empty()) destroy(tip.w);
    tip.w.clear();
  };
  bind_event(widget, "<Enter>", [&c, widget, text, hide](Event&) {
    hide();
    c.title_bar._tip.job = c.after(400, [&c, widget, text] {
      c.title_bar._tip.job.reset();
      if (!exists(widget)) return;
      std::string tw = new_path(c.root, "tip");
      create("toplevel", tw, {{"bg", "#2B3A48"}});
      call({"wm", "overrideredirect", tw, 1});
      try_call({"wm", "attributes", tw, "-topmost", 1});
      std::string l = tw + ".l";
      create("label", l, {{"text", text}, {"bg", "#2B3A48"}, {"fg", "#FFFFFF"}, {"font", font(9)},
                          {"padx", px(8)}, {"pady", px(4)}});
      call({"pack", l});
      call({"wm", "geometry", tw, "+" + std::to_string(winfo_int("rootx", widget)) + "+" +
                                      std::to_string(winfo_int("rooty", widget) + winfo_int("height", widget) + px(4))});
      c.title_bar._tip.w = tw;
    });
  }, true);
  bind_event(widget, "<Leave>", [hide](Event&) { hide(); }, true);
  bind_event(widget, "<Button-1>", [hide](Event&) { hide(); }, true);
}

void open_menu(WindowContext& c) {
  // A click on the menu button also puts away its tooltip.
  auto& tip = c.title_bar._tip;
  if (tip.job) c.after_cancel(*tip.job);
  tip.job.reset();
  if (!tip.w.empty()) destroy(tip.w);
  tip.w.clear();
  static std::string last;
  if (!last.empty()) destroy(last);
  std::string m = new_path(c.title_bar.tb, "menu");
  last = m;
  // One command per entry, owned by the menu (an option's callback would share one slot).
  auto cmd = [&m](std::function<void()> fn) {
    return make_command([fn](const std::vector<std::string>&) {
      fn();
      return std::string();
    }, m);
  };
  create("menu", m, {{"tearoff", 0}, {"bg", CARD}, {"fg", INK}, {"activebackground", c.tb_colors.hover},
                     {"activeforeground", INK}, {"font", font(10)}});
  call_with({m, "add", "command"}, {{"label", i18n::t("设置")}, {"command", cmd(command(c, Control::menu_settings))}});
  call({m, "add", "separator"});
  call_with({m, "add", "command"},
            {{"label", i18n::t("关于 MERIDOKA")}, {"command", cmd(command(c, Control::menu_about))}});
  call_with({m, "add", "command"}, {{"label", i18n::t("检测新版本")}, {"command", cmd(command(c, Control::menu_check_update))}});
  std::string langs = m + ".langs";
  create("menu", langs, {{"tearoff", 0}, {"bg", CARD}, {"fg", INK}, {"activebackground", c.tb_colors.hover},
                         {"activeforeground", INK}, {"font", font(10)}});
  const std::string cur = i18n::get_lang();
  for (const auto& l : i18n::LANGS) {
    std::string code(l.code);
    std::string label = (code == cur ? "✓ " : "    ") + std::string(l.native_name);
    call_with({langs, "add", "command"}, {{"label", label}, {"command", cmd(command(c, Control::menu_language, code))}});
  }
  call_with({m, "add", "cascade"}, {{"label", i18n::t("语言")}, {"menu", langs}});
  bind_event(m, "<Unmap>", [m](Event&) { try_call({"grab", "release", m}); });
  const std::string& menu_btn = c.title_bar.menu_btn;
  call({"tk_popup", m, winfo_int("rootx", menu_btn), winfo_int("rooty", menu_btn) + winfo_int("height", menu_btn) + px(2)});
}

void bind_drag(WindowContext& c, const std::string& w) {
  bind_event(w, "<Button-1>", on_event(c, Control::title_press));
  bind_event(w, "<B1-Motion>", on_event(c, Control::title_drag));
  bind_event(w, "<ButtonRelease-1>", on_event(c, Control::title_release));
}

std::string tb_btn(TitleBar& bar, const TitlebarTheme& colors, const std::string& text, std::function<void()> cmd,
                   const std::string& kind) {
  std::string b = new_path(bar.tb, "tbb");
  create("label", b, {{"text", text}, {"bg", colors.bg}, {"fg", colors.fg}, {"font", font(11)},
                      {"width", 3}, {"cursor", "hand2"}});
  call({"pack", b, "-side", "right"});
  bind_event(b, "<Enter>", [&colors, b, kind](Event&) {
    auto [bg, fg] = tb_btn_colours(kind, true, colors);
    configure(b, {{"bg", bg}, {"fg", fg}});
  });
  bind_event(b, "<Leave>", [&colors, b, kind](Event&) {
    auto [bg, fg] = tb_btn_colours(kind, false, colors);
    configure(b, {{"bg", bg}, {"fg", fg}});
  });
  bind_event(b, "<Button-1>", [cmd](Event&) {
    if (cmd) cmd();
  });
  return b;
}

namespace {

// The root's <FocusIn> handler recolours this drawing's bar; each drawing binds its own (the
// reset before a redraw removes it).
void bind_focus(WindowContext& c) {
  try {
    bind_event(c.root, "<FocusIn>", [&c](Event&) { guarded("refresh_titlebar", [&c] { refresh_titlebar(c.title_bar, c.tb_colors); }); });
  } catch (...) {
    base::log_caught("binding the title-bar refresh");
  }
}

}  // namespace

namespace {

// Asks the window manager to draw no frame around the root. The toolkit makes the root's
// managed window (its wrapper) only when the root is first mapped, so before that the request
// waits for the root's first <Map>; the root keeps it through every redraw.
std::uint64_t& undecorated_window() {
  static std::uint64_t w = 0;
  return w;
}
bool undecorate_now(const std::string& root) {
  std::uint64_t inner = static_cast<std::uint64_t>(std::stoull(call({"winfo", "id", root}), nullptr, 0));
  if (!inner || winfo_int("ismapped", root) == 0) return false;
  std::uint64_t managed = platform::managed_window(inner);
  if (managed == inner || managed == undecorated_window()) return managed == undecorated_window();
  std::string at = call({"wm", "geometry", root});
  if (!platform::set_decorations(managed, false)) return false;
  undecorated_window() = managed;
  // The window manager drops the frame but keeps the window where it stood inside it, and the
  // toolkit still counts the old frame's offsets: one unmap and map lets both start afresh, and
  // the window goes back to the corner asked for.
  try_call({"wm", "withdraw", root});
  try_call({"update", "idletasks"});
  auto plus = at.find('+');
  if (plus != std::string::npos) try_call({"wm", "geometry", root, at.substr(plus)});
  try_call({"wm", "deiconify", root});
  return true;
}

}  // namespace

void make_borderless(WindowContext& c) {
  // A managed window without a frame where a window manager runs (it keeps focus, stacking
  // below its own dialogs, a taskbar entry and Alt-Tab); override-redirect only where none runs.
  if (!platform::window_manager_running()) {
    call({"wm", "overrideredirect", c.root, 1});
    return;
  }
  try_call({"wm", "overrideredirect", c.root, 0});
  try {
    if (undecorate_now(c.root)) return;
  } catch (...) {
    base::log_caught("taking the window manager's frame off");
  }
  static bool bound = false;
  if (bound) return;
  const std::string root = c.root;
  bind_event(root, "<Map>", [root](Event& e) {
    if (e.widget != root || undecorated_window()) return;
    guarded("undecorate", [&root] { (void)undecorate_now(root); });
  }, true);
  bound = true;
}

void build_title_bar(WindowContext& c) {
  TitleBar& bar = c.title_bar;
  c.tb_colors = titlebar_theme(true);
  bar.tb = new_path(c.root, "tb");
  create("frame", bar.tb, {{"bg", c.tb_colors.bg}, {"height", px(34)}});
  call({"pack", bar.tb, "-fill", "x", "-side", "top"});
  call({"pack", "propagate", bar.tb, 0});
  bar.sep_line = new_path(c.root, "tbline");
  create("frame", bar.sep_line, {{"bg", c.tb_colors.line}, {"height", 1}});
  call({"pack", bar.sep_line, "-fill", "x"});
  bar.menu_btn = new_path(bar.tb, "menu");
  create("label", bar.menu_btn, {{"text", "☰"}, {"bg", c.tb_colors.bg}, {"fg", c.tb_colors.fg}, {"font", font(12)},
                                 {"cursor", "hand2"}, {"padx", px(3)}});
  call({"pack", bar.menu_btn, "-side", "left", "-padx", two(px(7), 0)});
  bar.title_lbl = new_path(bar.tb, "title");
  create("label", bar.title_lbl, {{"text", window_title()}, {"bg", c.tb_colors.bg}, {"fg", c.tb_colors.dim},
                                  {"font", font(10)}});
  call({"pack", bar.title_lbl, "-side", "left", "-padx", two(px(6), 0)});
  bar.btn_close = tb_btn(bar, c.tb_colors, "✕", command(c, Control::close_button), "close");
  bar.btn_min = tb_btn(bar, c.tb_colors, "—", command(c, Control::minimise_button));
  bind_focus(c);
  bar._move = {};
  bind_drag(c, bar.tb);
  for (const auto& w : to_strings(eval({"winfo", "children", bar.tb}))) {
    if (w == bar.btn_close || w == bar.btn_min || w == bar.menu_btn) continue;
    bind_drag(c, w);
  }
  c.after(60, command(c, Control::taskbar_entry));
  attach_tip(c, bar.menu_btn, i18n::t("点击打开菜单"));
  bind_event(bar.menu_btn, "<Button-1>", on_event(c, Control::menu_button));
  bind_event(bar.menu_btn, "<Enter>", [&c](Event&) { configure(c.title_bar.menu_btn, {{"bg", c.tb_colors.hover}}); }, true);
  bind_event(bar.menu_btn, "<Leave>", [&c](Event&) { configure(c.title_bar.menu_btn, {{"bg", c.tb_colors.bg}}); }, true);
}

}  // namespace meridoka::window
