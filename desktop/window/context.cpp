// The window context's own parts: harmless defaults for every slot, its actions, the pin variable, and the
// two small helpers of the builder (the bottom bar's button style and unpacking a panel).
#include "desktop/window/context.h"

#include <stdexcept>

#include "desktop/toolkit/style.h"
#include "desktop/window/hooks.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

WindowContext::WindowContext() {
  // Slots whose working default needs the context, or that the builder's panels give a
  // working default later: until then each does nothing visible.
  dev_label_state = [] { return std::make_pair(i18n::t("等待手机连接"), std::string("#9AA8B6")); };
  copy_link = [] {};
  send_text = [] {};
  draw_drop = [] {};
  layout_drop = [] {};
  _in_drop_area = [] { return false; };
  on_drop_enter = [] {};
  on_drop_leave = [] {};
  _tbar_yscroll = [](double, double) {};
  ph_show = [] {};
  ph_hide = [] {};
  _enter_key = [](Event&) {};
  _keep_caret = [] {};
  open_folder = [] {};
  bring_front = [] {};
  hide_to_tray_soon = [] {};
  refresh_titlebar = [] {};
  tb_press = [](Event&) {};
  tb_drag = [](Event&) {};
  tb_release = [](Event&) {};
  bind_drag = [](const std::string&) {};
  toggle_top = [] {};
  restore_from_tray = [] {};
  hide_to_tray = [] {};
  on_unmap = [](Event&) {};
  pump_tray = [] {};
}

WindowContext::~WindowContext() { timers.cancel_all(); }

WindowActions& WindowContext::actions() const {
  if (!actions_) throw std::logic_error("the window drawing has no actions");
  return *actions_;
}

bool WindowContext::top_on() const {
  if (top_var.empty() || !Tk::is_open()) return false;
  try {
    return call({"set", top_var}) == "1";
  } catch (...) {
    return false;
  }
}

std::shared_ptr<Button> WindowContext::styled(const std::string& parent, const std::string& text,
                                              std::string_view bg, std::string_view fg,
                                              std::function<void()> cmd, bool bold) const {
  return mkbtn(parent, {{"text", text},
                        {"command", Callback(std::move(cmd))},
                        {"bd", 0},
                        {"relief", "flat"},
                        {"bg", bg},
                        {"fg", fg},
                        {"activebackground", bg},
                        {"activeforeground", fg},
                        {"font", font(10, bold)},
                        {"cursor", "hand2"},
                        {"padx", px(12)},
                        {"pady", px(6)},
                        {"highlightthickness", 0}});
}

void WindowContext::_hide(const std::string& w) const {
  try {
    call({"pack", "forget", w});
  } catch (...) {
    // A widget that is gone is hidden already.
  }
}

}  // namespace meridoka::window
