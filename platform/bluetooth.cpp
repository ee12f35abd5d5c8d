/*
 * Finds the existing folders for received Bluetooth files and launches a desktop Bluetooth program
 * for sending or receiving. A launch picks the state of its direction, locks it and starts the
 * first candidate found on PATH, then keeps the pid until the exit callback clears it. That pid
 * stops a second start in the same direction, while the other direction stays independent.
 */
#include "platform/bluetooth.h"

#include <cstring>
#include <mutex>
#include <system_error>

#include "base/clock.h"
#include "platform/spawn.h"

namespace meridoka::platform {

std::vector<std::filesystem::path> bluetooth_dirs() {
  std::vector<std::filesystem::path> found;
  const std::string home = base::env_or("HOME", "");
  if (home.empty()) return found;
  const std::filesystem::path root(home);
  const std::filesystem::path candidates[] = {
      root / "Documents" / "Bluetooth Exchange Folder",
      root / "Downloads" / "Bluetooth Exchange Folder",
      root / "OneDrive" / "Documents" / "Bluetooth Exchange Folder",
      root / "桌面" / "蓝牙共享",
      root / "Desktop" / "Bluetooth Exchange Folder",
  };
  for (const auto& dir : candidates) {
    // With an error_code, a missing or unreadable folder counts as absent instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) found.push_back(dir);
  }
  return found;
}

namespace {

// The wizard's programs in the order they are tried, per direction.
struct Wizard {
  std::mutex m;
  int pid = -1;  // the running wizard of this direction, or -1
};
Wizard g_send, g_receive;

const std::vector<std::vector<std::string>>& candidates(bool send) {
  static const std::vector<std::vector<std::string>> senders = {{"bluetooth-sendto"}, {"blueman-sendto"}};
  static const std::vector<std::vector<std::string>> receivers = {{"blueman-manager"}, {"gnome-control-center", "bluetooth"}};
  return send ? senders : receivers;
}

}  // namespace

std::string bluetooth_open(std::string_view mode) {
  const bool send = mode == "send";
  Wizard& w = send ? g_send : g_receive;
  std::lock_guard<std::mutex> g(w.m);
  if (w.pid > 0) return "";  // one of this kind already runs: nothing new comes up
  for (const auto& argv : candidates(send)) {
    const std::string prog = find_on_path(argv.front());
    if (prog.empty()) continue;
    std::vector<std::string> args = argv;
    args.front() = prog;
    Wizard* wp = &w;
    // The callback takes the same mutex, so an exit reported on another thread before the pid is
    // stored has to wait, and its -1 lands last.
    SpawnResult r = spawn_detached(args, [wp](int) {
      std::lock_guard<std::mutex> g2(wp->m);
      wp->pid = -1;
    });
    // A failed start ends the search; the next candidate is tried only when a program is not on
    // PATH.
    if (!r.ok()) return "启动失败: " + std::string(std::strerror(r.error));
    w.pid = r.pid;
    return "";
  }
  return "未找到 Windows 蓝牙文件传输组件 fsquirt.exe";
}

}  // namespace meridoka::platform
