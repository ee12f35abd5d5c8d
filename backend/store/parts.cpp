// Upload part records and the stale-part sweep.
#include "backend/store/parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/progress.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "base/record.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

// Epoch time of the last sweep; 0 at start so that the first sweep of a run always runs.
std::atomic<double> _parts_swept{0.0};

// Upload id to PartRecord, in insertion order.
Json& up_parts() {
  static Json table = Json::object();
  return table;
}

// Upload id to its running digest; guarded by up_parts_lock().
std::map<std::string, PartHash, std::less<>>& up_hashes() {
  static std::map<std::string, PartHash, std::less<>> table;
  return table;
}

// Forgets the running digest of an id unless it belongs to the record now stored (caller holds
// up_parts_lock()).
void drop_stale_hash(const std::string& uid) {
  auto& hashes = up_hashes();
  auto h = hashes.find(uid);
  if (h == hashes.end()) return;
  auto& table = up_parts();
  auto r = table.find(uid);
  if (r == table.end() || !r->is_object() || base::text_of(*r, "id") != h->second.iid) hashes.erase(h);
}

std::string norm(const fs::path& p) { return p.lexically_normal().string(); }

bool ends_with_part(const std::string& name) {
  const std::string suffix = PART_SUFFIX;
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The last write of a regular file (links are not followed), or nothing.
std::optional<double> regular_mtime(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Whether p lies below the received folder (lexically).
bool inside_recv(const fs::path& p) {
  fs::path rel = p.lexically_normal().lexically_relative(folders().RECV.lexically_normal());
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

// The files that items of state.json name, or nothing when state.json exists but
// cannot be read or parsed: then no file may be judged an orphan.
std::optional<std::set<std::string>> listed_files() {
  std::lock_guard<StateMutex> lk(state_lock());
  // A save on its way to the file: the kept list is the newer.
  auto r = state_ahead_of_file() ? base::JsonRead{base::ReadStatus::ok, state_doc(), {}}
                                 : base::read_json_file(folders().STATE_FILE);
  std::set<std::string> out;
  if (r.status == base::ReadStatus::absent) return out;
  if (!r.ok()) return std::nullopt;
  if (!r.value.is_object()) return std::nullopt;
  auto files = r.value.find("files");
  if (files == r.value.end() || !files->is_array()) return out;
  for (const auto& item : *files) {
    if (!item.is_object()) continue;
    // A received file, and also a PC file that the user sends from inside the received folder.
    for (const char* key : {"stored", "src"}) {
      auto v = item.find(key);
      if (v == item.end() || !v->is_string()) continue;
      const auto& s = v->get_ref<const std::string&>();
      if (!s.empty()) out.insert(norm(folders().RECV / fs::path(s)));
    }
  }
  return out;
}

std::set<std::string> running_uploads() {
  std::set<std::string> ids;
  for (const auto& e : upload_progress()) {
    auto it = e.find("id");
    if (it != e.end() && it->is_string()) ids.insert(it->get<std::string>());
  }
  return ids;
}

// Folders below the received folder deeper than this are not looked into.
constexpr int LEFTOVER_DEPTH = 64;

// Removes the regular "*.part" files of the folder open as dirfd (which it closes) and of its
// subfolders. Every entry is looked at and opened relative to its own folder without following
// links, so nothing outside the received folder is reached.
void remove_leftover_parts(int dirfd, const fs::path& where, const std::set<std::string>& listed, int depth) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return;
  }
  std::vector<std::string> parts, folders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    } else if (S_ISREG(st.st_mode) && ends_with_part(name) && !listed.count(norm(where / name))) {
      parts.push_back(name);
    }
  }
  for (const auto& name : parts) ::unlinkat(dirfd, name.c_str(), 0);
  if (depth < LEFTOVER_DEPTH) {
    for (const auto& name : folders) {
      int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) remove_leftover_parts(fd, where / name, listed, depth + 1);
    }
  }
  ::closedir(d);
}

}  // namespace

std::mutex& up_parts_lock() {
  static std::mutex m;
  return m;
}

std::optional<Json> _part_get(std::string_view uid) {
  std::lock_guard<std::mutex> lk(up_parts_lock());
  auto& table = up_parts();
  auto it = table.find(std::string(uid));
  if (it == table.end() || !it->is_object() || it->empty()) return std::nullopt;
  return *it;
}

