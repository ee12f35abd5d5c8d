// The diagnostic log writer.
#include "base/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "base/clock.h"

namespace meridoka::base {

namespace {
// Guards only the folder: the lines themselves are written beside each other, each in one write
// to the file opened for appending, which the system keeps whole.
std::shared_mutex g_log_mutex;
std::filesystem::path g_log_dir;

// "[%H:%M:%S] " of the current second, made again only when the second changes (per thread).
const std::string& clock_prefix() {
  thread_local std::string text;
  thread_local long long second = -1;
  const double t = now();
  const long long s = static_cast<long long>(t);
  if (s != second || text.empty()) {
    text = "[" + local_time_text(t, "%H:%M:%S") + "] ";
    second = s;
  }
  return text;
}
}  // namespace

void set_log_dir(const std::filesystem::path& dir) {
  std::lock_guard<std::shared_mutex> lk(g_log_mutex);
  g_log_dir = dir;
}

std::filesystem::path log_path() {
  std::shared_lock<std::shared_mutex> lk(g_log_mutex);
  return g_log_dir.empty() ? std::filesystem::path() : g_log_dir / "app.log";
}

void log_raw(std::string_view text) noexcept {
  try {
    auto path = log_path();
    if (path.empty()) return;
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
    // Logging never throws: a line that cannot be written is dropped.
  }
}

std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A CR LF pair of the caller stays one line break.
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void log_line(std::string_view message) noexcept {
  try {
    std::string line = "[" + local_time_text(now(), "%H:%M:%S") + "] ";
    line.append(message);
    line.push_back('\n');
    log_raw(crlf(line));
  } catch (...) {
    // Logging never throws: a line that cannot be written is dropped.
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
    // The escaped message holds no line break: only the line's own end becomes CR LF.
    const std::string& prefix = clock_prefix();
    std::string line;
    line.reserve(prefix.size() + 5 + message.size() + 2);
    line.append(prefix).append("[dl] ").append(escape_log_controls(message)).append("\r\n");
    log_raw(line);
  } catch (...) {
    // Logging never throws: a line that cannot be written is dropped.
  }
}

void log_block(std::string_view header, std::string_view stack) noexcept {
  try {
    // The header goes first, in one write; the stack report after it.
    std::string head = "\n[" + local_time_text(now(), "%Y-%m-%d %H:%M:%S") + "] ";
    head.append(header);
    head.push_back('\n');
    log_raw(crlf(head));
    std::string st(stack);
    if (!st.empty() && st.back() != '\n') st.push_back('\n');
    if (!st.empty()) log_raw(crlf(st));
  } catch (...) {
    // Logging never throws: a line that cannot be written is dropped.
  }
}

void log_fatal(std::string_view message, std::string_view stack) noexcept {
  try {
    std::string header = "FATAL: ";
    header.append(message);
    log_block(header, stack);
  } catch (...) {
    // Logging never throws: a line that cannot be written is dropped.
  }
}

std::string caught_text(std::string_view unknown) {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Not a standard exception: it carries no text to log.
    return std::string(unknown);
  }
}

void log_swallowed(std::string_view what_failed) noexcept {
  try {
    log_line(std::string(what_failed) + " failed: " + caught_text());
  } catch (...) {
    // Logging never throws: a line that cannot be made is dropped.
  }
}

void log_caught(std::string_view what_failed) noexcept {
  try {
    std::string line = std::string(what_failed) + " failed: " + caught_text() + "\n";
    // Frame 0 is this function: the stack starts at the code that caught the failure.
    auto st = boost::stacktrace::stacktrace(1, 3);
    std::ostringstream os;
    for (const auto& f : st) os << "  " << f << "\n";
    line += os.str();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    log_line(line);
  } catch (...) {
    // Logging never throws: a line that cannot be made is dropped.
  }
}

void log_caught_once(std::atomic<bool>& logged, std::string_view what_failed) noexcept {
  if (!logged.exchange(true)) log_caught(what_failed);
}

std::string short_stack(int max_frames) noexcept {
  try {
    std::ostringstream os;
    auto st = boost::stacktrace::stacktrace(1, static_cast<std::size_t>(max_frames));
    for (const auto& f : st) os << "  " << f << "\n";
    return os.str();
  } catch (...) {
    // A stack that cannot be taken is left out of the report it was meant for.
    return {};
  }
}

}  // namespace meridoka::base
