// The backend's folders and limits.
#include "backend/store/folders.h"

#include <mutex>
#include <stdexcept>

#include "base/appdirs.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/text.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {
Folders& values() {
  static Folders f;
  return f;
}
}  // namespace

const Folders& folders() { return values(); }
void set_folders_for_test(const Folders& v) { values() = v; }

fs::path _res_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path();
  return exe.parent_path();
}

fs::path _user_dir() { return appdirs::data_root(); }


void init_folders() {
  Folders f;
  f.ROOT = _res_dir();
  f.HOMEDIR = _user_dir();
  f.WEB = f.ROOT / "web";
  f.RECV = f.HOMEDIR / "received";
  f.DATA = f.HOMEDIR / "data";
  f.STATE_FILE = f.DATA / "state.json";
  auto recall = base::parse_int(base::env_or("TALVERNIX_RECALL_SECS", "120"));
  if (!recall) throw std::runtime_error("TALVERNIX_RECALL_SECS is not a whole number");
  f.RECALL_SECS = *recall;
  {
    // The list's readers under its lock (the flusher's rounds among them) see the old folders or
    // the new ones, whole.
    std::lock_guard<StateMutex> g(state_lock());
    values() = f;
  }
  appdirs::make_private_dirs(f.HOMEDIR);
  appdirs::make_private_dirs(f.RECV);
  appdirs::make_private_dirs(f.DATA);
  base::set_log_dir(f.DATA);
}

std::filesystem::path PKI() { return folders().DATA / "pki"; }

}  // namespace meridoka::store
