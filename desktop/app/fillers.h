// Gives every drawing of the main window its operations: the fillers of the window's own parts
// and of the dialogs, registered once at start-up in the order they replace each other.
#pragma once

namespace meridoka::app {

void register_window_fillers();

}  // namespace meridoka::app
