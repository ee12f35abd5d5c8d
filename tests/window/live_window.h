// The live view's window tests: a stand-in window (live_widgets.h) over the real backend on a
// private data root.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/store/folders.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"
#include "desktop/window/live_ops.h"
#include "tests/support/display.h"
#include "tests/window/live_widgets.h"
#include "tests/window/live_fixture.h"

namespace meridoka::testing {

// A test with a display, the translations in Chinese, a private backend data root and a live
// window; the loop is not started (tests run passes themselves with tick(true)).
class LiveWindowTest : public LangTest {
 protected:
  std::string top;
  std::unique_ptr<window::WindowContext> ctx;

  void SetUp() override {
    LangTest::SetUp();
    std::string why;
    if (!ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    store::init_folders();
    top = toolkit::new_path(".", "live");
    toolkit::call({"toplevel", top, "-bg", std::string(toolkit::BG)});
    toolkit::call({"wm", "geometry", top, "420x520+40+40"});
    ctx = std::make_unique<window::WindowContext>();
    build_live_window(*ctx, top);
  }
  void TearDown() override {
    ctx.reset();
    if (!top.empty() && toolkit::Tk::is_open()) toolkit::destroy(top);
    if (toolkit::Tk::is_open()) toolkit::Tk::update();
    LangTest::TearDown();
  }
  window::WindowContext& c() { return *ctx; }
  std::string text_of(const std::string& w) { return toolkit::cget(w, "text"); }
  bool mapped(const std::string& w) { return !toolkit::winfo("manager", w).empty(); }
};

}  // namespace meridoka::testing
