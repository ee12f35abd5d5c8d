// Tray wiring of a drawing.
#include "desktop/app/tray_wiring.h"

#include <deque>
#include <memory>
#include <mutex>

#include "desktop/app/logs.h"
#include "desktop/app/quit.h"
#include "desktop/app/root_attrs.h"
#include "i18n/t.h"

namespace meridoka::app {

namespace tk = meridoka::toolkit;

namespace {

// The tray queue: words put by the tray's callbacks, drained on the Tk thread.
std::mutex queue_mutex;
std::deque<std::string> tray_queue;
bool balloon_shown = false;

void put_word(const char* w) {
  std::lock_guard<std::mutex> g(queue_mutex);
  tray_queue.emplace_back(w);
}

void pump(tk::Timers* timers) {
  std::deque<std::string> words;
  {
    std::lock_guard<std::mutex> g(queue_mutex);
    words.swap(tray_queue);
  }
  for (const auto& w : words) {
    try {
      if (w == "open") {
        show_main_window();
      } else if (w == "quit") {
        if (quit_slot()) quit_slot()();
      }
    } catch (const std::exception& e) {
      _dbg(std::string("tray pump err: ") + e.what());
    }
  }
  timers->after(120, [timers] { pump(timers); });
}

}  // namespace

bool start_drawing_tray(tk::Timers& timers, const std::string& tooltip) {
  RootAttrs& a = root_attrs();
  a._qw_tray.reset();
  {
    std::lock_guard<std::mutex> g(queue_mutex);
    tray_queue.clear();
  }
  balloon_shown = false;
  Tcl_Interp* in = tk::Tk::interp();
  if (!platform::available(in)) {
    _dbg("托盘不可用（没有托盘宿主），最小化时留在任务栏");
    return false;
  }
  auto tray = std::make_unique<platform::Tray>(in, tooltip, [] { put_word("open"); }, [] { put_word("quit"); });
  if (!tray->start()) return false;
  a._qw_tray = std::move(tray);
  tk::Timers* t = &timers;
  timers.after(120, [t] { pump(t); });
  return true;
}

void show_main_window() {
  tk::try_call({"wm", "deiconify", "."});
  tk::try_call({"raise", "."});
  tk::try_call({"focus", "-force", "."});
}

void hide_to_tray() {
  RootAttrs& a = root_attrs();
  if (!a._qw_tray || !a._qw_tray->running()) return;
  tk::try_call({"wm", "withdraw", "."});
  if (!balloon_shown) {
    balloon_shown = true;
    a._qw_tray->balloon(i18n::t("MERIDOKA 还在运行"), i18n::t("已最小化到右下角通知区域，点击图标可重新打开窗口"));
  }
}

void bind_minimise_to_tray() {
  tk::bind_event(".", "<Unmap>", [](tk::Event& ev) {
    if (ev.widget != ".") return;
    std::string state;
    try {
      state = tk::call({"wm", "state", "."});
    } catch (...) {
      return;
    }
    if (state == "iconic") hide_to_tray();
  });
}

}  // namespace meridoka::app
