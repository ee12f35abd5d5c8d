// Window icons and PNG images.
#include "desktop/toolkit/images.h"

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "base/app_log.h"

namespace meridoka::toolkit {

namespace fs = std::filesystem;

// Finds the icon files, puts the PNG on windows and turns PNG bytes into Tk images. The two paths
// are shared state: apply_win_icon starts the search on each call, but find_one leaves a path
// alone once it is set, so only a missing file is looked for again. Errors in the search and in
// setting an icon are logged rather than thrown.
std::optional<fs::path> QW_ICO_PATH;
std::optional<fs::path> QW_PNG_PATH;

namespace {
std::optional<fs::path> g_base_for_test;

fs::path base_folder() {
  if (g_base_for_test) return *g_base_for_test;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw fs::filesystem_error("no executable path", ec);
  return fs::absolute(exe.parent_path());
}

void find_one(std::optional<fs::path>& slot, const fs::path& base, const char* name) {
  if (slot) return;
  // The folder itself comes before build_assets, and the error_code form makes a path that cannot
  // be examined count as absent.
  for (const fs::path& p : {base / name, base / "build_assets" / name}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      slot = p;
      return;
    }
  }
}

std::string base64(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 5 bytes need 8 + 1. The resize below drops the NUL again.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}
}  // namespace

void set_icon_base_for_test(const fs::path& dir) {
  // Paths already found are kept, so the folder must be set before the first successful search to
  // affect them.
  if (dir.empty())
    g_base_for_test.reset();
  else
    g_base_for_test = dir;
}

std::pair<std::optional<fs::path>, std::optional<fs::path>> _find_icon_paths() {
  try {
    fs::path base = base_folder();
    find_one(QW_ICO_PATH, base, "icon.ico");
    find_one(QW_PNG_PATH, base, "icon.png");
  } catch (...) {
    base::log_caught("finding the icon files");
  }
  return {QW_ICO_PATH, QW_PNG_PATH};
}

void apply_win_icon(std::string_view w) {
  try {
    _find_icon_paths();
    if (!QW_PNG_PATH) return;
    Image img(call({"image", "create", "photo", "-file", QW_PNG_PATH->string()}));
    // The window keeps a copy of the picture: the image can go at once.
    call({"wm", "iconphoto", w, img.name()});
  } catch (...) {
    base::log_caught("setting the window icon");
  }
}

std::optional<Image> tk_photo_from_png(std::string_view data) {
  std::string png_reason;
  try {
    return Image(call({"image", "create", "photo", "-data", base64(data)}));
  } catch (const std::exception& e) {
    // Copied out because e ends with the handler, while the log line is built after it.
    png_reason = e.what();
  }
  // Tk 8.6 reads every valid PNG itself; a GIF conversion would need an imaging library.
  const char* gif_reason = "no imaging library for a GIF conversion";
  char count[32];
  std::snprintf(count, sizeof count, "%zu", data.size());
  base::log_line("图片加载失败: PNG " + png_reason + " / GIF " + gif_reason + "（" + count +
                 " 字节）");
  return std::nullopt;
}

}  // namespace meridoka::toolkit
