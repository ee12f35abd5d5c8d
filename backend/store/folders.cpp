// The backend's folders and limits.
#include "backend/store/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/appdirs.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/text.h"

namespace meridoka::store {

namespace fs = std::filesystem;

std::recursive_mutex& state_lock() {
  static std::recursive_mutex m;
  return m;
}

fs::path _res_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path();
  return exe.parent_path();
}

fs::path _user_dir() { return appdirs::data_root(); }

namespace {
// Creates dir and its missing parents; the folders this program makes are private to the user.
void make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::path acc;
  for (const auto& part : dir) {
    acc /= part;
    if (acc.empty() || acc == acc.root_path()) continue;
    if (fs::is_directory(acc, ec)) continue;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot create folder " + acc.string() + ": " + std::strerror(errno));
    }
    if (!fs::is_directory(acc, ec)) throw std::runtime_error("cannot create folder " + acc.string() + ": not a folder");
  }
}
}  // namespace

void init_folders() {
  ROOT = _res_dir();
  HOMEDIR = _user_dir();
  WEB = ROOT / "web";
  RECV = HOMEDIR / "received";
  DATA = HOMEDIR / "data";
  STATE_FILE = DATA / "state.json";
  auto recall = base::parse_int(base::env_or("TALVERNIX_RECALL_SECS", "120"));
  if (!recall) throw std::runtime_error("TALVERNIX_RECALL_SECS is not a whole number");
  RECALL_SECS = *recall;
  make_private_dirs(HOMEDIR);
  make_private_dirs(RECV);
  make_private_dirs(DATA);
  base::set_log_dir(DATA);
  (void)state_lock();
}

std::filesystem::path PKI() { return DATA / "pki"; }

}  // namespace meridoka::store
