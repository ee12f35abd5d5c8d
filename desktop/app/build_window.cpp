// The window build and the in-place reset.
#include "desktop/app/build_window.h"

#include <stdexcept>

#include "desktop/app/least_window.h"
#include "desktop/app/logs.h"
#include "desktop/app/root_attrs.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/languages.h"

namespace meridoka::app {

namespace tk = meridoka::toolkit;

void build_window(web::VernoServer* srv) {
  forget_root();
  if (tk::Tk::is_open()) tk::Tk::close();
  auto [ok, why] = tk::Tk::open("meridoka");
  if (!ok) throw std::runtime_error("Tk did not start: " + why);
  try {
    _dbg("根窗口: " + tk::winfo("class", ".") + " (原生DnD=False)");
  } catch (...) {
  }
  tk::call({"wm", "withdraw", "."});
  try {
    _dbg("界面语言 lang=" + i18n::get_lang() + "（来源 " + i18n::lang_source() + "）");
  } catch (...) {
  }
  tk::call({".", "configure", "-background", tk::BG});
  tk::call({"wm", "resizable", ".", "0", "0"});
  window::paint_window(".", srv, true);
  root_attrs()._qw_rebuild = [srv] { return window::paint_window(".", srv, false); };
}

void _reset_ui(const char* root) {
  RootAttrs& a = root_attrs();
  try {
    if (a.drawing_reset) {
      auto fn = std::move(a.drawing_reset);
      a.drawing_reset = nullptr;
      fn();
    }
  } catch (...) {
  }
  try {
    if (a.drawing_timers) a.drawing_timers->cancel_all();
  } catch (...) {
  }
  a.drawing_timers = nullptr;
  try {
    if (a._qw_tray) a._qw_tray->stop();
  } catch (...) {
  }
  a._qw_tray.reset();
  // The drop target of the old drawing is revoked by its own reset (drawing_reset).
  tk::try_call({"bind", root, "<Unmap>", ""});
  try {
    for (const auto& child : tk::to_strings(tk::eval({"winfo", "children", root})))
      tk::destroy(child);
  } catch (...) {
  }
}

void end_of_root() {
  forget_root();
  if (tk::Tk::is_open()) tk::Tk::close();
}

}  // namespace meridoka::app
