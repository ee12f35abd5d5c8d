// The XDG autostart entry behind "start with login".
#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/clock.h"

namespace meridoka::platform {

namespace fs = std::filesystem;

// Turns start with login on and off by writing or deleting one desktop entry in the user's
// configuration folder. A relative XDG_CONFIG_HOME is ignored in favour of HOME, and with neither
// the path is empty, which autostart_enabled and autostart_set both answer with false. Switching
// on combines program_path and desktop_exec_quote into the Exec line; autostart_enabled later
// looks for that line through exec_line_of.
fs::path autostart_entry_path() {
  std::string cfg = base::env_or("XDG_CONFIG_HOME", "");
  fs::path base_dir;
  if (!cfg.empty() && cfg.front() == '/') {
    base_dir = cfg;
  } else {
    std::string home = base::env_or("HOME", "");
    if (home.empty()) return {};
    base_dir = fs::path(home) / ".config";
  }
  return base_dir / "autostart" / "MERIDOKA.desktop";
}

fs::path program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return {};
  struct stat st {};
  // If the running binary has been deleted, Linux adds " (deleted)" to the link's text, so this
  // check normally fails and no entry is written for a program that is gone.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), X_OK) != 0) return {};
  return p;
}

std::string desktop_exec_quote(std::string_view arg) {
  // Quoting level of the Exec key: reserved characters inside double quotes take a backslash.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // String-value level: a backslash is written doubled; a literal percent sign as "%%".
  std::string out;
  // The second pass works on the first one's output: a$b becomes "a\$b" and then "a\\$b", and a
  // single backslash ends up as four.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out;
}

namespace {

std::string exec_line_of(const fs::path& entry) {
  std::ifstream in(entry);
  if (!in) return {};
  std::string line;
  bool in_main = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Other groups, such as desktop actions, may have an Exec key of their own, so only the main
      // group counts.
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (in_main && line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  return {};
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

bool autostart_enabled() {
  try {
    fs::path entry = autostart_entry_path();
    if (entry.empty()) return false;
    return !blank(exec_line_of(entry));
  } catch (...) {
    return false;
  }
}

bool autostart_set(bool on) {
  try {
    fs::path entry = autostart_entry_path();
    if (entry.empty()) return false;
    std::error_code ec;
    if (!on) {
      // remove also returns false when there was no file, without setting ec; switching off an
      // absent entry therefore succeeds.
      if (!fs::remove(entry, ec) && ec) return false;
      return true;
    }
    fs::path exe = program_path();
    if (exe.empty()) return false;
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return false;
    std::ostringstream os;
    os << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=MERIDOKA\n"
       << "Exec=" << desktop_exec_quote(exe.string()) << " --min\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
    const std::string text = os.str();
    // Written beside the entry and moved over it, so a half-written entry is never seen.
    fs::path tmp = entry;
    tmp += ".tmp";
    // O_TRUNC clears a leftover from an interrupted run, and O_NOFOLLOW makes the open fail if the
    // temporary name is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    std::size_t off = 0;
    bool ok = true;
    while (off < text.size()) {
      // write may accept only part of the text, so the loop continues from off.
      ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n <= 0) {
        ok = false;
        break;
      }
      off += std::size_t(n);
    }
    // Flushed before the rename, so the final name does not come to stand for data that has not
    // reached the disk.
    if (::fsync(fd) != 0) ok = false;
    ::close(fd);
    // On a failure up to and including the rename, an existing entry keeps its old content and
    // only the temporary file is removed.
    if (!ok || ::rename(tmp.c_str(), entry.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace meridoka::platform
