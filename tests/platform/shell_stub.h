// A stub "xdg-open" put first on PATH: each start appends its argument count and arguments, one
// line each, to a record file, so that tests see exactly what the opener was given.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace meridoka::testing {

class StubOpener {
 public:
  StubOpener() {
    std::filesystem::create_directories(dir_.path() / "bin");
    script_ = dir_.path() / "bin" / "xdg-open";
    write_file(script_, "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; } >> '" +
                            record().string() + "'\n");
    ::chmod(script_.c_str(), 0755);
    const char* path = std::getenv("PATH");
    env_.set("PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  [[nodiscard]] std::filesystem::path record() const { return dir_.path() / "record.txt"; }
  [[nodiscard]] const std::filesystem::path& bin_dir() const { return dir_.path(); }

  // The record's lines once it holds at least n starts (waits up to timeout seconds).
  std::vector<std::string> wait_lines(std::size_t starts = 1, double timeout = 5.0) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::vector<std::string> lines;
    do {
      lines = lines_now();
      std::size_t n = 0;
      for (const auto& l : lines) n += l.rfind("argc=", 0) == 0;
      if (n >= starts) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return lines;
  }
  [[nodiscard]] std::vector<std::string> lines_now() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(record())) return lines;
    std::string all = read_file(record());
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      lines.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::filesystem::path script_;
};

}  // namespace meridoka::testing
