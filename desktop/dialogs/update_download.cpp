/*
 * Makes a private folder and a cleaned file name for an installer, and streams the installer to
 * disk under a temporary name until its length has been compared. The callbacks given to the fetch
 * only record why they stopped it, in variables local to the download. Once the fetch has
 * returned, these are examined in a fixed order, cancel first, to choose the result text. The
 * functions that touch the disk turn exceptions into failure results.
 */
#include "desktop/dialogs/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backend/runtime/http_fetch.h"
#include "base/fd.h"

namespace meridoka::dialogs {

namespace fs = std::filesystem;

namespace {

// The temporary file, opened by the first block that arrives. The destructor closes the descriptor
// on every return path but does not remove the file; that is the work of drop_part.
struct Part {
  fs::path path;
  int fd = -1;
  bool open_failed = false;
  std::string err;
  bool open() {
    if (fd >= 0) return true;
    // Created or emptied; a link standing in its place is refused, not followed.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      open_failed = true;
      err = std::string("cannot create the download file: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  bool close_fd() {
    if (fd < 0) return true;
    const bool ok = ::close(fd) == 0;
    // Cleared even when the close failed, so that a later call or the destructor cannot close a
    // number that by then belongs to another file.
    fd = -1;
    return ok;
  }
  ~Part() { close_fd(); }
};

}  // namespace

// "1.2β/3" gives "MERIDOKASetup-1.2__3.exe": the first byte of β becomes "_" and its second is
// skipped, and the slash becomes "_" too, so a version cannot add a path step.
std::string installer_file_name(const std::string& version) {
  std::string v;
  for (unsigned char c : version) {
    if ((c & 0xc0) == 0x80) continue;  // one "_" for a whole non-ASCII character
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    v += keep ? static_cast<char>(c) : '_';
  }
  return "MERIDOKASetup-" + v + ".exe";
}

std::pair<fs::path, std::string> make_private_update_dir() {
  try {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    std::string tmpl = (base / "meridoka-update-XXXXXX").string();
    // mkdtemp writes the name it chose over the X characters, so tmpl has to be a writable string
    // and holds the real path afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return {{}, std::string("cannot make the download folder: ") + std::strerror(errno)};
    }
    return {fs::path(tmpl), ""};
  } catch (...) {
    return {{}, "cannot make the download folder"};
  }
}

std::pair<bool, std::string> _download_update(const std::string& url, const fs::path& dest,
                                              const std::string& user_agent,
                                              const ProgressFn& progress_cb,
                                              const std::atomic<bool>* cancel_flag,
                                              std::int64_t expected) {
  try {
    Part part;
    part.path = dest;
    part.path += ".part";
    std::int64_t got = 0;
    bool cancelled = false, too_long = false, write_failed = false;
    auto is_cancelled = [&] { return cancel_flag && cancel_flag->load(); };

    runtime::FetchOptions opt;
    opt.user_agent = user_agent;
    opt.wait_secs = DOWNLOAD_WAIT_SECS;
    // Once set, cancelled stays set, even if the caller clears its flag again.
    opt.stop = [&] {
      if (is_cancelled()) cancelled = true;
      return cancelled;
    };
    opt.on_block = [&](std::string_view block, std::int64_t announced) {
      if (is_cancelled()) {
        cancelled = true;
        return false;
      }
      if (!part.open()) return false;
      // The expected size wins over the announced one, and with both negative there is no limit.
      // With a limit of 100 and 90 bytes stored, a block of 20 makes 110 and is refused before any
      // of it is written.
      const std::int64_t limit = expected >= 0 ? expected : announced;
      if (limit >= 0 && got + static_cast<std::int64_t>(block.size()) > limit) {
        too_long = true;  // more than was announced: it cannot end well
        return false;
      }
      int err = 0;
      if (!base::write_all(part.fd, block.data(), block.size(), err)) {
        write_failed = true;
        part.err = std::string("cannot write the download file: ") + std::strerror(err);
        return false;
      }
      got += static_cast<std::int64_t>(block.size());
      if (progress_cb) {
        try {
          progress_cb(got, announced < 0 ? 0 : announced);
        } catch (...) {
          // A progress report that fails is left out: the download goes on and the next report follows.
        }
      }
      return true;
    };
    runtime::FetchResult r = runtime::http_fetch(url, opt);

    auto drop_part = [&] {
      part.close_fd();
      std::error_code ec;
      fs::remove(part.path, ec);
    };
    // Comes before the other outcomes, so that a fetch stopped by the user is not reported as a
    // network error. The flag is read once more here, so a cancel after the last block still
    // discards the body.
    if (cancelled || is_cancelled()) {
      drop_part();
      return {false, "cancel"};
    }
    if (too_long) {
      drop_part();
      return {false, "size"};
    }
    if (part.open_failed || write_failed) {
      part.close_fd();
      return {false, part.err};
    }
    if (!r.ok) {
      part.close_fd();
      // A body cut short by the server is a length that does not match.
      if (got > 0 && r.announced >= 0 && got < r.announced) {
        drop_part();
        return {false, "size"};
      }
      return {false, r.err};
    }
    if (!part.open()) return {false, part.err};  // an empty body still makes its file
    // The data is flushed and the descriptor closed before the rename, so a write error that shows
    // up this late still keeps dest from appearing.
    if (::fsync(part.fd) != 0 || !part.close_fd()) {
      return {false, std::string("cannot write the download file: ") + std::strerror(errno)};
    }
    const std::int64_t total = r.announced < 0 ? 0 : r.announced;
    // A total of 0 means unknown and is not compared. With nothing announced, 500 expected and 480
    // received, the second test gives "size".
    if ((total != 0 && got != total) || (expected >= 0 && got != expected)) {
      drop_part();
      return {false, "size"};
    }
    // Both names lie in the same folder, so the rename puts the finished file in place in one step
    // and replaces an earlier dest.
    if (::rename(part.path.c_str(), dest.c_str()) != 0) {
      return {false, std::string("cannot move the download into place: ") + std::strerror(errno)};
    }
    return {true, ""};
  } catch (...) {
    return {false, "download failed"};
  }
}

}  // namespace meridoka::dialogs
