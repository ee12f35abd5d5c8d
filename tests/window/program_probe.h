// Reading and driving the real program's windows from a window test: the work area of the
// window manager, a window's frame, clicks, the main menu's settings entry, and questions put
// to the program's toolkit by Tk's own `send` (from a wish on the same display), which answer
// what X alone cannot say, such as the width a label asks for.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desktop_bed.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {

inline void click_at(int x, int y, int button = 1) {
  run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

// The cardinals of an X property as xprop prints them ("NAME(CARDINAL) = 1, 2, 3").
inline std::vector<int> cardinals(const std::vector<std::string>& xprop_args) {
  std::vector<std::string> argv{"xprop"};
  argv.insert(argv.end(), xprop_args.begin(), xprop_args.end());
  auto r = run_tool(argv, "", false);
  std::vector<int> out;
  auto eq = r.out.find('=');
  if (eq == std::string::npos) return out;
  std::istringstream in(r.out.substr(eq + 1));
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

// x, y, w, h of the window manager's work area on its first desktop.
inline std::optional<std::vector<int>> work_area() {
  auto v = cardinals({"-root", "_NET_WORKAREA"});
  if (v.size() < 4) return std::nullopt;
  return std::vector<int>{v[0], v[1], v[2], v[3]};
}

// x, y, w, h of a managed window with the window manager's frame around it.
inline std::optional<std::vector<int>> frame_geometry(unsigned long win) {
  auto g = geometry(win);
  if (!g) return std::nullopt;
  auto e = cardinals({"-id", std::to_string(win), "_NET_FRAME_EXTENTS"});
  if (e.size() < 4) e = {0, 0, 0, 0};  // left, right, top, bottom
  return std::vector<int>{(*g)[0] - e[0], (*g)[1] - e[2], (*g)[2] + e[0] + e[1], (*g)[3] + e[2] + e[3]};
}

// Runs the Tcl script in the program's toolkit (its interpreter is named "meridoka") and answers
// its result, or "ERROR: ..." when it failed.
inline std::string tk_send(const std::string& script) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "ask.tcl";
  write_file(file, "wm withdraw .\n"
                   "if {[catch {send meridoka {" + script + "}} r]} {puts \"ERROR: $r\"} else {puts $r}\n"
                   "exit\n");
  auto r = run_tool({"wish", file.string()}, "", false);
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Clicks the middle of the program's first mapped widget whose path matches the pattern (Tcl's
// string match); false when there is none.
inline bool click_widget(const std::string& pattern) {
  auto at = tk_send("proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k] && "
                    "[winfo ismapped $k]} {return $k}; set r [wf $k $pat]; if {$r ne {}} {return $r}}; "
                    "return {}}; set k [wf . {" + pattern + "}]; "
                    "list [winfo rootx $k] [winfo rooty $k] [winfo width $k] [winfo height $k]");
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(at.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4) return false;
  click_at(x + w / 2, y + h / 2);
  return true;
}

// Opens the settings window through the main window's menu (the button at the title bar's left,
// then the first entry); its window id, or 0.
inline unsigned long open_settings(unsigned long main_win) {
  auto g = geometry(main_win);
  if (!g) return 0;
  click_at((*g)[0] + 16, (*g)[1] + 16);
  ::usleep(600000);
  run_tool({"xdotool", "key", "Down", "Return"});
  return wait_window({"--onlyvisible", "--classname", "^settings[0-9]*$"}, 5);
}

}  // namespace meridoka::testing
