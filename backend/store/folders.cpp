// The backend's folders and limits.
#include "backend/store/folders.h"

#include <stdexcept>

#include "base/appdirs.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/text.h"

namespace meridoka::store {

namespace fs = std::filesystem;

fs::path _res_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path();
  return exe.parent_path();
}

fs::path _user_dir() { return appdirs::data_root(); }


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
  appdirs::make_private_dirs(HOMEDIR);
  appdirs::make_private_dirs(RECV);
  appdirs::make_private_dirs(DATA);
  base::set_log_dir(DATA);
  (void)state_lock();
}

std::filesystem::path PKI() { return DATA / "pki"; }

}  // namespace meridoka::store
