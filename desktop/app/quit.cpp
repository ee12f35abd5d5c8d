// The quit slot and the plain shutdown.
#include "desktop/app/quit.h"

#include <cstdio>
#include <cstdlib>

#include "backend/web/instance_lock.h"
#include "backend/web/server.h"
#include "desktop/app/logs.h"
#include "desktop/app/root_attrs.h"

namespace meridoka::app {

// Holds one replaceable quit operation, empty until something is stored in it, and a fallback that
// stops tray and server and then ends the process.
std::function<void()>& quit_slot() {
  static std::function<void()> slot;
  return slot;
}

void plain_quit(web::VernoServer* srv) {
  _dbg("退出");
  try {
    if (root_attrs()._qw_tray) root_attrs()._qw_tray->stop();
  } catch (...) {
  }
  web::set_window_alive(false);
  try {
    if (srv) {
      srv->shutdown();
      srv->server_close();
    }
  } catch (...) {
  }
  // _Exit skips the stdio flush as well, so buffered output is written out here.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace meridoka::app
