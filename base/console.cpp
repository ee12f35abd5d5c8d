// The console writer.
#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace meridoka::base {

namespace {

// Lines from different threads never interleave.
std::mutex console_mutex;

void put(std::FILE* f, std::string_view a, std::string_view b) noexcept {
  try {
    std::lock_guard<std::mutex> g(console_mutex);
    if (!a.empty()) std::fwrite(a.data(), 1, a.size(), f);
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fflush(f);
  } catch (...) {
    // Only the lock can throw (std::system_error); the text is then lost, which is all a
    // console writer may do about it: there is no other place to report to.
  }
}

}  // namespace

void console_out(std::string_view text) noexcept { put(stdout, text, {}); }
void console_line(std::string_view text) noexcept { put(stdout, text, "\n"); }
void console_err(std::string_view text) noexcept { put(stderr, text, {}); }

}  // namespace meridoka::base
