// The program's entry: the desktop window, or with --console the backend alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/store/appdirs.h"
#include "backend/web/console.h"
#include "backend/web/update_check.h"
#include "base/app_log.h"
#include "desktop/app/version.h"
#include "desktop/app/window_start.h"
#include "desktop/dialogs/update_handoff.h"
#include "i18n/t.h"

int main(int argc, char** argv) {
  // The installer hand-off: this program started again as the small helper that waits for
  // the old process, installs and starts the new version.
  if (argc >= 2 && std::string_view(argv[1]) == meridoka::dialogs::UPDATE_HELPER_MODE) {
    try {
      meridoka::base::set_log_dir(meridoka::appdirs::data_root() / "data");
    } catch (...) {
    }
    return meridoka::dialogs::run_update_helper(argc - 2, argv + 2);
  }
  // The translation layer settles the interface language first; the history's spreadsheet
  // headers are written in it.
  auto [ok, err] = meridoka::i18n::load();
  if (!ok) {
    std::fprintf(stderr, "MERIDOKA failed to start: %s\n", err.c_str());
    return 1;
  }
  // The backend asks the program for its version whenever a phone asks for updates.
  meridoka::web::set_pc_version_source([] { return std::string(meridoka::app::APP_VERSION); });
  bool console = false, minimized = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--console") console = true;
    if (a == "--min") minimized = true;
  }
  // `--console` runs the backend alone, and so does a start without a display.
  int rc = (console || !meridoka::app::display_present()) ? meridoka::web::run_console()
                                                         : meridoka::app::run_window(minimized);
  // Connection threads may still be serving: end at once, without exit-time destructors.
  std::fflush(nullptr);
  std::_Exit(rc);
}
