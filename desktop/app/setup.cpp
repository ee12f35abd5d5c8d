// The set-up and the real dependencies of main.
#include "desktop/app/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "base/appdirs.h"
#include "backend/app/load.h"
#include "backend/app/instance_lock.h"
#include "backend/app/listeners.h"
#include "backend/runtime/runtime.h"
#include "backend/runtime/update_check.h"
#include "base/clock.h"
#include "desktop/app/build_window.h"
#include "desktop/app/logs.h"
#include "desktop/app/relaunch.h"
#include "desktop/app/tray_wiring.h"
#include "desktop/app/start.h"
#include "desktop/app/version.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::app {

namespace fs = std::filesystem;

// Prepares the process and then hands control to run_main with the real backend, window and tray
// plugged in. The order matters: translations load before the first translated title, and the data
// folder must exist before the log path and crash handlers that use it. The way run_main ended
// becomes the exit status.
fs::path desktop_data_dir() {
  std::string home = base::env_or("TALVERNIX_HOME", "");
  // Only the ends are trimmed: "  /srv/m " gives b = 2 and e = 7, so six characters, "/srv/m",
  // remain. An unset and a blank value both fall through to the per-user folder.
  auto b = home.find_first_not_of(" \t\r\n\f\v");
  if (b != std::string::npos) {
    auto e = home.find_last_not_of(" \t\r\n\f\v");
    return fs::path(home.substr(b, e - b + 1)) / "data";
  }
  return appdirs::frozen_user_dir() / "data";
}

bool wants_minimized(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--min") return true;
  return false;
}

namespace {

// A window program may start without standard streams: the missing ones go to the null device.
void bind_missing_streams() {
  // open returns the lowest free descriptor, so going upwards a missing stream normally gets its
  // own number at once and dup2 is not needed. Left closed, numbers 0 to 2 would go to files or
  // sockets opened later, and stray prints would end up in them.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      ::dup2(n, fd);
      ::close(n);
    }
  }
}

StartDeps real_deps(const fs::path& data) {
  StartDeps d;
  // The folder is captured by value, so the stored function does not depend on the caller's
  // reference.
  d.relaunch_unelevated = [data] { return relaunch_unelevated(data); };
  d.load_backend = [] { app::load_backend(); };
  d.set_instance_kind = [](const std::string& k) { app::set_instance_kind(k); };
  d.lock_port_bindable = [] { return app::lock_port_free(runtime::run().LOCK_PORT); };
  d.start_background = [] {
    try {
      http::VernoServer* srv = app::start_background();
      return srv != nullptr;
    } catch (const app::AlreadyRunning&) {
      // run_main knows only its own signal type; any other exception there counts as a server
      // failure and would skip the negotiation with the running copy.
      throw AlreadyRunningSignal{};
    }
  };
  d.bring_front = [](double timeout) { return app::bring_running_instance_front(timeout); };
  d.kill_stale_instance = [](long pid) { return app::kill_stale_instance(pid); };
  d.build_window = [] { build_window(); };
  d.mainloop = [] { toolkit::Tk::mainloop(); };
  d.after_loop = [] { end_of_root(); };
  d.shutdown_server = [] { app::shutdown_servers(); };
  d.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  d.message = [](const std::string& text, const std::string& title, const std::string& icon) {
    // The path is replaced after translation, because the texts passed in already went through t
    // where they needed it.
    message(with_real_log_path(text), title, icon);
  };
  d.t = [](const std::string& s) { return i18n::t(s); };
  d.dbg = [](const std::string& s) { _dbg(s); };
  d.fatal = [](const std::string& s) { fatal(s); };
  d.env = [](const std::string& n) { return base::env(n); };
  return d;
}

}  // namespace

int run_desktop(const std::vector<std::string>& args) {
  bind_missing_streams();
  // The translation layer settles the interface language first.
  (void)i18n::load();
  // The backend asks the program for its version whenever a phone asks for updates.
  runtime::set_pc_version_source([] { return std::string(APP_VERSION); });

  fs::path data;
  try {
    data = desktop_data_dir();
    appdirs::make_private_dirs(data);
  } catch (...) {
    return 1;  // before the handlers exist: nothing shown, nothing logged
  }
  set_logfile_dir(data);
  _install_crash_handlers(data);
  // The build options must be set before run_main, which builds the first window.
  set_build_options(wants_minimized(args));
  set_message_title(i18n::t("MERIDOKA"));

  StartEnd end = run_main(real_deps(data));
  return exit_status(end);
}

}  // namespace meridoka::app
