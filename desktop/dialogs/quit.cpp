// The quit confirmation and the ordered shutdown (see quit.h).
#include "desktop/dialogs/quit.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "base/app_log.h"
#include "desktop/dialogs/dialog_parts.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

using namespace toolkit;

namespace {

// The innermost frames of the calling thread (this file's own left out), outermost first.
std::string trigger_stack() {
  // Seven frames are asked for because the innermost, trigger_stack's own, is dropped below, which
  // leaves the six that are logged.
  std::string st = base::short_stack(7);
  std::vector<std::string> lines;
  std::istringstream in(st);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) lines.push_back(l);
  }
  if (!lines.empty()) lines.erase(lines.begin());  // trigger_stack itself
  // The list is still innermost first here, so cutting it at six drops outer frames. Reversing
  // first would lose the callers nearest the quit.
  if (lines.size() > 6) lines.resize(6);
  std::reverse(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}

// A thread without a name, or one whose name cannot be read, is logged as "main".
std::string thread_name() {
  char buf[64] = {0};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || !buf[0]) return "main";
  return buf;
}

}  // namespace

PlaceXY place_dialog_xy(const PlaceInput& in) {
  long long gx, gy;
  if (in.main_shown) {
    // Sizing the main window up to the dialog keeps both offsets from going negative. Example: a
    // 400x200 dialog over a 1000x700 window at (100, 80) gets gx = 100 + 300 = 400 and gy = 80 +
    // 500/3 = 246.
    long long rw = std::max(in.rw, in.dw), rh = std::max(in.rh, in.dh);
    gx = in.rx + floor_div(rw - in.dw, 2);
    gy = in.ry + floor_div(rh - in.dh, 3);
  } else {
    gx = floor_div(in.sw - in.dw, 2);
    gy = floor_div(in.sh - in.dh, 3);
  }
  gx = std::max(0LL, std::min(gx, in.sw - in.dw));
  gy = std::max(0LL, std::min(gy, in.sh - in.dh - in.bottom_gap));
  return {gx, gy};
}

// ---------------------------------------------------------------- the question

struct QuitConfirm::State {
  std::string root;
  std::shared_ptr<Shutdown> shutdown;
  std::function<void(const std::string&, int)> flash_topmost;
  bool own_confirming = false;
  // Points at this State's own flag until the constructor redirects it. State lives behind a
  // shared_ptr and must not be copied, or the copy would point into the original.
  bool* confirming_p = &own_confirming;
  // Empty means no dialog is open. Callbacks also compare it with the path they were made for, to
  // tell their dialog from a later one.
  std::string dlg;
  std::string cancel;
  Timers timers;

  // Safe to repeat: a second call finds dlg empty and destroys nothing.
  void close() {
    *confirming_p = false;
    // dlg is emptied before the window is destroyed, so the destroy handler set in build sees
    // another path and leaves the state alone.
    std::string w = std::exchange(dlg, {});
    if (!w.empty()) destroy(w);
    // Drops the pending second raise from confirm_quit.
    timers.cancel_all();
  }

