// The real program's window takes a drop from another program: a second Tk process (tkdnd as
// the drag source), driven by xdotool, drags "中文 空格.txt" and a folder onto the window; the
// drop frame lights while the drag hovers (screenshots in build/artifacts/), the file is listed
// with its exact UTF-8 path and the folder is passed over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

long field(const std::string& report, const std::string& key) {
  auto at = report.find(key);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

// Pixels of the accent colour of the lit frame inside the window's rectangle of a screenshot.
long teal_pixels(const std::filesystem::path& shot, long x, long y, long w, long h) {
  auto r = run_tool({"convert", shot.string(), "-crop",
                     std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y),
                     "-fill", "black", "+opaque", "#2FB8A6", "-fill", "white", "-opaque", "#2FB8A6", "-format",
                     "%[fx:round(mean*w*h)]", "info:"});
  return r.status == 0 ? std::stol(r.out) : -1;
}

TEST(ProgramDrop, AFileDroppedFromAnotherProgramIsListedWithItsExactPath) {
  std::string why;
  if (!ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
  TempDir home, pc;
  const auto file = pc.path() / "中文 空格.txt";
  write_file(file, "drop me");
  std::filesystem::create_directories(pc.path() / "一个 文件夹");
  const auto script = write_drag_source_script(pc.path() / "drag_source.tcl");

  MeridokaProcess::Options o;
  o.args = {};
  o.home = home.path();
  MeridokaProcess prog(o);
  ASSERT_TRUE(prog.running()) << prog.output();
  std::string id;
  for (double until = base::now() + 15; base::now() < until && id.empty();) {
    auto r = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^MERIDOKA "}, "", false);
    if (r.status == 0 && !r.out.empty()) id = r.out.substr(0, r.out.find('\n'));
    if (id.empty()) ::usleep(200000);
  }
  ASSERT_FALSE(id.empty()) << prog.output() << prog.app_log();
  ::usleep(2500000);  // the registrations at 0.3, 0.9 and 1.8 s are done
  auto info = run_tool({"xwininfo", "-id", id}).out;
  const long wx = field(info, "Absolute upper-left X:"), wy = field(info, "Absolute upper-left Y:");
  const long ww = field(info, "Width:"), wh = field(info, "Height:");
  ASSERT_EQ(run_tool({"xdotool", "mousemove", "1", "999"}).status, 0);  // off the window
  ::usleep(400000);
  const auto idle = artifacts_dir() / "program_drop_idle.png";
  ASSERT_EQ(run_tool({"import", "-window", "root", idle.string()}).status, 0);

  int src = spawn_background({"wish", script.string(), file.string(), (pc.path() / "一个 文件夹").string()});
  ASSERT_GT(src, 0);
  ::usleep(1500000);
  // Press on the source, move in steps onto the window's middle, hold, take a shot, let go.
  const long tx = wx + ww / 2, ty = wy + wh / 2;
  std::vector<std::string> drag = {"xdotool", "mousemove", "120", "115", "sleep", "0.3", "mousedown", "1",
                                   "sleep", "0.2"};
  for (int i = 1; i <= 24; ++i) {
    drag.insert(drag.end(), {"mousemove", std::to_string(120 + (tx - 120) * i / 24),
                             std::to_string(115 + (ty - 115) * i / 24), "sleep", "0.04"});
  }
  drag.insert(drag.end(), {"sleep", "0.8"});
  ASSERT_EQ(run_tool(drag).status, 0);
  const auto lit = artifacts_dir() / "program_drop_lit.png";
  ASSERT_EQ(run_tool({"import", "-window", "root", lit.string()}).status, 0);
  ASSERT_EQ(run_tool({"xdotool", "mouseup", "1"}).status, 0);
  EXPECT_GT(teal_pixels(lit, wx, wy, ww, wh), teal_pixels(idle, wx, wy, ww, wh) + 100)
      << "the drop frame is lit while the drag hovers";

  Json items;
  for (double until = base::now() + 8; base::now() < until;) {
    try {
      Json doc = Json::parse(read_file(home.path() / "data" / "state.json"));
      if (doc["files"].size() > 0) {
        items = doc["files"];
        break;
      }
    } catch (...) {
      // A state file caught half-written is read again on the next pass.
    }
    ::usleep(200000);
  }
  end_process(src);
  ASSERT_EQ(items.size(), 1u) << prog.app_log();
  EXPECT_EQ(items[0]["src"].get<std::string>(), file.string());
  EXPECT_EQ(items[0]["name"].get<std::string>(), "中文 空格.txt");
  EXPECT_NE(prog.app_log().find("ole Drop n=2"), std::string::npos) << prog.app_log();
}

}  // namespace
}  // namespace meridoka::testing
