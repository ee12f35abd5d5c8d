// The window context's own parts: its view and its actions, the forwarders the dialogs call, and
// the builder's small helper that unpacks a panel.
#include "desktop/window/context.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// The drawings that have their actions, oldest first. Never destroyed: the drawing held at exit
// goes with the static that holds it, whose destructor may come after this one's.
std::vector<WindowContext*>& with_actions() {
  static auto* v = new std::vector<WindowContext*>;
  return *v;
}

}  // namespace

WindowContext* drawing_in_force() {
  auto& v = with_actions();
  return v.empty() ? nullptr : v.back();
}

WindowContext::WindowContext() : view_(std::make_unique<LiveView>()) {}

WindowContext::~WindowContext() {
  auto& v = with_actions();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  timers.cancel_all();
}

void WindowContext::set_actions(std::unique_ptr<WindowActions> a) {
  actions_ = std::move(a);
  auto& v = with_actions();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  if (actions_) v.push_back(this);
}

std::uint64_t WindowContext::after(int ms, std::function<void()> fn) {
  return timers.after(ms, [d = DrawingRef(*this), fn = std::move(fn)] { d.with([&fn](WindowContext&) { fn(); }); });
}

WindowActions& WindowContext::actions() const {
  if (!actions_) throw std::logic_error("the window drawing has no actions");
  return *actions_;
}

void WindowContext::update_dev_label() { window::update_dev_label(header); }

void WindowContext::flash_topmost_then_restore(const std::string& win, int ms) {
  window::flash_topmost_then_restore(*this, win, ms);
}

std::string WindowContext::item_path(const Json& it) { return window::item_path(*this, it); }

void WindowContext::drop_revoke() { window::drop_revoke(*this); }

void WindowContext::_hide(const std::string& w) const {
  try {
    call({"pack", "forget", w});
  } catch (...) {
    // A widget that is gone is hidden already.
  }
}

}  // namespace meridoka::window
