// The data root rule and the legacy-folder copy.
#include "base/appdirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/clock.h"
#include "base/unicode.h"

namespace meridoka::appdirs {

namespace fs = std::filesystem;

namespace {
// An empty HOME counts as unset. The password database is asked next, and the current folder is
// the last resort.
fs::path home_dir() {
  auto h = base::env("HOME");
  if (h && !h->empty()) return fs::path(*h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::current_path();
}
}  // namespace

// Builds the path up part by part, so "/a/b" tries "/a" and then "/a/b"; the root itself is
// skipped.
void make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::path acc;
  for (const auto& part : dir) {
    acc /= part;
    if (acc.empty() || acc == acc.root_path()) continue;
    if (fs::is_directory(acc, ec)) continue;
    // EEXIST is no failure, since another process may make the folder after the check above. The
    // check below then rejects a name held by something other than a folder.
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot create folder " + acc.string() + ": " + std::strerror(errno));
    }
    if (!fs::is_directory(acc, ec)) throw std::runtime_error("cannot create folder " + acc.string() + ": not a folder");
  }
}

fs::path _base_dir() { return home_dir() / ".local" / "share"; }

fs::path legacy_dir() { return _base_dir() / LEGACY_DIR_NAME; }

// The links themselves are looked at, so even a dangling state.json counts as data. An entry whose
// status cannot be read does not count.
bool _already_has_data(const fs::path& root) {
  std::error_code ec;
  for (const char* name : STATE_FILES) {
    if (fs::symlink_status(root / name, ec).type() != fs::file_type::not_found && !ec) return true;
  }
  return fs::exists(root / "data" / "state.json", ec);
}

// Best effort: nothing is reported to the caller, and a file that fails is skipped while the rest
// go on. The old tree is only read.
void _migrate(const fs::path& old_dir, const fs::path& new_dir) {
  std::error_code ec;
  if (!fs::is_directory(old_dir, ec)) return;
  {
    std::error_code e1, e2;
    auto a = fs::weakly_canonical(fs::absolute(old_dir, e1), e1);
    auto b = fs::weakly_canonical(fs::absolute(new_dir, e2), e2);
    if (!e1 && !e2 && a == b) return;
  }
  try {
    make_private_dirs(new_dir);
  } catch (...) {
    return;
  }
  fs::recursive_directory_iterator it(old_dir, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    try {
      std::error_code e;
      const fs::directory_entry& entry = *it;
      // Folders are not copied for themselves: they appear as parents of a copied file, so an
      // empty one is not carried over.
      if (entry.is_directory(e)) continue;
      if (!entry.is_regular_file(e)) continue;
      fs::path rel = fs::relative(entry.path(), old_dir, e);
      if (e) continue;
      fs::path target = new_dir / rel;
      if (fs::symlink_status(target, e).type() != fs::file_type::not_found) continue;
      make_private_dirs(target.parent_path());
      fs::copy_file(entry.path(), target, fs::copy_options::none, e);
      if (e) continue;
      // The time is set after the content, because writing the copy would change it again. If this
      // fails, the copy stays.
      auto mt = fs::last_write_time(entry.path(), e);
      if (!e) fs::last_write_time(target, mt, e);
      auto perms = fs::status(entry.path(), e).permissions();
      if (!e) fs::permissions(target, perms, e);
    } catch (...) {
      // This file stays behind in the old folder; the copy goes on with the others.
    }
  }
}

// One state file in the new folder is enough to stop the copy at later starts. Until then each
// call tries again and fills in only what is missing.
fs::path frozen_user_dir() {
  fs::path new_dir = _base_dir() / APP_DIR_NAME;
  fs::path old_dir = legacy_dir();
  std::error_code ec;
  if (fs::is_directory(old_dir, ec) && !_already_has_data(new_dir)) _migrate(old_dir, new_dir);
  return new_dir;
}

// A TALVERNIX_HOME of white space alone counts as unset. When it is set, no legacy copy takes
// place.
fs::path data_root() {
  std::string home = base::strip(base::env_or("TALVERNIX_HOME", ""));
  if (!home.empty()) return fs::path(home);
  return frozen_user_dir();
}

}  // namespace meridoka::appdirs
