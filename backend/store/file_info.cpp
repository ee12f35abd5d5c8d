// File checksum, content type and size text.
#include "backend/store/file_info.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "backend/store/state.h"
#include "base/escape.h"
#include "base/record.h"
#include "base/text.h"

namespace meridoka::store {

const std::set<std::string> IMG_EXT = {"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "webp"};

namespace fs = std::filesystem;

std::string sha256_file(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
  return sha256_fd(fd.get(), path);
}

// The descriptor stays the caller's: it is read to its end but not closed here, and shown_as
// serves only to name the file in an exception.
std::string sha256_fd(int fd, const fs::path& shown_as) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  constexpr size_t kBlock = 1048576;
  std::vector<unsigned char> buf(kBlock);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), kBlock);
    if (n < 0) {
      // A read interrupted by a signal has consumed nothing, so it is repeated. A short read needs
      // no care either, since only the n bytes received are hashed.
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot read file", shown_as, std::error_code(errno, std::generic_category()));
    }
    // Zero means end of file. An empty file gets here on the first round and yields the digest of
    // no data.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return base::hex_lower(md, len);
}

// Both refusals made here set errno, ENOENT for an item without a path and EACCES for a file
// outside its root, so a caller can read the reason as after a failed open.
base::UniqueFd open_item_file(const Json& item) {
  const fs::path file = path_of(item);
  if (file.empty()) {
    errno = ENOENT;
    return base::UniqueFd();
  }
  // The root counts only for an item whose src is not empty; otherwise the file is opened by its
  // whole path.
  const std::string root = base::text_of(item, "src").empty() ? std::string() : base::text_of(item, "root");
  if (!root.empty()) {
    const fs::path rel = file.lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
      errno = EACCES;
      return base::UniqueFd();
    }
    return base::open_read_beneath(root, rel);
  }
  return base::open_read_no_follow(file);
}

namespace {

const std::map<std::string, std::string>& mime_fix() {
  static const std::map<std::string, std::string> table = {
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"webp", "image/webp"},
      {"mkv", "video/x-matroska"},
      {"m4a", "audio/mp4"},
      {"amr", "audio/amr"},
      {"md", "text/markdown"},
      {"log", "text/plain"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"rar", "application/vnd.rar"},
      {"7z", "application/x-7z-compressed"},
      {"apk", "application/vnd.android.package-archive"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"json", "application/json"},
  };
  return table;
}

// The system's table: /etc/mime.types, extension (lower case) to type.
const std::map<std::string, std::string>& system_table() {
  static std::map<std::string, std::string> table;
  static std::once_flag once;
  // Read once, on the first lookup that needs it. If the file cannot be opened the table stays
  // empty and mime_of falls back to its default.
  std::call_once(once, [] {
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string type, ext;
      if (!(ls >> type)) continue;
      while (ls >> ext) table.emplace(base::ascii_lower(ext), type);
    }
  });
  return table;
}

}  // namespace

std::string mime_of(std::string_view name) {
  std::string ext;
  // Only the last suffix counts: "a.tar.GZ" gives "gz". A name with no dot, or ending in one,
  // leaves ext empty.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) ext = base::ascii_lower(name.substr(dot + 1));
  // The built-in table comes first, so its types win over the system's.
  if (auto it = mime_fix().find(ext); it != mime_fix().end()) return it->second;
  if (!ext.empty()) {
    if (auto it = system_table().find(ext); it != system_table().end()) return it->second;
  }
  return "application/octet-stream";
}

std::string human(double n) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  for (int i = 0; i < 5; ++i) {
    // 1536 fails the test once, becomes 1.5 and prints as "1.5 KB". TB is the last unit, so larger
    // values stay in it: 5120 TB prints as "5120.0 TB".
    if (n < 1024 || i == 4) {
      char buf[64];
      std::snprintf(buf, sizeof buf, i == 0 ? "%.0f %s" : "%.1f %s", n, units[i]);
      return buf;
    }
    n /= 1024.0;
  }
  return {};
}

}  // namespace meridoka::store
