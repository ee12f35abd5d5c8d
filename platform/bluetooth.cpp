#include "platform/bluetooth.h"

#include <system_error>

#include "base/clock.h"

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
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) found.push_back(dir);
  }
  return found;
}

std::string bluetooth_open(std::string_view mode) {
  (void)mode;
  return "未找到 Windows 蓝牙文件传输组件 fsquirt.exe";
}

}  // namespace meridoka::platform
