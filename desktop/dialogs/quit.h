// Quitting the running window: the one question every user's quit asks first (confirm_quit),
// and the ordered shutdown that ends the process (quit_app). The shutdown is bounded in time:
// whatever hangs, the process ends with status 0 once the bound has passed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace meridoka::dialogs {

// ---------------------------------------------------------------- placement

// What the quit dialog's place depends on: its requested size, whether the main window is shown
// (viewable and not withdrawn) and where, and the screen.
struct PlaceInput {
  long long dw = 0, dh = 0;                       // the dialog's requested size
  bool main_shown = false;
  long long rx = 0, ry = 0, rw = 0, rh = 0;       // the main window on the screen
  long long sw = 0, sh = 0;                       // the screen
  long long bottom_gap = 40;                      // px(40): kept free above the screen's bottom
};
struct PlaceXY {
  long long x = 0, y = 0;
  bool operator==(const PlaceXY&) const = default;
};
// Shown: centred across the main window at a third of its height (a dialog larger than the main
// window starts at its edge); hidden: centred on the screen at a third of the free height. Then
// kept on the screen: x within [0, sw - dw], y within [0, sh - dh - bottom_gap], the upper
// bound first, so that a dialog larger than the screen sits at 0.
PlaceXY place_dialog_xy(const PlaceInput& in);

// ---------------------------------------------------------------- the question

class Shutdown;

// The quit confirmation of one drawing of the window. At most one dialog is open: a request
// while it is open raises it; once the shutdown has begun requests do nothing. Only its "退出"
// goes on to the shutdown; Cancel, Escape and its close box leave the program running.
class QuitConfirm {
 public:
  // root: the main window. shutdown: the drawing's ordered shutdown (whether it has begun, and
  // the quit itself).
  // flash_topmost: given the dialog and 600, ends the dialog's topmost spell later (may be empty:
  // the dialog then stays topmost until it closes).
  // confirming_store, when given, is where the "a confirmation is open" flag is kept (the
  // drawing's own record); it must outlive this object.
  QuitConfirm(std::string root, std::shared_ptr<Shutdown> shutdown,
              std::function<void(const std::string& dialog, int ms)> flash_topmost = {},
              bool* confirming_store = nullptr);
  ~QuitConfirm();
  QuitConfirm(const QuitConfirm&) = delete;
  QuitConfirm& operator=(const QuitConfirm&) = delete;

  // Opens the dialog (or raises the open one); returns at once. A dialog that fails to build is
  // logged and forgotten, so that the next request tries again.
  void confirm_quit();
  [[nodiscard]] bool confirming() const;
  // The open dialog's path, "" when none is open.
  [[nodiscard]] std::string dialog() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// ---------------------------------------------------------------- the shutdown

// The seconds elapsed as a stage line writes them: exactly two decimals ("0.04"); below zero
// counts as zero.
std::string elapsed_text(double seconds);
// "quit: 窗口已关闭 " and 0.04 give "quit: 窗口已关闭 0.04s".
std::string stage_line(std::string_view message, double seconds);

// What the shutdown releases, in the order it releases them. An empty step is skipped.
struct ShutdownSteps {
  std::string root = ".";                        // the main window, withdrawn and destroyed
  std::function<void()> edge_tab_destroy;        // the edge tab and its tip, when docked
  std::function<void()> revoke_drop;             // the main window's drop target
  std::function<void(bool)> set_window_alive;    // the lock port's window flag
  std::function<void()> tray_stop;               // the notification-area icon
  std::function<void()> listeners_stop;          // the HTTP listener stops accepting and closes
  std::function<void(double)> connections_grace; // waits at most that long for connection threads
  std::function<void()> state_flush;             // makes the item list durable (after the grace)
  double grace_s = 1.0;
  double bound_s = 6.0;                          // the process ends by then whatever hangs
  // Ends the process; _exit by default. Tests may put a function that returns.
  std::function<void(int)> exit;
};

// The ordered shutdown of one drawing.
class Shutdown {
 public:
  // quitting_store, when given, is where the shutdown flag is kept (the drawing's own record);
  // it must outlive this object.
  explicit Shutdown(ShutdownSteps steps, bool* quitting_store = nullptr);
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;

  // Once: logs the trigger, takes the window off the screen, tells the backend, stops the tray
  // icon and the listener, gives connections their grace, flushes and ends the process with
  // status 0, writing "quit: 窗口已关闭 ", "quit: 托盘已移除 " and "quit: 服务已停止 " with the
  // time elapsed. A second call, or any call once the shutdown has begun, returns at once.
  void quit_app();
  [[nodiscard]] bool quitting() const { return *quitting_; }

 private:
  ShutdownSteps steps_;
  bool own_quitting_ = false;
  bool* quitting_ = &own_quitting_;
};

}  // namespace meridoka::dialogs