  void place() {
    try {
      // Tk computes requested sizes when idle; without this reqwidth and reqheight could predate
      // the packed content.
      call({"update", "idletasks"});
      long long dw = winfo_int("reqwidth", dlg), dh = winfo_int("reqheight", dlg);
      PlaceInput in;
      in.dw = dw;
      in.dh = dh;
      // A main window whose state cannot be read counts as hidden, and the dialog is then placed
      // by the screen alone.
      try {
        in.main_shown = winfo("viewable", root) == "1" && call({"wm", "state", root}) != "withdrawn";
      } catch (const TclError&) {
        in.main_shown = false;
      }
      in.sw = winfo_int("screenwidth", dlg);
      in.sh = winfo_int("screenheight", dlg);
      in.bottom_gap = px(40);
      if (in.main_shown) {
        in.rx = winfo_int("rootx", root);
        in.ry = winfo_int("rooty", root);
        in.rw = winfo_int("width", root);
        in.rh = winfo_int("height", root);
      }
      PlaceXY at = place_dialog_xy(in);
      call({"wm", "geometry", dlg,
            std::to_string(dw) + "x" + std::to_string(dh) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y)});
    } catch (const std::exception& e) {
      base::log_line(std::string("确认框定位失败: ") + e.what() + "\n" + base::short_stack(3));
    }
  }

  // The handlers hold State weakly, so the widgets do not keep it alive, and a click after
  // QuitConfirm is gone does nothing.
  void build(const std::shared_ptr<State>& self) {
    std::weak_ptr<State> weak = self;
    auto on_close = [weak] {
      if (auto s = weak.lock()) s->close();
    };
    // The dialog is closed first because quit_app normally does not return. The locked s keeps
    // State alive through both calls.
    auto on_quit = [weak] {
      if (auto s = weak.lock()) {
        s->close();
        if (s->shutdown) s->shutdown->quit_app();
      }
    };
    // dlg is set before anything is built, so that after a failure halfway close() knows which
    // window to destroy.
    dlg = new_path(root, "quitdlg");
    make_dialog(dlg, root, i18n::t("退出 MERIDOKA"));
    DialogText text;
    text.heading = i18n::t("确定要退出 MERIDOKA 吗？");
    text.heading_fg = INK;
    text.heading_size = 12;
    text.body = i18n::t("退出后手机就连不上这台电脑，正在传送的文件也会中断。\n") +
                i18n::t("只是想收起窗口的话，点标题栏的「—」最小化到右下角托盘即可。");
    text.wrap = 316;
    text.above = 7;
    text.below = 15;
    std::string row = dialog_box(dlg, text);
    row_button(row, i18n::t("退出"), on_quit, RowButtonLook::danger, 20);
    cancel = row_button(row, i18n::t("取消"), on_close, RowButtonLook::close, 18, 9);
    bind_event(dlg, "<Escape>", [weak](Event&) {
      if (auto s = weak.lock()) s->close();
    });
    // Without this handler Tk would destroy the window by itself; here the close box takes the
    // same path as Cancel.
    call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", make_command([weak](const std::vector<std::string>&) {
            if (auto s = weak.lock()) s->close();
            return std::string();
          }, dlg, "wm_delete")});
    // The window may also go from elsewhere (a redraw destroys the root's children).
    std::string mine = dlg;
    // The path is compared because the dialog may already have been closed or replaced; only the
    // end of the current one may clear the flag.
    on_destroy(dlg, [weak, mine] {
      if (auto s = weak.lock()) {
        if (s->dlg == mine) {
          s->dlg.clear();
          *s->confirming_p = false;
        }
      }
    });
  }

  // The window is mapped before the grab, since Tk refuses a grab on a window that is not
  // viewable.
  void show() {
    place();
    keep_in_work_area(dlg);
    try_call({"wm", "deiconify", dlg});
    hold_grab(dlg);
    // Raising is a nicety: the first call that fails skips the rest of the block, and the dialog
    // stays usable.
    try {
      call({"raise", dlg});
      call({"wm", "attributes", dlg, "-topmost", 1});
      if (flash_topmost) flash_topmost(dlg, 600);
      call({"focus", "-force", dlg});
    } catch (const TclError&) {
    }
    // Placed again now that the window is mapped, with its requested size and the main window's
    // position read afresh.
    place();
    // The keyboard starts on Cancel, so quitting takes a deliberate step.
    try_call({"focus", cancel});
  }

  // Each call stands alone, so a failed deiconify does not stop the raise or the focus. The dialog
  // keeps its place.
  void raise_open() {
    try_call({"wm", "deiconify", dlg});
    try_call({"raise", dlg});
    try_call({"focus", "-force", dlg});
    try_call({"focus", cancel});
  }
};

QuitConfirm::QuitConfirm(std::string root, std::shared_ptr<Shutdown> shutdown,
                         std::function<void(const std::string&, int)> flash_topmost, bool* confirming_store)
    : s_(std::make_shared<State>()) {
  if (confirming_store) {
    // The caller's flag starts at false whatever an earlier drawing left in it.
    s_->confirming_p = confirming_store;
    *confirming_store = false;
  }
  s_->root = std::move(root);
  s_->shutdown = std::move(shutdown);
  s_->flash_topmost = std::move(flash_topmost);
}

QuitConfirm::~QuitConfirm() {
  // s_ is still held while the window goes, so the destroy handler can clear the flag in the
  // caller's store. Without an open interpreter there is no window left to destroy.
  if (s_ && !s_->dlg.empty() && Tk::is_open()) destroy(s_->dlg);
}

bool QuitConfirm::confirming() const { return *s_->confirming_p; }
std::string QuitConfirm::dialog() const { return s_->dlg; }

