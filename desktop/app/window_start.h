// The least start of the desktop program with its window: the backend and its listeners, the
// toolkit root, the main window and the event loop. (The full start-up replaces it.)
#pragma once

namespace meridoka::app {

// True when a display can be opened for the window.
bool display_present();
// Runs the program with its window until it quits; the process's exit code.
int run_window(bool start_minimized);

}  // namespace meridoka::app
