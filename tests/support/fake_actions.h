// A recording stand-in for what the main window asks of the dialogs and the start-up, for window
// tests that draw the window without the dialogs: every call is noted by name (with its argument,
// if any), a few actions take a body from the test, and nothing ends the process.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "desktop/window/actions.h"
#include "desktop/window/context.h"
#include "desktop/window/hooks.h"

namespace meridoka::testing {

struct FakeActions : window::WindowActions {
  // Every call in order: "confirm_quit", "pick_lang en", "open_history recv", ...
  std::vector<std::string> calls;
  std::vector<Json> previewed;  // the items of preview_item
  std::vector<Json> checked;    // the lists of check_risky
  // Bodies a test may give.
  std::function<void()> on_confirm_quit;
  std::function<void()> on_settings_dialog;
  std::function<void(const std::string& code)> on_pick_lang;
  std::function<void(const Json& inc)> on_check_risky;
  std::function<void(const Json& it)> on_preview_item;
  std::function<bool()> on_reveal_take;  // answers _reveal_take (never asked without it)
  std::function<std::shared_ptr<window::TrayIcon>()> on_make_tray;  // the icon (none without it)
  std::function<void()> on_drawing_built;

  [[nodiscard]] int count(std::string_view call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  void settings_dialog() override {
    calls.push_back("settings_dialog");
    if (on_settings_dialog) on_settings_dialog();
  }
  void pick_lang(const std::string& code) override {
    calls.push_back("pick_lang " + code);
    if (on_pick_lang) on_pick_lang(code);
  }
  void quit_app() override { calls.push_back("quit_app"); }
  void confirm_quit() override {
    calls.push_back("confirm_quit");
    if (on_confirm_quit) on_confirm_quit();
  }
  void dev_picker() override { calls.push_back("dev_picker"); }
  void open_history(const std::string& kind) override { calls.push_back("open_history " + kind); }
  void check_risky(const Json& inc) override {
    calls.push_back("check_risky");
    checked.push_back(inc);
    if (on_check_risky) on_check_risky(inc);
  }
  void preview_item(Json it) override {
    calls.push_back("preview_item");
    previewed.push_back(it);
    if (on_preview_item) on_preview_item(it);
  }
  void bt_menu() override { calls.push_back("bt_menu"); }
  void about_dialog() override { calls.push_back("about_dialog"); }
  void check_update() override { calls.push_back("check_update"); }
  bool _reveal_take() override { return on_reveal_take ? on_reveal_take() : false; }
  std::shared_ptr<window::TrayIcon> make_tray(const std::string&, std::function<void()>, std::function<void()>) override {
    return on_make_tray ? on_make_tray() : nullptr;  // without it: no notification area
  }
  // The window hides to the tray as it would with a docked icon.
  bool tray_docked() override { return true; }
  void drawing_built() override {
    calls.push_back("drawing_built");
    if (on_drawing_built) on_drawing_built();
  }
};

// The drawings made through use_fake_actions whose actions are alive, oldest first. Never
// destroyed: the drawing held at exit goes with the static that holds it, whose destructor may
// come after this one's.
inline std::vector<window::WindowContext*>& fake_drawings() {
  static auto* v = new std::vector<window::WindowContext*>;
  return *v;
}

// FakeActions that also keep the list of live drawings.
struct TrackedFakeActions : FakeActions {
  explicit TrackedFakeActions(window::WindowContext& c) : c_(&c) { fake_drawings().push_back(c_); }
  ~TrackedFakeActions() override {
    auto& v = fake_drawings();
    v.erase(std::remove(v.begin(), v.end(), c_), v.end());
  }

 private:
  window::WindowContext* c_;
};

// The start-up's part that window tests draw with (paint_window(test_host(), ...)).
inline window::WindowHost& test_host() {
  static window::WindowHost h;
  return h;
}

// Every drawing of test_host() from now on gets a FakeActions; prepare, when given, runs on each
// fresh drawing before its first widget is made (a test gives the drawing its own view there too).
using PrepareDrawing = std::function<void(window::WindowContext& c, FakeActions& a)>;
inline void use_fake_actions(PrepareDrawing prepare = {}) {
  test_host().make_actions = [prepare](window::WindowContext& c) -> std::unique_ptr<window::WindowActions> {
    auto a = std::make_unique<TrackedFakeActions>(c);
    if (prepare) prepare(c, *a);
    return a;
  };
}

// The drawing made last whose actions are still alive (the one in force).
inline window::WindowContext& drawn() { return *fake_drawings().back(); }

// The fake of drawing c.
inline FakeActions& fake_of(window::WindowContext& c) { return dynamic_cast<FakeActions&>(c.actions()); }

// A context's own FakeActions, for a context a test makes by hand.
inline FakeActions& give_fake_actions(window::WindowContext& c) {
  auto a = std::make_unique<FakeActions>();
  FakeActions& ref = *a;
  c.set_actions(std::move(a));
  return ref;
}

}  // namespace meridoka::testing
