#include "backend/transfer/bluetooth_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "backend/risk/inspect.h"
#include "backend/store/folders.h"
#include "backend/store/recv_names.h"
#include "backend/store/state.h"
#include "backend/http/exchange.h"
#include "base/clock.h"
#include "base/random.h"
#include "platform/bluetooth.h"
#include "backend/transfer/received.h"
#include "base/fd.h"
#include "base/app_log.h"

namespace meridoka::transfer {

namespace fs = std::filesystem;

namespace {

// Creates `target` exclusively and copies the open source into it with its times and its
// read-only state. A failed copy leaves nothing behind.
enum class Copy { done, name_taken, failed };

Copy copy_into(int src, const struct stat& st, const fs::path& target) {
  base::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) return errno == EEXIST ? Copy::name_taken : Copy::failed;
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(src, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    int err = 0;
    if (!base::write_all(out.get(), buf.data(), std::size_t(n), err)) {
      ok = false;
      break;
    }
    at += n;
  }
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out.get(), times) == 0;
  }
  if (ok && !(st.st_mode & S_IWUSR)) ok = ::fchmod(out.get(), 0444) == 0;
  if (ok) ok = out.close_now() == 0;
  if (!ok) {
    std::error_code ec;
    fs::remove(target, ec);
  }
  return ok ? Copy::done : Copy::failed;
}

struct Entry {
  fs::path path;
  std::string name;
  fs::file_time_type mtime;
};

// The folder's direct regular files (links and dot files left out), oldest first; entries that
// vanish or cannot be read while listing are left out too.
std::vector<Entry> files_of(const fs::path& dir) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    if (!fs::is_regular_file(fs::symlink_status(p, e2)) || e2) continue;
    const fs::file_time_type t = fs::last_write_time(p, e2);
    if (e2) continue;
    out.push_back({p, name, t});
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  return out;
}

// Copies one file into RECV and lists it; false when it was skipped.
bool import_one(const Entry& e) {
  base::UniqueFd src(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (src.get() < 0 || ::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string id = base::new_id();
  // The free name is taken when the copy is created; another writer may take it in between.
  std::string stored;
  bool copied = false;
  for (int attempt = 0; attempt < 20 && !copied; ++attempt) {
    try {
      stored = store::_unique_recv(e.name);
    } catch (...) {
      base::log_swallowed("choosing a free name for a Bluetooth file");
      return false;
    }
    if (stored.empty() || stored.find('/') != std::string::npos) return false;
    const fs::path target = store::folders().RECV / stored;
    const Copy c = copy_into(src.get(), st, target);
    if (c == Copy::failed) return false;
    copied = c == Copy::done;
  }
  if (!copied) return false;
  const fs::path target = store::folders().RECV / stored;
  struct stat after {};
  const std::int64_t size = ::fstat(src.get(), &after) == 0 ? std::int64_t(after.st_size) : std::int64_t(st.st_size);
  Json item = Json::object();
  item["id"] = id;
  item["kind"] = "file";
  item["stored"] = stored;
  item["name"] = e.name;
  item["size"] = size;
  item["sender"] = "蓝牙";
  item["ts"] = base::now();
  try {
    list_received(item, target, e.name, true);
  } catch (...) {
    // Not listed: the copy goes, and the failure goes on to the caller.
    std::error_code ec;
    fs::remove(target, ec);
    throw;
  }
  return true;
}

}  // namespace

void _bluetooth(http::Exchange& a, std::string_view mode) {
  const std::string err = platform::bluetooth_open(mode);
  if (!err.empty()) {
    a._err(500, err);
    return;
  }
  Json r = Json::object();
  r["ok"] = true;
  r["mode"] = std::string(mode);
  a._json(r);
}

void _bluetooth_import(http::Exchange& a) {
  const std::vector<fs::path> dirs = platform::bluetooth_dirs();
  if (dirs.empty()) {
    a._err(404, "未找到蓝牙接收文件夹，请先用蓝牙接收一次文件");
    return;
  }
  int added = 0;
  Json dir_list = Json::array();
  for (const fs::path& dir : dirs) {
    dir_list.push_back(dir.string());
    for (const Entry& e : files_of(dir)) {
      if (import_one(e)) ++added;
    }
  }
  Json r = Json::object();
  r["ok"] = true;
  r["added"] = added;
  r["dirs"] = dir_list;
  a._json(r);
}

}  // namespace meridoka::transfer
