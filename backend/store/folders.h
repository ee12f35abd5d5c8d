// The backend's folders and the item list's fixed limits, settled once while the backend
// initialises and fixed for the rest of the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "backend/store/state_lock.h"

namespace meridoka::store {

// Always true: this is the packaged program, never a run from the source tree.
inline constexpr bool FROZEN = true;

struct Folders {
  std::filesystem::path ROOT;      // the resource folder (beside the executable)
  std::filesystem::path HOMEDIR;   // the data root
  std::filesystem::path WEB;       // ROOT / "web"
  std::filesystem::path RECV;      // HOMEDIR / "received"
  std::filesystem::path DATA;      // HOMEDIR / "data"
  std::filesystem::path STATE_FILE;
  std::int64_t RECALL_SECS = 120;  // how long a phone may recall an item it sent
};

// The folders in force: settled by init_folders, read-only for the rest of the run.
const Folders& folders();
// Tests only: puts other folders in force (copy folders(), change one, set the copy).
void set_folders_for_test(const Folders& values);

inline constexpr int MAX_LIST = 500;
inline constexpr int RECORD_DAYS = 7;
inline constexpr int RECORD_TTL = RECORD_DAYS * 24 * 3600;


std::filesystem::path _res_dir();
std::filesystem::path _user_dir();

// DATA / "pki": the local certificate authority's files (ca.key, ca.pem, server.key, server.crt).
std::filesystem::path PKI();

// Settles folders() and creates RECV and DATA (mode 0700). Throws std::runtime_error
// when a folder cannot be made or TALVERNIX_RECALL_SECS is not a whole number.
void init_folders();

}  // namespace meridoka::store
