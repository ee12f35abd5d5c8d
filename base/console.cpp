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

// The line with every control byte (C0 and DEL) written as "\xNN" and every C1 control (U+0080
// to U+009F) as "\u00NN": names and file names that phones chose can neither move the cursor,
// clear the screen nor retitle the terminal.
std::string escape_controls(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 15];
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      const auto c = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace

void console_out(std::string_view text) noexcept { put(stdout, text, {}); }
void console_line(std::string_view text) noexcept {
  try {
    put(stdout, escape_controls(text), "\n");
  } catch (...) {
    // Out of memory for the escaped copy: the line is lost, as a full stream loses it.
  }
}
void console_err(std::string_view text) noexcept { put(stderr, text, {}); }

}  // namespace meridoka::base
