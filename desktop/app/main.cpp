// The program's entry: the desktop window, or with --console the backend alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/web/console.h"
#include "backend/web/update_check.h"
#include "desktop/app/version.h"
#include "desktop/app/window_start.h"
#include "i18n/t.h"

int main(int argc, char** argv) {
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
