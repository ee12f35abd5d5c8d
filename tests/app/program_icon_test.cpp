// The program's own icon as the desktop sees it: the built program carries icon.png and
// icon.ico beside it, so the main window's _NET_WM_ICON is that picture and the tray shows the
// icon file's small image; a copy without the files falls back to the drawn tile.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/desktop_bed.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

// Last: Xlib's macros (None, Bool, Status) would otherwise reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kMainWindow = {"--onlyvisible", "--classname", "^meridoka$"};
const std::vector<std::string> kTrayIcon = {"--onlyvisible", "--classname", "^qw_tray[0-9]+$"};

struct Icon {
  unsigned long width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // row by row
  std::uint32_t at(unsigned long x, unsigned long y) const { return argb[y * width + x]; }
};

// The first image of the window's _NET_WM_ICON.
std::optional<Icon> net_wm_icon(unsigned long win) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  Atom prop = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Icon> out;
  if (XGetWindowProperty(d, Window(win), prop, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data && format == 32 && n >= 2) {
    const auto* v = reinterpret_cast<const unsigned long*>(data);  // 32-bit items come as longs
    Icon icon;
    icon.width = v[0];
    icon.height = v[1];
    if (n >= 2 + icon.width * icon.height) {
      for (unsigned long i = 0; i < icon.width * icon.height; ++i) icon.argb.push_back(std::uint32_t(v[2 + i]));
      out = icon;
    }
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

// A PNG file as ARGB values.
std::optional<Icon> read_png(const fs::path& file) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return std::nullopt;
  Icon icon;
  icon.width = img.width;
  icon.height = img.height;
  for (std::size_t i = 0; i < buf.size(); i += 4)
    icon.argb.push_back(std::uint32_t(buf[i + 3]) << 24 | std::uint32_t(buf[i]) << 16 | std::uint32_t(buf[i + 1]) << 8 |
                        buf[i + 2]);
  return icon;
}

TEST(ProgramIcon, TheWindowAndTheTrayShowOurIconAndACopyWithoutItTheDrawnTile) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  const fs::path bin_dir = fs::path(MERIDOKA_BIN).parent_path();
  ASSERT_TRUE(fs::is_regular_file(bin_dir / "icon.ico"));
  auto ours = read_png(bin_dir / "icon.png");
  ASSERT_TRUE(ours) << "icon.png beside the program is no PNG";
  const std::uint32_t teal = 0xFF2FB8A6, white = 0xFFFFFFFF;

  TempDir copy_dir;
  fs::copy_file(MERIDOKA_BIN, copy_dir / "meridoka");
  fs::permissions(copy_dir / "meridoka", fs::perms::owner_all);
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);

  struct Case {
    const char* name;
    fs::path program;
    bool own_icon;
  };
  for (const Case& c : {Case{"installed", {}, true}, Case{"bare copy", copy_dir / "meridoka", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path tray_log = runtime / "meridoka" / "meridoka_tray_icon.log";
    fs::remove(tray_log);
    MeridokaProcess::Options o;
    o.args = {};
    o.program = c.program;
    o.env["XDG_RUNTIME_DIR"] = runtime.path().string();
    MeridokaProcess prog(o);
    ASSERT_TRUE(prog.wait_ready()) << prog.app_log();
    unsigned long win = wait_window(kMainWindow);
    ASSERT_NE(win, 0u);
    ASSERT_NE(wait_window(kTrayIcon), 0u);
    std::optional<Icon> icon;
    ASSERT_TRUE(wait_until([&] { return bool(icon = net_wm_icon(win)); }, 5)) << "no _NET_WM_ICON";
    ASSERT_EQ(icon->width, 32u);
    ASSERT_EQ(icon->height, 32u);
    std::string log = read_file(tray_log);
    if (c.own_icon) {
      screenshot_root("program_icon_ours.png");
      ASSERT_EQ(icon->width, ours->width);
      EXPECT_EQ(icon->argb, ours->argb) << "the window's icon is not icon.png";
      EXPECT_EQ(icon->at(0, 0) >> 24, 0u) << "our tile has rounded corners";
      EXPECT_NE(log.find("icon.ico) size=22 -> ok"), std::string::npos) << log;
      EXPECT_EQ(log.find("fallback drawn icon"), std::string::npos) << log;
    } else {
      screenshot_root("program_icon_fallback.png");
      // The drawn tile: teal all over, a white upright rectangle holding a teal slot.
      EXPECT_EQ(icon->at(0, 0), teal);
      EXPECT_EQ(icon->at(12, 8), white);
      EXPECT_EQ(icon->at(15, 11), teal);
      EXPECT_NE(log.find("fallback drawn icon"), std::string::npos) << log;
    }
    prog.stop(SIGKILL);
  }
}

}  // namespace
}  // namespace meridoka::testing
