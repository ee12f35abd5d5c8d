// Gives a fresh window context the operations this folder owns: the message window, the
// settings window, the language switch, the quit confirmation and the ordered shutdown.
// desktop/app registers it: window::add_context_filler("dialogs", dialogs::fill_window_ops).
#pragma once

#include "desktop/window/context.h"

namespace meridoka::dialogs {

void fill_window_ops(window::WindowContext& c);

}  // namespace meridoka::dialogs
