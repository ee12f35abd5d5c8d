// The desktop program's start.
#include "desktop/app/start.h"

#include <exception>

#include "base/app_log.h"

namespace meridoka::app {

// Drives the start from hand-over to server shutdown through the functions in StartDeps, so this
// code touches no window or socket itself. When another copy holds the place, its probe answer,
// read by the small field helpers, decides between leaving quietly, replacing that copy and
// showing a box. Each outcome is a StartEnd, and only the three failures give exit status 1;
// finding a running copy counts as success.
int exit_status(StartEnd e) {
  switch (e) {
    case StartEnd::backend_failed:
    case StartEnd::server_failed:
    case StartEnd::window_failed:
      return 1;
    default:
      return 0;
  }
}

bool probe_truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  // Null and any other kind count as false.
  return false;
}

std::optional<long> probe_pid(const Json& probe) {
  if (!probe.is_object() || !probe.contains("pid")) return std::nullopt;
  const Json& p = probe["pid"];
  if (p.is_number_unsigned()) {
    auto v = p.get<unsigned long long>();
    // The upper bound is the largest 32-bit signed value: 4242 passes, while 0 and 2147483648 give
    // nothing. Zero and negative numbers must not get through, since POSIX kill reads them as
    // process groups.
    if (v > 0 && v <= 0x7fffffffULL) return long(v);
    return std::nullopt;
  }
  if (p.is_number_integer()) {
    auto v = p.get<long long>();
    if (v > 0 && v <= 0x7fffffffLL) return long(v);
  }
  return std::nullopt;
}

namespace {

bool field_true(const Json& probe, const char* name) {
  // A missing field reads as false; contains comes first because a const object cannot be indexed
  // by an absent key.
  return probe.is_object() && probe.contains(name) && probe_truthy(probe[name]);
}

bool field_is(const Json& probe, const char* name, const char* want) {
  return probe.is_object() && probe.contains(name) && probe[name].is_string() &&
         probe[name].get_ref<const std::string&>() == want;
}

}  // namespace

std::string no_window_text(const std::function<std::string(const std::string&)>& t) {
  return t("MERIDOKA 已经在运行了，但它的窗口唤不起来。\n\n") +
         t("请到任务管理器里结束「MERIDOKA」进程，再重新打开。\n") +
         t("（同一台电脑开两个会互相覆盖收到的文件列表，所以这里没有再开一个。）");
}

std::string already_running_text(const std::function<std::string(const std::string&)>& t) {
  return t("MERIDOKA 已经在运行了，不必重复启动。\n") + t("（同一台电脑开两个会互相覆盖收到的文件列表。）");
}

std::string window_failed_text(const std::function<std::string(const std::string&)>& t) {
  // The log path in the middle piece is the source form, which the real message function swaps for
  // the actual one.
  return t("MERIDOKA 窗口没能打开。\n\n") + t("详情见：%LOCALAPPDATA%\\MERIDOKA\\data\\app.log\n") +
         t("请重新安装 MERIDOKA（安装包内含窗口组件）后再试。");
}

