// A private desktop for one window test: its own Xvfb, an EWMH window manager (openbox), a
// tray host (tint2, optional) and a session bus, all ended with the bed. DISPLAY and
// DBUS_SESSION_BUS_ADDRESS of this process point at it while it lives, so programs the test
// starts (meridoka, xdotool, dbus-monitor) use it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace meridoka::testing {

class DesktopBed {
 public:
  // screen: the Xvfb screen, "WIDTHxHEIGHTxDEPTH".
  explicit DesktopBed(bool tray_host = true, const std::string& screen = "1600x1000x24");
  ~DesktopBed();
  DesktopBed(const DesktopBed&) = delete;
  DesktopBed& operator=(const DesktopBed&) = delete;

  // False (with why()) when a piece of the bed is not installed or did not come up.
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::string& display() const { return display_; }

  // Whether a tray host owns the system-tray selection now.
  bool tray_host_up() const;
  // Ends the tray host, or starts it (again); start waits until it owns the selection.
  void stop_tray_host();
  bool start_tray_host();

  // Ends the window manager and clears the root properties it kept (the work area, its check
  // window), so that programs started afterwards meet a bare X server.
  void stop_window_manager();

  // Starts a program in the background on this bed (argument vector, output to out_file when
  // given); its id, ended with end().
  int spawn(const std::vector<std::string>& argv, const std::filesystem::path& out_file = {});
  static void end(int pid);

 private:
  bool ok_ = false;
  std::string why_;
  std::string display_;
  int xvfb_ = -1, wm_ = -1, tray_ = -1, bus_ = -1;
  ScopedEnv env_;
};

// The ids of the windows xdotool finds with these arguments after "search".
std::vector<unsigned long> find_windows(const std::vector<std::string>& args);
// Waits until find_windows answers at least one id; the first, or 0 after timeout.
unsigned long wait_window(const std::vector<std::string>& args, double timeout = 10.0);
// "IsViewable", "IsUnMapped" or "IsUnviewable" from xwininfo; "" when gone.
std::string map_state(unsigned long win);
// The window's WM_STATE as xprop says it ("Normal", "Iconic", "Withdrawn"), "" when none.
std::string wm_state(unsigned long win);
// x, y, width, height on the screen.
std::optional<std::vector<int>> geometry(unsigned long win);
// Waits until pred() holds; false after timeout.
bool wait_until(const std::function<bool()>& pred, double timeout = 10.0);
// A screenshot of the whole screen into the artifacts folder (build/artifacts/name).
bool screenshot_root(const std::string& name);

// Reading the real program's widgets from beside it: a wish on the same display asks the
// program's Tk application through Tk's send. The name of the Tk application that process pid
// runs on this display; "" when none answers within timeout.
std::string tk_app_of(int pid, double timeout = 15.0);
// The result of script evaluated in the Tk application app; nothing when it failed.
std::optional<std::string> tk_eval_in(const std::string& app, const std::string& script);
// The screen box (x, y, width, height) of the first viewable widget at or below top whose
// -text is text; nothing when there is none.
std::optional<std::vector<int>> widget_box(const std::string& app, const std::string& text,
                                           const std::string& top = ".");
// Clicks (button 1) the middle of that widget with xdotool; false when it is not shown.
bool click_widget(const std::string& app, const std::string& text, const std::string& top = ".");

}  // namespace meridoka::testing
