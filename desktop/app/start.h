// The desktop program's start: hand-over of an elevated start, the backend, one copy only
// (asking a running copy to raise its window), the window builds and their event loops.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace meridoka::app {

// How a start ended. The exit status of the process follows from it (exit_status).
enum class StartEnd {
  handed_over,        // an unelevated copy was started; this one ends at once
  backend_failed,     // the backend did not load (box shown)
  window_raised,      // the running copy's window came up; nothing shown
  already_running,    // the box "already runs"
  no_window,          // the box "runs, but its window cannot be raised"
  server_failed,      // start_background failed otherwise (box shown)
  window_failed,      // a window build or its event loop failed (box shown)
  loops_done,         // the last window build's event loop returned
};
int exit_status(StartEnd e);

// Which start failure start_background reports.
struct AlreadyRunningSignal {};

// What main uses, replaceable by tests.
struct StartDeps {
  std::function<bool()> relaunch_unelevated;
  std::function<void()> load_backend;                   // throws on failure
  std::function<void(const std::string&)> set_instance_kind;
  std::function<bool()> lock_port_bindable;             // one bind test of the lock port
  std::function<bool()> start_background;               // true once the servers run; throws
                                                        // AlreadyRunningSignal or a failure
  std::function<std::optional<Json>(double)> bring_front;
  std::function<bool(long)> kill_stale_instance;
  std::function<void()> build_window;                   // throws on failure
  std::function<void()> mainloop;                       // throws on failure
  std::function<void()> after_loop;                     // stop the tray, revoke the drop target
  std::function<void()> shutdown_server;
  std::function<void(double)> sleep;
  std::function<void(const std::string& text, const std::string& title, const std::string& icon)> message;
  std::function<std::string(const std::string&)> t;     // translation
  std::function<void(const std::string&)> dbg;
  std::function<void(const std::string&)> fatal;
  std::function<std::optional<std::string>(const std::string&)> env;
  int max_builds = 20;
};

// The steps of the start, in order. Never throws.
StartEnd run_main(const StartDeps& deps);

// The probe answer's fields as main reads them.
bool probe_truthy(const Json& v);
// The running copy's pid: a positive integer, else nothing.
std::optional<long> probe_pid(const Json& probe);

// The box texts (after translation through t, joined).
std::string no_window_text(const std::function<std::string(const std::string&)>& t);
std::string already_running_text(const std::function<std::string(const std::string&)>& t);
std::string window_failed_text(const std::function<std::string(const std::string&)>& t);

}  // namespace meridoka::app
