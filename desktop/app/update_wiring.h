// Wires the update and About dialogs into every drawing of the main window.
#pragma once

namespace meridoka::app {

// Registers the dialogs' update filler with this run's version, build tag, addresses and
// whether the program runs installed. Called once at start-up, after the backend is loaded
// (the update address honours QW_UPDATE_URL) and before the first drawing.
void wire_update_dialogs();

}  // namespace meridoka::app
