// Renaming unusable data files aside.
#include "backend/store/bad_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/clock.h"

namespace meridoka::store {

namespace fs = std::filesystem;

std::pair<bool, std::string> move_bad_file_aside(const fs::path& file) {
  fs::path base_name = file;
  base_name += ".bad-" + std::to_string(static_cast<long long>(std::floor(base::now())));
  fs::path target = base_name;
  std::error_code ec;
  // A name must be free because rename replaces an existing file silently. symlink_status also
  // sees a dangling link as taken, and a status that cannot be read counts as taken too.
  for (int n = 2; fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n) {
    // Bounds the search, which would not end if the status failed for each name.
    if (n > 1000) return {false, "no free name beside " + file.string()};
    target = base_name;
    target += "-" + std::to_string(n);
  }
  if (::rename(file.c_str(), target.c_str()) != 0) return {false, std::strerror(errno)};
  return {true, {}};
}

}  // namespace meridoka::store