void _part_put(std::string_view uid, Json record) {
  if (!record.is_object()) return;
  std::lock_guard<std::mutex> lk(up_parts_lock());
  record["ts"] = base::now();
  const std::string key(uid);
  up_parts()[key] = std::move(record);
  drop_stale_hash(key);
}

void _part_drop(std::string_view uid) {
  std::lock_guard<std::mutex> lk(up_parts_lock());
  const std::string key(uid);
  up_parts().erase(key);
  up_hashes().erase(key);
}

void PartHash::Free::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

std::optional<PartHash> _part_hash_take(std::string_view uid) {
  std::lock_guard<std::mutex> lk(up_parts_lock());
  auto& hashes = up_hashes();
  auto it = hashes.find(uid);
  if (it == hashes.end()) return std::nullopt;
  PartHash h = std::move(it->second);
  hashes.erase(it);
  return h;
}

void _part_hash_put(std::string_view uid, PartHash hash) {
  if ((!hash.ctx && !hash.live) || hash.len < 0) return;
  std::lock_guard<std::mutex> lk(up_parts_lock());
  const std::string key(uid);
  up_hashes()[key] = std::move(hash);
  drop_stale_hash(key);
}

void _parts_sweep(bool force) {
  try {
    const double now = base::now();
    if (!force && now - _parts_swept.load() < PART_SWEEP_EVERY) return;
    _parts_swept.store(now);

    // Taken before the records' lock, under which no other lock is taken but the digests' own.
    const auto listed = listed_files();
    const auto running = running_uploads();

    // A partial file may go when it is ours (a regular "*.part" file below the received folder),
    // names no listed item and was last written more than PART_TTL ago.
    auto may_delete = [&](const fs::path& p) {
      if (!listed || p.empty() || !inside_recv(p) || !ends_with_part(p.filename().string())) return false;
      if (listed->count(norm(p))) return false;
      auto mtime = regular_mtime(p);
      return mtime && now - *mtime > PART_TTL;
    };

    std::set<std::string> live;
    {
      std::lock_guard<std::mutex> lk(up_parts_lock());
      auto& table = up_parts();
      std::vector<std::string> expired;
      for (const auto& [uid, rec] : table.items()) {
        double ts = 0.0;
        if (rec.is_object()) {
          auto it = rec.find("ts");
          if (it != rec.end() && it->is_number()) ts = it->get<double>();
        }
        const std::string path = rec.is_object() ? base::text_of(rec, "path") : std::string();
        const fs::path p = fs::path(path);
        // The age counts from the later of the record's start and the file's last write, so a
        // partial file that a resume keeps writing stays resumable.
        double since = ts;
        if (!path.empty()) {
          if (auto mtime = regular_mtime(p); mtime && *mtime > since) since = *mtime;
        }
        const bool receiving = rec.is_object() && running.count(base::text_of(rec, "id"));
        if (now - since > PART_TTL && !receiving) {
          if (may_delete(p)) ::unlink(p.c_str());
          expired.push_back(uid);
        } else if (!path.empty()) {
          live.insert(norm(p));
        }
      }
      for (const auto& uid : expired) {
        table.erase(uid);
        up_hashes().erase(uid);
      }
    }

    // Category and folder uploads leave their parts in subfolders: the whole tree is looked
    // at (links to folders are not followed).
    std::error_code ec;
    fs::recursive_directory_iterator dir(folders().RECV, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && dir != end; dir.increment(ec)) {
      const fs::path p = dir->path();
      if (live.count(norm(p))) continue;
      if (may_delete(p)) ::unlink(p.c_str());
    }
  } catch (...) {
    // A sweep that meets an error counts as done; the next one tries again.
  }
}

void sweep_leftover_parts() {
  try {
    const auto listed = listed_files();
    if (!listed) return;
    int fd = ::open(folders().RECV.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    remove_leftover_parts(fd, folders().RECV, *listed, 0);
  } catch (...) {
    // What could not be removed now is left to the age sweep.
  }
}

void reset_parts_swept_for_test() { _parts_swept.store(0.0); }

}  // namespace meridoka::store
