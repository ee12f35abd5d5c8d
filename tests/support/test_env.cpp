// Test fixtures shared by every test program.
#include "tests/support/test_env.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace meridoka::testing {

namespace fs = std::filesystem;

// mkdtemp() writes the unique name over the X's in tmpl itself, so path_ is taken from it
// afterwards.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "meridoka-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

ScopedEnv& ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
  // Only the first set() of a name saves the old value, so after A, B, C the destructor restores
  // A. A variable that was unset is saved as nullopt and unset again, not left empty.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
  return *this;
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // x must not start at zero, because the shifts below would keep it there.
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return s;
}

std::string hostname() {
  // Zeroed, with the last byte held back from the call, so the name ends in a null even when it is
  // cut.
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

}  // namespace meridoka::testing
