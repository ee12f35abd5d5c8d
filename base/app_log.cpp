// The diagnostic log writer.
#include "base/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <mutex>
#include <sstream>

#include "base/clock.h"

namespace meridoka::base {

namespace {
std::mutex g_log_mutex;
std::filesystem::path g_log_dir;
}  // namespace

void set_log_dir(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> lk(g_log_mutex);
  g_log_dir = dir;
}

std::filesystem::path log_path() {
  std::lock_guard<std::mutex> lk(g_log_mutex);
  return g_log_dir.empty() ? std::filesystem::path() : g_log_dir / "app.log";
}

void log_raw(std::string_view text) noexcept {
  try {
    auto path = log_path();
    if (path.empty()) return;
    std::lock_guard<std::mutex> lk(g_log_mutex);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
  } catch (...) {
  }
}

void log_line(std::string_view message) noexcept {
  try {
    std::string line = "[" + local_time_text(now(), "%H:%M:%S") + "] ";
    line.append(message);
    line.push_back('\n');
    log_raw(line);
  } catch (...) {
  }
}

std::string escape_log_controls(std::string_view message) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void log_dl(std::string_view message) noexcept {
  try {
    std::string line = "[" + local_time_text(now(), "%H:%M:%S") + "] [dl] ";
    line.append(escape_log_controls(message));
    line.push_back('\n');
    log_raw(line);
  } catch (...) {
  }
}

void log_fatal(std::string_view message, std::string_view stack) noexcept {
  try {
    std::string line = "[" + local_time_text(now(), "%Y-%m-%d %H:%M:%S") + "] FATAL: ";
    line.append(message);
    line.push_back('\n');
    line.append(stack);
    if (!stack.empty() && stack.back() != '\n') line.push_back('\n');
    log_raw(line);
  } catch (...) {
  }
}

std::string short_stack(int max_frames) noexcept {
  try {
    std::ostringstream os;
    auto st = boost::stacktrace::stacktrace(1, static_cast<std::size_t>(max_frames));
    for (const auto& f : st) os << "  " << f << "\n";
    return os.str();
  } catch (...) {
    return {};
  }
}

}  // namespace meridoka::base
