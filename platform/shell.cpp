// Shell actions through the desktop's own opener (started as every child is, see spawn.h) and
// the file manager's D-Bus interface.
#include "platform/shell.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/app_log.h"
#include "base/escape.h"
#include "platform/spawn.h"

namespace meridoka::platform {
namespace {

// Starts the desktop's opener with one argument, reaping it on a thread of its own.
bool open_with_opener(const std::string& arg) {
  try {
    return spawn_detached(std::vector<std::string>{"xdg-open", arg}).ok();
  } catch (...) {
    return false;
  }
}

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
  std::unique_ptr<sd_bus, BusUnref> bus(raw);
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &m, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems") < 0)
    return false;
  std::unique_ptr<sd_bus_message, MsgUnref> call(m);
  if (sd_bus_message_append(call.get(), "ass", 1, uri.c_str(), "") < 0) return false;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(bus.get(), call.get(), 3'000'000, &err, &reply);  // 3 s at most
  sd_bus_error_free(&err);
  if (reply) sd_bus_message_unref(reply);
  return r >= 0;
}

}  // namespace

bool open_folder(const std::filesystem::path& folder) { return open_with_opener(folder.string()); }

bool open_path(const std::filesystem::path& file) {
  if (file.empty()) return false;
  return open_with_opener(absolute_of(file).string());
}

std::string file_uri(const std::filesystem::path& file) {
  return "file://" + base::url_quote(absolute_of(file).string(), "/");
}

ShowWay show_in_folder_now(const std::filesystem::path& file) {
  try {
    if (file.empty()) return ShowWay::failed;
    if (show_items(file_uri(file))) return ShowWay::file_manager;
    return open_folder(absolute_of(file).parent_path()) ? ShowWay::parent_folder : ShowWay::failed;
  } catch (...) {
    return ShowWay::failed;
  }
}

void show_in_folder(const std::filesystem::path& file) {
  try {
    std::thread([file] { (void)show_in_folder_now(file); }).detach();
  } catch (...) {
    base::log_caught("starting the file manager");
  }
}

bool open_address(const std::string& address) { return open_with_opener(address); }

}  // namespace meridoka::platform
