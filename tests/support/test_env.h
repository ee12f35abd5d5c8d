// Test fixtures shared by every test program: a temporary folder that goes away, and
// environment variables set for one test's scope.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace meridoka::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) environment variables; restores them when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv& set(const std::string& name, std::optional<std::string> value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes bytes to a file, making its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// n bytes that differ from position to position, the same for the same seed.
std::string pattern_bytes(std::size_t n, unsigned seed = 1);

// This machine's host name (what the main window's title ends with).
std::string hostname();

}  // namespace meridoka::testing
