// The folder walk for "＋ 文件夹".
#include "desktop/window/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace meridoka::window {

namespace fs = std::filesystem;

namespace {

// Whether the real path `p` lies below the real folder `root`, compared component by component.
bool below(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end() && q != p.end();
}

struct Walker {
  const WalkLimits& lim;
  std::string top;  // the chosen folder's own name
  fs::path given_root;  // the chosen folder as named
  fs::path real_root;  // the chosen folder's real path
  WalkResult out;
  std::set<std::pair<dev_t, ino_t>> seen_dirs;
  std::size_t looked = 0;

  bool stop() {
    if (lim.cancel && lim.cancel->load()) out.cancelled = true;
    return out.cancelled || out.bounded;
  }

  void folder(const fs::path& dir, const std::string& rel_dir) {
    if (stop()) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!seen_dirs.insert({st.st_dev, st.st_ino}).second) return;  // met before: a loop
    // The whole listing first: a folder whose listing fails gives nothing at all.
    std::vector<std::string> files, subs;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
      if (ec) return;
      if (++looked > lim.max_seen) {
        out.bounded = true;
        return;
      }
      std::error_code e2;
      const std::string name = it->path().filename().string();
      if (it->is_symlink(e2)) {
        // A link counts as a file when it leads to one; a link to a folder is not entered.
        if (fs::is_regular_file(fs::status(it->path(), e2)) && !e2) files.push_back(name);
      } else if (it->is_directory(e2)) {
        subs.push_back(name);
      } else {
        files.push_back(name);
      }
    }
    std::sort(files.begin(), files.end());  // UTF-8 byte order is code point order
    std::sort(subs.begin(), subs.end());
    for (const auto& name : files) {
      if (stop()) return;
      const fs::path p = dir / name;
      std::error_code e2;
      if (!fs::is_regular_file(fs::status(p, e2)) || e2) continue;
      // A link to a file is sent only when the file really lies in the chosen folder, and then
      // as that file itself: a link never carries a file from elsewhere to the phone.
      // Each is opened beneath the folder it was found in (`root`), so a file replaced by a link
      // later is not read through it.
      fs::path src = p, in = given_root;
      if (fs::is_symlink(fs::symlink_status(p, e2)) && !e2) {
        src = fs::canonical(p, e2);
        if (e2 || real_root.empty() || !below(src, real_root)) continue;
        in = real_root;
      }
      ++out.found;
      if (out.entries.size() >= lim.max_files) continue;
      const std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
      out.entries.push_back(Json{{"src", src.string()}, {"rel", top + "/" + rel}, {"root", in.string()}});
    }
    for (const auto& name : subs) {
      if (stop()) return;
      folder(dir / name, rel_dir.empty() ? name : rel_dir + "/" + name);
    }
  }
};

}  // namespace

WalkResult walk_folder(const fs::path& root, const WalkLimits& limits) {
  Walker w{limits, {}, {}, {}, {}, {}, 0};
  try {
    fs::path r = root;
    while (r.has_relative_path() && r.filename().empty()) r = r.parent_path();  // "a/b/" -> "a/b"
    w.top = r.has_relative_path() ? r.filename().string() : std::string();
    std::error_code ec;
    w.given_root = r;
    w.real_root = fs::canonical(r, ec);
    if (ec) w.real_root.clear();
    w.folder(r, "");
  } catch (...) {
    // A failure while walking ends the walk with what was found.
  }
  return std::move(w.out);
}

}  // namespace meridoka::window
