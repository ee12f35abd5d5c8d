// A drawing's live view whose parts a test may stand in for or observe one by one: each on_ body
// starts as the window's own part (LiveView's), and a test replaces or wraps it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/window/context.h"
#include "desktop/window/live_view.h"

namespace meridoka::testing {

struct TestView : window::LiveView {
  using Base = window::LiveView;
  explicit TestView(window::WindowContext& c) : c_(c) {}

  std::function<void(bool once)> on_tick = [this](bool once) { Base::tick(c_, once); };
  std::function<void(const Json& out, const Json& texts)> on_render_out = [this](const Json& out, const Json& texts) {
    Base::render_out(c_, out, texts);
  };
  std::function<void(const Json& inc)> on_render_inbox = [this](const Json& inc) { Base::render_inbox(c_, inc); };
  std::function<void(int rows)> on_window_fit = [this](int rows) { Base::window_fit(c_, rows); };
  std::function<void(const std::string& text, const std::string& color, double secs)> on_set_flash =
      [this](const std::string& text, const std::string& color, double secs) { Base::set_flash(c_, text, color, secs); };
  std::function<void()> on_draw_drop = [this] { Base::draw_drop(c_); };
  std::function<void()> on_layout_drop = [this] { Base::layout_drop(c_); };
  std::function<void()> on_restore_from_tray = [this] { Base::restore_from_tray(c_); };

  void tick(window::WindowContext&, bool once) override { on_tick(once); }
  void render_out(window::WindowContext&, const Json& out, const Json& texts) override { on_render_out(out, texts); }
  void render_inbox(window::WindowContext&, const Json& inc) override { on_render_inbox(inc); }
  void window_fit(window::WindowContext&, int rows) override { on_window_fit(rows); }
  void set_flash(window::WindowContext&, const std::string& text, std::string_view color, double secs) override {
    on_set_flash(text, std::string(color), secs);
  }
  void draw_drop(window::WindowContext&) override { on_draw_drop(); }
  void layout_drop(window::WindowContext&) override { on_layout_drop(); }
  void restore_from_tray(window::WindowContext&) override { on_restore_from_tray(); }

 private:
  window::WindowContext& c_;
};

// The test view of drawing c, given to it the first time it is asked for.
inline TestView& view_of(window::WindowContext& c) {
  if (auto* v = dynamic_cast<TestView*>(&c.view())) return *v;
  auto v = std::make_unique<TestView>(c);
  TestView& ref = *v;
  c.set_view(std::move(v));
  return ref;
}

}  // namespace meridoka::testing
