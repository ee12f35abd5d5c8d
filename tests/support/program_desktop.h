// The real program with its window on a private desktop of its own (Xvfb, openbox, optionally
// the tint2 tray host, a session bus): started in a given language with LANG unset, its Tk
// application found for reading its widgets, and a phone paired to it from 127.0.0.2.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {

class ProgramDesktop : public ::testing::Test {
 protected:
  std::unique_ptr<DesktopBed> bed;
  TempDir home;
  std::unique_ptr<MeridokaProcess> prog;
  std::string app;  // the program's Tk application

  // Starts the bed (with a tray host when tray) and the program; the test stops at a failure.
  void start(const std::string& lang, std::vector<std::string> args = {}, bool tray = false,
             const std::map<std::string, std::optional<std::string>>& env = {}) {
    bed = std::make_unique<DesktopBed>(tray);
    if (!bed->ok()) GTEST_SKIP() << bed->why();
    if (run_tool({"sh", "-c", "command -v wish"}).status != 0) GTEST_SKIP() << "wish is not installed";
    write_file(home.path() / "data" / "lang.json", R"({"lang": ")" + lang + R"(", "src": "user"})");
    MeridokaProcess::Options o;
    o.args = std::move(args);
    o.home = home.path();
    o.env = env;
    for (const char* v : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) o.env[v] = std::nullopt;
    prog = std::make_unique<MeridokaProcess>(o);
    ASSERT_TRUE(prog->running()) << prog->output();
    app = tk_app_of(prog->pid());
    ASSERT_FALSE(app.empty()) << prog->app_log();
  }
  void TearDown() override {
    prog.reset();
    bed.reset();
  }

  // A Tcl answer of the program ("" when it failed).
  std::string ask(const std::string& script) { return tk_eval_in(app, script).value_or(""); }
  // The program's toplevels whose path starts with prefix (".preview", ".histwin", ...).
  std::vector<std::string> toplevels(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(ask("join [winfo children .] \\n"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0 && ask("winfo class " + l) == "Toplevel") out.push_back(l);
    return out;
  }
  // Waits until a toplevel of that prefix is viewable; its path, or "".
  std::string wait_toplevel(const std::string& prefix, double timeout = 10) {
    std::string found;
    wait_until([&] {
      for (const auto& t : toplevels(prefix))
        if (ask("winfo viewable " + t) == "1") {
          found = t;
          return true;
        }
      return false;
    }, timeout);
    return found;
  }
  // The X window the window manager manages for a toplevel: the wrapper Tk puts around it.
  unsigned long client_of(const std::string& top) {
    auto r = run_tool({"xwininfo", "-children", "-id", ask("winfo id " + top)}, "", false);
    auto at = r.out.find("Parent window id: ");
    return at == std::string::npos ? 0 : std::stoul(r.out.substr(at + 18), nullptr, 0);
  }
  // The managed windows from the bottom of the stack to its top.
  static std::vector<unsigned long> stacking() {
    auto r = run_tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, "", false);
    std::vector<unsigned long> ids;
    for (auto at = r.out.find("0x"); at != std::string::npos; at = r.out.find("0x", at + 2))
      ids.push_back(std::stoul(r.out.substr(at), nullptr, 16));
    return ids;
  }
  // Whether window a lies above window b in the stack.
  static bool above(unsigned long a, unsigned long b) {
    auto ids = stacking();
    auto ia = std::find(ids.begin(), ids.end(), a), ib = std::find(ids.begin(), ids.end(), b);
    return ia != ids.end() && ib != ids.end() && ia > ib;
  }
  // Clicks the widget showing text (below top), waiting up to timeout for it to be shown.
  bool click(const std::string& text, const std::string& top = ".", double timeout = 8) {
    return wait_until([&] { return click_widget(app, text, top); }, timeout);
  }
  bool key(const std::string& keysym) { return run_tool({"xdotool", "key", keysym}).status == 0; }
};

}  // namespace meridoka::testing
