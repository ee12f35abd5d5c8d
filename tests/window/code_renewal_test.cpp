// The backup code on the window drawn in this test process, over the backend of this process
// listening on loopback: attackers at 127.0.0.3 and up try wrong codes until the limit of all
// addresses trips, and the window's real refresh loop shows the new code the user has opened;
// the old code no longer pairs and the new one does from the phone. Root screenshots go to
// artifacts/code_renewal/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/app/listeners.h"
#include "backend/app/load.h"
#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/paint_window.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/run_tool.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_env.h"

namespace meridoka::window {
namespace {

using namespace toolkit;
namespace fs = std::filesystem;

struct Backend : testing::InProcessBackend {
  Backend() : InProcessBackend({.lang = "zh"}) {}
};

std::string spaced(const std::string& code) {
  std::string out;
  for (char ch : code) out += out.empty() ? std::string(1, ch) : std::string(" ") + ch;
  return out;
}

std::optional<testing::HttpResponse> pair_form(const std::string& code, const std::string& from) {
  return testing::http_once(runtime::run().PORT.load(), "POST", "/pair",
                            {{"Content-Type", "application/x-www-form-urlencoded"}}, "code=" + code, from);
}

// The screen's pixels under a widget, as raw RGB.
std::string pixels_of(const std::string& w) {
  std::string geometry = std::to_string(winfo_int("width", w)) + "x" + std::to_string(winfo_int("height", w)) + "+" +
                         std::to_string(winfo_int("rootx", w)) + "+" + std::to_string(winfo_int("rooty", w));
  std::string out;
  EXPECT_EQ(testing::run_pumping({"import", "-window", "root", "-crop", geometry, "-depth", "8", "rgb:-"}, &out), 0);
  return out;
}

void root_shot(const std::string& name) {
  fs::path dir = testing::artifacts_dir() / "code_renewal";
  fs::create_directories(dir);
  EXPECT_EQ(testing::run_pumping({"import", "-window", "root", (dir / (name + ".png")).string()}), 0);
}

TEST(CodeRenewal, TheWindowShowsTheRenewedCodeAtItsNextRefresh) {
  std::string why;
  if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
  static Backend backend;
  testing::use_fake_actions();  // the window's real refresh loop, every 800 ms
  reset_ui(".");
  ASSERT_TRUE(paint_window(testing::test_host(), ".", {}, true));
  call({"wm", "deiconify", "."});
  Tk::pump(0.6);
  WindowContext& c = testing::drawn();
  const std::string first = phones::current_code();

  // The user opens the backup code with a click.
  const std::string lbl = c.status.code_lbl;
  std::string at_x = std::to_string(winfo_int("rootx", lbl) + winfo_int("width", lbl) / 2);
  std::string at_y = std::to_string(winfo_int("rooty", lbl) + winfo_int("height", lbl) / 2);
  ASSERT_EQ(testing::run_pumping({"xdotool", "mousemove", at_x, at_y, "click", "1"}), 0);
  Tk::pump(1.0);
  EXPECT_EQ(cget(lbl, "text"), i18n::t("备用码  ") + spaced(first));
  root_shot("code-first");
  const std::string before = pixels_of(lbl);

  // Eight attackers, eight wrong codes each: the 61st trips the limit of all addresses, and the
  // address that tripped it may not go on guessing.
  int n = 0;
  for (int a = 3; a < 11; ++a)
    for (int i = 0; i < 8; ++i) {
      auto r = pair_form(std::to_string(100000 + n++), "127.0.0." + std::to_string(a));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, n <= 61 ? 403 : 429) << n;
    }
  const std::string fresh = phones::current_code();
  ASSERT_NE(fresh, first);

  // At its next pass the refresh loop shows the new code, and the screen changes with it.
  Tk::pump(1.2);
  EXPECT_EQ(cget(lbl, "text"), i18n::t("备用码  ") + spaced(fresh));
  root_shot("code-renewed");
  EXPECT_NE(pixels_of(lbl), before);
  // Folded and opened again, it is still the new one.
  toggle_code(c.status);
  toggle_code(c.status);
  EXPECT_EQ(cget(lbl, "text"), i18n::t("备用码  ") + spaced(fresh));

  // The old code no longer pairs; the one on the window does, from the phone.
  auto r = pair_form(first, testing::PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = pair_form(fresh, testing::PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);

  reset_ui(".");
  try_call({"wm", "withdraw", "."});
  Tk::update();
  testing::test_host() = {};
}

}  // namespace
}  // namespace meridoka::window
