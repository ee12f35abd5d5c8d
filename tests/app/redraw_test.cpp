// A window built by the start-up on a private desktop, then redrawn in place twice: one tray
// icon remains, the root survives, and a timer that the drawing did not start (a queued
// warning, a worker's hand-off) still runs after the redraws.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/app/load.h"
#include "desktop/app/build_window.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "i18n/t.h"
#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::app {
namespace {

namespace tk = meridoka::toolkit;
using testing::find_windows;

TEST(Redraw, KeepsOneTrayIconAndTimersTheDrawingDidNotStart) {
  testing::DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  testing::TempDir home;
  testing::ScopedEnv env;
  env.set("TALVERNIX_HOME", home.path().string())
      .set("TALVERNIX_PORT", std::to_string(testing::free_port_range(11)))
      .set("TALVERNIX_LOCK_PORT", std::to_string(testing::free_port_range(1)))
      .set("TALVERNIX_OPEN", std::nullopt);
  testing::write_file(home.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
  i18n::load();
  app::load_backend();

  build_window();
  const std::vector<std::string> icons = {"--onlyvisible", "--classname", "^qw_tray[0-9]+$"};
  ASSERT_TRUE(testing::wait_until([&] {
    tk::Tk::pump(0.1);
    return find_windows(icons).size() == 1;
  }, 10));
  std::string root_id = tk::winfo("id", ".");

  tk::Timers foreign;
  bool ran = false;
  foreign.after(1500, [&ran] { ran = true; });
  ASSERT_TRUE(window::root_attrs()._qw_rebuild);
  window::root_attrs()._qw_rebuild();
  tk::Tk::pump(0.3);
  window::root_attrs()._qw_rebuild();
  EXPECT_TRUE(testing::wait_until([&] {
    tk::Tk::pump(0.1);
    return ran && find_windows(icons).size() == 1;
  }, 10)) << "icons: " << find_windows(icons).size() << " foreign timer ran: " << ran;
  EXPECT_EQ(tk::winfo("id", "."), root_id) << "the root survives a redraw";
  EXPECT_TRUE(window::root_attrs()._qw_tray);
  end_of_root();
  EXPECT_FALSE(tk::Tk::is_open());
}

}  // namespace
}  // namespace meridoka::app
