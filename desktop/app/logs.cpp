// Diagnostic writers, failure handlers, the native fault dump and the start-up message box.
#include "desktop/app/logs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/app_log.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::app {

namespace fs = std::filesystem;

namespace {

// Guards g_logfile and g_title.
std::mutex g_mutex;
fs::path g_logfile;
std::string g_title = "MERIDOKA";
// Starts as the thread that runs static initialisation and is set again by
// _install_crash_handlers. on_terminate uses it to choose between _hook and _thook.
std::thread::id g_main_thread = std::this_thread::get_id();

// -1 means there is no crash file; the signal handler then writes nothing and only passes the
// signal on.
int g_crash_fd = -1;
// Room for the frames of a crash, filled inside the signal handler.
constexpr std::size_t kFrames = 64;
boost::stacktrace::frame::native_frame_ptr_t g_frames[kFrames];

void put(int fd, const char* s) { (void)!::write(fd, s, std::strlen(s)); }

// Digits are filled in from the end of the buffer, so no reversal is needed. For 0x1f it stores
// 'f', '1', 'x', '0' backwards and prints "0x1f"; the do-while makes zero print as "0x0". An
// 8-byte value needs 2 + 16 + 1 = 19 bytes, exactly the buffer.
void put_hex(int fd, std::uintptr_t v) {
  char buf[2 + 2 * sizeof v + 1];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  do {
    buf[--i] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v && i > 2);
  buf[--i] = 'x';
  buf[--i] = '0';
  put(fd, buf + i);
}

void put_dec(int fd, long v) {
  char buf[24];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  bool neg = v < 0;
  // Negating in unsigned arithmetic also covers the smallest long, whose positive counterpart does
  // not fit in a long. For -5, u is 5 and the sign is put in front afterwards.
  unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    buf[--i] = char('0' + u % 10);
    u /= 10;
  } while (u && i > 1);
  if (neg) buf[--i] = '-';
  put(fd, buf + i);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Only async-signal-safe calls: write(2) and the frame walk of safe_dump_to.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // The file was opened in advance, so the handler needs no path and no allocation.
  int fd = g_crash_fd;
  if (fd >= 0) {
    put(fd, "\r\nFatal ");
    put(fd, signal_name(sig));
    put(fd, " (");
    put_dec(fd, sig);
    put(fd, ") pid=");
    put_dec(fd, long(::getpid()));
    put(fd, " tid=");
    put_dec(fd, long(::gettid()));
    put(fd, " addr=");
    put_hex(fd, reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
    put(fd, "\r\nStack of the faulting thread (most recent call first):\r\n");
    std::size_t n = boost::stacktrace::safe_dump_to(static_cast<void*>(g_frames), sizeof g_frames);
    // Stops at the count returned, at the array's end or at the first null frame, whichever comes
    // first.
    for (std::size_t i = 0; i < n && i < kFrames && g_frames[i]; ++i) {
      put(fd, "  #");
      put_dec(fd, long(i));
      put(fd, " ");
      put_hex(fd, reinterpret_cast<std::uintptr_t>(g_frames[i]));
      put(fd, "\r\n");
    }
    put(fd, "  (addresses resolve with addr2line -e /proc/<pid>/exe against the maps of the run)\r\n");
  }
  // The fault takes its ordinary course.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string thread_name() {
  char name[64] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !name[0]) return "?";
  return name;
}

// The handler of a failure that nobody caught: logged, then the process ends with status 1.
void on_terminate() {
  // Rethrowing the current exception is the way to learn its type and text. Without one, terminate
  // was called directly, and the report says so.
  std::string kind = "unknown", what;
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      kind = "std::exception";
      what = e.what();
    } catch (...) {
      kind = "non-standard exception";
    }
  } else {
    kind = "std::terminate";
    what = "called without an active exception";
  }
  std::string st = stack_report(kind, what, 2);
  if (std::this_thread::get_id() == g_main_thread) _hook(kind, what, st);
  else _thook(kind, what, st, thread_name());
  // Ends the process without running destructors or exit handlers, which could hang or fail again
  // in a broken state.
  std::_Exit(1);
}

}  // namespace

fs::path LOGFILE() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_logfile;
}

void set_logfile_dir(const fs::path& data) {
  {
    // The lock covers only the assignment and is released before base is called, so g_mutex is not
    // held while other code takes locks of its own.
    std::lock_guard<std::mutex> g(g_mutex);
    g_logfile = data / "app.log";
  }
  base::set_log_dir(data);
}

void _dbg(std::string_view msg) noexcept { base::log_line(msg); }

