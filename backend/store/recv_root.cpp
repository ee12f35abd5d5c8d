// Checks of received file names against the received folder, kept open.
#include "backend/store/recv_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "backend/store/folders.h"
#include "base/text.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

// RECV as opened: its path, its canonical form, a descriptor of the folder and its identity.
struct Root {
  std::string path;
  fs::path canonical;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  Root() = default;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex root_mutex;
std::shared_ptr<const Root> root_kept;  // guarded by root_mutex

// The open RECV, opened again when RECV names another folder than the one kept (changed, or
// removed and made anew). Nothing when RECV cannot be opened.
std::shared_ptr<const Root> open_root() {
  struct stat st {};
  const bool there = ::stat(folders().RECV.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  std::lock_guard<std::mutex> g(root_mutex);
  if (root_kept && root_kept->path == folders().RECV.native() && there && root_kept->dev == st.st_dev &&
      root_kept->ino == st.st_ino) {
    return root_kept;
  }
  root_kept.reset();
  if (!there) return nullptr;
  auto r = std::make_shared<Root>();
  r->path = folders().RECV.native();
  r->fd = ::open(folders().RECV.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r->fd < 0) return nullptr;
  struct stat fst {};
  if (::fstat(r->fd, &fst) != 0) return nullptr;
  r->dev = fst.st_dev;
  r->ino = fst.st_ino;
  std::error_code ec;
  r->canonical = fs::canonical(folders().RECV, ec);
  if (ec) return nullptr;
  root_kept = r;
  return r;
}

// The refusals that need no file system: empty, NUL, absolute, a drive, a ".." anywhere.
bool plainly_below(std::string_view stored) {
  if (stored.empty() || stored.find('\0') != std::string_view::npos) return false;
  if (stored.front() == '/' || stored.front() == '\\') return false;
  if (stored.size() >= 2 && stored[1] == ':') return false;  // a drive: an absolute path elsewhere
  for (const auto& seg : base::split(base::replace_all(stored, "\\", "/"), "/")) {
    if (seg == "..") return false;
  }
  return !fs::path(stored).is_absolute();
}

// Below root, never root itself: whole components compared.
bool strictly_below(const fs::path& root, const fs::path& real) {
  auto r = root.begin(), p = real.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == real.end() || *p != *r) return false;
  }
  return p != real.end();
}

std::atomic<bool> no_openat2{false};

enum class Beneath { found, absent, unsure };

// Finds `stored` beneath the kept folder, links followed only while they stay beneath it (by
// openat2 with RESOLVE_BENEATH), and fills st. absent: nothing there (a dangling link too);
// unsure: only a full check can tell (a link leaving the folder, which may lead back into it by
// an absolute path; a kernel without openat2).
Beneath open_beneath(const Root& root, const std::string& stored, struct stat& st) {
  // One name that is no link is beneath the folder by itself: one fstatat answers.
  const bool one_name = stored.find('/') == std::string::npos;
  if (one_name) {
    if (::fstatat(root.fd, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Beneath::absent : Beneath::unsure;
    }
    if (!S_ISLNK(st.st_mode)) return Beneath::found;
  }
  if (!no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root.fd, stored.c_str(), &how, sizeof how);
    if (fd >= 0) {
      const bool ok = ::fstat(static_cast<int>(fd), &st) == 0;
      ::close(static_cast<int>(fd));
      return ok ? Beneath::found : Beneath::unsure;
    }
    if (errno == ENOENT || errno == ENOTDIR) return Beneath::absent;
    if (errno != ENOSYS) return Beneath::unsure;
    no_openat2.store(true, std::memory_order_relaxed);
  }
  // Without openat2 a link, or a name with folders, is left to the full check.
  return Beneath::unsure;
}

}  // namespace

void _recv_without_openat2(bool without) { no_openat2.store(without); }

std::optional<fs::path> _recv_path_full_check(std::string_view stored) {
  if (!plainly_below(stored)) return std::nullopt;
  fs::path full = folders().RECV / fs::path(stored);
  std::error_code ec;
  fs::path root = fs::weakly_canonical(folders().RECV, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::weakly_canonical(full, ec);
  if (ec) return std::nullopt;
  if (!strictly_below(root, real)) return std::nullopt;
  return full;
}

std::optional<fs::path> recv_path(std::string_view stored) {
  if (!plainly_below(stored)) return std::nullopt;
  auto root = open_root();
  if (!root) return _recv_path_full_check(stored);
  struct stat st {};
  const std::string name(stored);
  const Beneath b = open_beneath(*root, name, st);
  if (b == Beneath::found) {
    if (st.st_dev == root->dev && st.st_ino == root->ino) return std::nullopt;  // RECV itself
    return folders().RECV / fs::path(stored);
  }
  // One name with nothing at it (an upload's new file) is beneath the folder: there is no link
  // to follow.
  if (b == Beneath::absent && name.find('/') == std::string::npos) return folders().RECV / fs::path(stored);
  // A name not there yet (an upload's new file), or a link that only a full check can place.
  return _recv_path_full_check(stored);
}

std::optional<std::uint64_t> recv_file_size(std::string_view stored) {
  if (!plainly_below(stored)) return std::nullopt;
  auto root = open_root();
  struct stat st {};
  Beneath b = root ? open_beneath(*root, std::string(stored), st) : Beneath::unsure;
  if (b == Beneath::absent) return std::nullopt;
  if (b == Beneath::unsure) {
    auto full = _recv_path_full_check(stored);
    if (!full || ::stat(full->c_str(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace meridoka::store
