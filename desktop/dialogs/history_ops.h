// Gives a main-window drawing its history window and receiving-phone picker.
#pragma once

#include "desktop/window/context.h"

namespace meridoka::dialogs {

// Fills c.open_history and c.dev_picker. Registered as a context filler at start-up.
void fill_history_ops(window::WindowContext& c);

}  // namespace meridoka::dialogs
