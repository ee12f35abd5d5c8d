// The hand-over of an elevated start to an unelevated copy.
#include "desktop/app/relaunch.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/app_log.h"
#include "base/clock.h"
#include "desktop/app/logs.h"
#include "platform/autostart.h"
#include "platform/elevation.h"
#include "platform/spawn.h"

namespace meridoka::app {

namespace fs = std::filesystem;

// Decides whether an elevated start is replaced by a copy running as the session user. The mark
// file guards against repeated hand-overs: its modification time is compared with the clock, so
// with now at 1000, a mark from 970.5 (29.5 s) blocks and one from 940 (60 s) does not. When a
// step fails, the answer is false and this process runs on with the rights it has.
bool relaunch_guard_active(const fs::path& mark, double now) {
  struct stat st {};
  if (::stat(mark.c_str(), &st) != 0) return false;
  double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  return now - mtime < RELAUNCH_GUARD_S;
}

namespace {

std::string quoted_repr(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

bool relaunch_unelevated(const fs::path& data) {
  try {
    if (!platform::is_elevated()) return false;
    if (base::env_or("TALVERNIX_NO_RELAUNCH", "") == "1") return false;
    fs::path mark = data / "relaunch.mark";
    try {
      double now = base::now();
      if (relaunch_guard_active(mark, now)) {
        _dbg("刚刚已经用普通权限重开过一次，仍是管理员权限 → 就地运行");
        return false;
      }
      // Truncating and rewriting renews the modification time, which is what the guard reads; the
      // number inside is not read here. The mark is set before the copy starts, so the copy and a
      // quick second start both find it.
      std::ofstream out(mark, std::ios::binary | std::ios::trunc);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6f", now);
      out << buf;
    } catch (...) {
      base::log_caught("writing the relaunch mark");
    }
    fs::path exe = platform::program_path();
    if (exe.empty()) {
      std::error_code ec;
      // A link that cannot be read gives an empty path, logged as ''.
      _dbg("交棒放弃：主 exe 路径无效 " + quoted_repr(fs::read_symlink("/proc/self/exe", ec).string()));
      return false;
    }
    _dbg("以管理员权限启动：改用普通权限重新打开（否则拖放会被 UIPI 拦掉）exe=" + exe.string());
    try {
      auto user = platform::session_user();
      // sudo and pkexec set these variables; HOME, USER and LOGNAME follow below so that the copy
      // does not work with root's.
      std::vector<std::pair<std::string, std::optional<std::string>>> env_changes = {
          {"SUDO_UID", std::nullopt}, {"SUDO_GID", std::nullopt}, {"SUDO_USER", std::nullopt},
          {"SUDO_COMMAND", std::nullopt}, {"PKEXEC_UID", std::nullopt}};
      if (user) {
        env_changes.push_back({"HOME", user->home});
        env_changes.push_back({"USER", user->name});
        env_changes.push_back({"LOGNAME", user->name});
      }
      auto env = platform::environment_with(env_changes);
      // The copy starts without arguments, as a start from the desktop would.
      platform::SpawnOptions copy;
      copy.argv = {exe.string()};
      copy.env = std::move(env);
      copy.as_user = user;
      copy.new_session = true;
      const platform::SpawnResult started = platform::spawn_detached(copy);
      // The throw lands in the handler just below, so a failed spawn is logged and answered with
      // false.
      if (!started.ok())
        throw std::runtime_error("the unelevated copy did not start: " + std::string(std::strerror(started.error)));
      return true;
    } catch (const std::exception& e) {
      _dbg(std::string("重新以普通权限启动失败: ") + e.what() + "\n" + base::short_stack(2));
      return false;
    }
  } catch (...) {
    return false;
  }
}

}  // namespace meridoka::app
