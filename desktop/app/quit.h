// The program's ordered quit as start-up and the tray reach it: a slot that the quit
// confirmation and the ordered shutdown fill in; until they do, a plain shutdown that stops
// the tray, tells other copies the window is gone, stops the servers and ends the process.
#pragma once

#include <functional>

namespace meridoka::web {
class VernoServer;
}

namespace meridoka::app {

// The operation the tray's "quit" runs (through the tray queue, on the Tk thread).
std::function<void()>& quit_slot();
// The plain shutdown used while the slot is empty.
[[noreturn]] void plain_quit(web::VernoServer* srv);

}  // namespace meridoka::app
