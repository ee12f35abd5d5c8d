// This run's settings of the update and About dialogs.
#pragma once

#include "desktop/dialogs/update_ops.h"

namespace meridoka::app {

// The run's version, build tag, addresses and whether the program runs installed. Read once the
// backend is loaded (the update address honours QW_UPDATE_URL).
dialogs::UpdateSettings update_settings();

}  // namespace meridoka::app
