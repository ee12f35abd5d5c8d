// Shell actions through the desktop's own opener (started as every child is, see spawn.h).
#include "platform/shell.h"

#include <string>
#include <vector>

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

}  // namespace

bool open_folder(const std::filesystem::path& folder) { return open_with_opener(folder.string()); }

bool open_path(const std::filesystem::path& file) {
  if (file.empty()) return false;
  return open_with_opener(absolute_of(file).string());
}

std::string file_uri(const std::filesystem::path& file) {
  return "file://" + base::url_quote(absolute_of(file).string(), "/");
}

bool open_address(const std::string& address) { return open_with_opener(address); }

}  // namespace meridoka::platform
