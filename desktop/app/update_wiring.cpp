#include "desktop/app/update_wiring.h"

#include "backend/runtime/update_check.h"
#include "desktop/app/version.h"
#include "desktop/dialogs/update_handoff.h"
#include "meridoka_update_config.h"

namespace meridoka::app {

dialogs::UpdateSettings update_settings() {
  dialogs::UpdateSettings s;
  s.app_version = APP_VERSION;
  s.app_build = APP_BUILD;
  s.frozen = dialogs::running_installed(dialogs::handoff_paths().exe);
  // The build's manifest address, or QW_UPDATE_URL when the run sets it.
  s.update_url = runtime::update_src();
  s.page_url = MERIDOKA_UPDATE_PAGE_URL;
  return s;
}

}  // namespace meridoka::app
