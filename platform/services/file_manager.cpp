// Showing a file in its folder through the file manager's D-Bus interface.
#include "platform/services/file_manager.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/app_log.h"
#include "platform/shell.h"

namespace meridoka::platform {
namespace {

// Asks the session bus file manager to select a file, and falls back to opening the parent folder
// when that call fails. show_in_folder runs show_in_folder_now on a detached thread, since the bus
// call may wait for its timeout. Failures end as a ShowWay value or a log entry, not as an
// exception to the caller.
std::filesystem::path absolute_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a.lexically_normal();
}

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MsgUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

// ShowItems on the session bus; true when the file manager answered without an error.
bool show_items(const std::string& uri) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0 || !raw) return false;
  // Declared before the message, so the message is released first and the connection closed last.
  std::unique_ptr<sd_bus, BusUnref> bus(raw);
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &m, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems") < 0)
    return false;
  std::unique_ptr<sd_bus_message, MsgUnref> call(m);
  // The signature is an array of strings, here with a count of 1, followed by the startup id
  // string.
  if (sd_bus_message_append(call.get(), "ass", 1, uri.c_str(), "") < 0) return false;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(bus.get(), call.get(), 3'000'000, &err, &reply);  // 3 s at most
  sd_bus_error_free(&err);
  if (reply) sd_bus_message_unref(reply);
  return r >= 0;
}

}  // namespace

ShowWay show_in_folder_now(const std::filesystem::path& file) {
  try {
    if (file.empty()) return ShowWay::failed;
    if (show_items(file_uri(file))) return ShowWay::file_manager;
    // A bare relative name such as "a.txt" has an empty parent, so the path is made absolute
    // first.
    return open_folder(absolute_of(file).parent_path()) ? ShowWay::parent_folder : ShowWay::failed;
  } catch (...) {
    return ShowWay::failed;
  }
}

void show_in_folder(const std::filesystem::path& file) {
  try {
    // The path is captured by copy because the caller's object may be gone before the thread runs.
    // The catch below covers a thread that cannot be started.
    std::thread([file] { (void)show_in_folder_now(file); }).detach();
  } catch (...) {
    base::log_caught("starting the file manager");
  }
}

}  // namespace meridoka::platform