// The flag alone is not believed: it must be matched by a dialog that exists, otherwise a stale
// flag would block every later quit.
void QuitConfirm::confirm_quit() {
  State& s = *s_;
  if (s.shutdown && s.shutdown->quitting()) return;
  if (*s.confirming_p) {
    if (!s.dlg.empty() && exists(s.dlg)) {
      s.raise_open();
      return;
    }
    *s.confirming_p = false;  // a dialog that went without closing: open a new one
  }
  *s.confirming_p = true;
  try {
    s.build(s_);
  } catch (const std::exception& e) {
    // close() clears the flag and removes whatever part of the window was made.
    base::log_line(std::string("退出确认框打开失败: ") + e.what() + "\n" + base::short_stack(3));
    s.close();
    return;
  }
  s.show();
  std::weak_ptr<State> weak = s_;
  std::string mine = s.dlg;
  // A second raise 200 ms later. It does nothing if State is gone, another dialog has taken over
  // or the window no longer exists.
  s.timers.after(200, [weak, mine] {
    auto st = weak.lock();
    if (!st || st->dlg != mine || !exists(mine)) return;
    try {
      call({"raise", mine});
      call({"focus", "-force", mine});
      call({"focus", st->cancel});
    } catch (const TclError&) {
    }
  });
}

// ---------------------------------------------------------------- the shutdown

std::string elapsed_text(double seconds) {
  // Written as a negated comparison so that NaN also becomes 0, which "seconds < 0" would let
  // through.
  if (!(seconds > 0)) seconds = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", seconds);
  return buf;
}

std::string stage_line(std::string_view message, double seconds) {
  return std::string(message) + elapsed_text(seconds) + "s";
}

Shutdown::Shutdown(ShutdownSteps steps, bool* quitting_store) : steps_(std::move(steps)) {
  if (quitting_store) quitting_ = quitting_store;
  // _exit runs no atexit handlers or static destructors and flushes no stdio buffers, hence the
  // fflush before each end of the process.
  if (!steps_.exit) steps_.exit = [](int code) { ::_exit(code); };
}

// The flag is raised before any step, so a quit requested from an event handled during the steps
// returns at once. It is a plain bool, so calls belong on one thread.
void Shutdown::quit_app() {
  if (*quitting_) return;
  *quitting_ = true;
  auto t0 = std::chrono::steady_clock::now();
  // A steady clock, so that setting the system time does not distort the logged seconds.
  auto elapsed = [t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  // Whatever hangs below, the process ends with status 0 once the bound has passed.
  if (steps_.bound_s > 0) {
    // Copied, so the detached thread never touches this object. It calls ::_exit itself: replacing
    // steps_.exit does not hold it back, only a bound_s of zero or less does.
    double bound = steps_.bound_s;
    std::thread([bound] {
      std::this_thread::sleep_for(std::chrono::duration<double>(bound));
      base::log_line("quit: 超时，直接结束进程");
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  }
  // A step that is empty or throws must not keep the later ones from running.
  auto guarded = [](const std::function<void()>& f) {
    try {
      if (f) f();
    } catch (...) {
      base::log_caught("a quit step");
    }
  };
  guarded(steps_.edge_tab_destroy);
  guarded([] { base::log_line("quit: 触发 thread=" + thread_name() + "\n" + trigger_stack()); });
  guarded(steps_.revoke_drop);
  const std::string root = steps_.root;
  guarded([&] {
    if (Tk::is_open()) call({"wm", "attributes", root, "-topmost", 0});
  });
  // Withdrawing and running the idle tasks first takes the window off the screen even if
  // destroying its widgets is slow.
  guarded([&] {
    if (!Tk::is_open() || !exists(root)) return;
    call({"wm", "withdraw", root});
    call({"update", "idletasks"});
    call({"destroy", root});
  });
  base::log_line(stage_line("quit: 窗口已关闭 ", elapsed()));
  guarded([&] {
    if (steps_.set_window_alive) steps_.set_window_alive(false);
  });
  guarded(steps_.tray_stop);
  base::log_line(stage_line("quit: 托盘已移除 ", elapsed()));
  // Accepting stops before the grace, so that no new connection joins those being waited for. The
  // flush comes last to include what they changed.
  guarded(steps_.listeners_stop);
  guarded([&] {
    if (steps_.connections_grace) steps_.connections_grace(steps_.grace_s);
  });
  guarded(steps_.state_flush);
  base::log_line(stage_line("quit: 服务已停止 ", elapsed()));
  std::fflush(nullptr);
  steps_.exit(0);
}

}  // namespace meridoka::dialogs
