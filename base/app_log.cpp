// The diagnostic log writer.
#include "base/app_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "base/clock.h"

namespace meridoka::base {

namespace {
std::shared_mutex g_log_mutex;  // guards the folder
std::filesystem::path g_log_dir;

// One thread writes the lines, in the order they are handed in, gathering all that arrived while
// it wrote into its next append: many threads logging at once do not queue for the file one line
// each. A caller of log_raw() returns once its line (and every line before it) is written or
// dropped; a download's line is only handed in.
struct Batches {
  std::mutex m;
  std::condition_variable more;  // lines for the writer
  std::condition_variable done;  // lines written
  std::filesystem::path file;    // of the lines gathered
  std::string gathered;
  std::uint64_t added = 0;    // lines handed in
  std::uint64_t written = 0;  // lines written or dropped, in order
  bool writer = false;        // the writing thread runs
  std::thread::id writer_id;
};
Batches& batches() {
  static Batches* b = new Batches;  // threads may still log at exit
  return *b;
}

void append_to(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

void write_batches() {
  Batches& b = batches();
  std::unique_lock<std::mutex> lk(b.m);
  b.writer_id = std::this_thread::get_id();
  for (;;) {
    b.more.wait(lk, [&] { return !b.gathered.empty(); });
    std::string lines;
    lines.swap(b.gathered);
    const std::uint64_t upto = b.added;
    try {
      const std::filesystem::path file = b.file;
      lk.unlock();
      append_to(file, lines);
      lk.lock();
    } catch (...) {
      // Dropped, as a line that cannot be written is.
      if (!lk.owns_lock()) lk.lock();
    }
    b.written = upto;
    b.done.notify_all();
  }
}


// A child of fork() has no writing thread: its first line starts one of its own.
void forget_writer() noexcept { new (&batches()) Batches; }

void hand_in(const std::filesystem::path& path, std::string_view text, bool wait) {
  Batches& b = batches();
  std::unique_lock<std::mutex> lk(b.m);
  if (b.writer && b.writer_id == std::this_thread::get_id()) {
    lk.unlock();
    append_to(path, text);  // the writing thread itself (a failure inside a write): written here
    return;
  }
  if (!b.writer) {
    try {
      std::thread(write_batches).detach();
    } catch (...) {
      lk.unlock();
      append_to(path, text);  // no thread to be had: written here
      return;
    }
    b.writer = true;
    static const bool hooked = [] {
      std::atexit([] { flush_log(); });
      pthread_atfork(nullptr, nullptr, [] { forget_writer(); });
      return true;
    }();
    (void)hooked;
  }
  // Lines for another file (the folder just changed) wait until those gathered are written.
  b.done.wait(lk, [&] { return b.gathered.empty() || b.file == path; });
  if (b.gathered.empty()) {
    b.file = path;
    b.more.notify_one();
  }
  b.gathered.append(text);
  const std::uint64_t mine = ++b.added;
  if (!wait) return;
  if (!b.done.wait_for(lk, std::chrono::seconds(5), [&] { return b.written >= mine; })) {
    // The writing thread is stuck (a file system that does not answer): this line is written here.
    lk.unlock();
    append_to(path, text);
  }
}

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

void flush_log() noexcept {
  try {
    Batches& b = batches();
    std::unique_lock<std::mutex> lk(b.m);
    if (!b.writer || b.writer_id == std::this_thread::get_id()) return;
    const std::uint64_t upto = b.added;
    b.done.wait_for(lk, std::chrono::seconds(5), [&] { return b.written >= upto; });
  } catch (...) {
    // Nothing more can be done.
  }
}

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
    hand_in(path, text, true);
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
    // Handed in without waiting: the request goes on while the line is written.
    auto path = log_path();
    if (!path.empty()) hand_in(path, line, false);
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
