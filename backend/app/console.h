// The console entry of the backend: `meridoka --console` serves phones without a window.
#pragma once

namespace meridoka::app {

// Loads the backend, takes the lock, serves until Ctrl+C. Exit code: 0 after Ctrl+C or when
// another copy runs, 1 when no HTTP port is free or the backend does not load.
int run_console();
// Prints the banner with the pairing code in force and the received folder. While serving, a
// renewed code is printed as it comes.
void banner();

}  // namespace meridoka::app
