// The borderless main window's own title bar: the menu button, the title, the minimise and close
// buttons and the line under them; dragging the window by the bar; its colours following the
// system's; and the first bodies of the title-bar operations.
#include <string>

#include "backend/store/prefs.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/titlebar_theme.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "platform/wm_hints.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

void title_bar_defaults(WindowContext& c) {
  c.tb_btn.fn = [&c](const std::string& text, std::function<void()> cmd, const std::string& kind) {
    std::string b = new_path(c.tb, "tbb");
    create("label", b, {{"text", text}, {"bg", c.TB.bg}, {"fg", c.TB.fg}, {"font", font(11)},
                        {"width", 3}, {"cursor", "hand2"}});
    call({"pack", b, "-side", "right"});
    bind_event(b, "<Enter>", [&c, b, kind](Event&) {
      if (kind == "close") {
        configure(b, {{"bg", "#E81123"}, {"fg", "#FFFFFF"}});
      } else {
        configure(b, {{"bg", c.TB.hover}, {"fg", c.TB.fg}});
      }
    });
    bind_event(b, "<Leave>", [&c, b](Event&) { configure(b, {{"bg", c.TB.bg}, {"fg", c.TB.fg}}); });
    bind_event(b, "<Button-1>", [cmd](Event&) {
      if (cmd) cmd();
    });
    return b;
  };
  c.hide_to_tray_soon = [&c] {
    try {
      c.after(0, [&c] { c.hide_to_tray(); });
    } catch (...) {
      c.hide_to_tray();
    }
  };
  c.refresh_titlebar = [&c] {
    TitlebarTheme th = titlebar_theme(true);
    if (th == c.TB) return;
    c.TB = th;
    configure(c.tb, {{"bg", c.TB.bg}});
    configure(c.sep_line, {{"bg", c.TB.line}});
    configure(c.title_lbl, {{"bg", c.TB.bg}, {"fg", c.TB.dim}});
    for (const auto& w : {c.menu_btn, c.btn_close, c.btn_min}) {
      configure(w, {{"bg", c.TB.bg}, {"fg", c.TB.fg}});
    }
  };
  c.tb_press = [&c](Event& e) {
    c._move.x = e.x_root - static_cast<int>(winfo_int("rootx", c.root));
    c._move.y = e.y_root - static_cast<int>(winfo_int("rooty", c.root));
    c._move.moved = false;
  };
  c.tb_drag = [&c](Event& e) {
    long long nx = e.x_root - c._move.x;
    long long ny = e.y_root - c._move.y;
    long long ox = winfo_int("rootx", c.root), oy = winfo_int("rooty", c.root);
    if (std::llabs(nx - ox) > 1 || std::llabs(ny - oy) > 1) c._move.moved = true;
    call({"wm", "geometry", c.root, "+" + std::to_string(nx) + "+" + std::to_string(ny)});
  };
  c.tb_release = [&c](Event&) {
    if (!c._move.moved) return;
    store::winpos_save(winfo_int("rootx", c.root), winfo_int("rooty", c.root));
  };
  c.bind_drag = [&c](const std::string& w) {
    bind_event(w, "<Button-1>", [&c](Event& e) { c.tb_press(e); });
    bind_event(w, "<B1-Motion>", [&c](Event& e) { c.tb_drag(e); });
    bind_event(w, "<ButtonRelease-1>", [&c](Event& e) { c.tb_release(e); });
  };
}

// The root's <FocusIn> handler is installed once for the life of the root; it recolours the
// bar of the drawing in force.
void bind_focus_once(const std::string& root) {
  static bool bound = false;
  if (bound) return;
  try {
    bind_event(root, "<FocusIn>", [](Event&) {
      guarded("refresh_titlebar", [] {
        if (WindowContext* cur = current_context()) cur->refresh_titlebar();
      });
    }, true);
    bound = true;
  } catch (...) {
  }
}

}  // namespace

void install_title_bar_defaults(WindowContext& c) { title_bar_defaults(c); }

void make_borderless(WindowContext& c) {
  // Managed and undecorated where a window manager runs (focus, taskbar entry and Alt-Tab stay);
  // override-redirect only where none runs.
  if (platform::window_manager_running()) {
    std::string frame = call({"wm", "frame", c.root});
    long long id = std::stoll(frame, nullptr, 0);
    if (!platform::set_decorations(static_cast<std::uint64_t>(id), false)) {
      call({"wm", "overrideredirect", c.root, 1});
    }
  } else {
    call({"wm", "overrideredirect", c.root, 1});
  }
}

void build_title_bar(WindowContext& c) {
  c.TB = titlebar_theme(true);
  c.tb = new_path(c.root, "tb");
  create("frame", c.tb, {{"bg", c.TB.bg}, {"height", px(34)}});
  call({"pack", c.tb, "-fill", "x", "-side", "top"});
  call({"pack", "propagate", c.tb, 0});
  c.sep_line = new_path(c.root, "tbline");
  create("frame", c.sep_line, {{"bg", c.TB.line}, {"height", 1}});
  call({"pack", c.sep_line, "-fill", "x"});
  c.menu_btn = new_path(c.tb, "menu");
  create("label", c.menu_btn, {{"text", "☰"}, {"bg", c.TB.bg}, {"fg", c.TB.fg}, {"font", font(12)},
                               {"cursor", "hand2"}, {"padx", px(3)}});
  call({"pack", c.menu_btn, "-side", "left", "-padx", two(px(7), 0)});
  c.title_lbl = new_path(c.tb, "title");
  create("label", c.title_lbl, {{"text", window_title()}, {"bg", c.TB.bg}, {"fg", c.TB.dim},
                                {"font", font(10)}});
  call({"pack", c.title_lbl, "-side", "left", "-padx", two(px(6), 0)});
  c.btn_close = c.tb_btn("✕", [&c] { c.confirm_quit(); }, "close");
  c.btn_min = c.tb_btn("—", [&c] { c.hide_to_tray_soon(); });
  bind_focus_once(c.root);
  c._move = {};
  c.bind_drag(c.tb);
  for (const auto& w : to_strings(eval({"winfo", "children", c.tb}))) {
    if (w == c.btn_close || w == c.btn_min || w == c.menu_btn) continue;
    c.bind_drag(w);
  }
  c.after(60, [&c] { c._show_in_taskbar(); });
  c.attach_tip(c.menu_btn, i18n::t("点击打开菜单"));
  bind_event(c.menu_btn, "<Button-1>", [&c](Event&) { c.open_menu(); });
  bind_event(c.menu_btn, "<Enter>", [&c](Event&) { configure(c.menu_btn, {{"bg", c.TB.hover}}); }, true);
  bind_event(c.menu_btn, "<Leave>", [&c](Event&) { configure(c.menu_btn, {{"bg", c.TB.bg}}); }, true);
}

}  // namespace meridoka::window