std::string stack_report(std::string_view kind, std::string_view what, int skip, int max_levels) noexcept {
  try {
    std::ostringstream os;
    os << "Stack report (outermost call first):\n";
    auto st = boost::stacktrace::stacktrace(std::size_t(skip), std::size_t(max_levels));
    std::vector<std::string> levels;
    for (const auto& f : st) {
      std::ostringstream l;
      l << f;
      levels.push_back(l.str());
    }
    // The trace comes innermost call first; walking it backwards puts the failing call last, right
    // above the line with kind and what.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) os << "  " << *it << "\n";
    os << kind << ": " << what << "\n";
    return os.str();
  } catch (...) {
    return std::string(kind) + ": " + std::string(what) + "\n";
  }
}

void fatal(std::string_view msg) noexcept {
  try {
    std::string st;
    // An exception is current only while it is being handled, so fatal must be called from inside
    // the catch block to record its text. The stack shown is that of the call to fatal, not of the
    // throw.
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        st = stack_report("std::exception", e.what(), 2);
      } catch (...) {
        st = stack_report("exception", "", 2);
      }
    } else {
      st = stack_report("no failure", "", 2);
    }
    base::log_fatal(msg, st);
  } catch (...) {
    // Logging never throws: a block that cannot be written is dropped.
  }
}

// kind and what are not written separately, because stack_report already ends its text with them.
void _hook(std::string_view, std::string_view, std::string_view stack) noexcept {
  try {
    base::log_block("未捕获异常 pid=" + std::to_string(::getpid()), stack);
  } catch (...) {
    // Logging never throws: a block that cannot be written is dropped.
  }
}

void _thook(std::string_view, std::string_view, std::string_view stack, std::string_view name) noexcept {
  try {
    std::string n = name.empty() ? std::string("?") : std::string(name);
    base::log_block("线程异常 " + n + " pid=" + std::to_string(::getpid()), stack);
  } catch (...) {
    // Logging never throws: a block that cannot be written is dropped.
  }
}

void _install_crash_handlers(const fs::path& data) noexcept {
  try {
    g_main_thread = std::this_thread::get_id();
    fs::path crash = data / "crash.log";
    // Appending keeps the reports of earlier runs, mode 0600 limits a new file to its owner, and
    // O_NOFOLLOW makes the open fail if crash.log is a symbolic link.
    int fd = ::open(crash.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      g_crash_fd = fd;
      // Warm the unwinder up so that its first use is not inside a signal handler.
      (void)boost::stacktrace::safe_dump_to(static_cast<void*>(g_frames), sizeof g_frames);
      // A stack overflow leaves no room on the normal stack for a handler, so SA_ONSTACK runs it
      // on this one. It is static because it must stay valid after this function returns, and it
      // serves the thread that installs it.
      static char alt_stack[64 * 1024];
      stack_t ss{};
      ss.ss_sp = alt_stack;
      ss.ss_size = sizeof alt_stack;
      ::sigaltstack(&ss, nullptr);
      struct sigaction sa {};
      sa.sa_sigaction = on_fatal_signal;
      // SA_RESETHAND restores the default action on entry, so a second fault of the same kind
      // inside the handler ends the process instead of looping.
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
      sigemptyset(&sa.sa_mask);
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    }
  } catch (...) {
    // Without its crash handlers the program still runs; nothing else could record why.
  }
  // Set outside the try block, so uncaught exceptions are still logged when the crash file could
  // not be opened.
  std::set_terminate(on_terminate);
}

void set_message_title(std::string title) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_title = std::move(title);
}

std::string with_real_log_path(std::string text) {
  std::string real = LOGFILE().string();
  if (real.empty()) return text;
  // The long form comes first because the short one is its tail: the other order would leave
  // "%LOCALAPPDATA%\MERIDOKA\" standing in front of the real path. The search resumes after the
  // inserted path, so it never rescans what it just wrote.
  for (const char* form : {"%LOCALAPPDATA%\\MERIDOKA\\data\\app.log", "data\\app.log"}) {
    std::string f(form);
    for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + real.size()))
      text.replace(at, f.size(), real);
  }
  return text;
}

void message(std::string_view text, std::string_view title, std::string_view icon) noexcept {
  namespace tk = meridoka::toolkit;
  try {
    std::string ttl;
    if (title.empty()) {
      std::lock_guard<std::mutex> g(g_mutex);
      ttl = g_title;
    } else {
      ttl = std::string(title);
    }
    // Remembers whether the interpreter was opened just for this message. Only then is it closed
    // at the end; a window already running keeps its own.
    bool opened_here = false;
    if (!tk::Tk::is_open()) {
      if (!tk::Tk::open("meridoka").first) return;
      opened_here = true;
    }
    // Hides the root so that a freshly opened interpreter does not show an empty window behind the
    // box.
    tk::try_call({"wm", "withdraw", "."});
    // Any icon other than "info" is shown as an error, so an unknown name never reaches Tk.
    tk::try_call({"tk_messageBox", "-icon", icon == "info" ? "info" : "error", "-title", ttl,
                  "-message", std::string(text), "-type", "ok"});
    if (opened_here) tk::Tk::close();
  } catch (...) {
    base::log_caught("showing the message box");
  }
}

}  // namespace meridoka::app
