// The least start of the desktop program with its window. It loads the backend and starts its
// listeners as the console entry does, opens the toolkit root, wires the window's stand-in quit
// and draws the main window, then runs the event loop.
#include "desktop/app/window_start.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "backend/web/app_state.h"
#include "backend/web/instance_lock.h"
#include "backend/http/listener.h"
#include "backend/web/listeners.h"
#include "base/app_log.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/chrome.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/paint_window.h"
#include "i18n/t.h"

namespace meridoka::app {

namespace {

void line(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::atomic<bool> reveal_flag{false};

// Stand-ins for the quit confirmation and the ordered quit until the dialogs are wired in:
// a plain question, then the window goes, the backend is told, the tray and server stop.
void fill_quit_stand_in(window::WindowContext& c) {
  c.quit_app = [&c] {
    if (c.quitting.v) return;
    c.quitting.v = true;
    try {
      c.drop_revoke();
    } catch (...) {
    }
    web::set_window_alive(false);
    try {
      if (c.tray) c.tray->stop();
    } catch (...) {
    }
    try {
      if (c.srv.shutdown) c.srv.shutdown();
      if (c.srv.server_close) c.srv.server_close();
    } catch (...) {
    }
    std::fflush(nullptr);
    std::_Exit(0);
  };
  c.confirm_quit = [&c] {
    if (c.quitting.v || c.confirming.v) return;
    c.confirming.v = true;
    std::string answer;
    try {
      answer = toolkit::call({"tk_messageBox", "-parent", c.root, "-type", "yesno", "-icon", "question",
                              "-title", i18n::t("退出"), "-message", i18n::t("确定要退出 MERIDOKA 吗？")});
    } catch (...) {
    }
    c.confirming.v = false;
    if (answer == "yes") c.quit_app();
  };
}

}  // namespace

bool display_present() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

int run_window(bool start_minimized) {
  try {
    web::load_backend();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MERIDOKA: the backend did not load: %s\n", e.what());
    return 1;
  }
  try {
    phones::_dev_load();
  } catch (...) {
  }
  web::set_instance_kind("desktop");
  http::VernoServer* srv = nullptr;
  try {
    srv = web::start_background();
  } catch (const web::AlreadyRunning&) {
    (void)web::bring_running_instance_front();
    line("  这台电脑上已经有一份 MERIDOKA 在运行了，不必重复启动。");
    return 0;
  } catch (const std::exception& e) {
    line(std::string("  [X] ") + e.what());
    return 1;
  }
  line("   本机地址   : " + phones::grab_url());

  toolkit::init_toolkit_values();
  auto [ok, why] = toolkit::Tk::open("meridoka");
  if (!ok) {
    std::fprintf(stderr, "MERIDOKA: no window: %s\n", why.c_str());
    return 1;
  }
  const std::string root = ".";
  toolkit::call({"wm", "withdraw", root});
  toolkit::call({root, "configure", "-bg", toolkit::BG});
  toolkit::call({"wm", "resizable", root, 0, 0});

  window::WindowHost host;
  host.start_minimized = start_minimized;
  host.reveal_set = [] { reveal_flag = true; };
  host.dbg = [](const std::string& s) { base::log_line(s); };
  window::set_window_host(std::move(host));
  window::add_context_filler("chrome", window::fill_chrome_ops);
  window::add_context_filler("quit (stand-in)", fill_quit_stand_in);
  // The live view: the refresh loop and its lists; it answers another copy's show request.
  window::register_live_ops();
  window::add_context_filler("reveal", [](window::WindowContext& c) {
    c._reveal_take = [] { return reveal_flag.exchange(false); };
  });

  window::ServerRef ref;
  ref.shutdown = [srv] { srv->shutdown(); };
  ref.server_close = [srv] { srv->server_close(); };
  window::root_attrs()._qw_rebuild = [root, ref] { window::paint_window_guarded(root, ref, false); };
  window::paint_window_guarded(root, ref, true);
  toolkit::Tk::mainloop();
  std::fflush(nullptr);
  return 0;
}

}  // namespace meridoka::app