StartEnd run_main(const StartDeps& d) {
  // Step 1: an elevated start hands over and ends.
  if (d.relaunch_unelevated()) {
    d.sleep(0.8);
    return StartEnd::handed_over;
  }

  // Step 2: the backend.
  try {
    d.load_backend();
  } catch (...) {
    d.fatal(d.t("导入 app 失败"));
    d.message(d.t("启动失败：无法加载 app\n详情见 data\\app.log"), "", "error");
    return StartEnd::backend_failed;
  }

  // Step 3: from now on the lock server reports this copy as a window copy.
  d.set_instance_kind("window");

  // Step 4: after a restart, wait until the old copy has let the lock port go.
  auto restart = d.env("QW_RESTART");
  if (restart && *restart == "1") {
    // At most 60 waits of 0.25 s, 15 s in all. If the port is still taken, the start goes on and
    // step 5 deals with whoever holds it.
    for (int i = 0; i < 60; ++i) {
      if (d.lock_port_bindable()) break;
      d.sleep(0.25);
    }
  }

  // Step 5: the servers, and the negotiation with a running copy.
  bool started = false;
  // The second attempt serves a retry after the stale copy was ended, or a first call that
  // returned false.
  for (int attempt = 1; attempt <= 2 && !started; ++attempt) {
    try {
      started = d.start_background();
    } catch (const AlreadyRunningSignal&) {
      std::optional<Json> info = d.bring_front(1.5);
      if (info && field_true(*info, "win")) {
        d.dbg("已在运行且窗口已唤起");
        return StartEnd::window_raised;
      }
      bool retry = false;
      std::optional<long> pid = info ? probe_pid(*info) : std::nullopt;
      // Only a window copy of this program with a usable pid can be replaced; a console copy leads
      // to the "already running" box.
      if (info && field_is(*info, "app", "MERIDOKA") && field_is(*info, "kind", "window") && pid) {
        bool still = true;
        // A copy that is still starting gets eight more chances, 3.2 s of sleeps plus the probes'
        // own time, before it is taken for stuck.
        for (int i = 0; i < 8; ++i) {
          d.sleep(0.4);
          std::optional<Json> st = d.bring_front(0.8);
          if (!st) {
            // A copy that no longer answers is not killed.
            still = false;
            break;
          }
          if (field_true(*st, "win")) {
            d.dbg("另一个实例的窗口已唤起，本实例退出");
            return StartEnd::window_raised;
          }
        }
        // The attempt test limits this to one kill per start.
        if (still && attempt == 1 && d.kill_stale_instance(*pid)) {
          d.dbg("旧实例确实没有窗口（僵尸），已结束并重新启动");
          retry = true;
        }
      }
      if (retry) continue;
      std::string title = d.t("MERIDOKA 正在运行");
      if (info && field_is(*info, "kind", "window")) {
        d.message(no_window_text(d.t), title, "info");
        return StartEnd::no_window;
      }
      d.message(already_running_text(d.t), title, "info");
      return StartEnd::already_running;
    } catch (const std::exception& e) {
      d.fatal(std::string("服务启动失败: ") + e.what());
      d.message(std::string("服务启动失败：\n") + e.what(), "", "error");
      return StartEnd::server_failed;
    } catch (...) {
      d.fatal("服务启动失败: ?");
      d.message("服务启动失败：\n?", "", "error");
      return StartEnd::server_failed;
    }
  }
  if (!started) return StartEnd::no_window;

  // Step 6: the window builds, each with its event loop.
  StartEnd end = StartEnd::loops_done;
  // A loop that returns normally means the window was destroyed, so it is built again, up to
  // max_builds times with 0.5 s between; an exception ends the rebuilding.
  for (int attempt_no = 1; attempt_no <= d.max_builds; ++attempt_no) {
    try {
      d.build_window();
      d.mainloop();
    } catch (...) {
      d.fatal(d.t("窗口构建失败"));
      try {
        d.message(window_failed_text(d.t), "", "error");
      } catch (...) {
        // The failure is in the log already (fatal above); a box that cannot be shown adds nothing.
      }
      // Leaving by break, not return, lets step 7 still stop the servers.
      end = StartEnd::window_failed;
      break;
    }
    d.dbg("mainloop 结束（第 " + std::to_string(attempt_no) + " 次），窗口被意外销毁，准备重建");
    try {
      d.after_loop();
    } catch (...) {
      base::log_caught("ending the event loop's root");
    }
    d.sleep(0.5);
  }

  // Step 7: the HTTP server goes down.
  try {
    d.shutdown_server();
  } catch (...) {
    // A failed shutdown is only logged, so the result found above stands.
    base::log_caught("stopping the servers");
  }
  return end;
}

}  // namespace meridoka::app
