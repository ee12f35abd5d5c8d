// The program's entry: the desktop window with the backend in the same process, or with
// --console the backend alone.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "backend/app/console.h"
#include "backend/store/state_flush.h"
#include "base/app_log.h"
#include "base/appdirs.h"
#include "desktop/dialogs/update_handoff.h"
#include "backend/runtime/update_check.h"
#include "desktop/app/logs.h"
#include "desktop/app/setup.h"
#include "desktop/app/version.h"
#include "i18n/t.h"

int main(int argc, char** argv) {
  // One thread per phone connection: without a bound, each keeps a malloc arena of its own and
  // the garbage in it, and the resident size grows with the number of phones.
  (void)::mallopt(M_ARENA_MAX, 4);
  // The installer hand-off: this program started again as the small helper that waits for
  // the old process, installs and starts the new version.
  if (argc >= 2 && std::string(argv[1]) == meridoka::dialogs::UPDATE_HELPER_MODE) {
    try {
      meridoka::base::set_log_dir(meridoka::appdirs::data_root() / "data");
    } catch (...) {
      // Without a data folder the helper runs on and logs nothing.
    }
    return meridoka::dialogs::run_update_helper(argc - 2, argv + 2);
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int rc = 1;
  // `--console` runs the backend alone, and so does a start without a display to draw on.
  const char* display = std::getenv("DISPLAY");
  bool console = !display || !*display;
  for (const auto& a : args) console = console || a == "--console";
  if (console) {
    auto [ok, err] = meridoka::i18n::load();
    if (!ok) {
      std::fprintf(stderr, "MERIDOKA failed to start: %s\n", err.c_str());
      return 1;
    }
    meridoka::runtime::set_pc_version_source([] { return std::string(meridoka::app::APP_VERSION); });
    rc = meridoka::app::run_console();
  } else {
    try {
      rc = meridoka::app::run_desktop(args);
    } catch (const std::exception& e) {
      meridoka::app::_hook("std::exception", e.what(), meridoka::app::stack_report("std::exception", e.what()));
      rc = 1;
    } catch (...) {
      meridoka::app::_hook("exception", "", meridoka::app::stack_report("exception", ""));
      rc = 1;
    }
  }
  // Connection threads may still be serving: end at once, without exit-time destructors, once
  // the item list is durable.
  meridoka::store::flush_state();
  std::fflush(nullptr);
  std::_Exit(rc);
}
