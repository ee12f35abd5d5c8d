// A photo previewed from the inbox of the real main window (drawn in this test process on the
// running backend, with the program's own actions and refresh loop) while a burst of arrivals
// replaces the inbox: the preview shows the row that was clicked, made from the program's own
// copy of it, and the inbox shows the arrivals. The arrivals come on the toolkit's first pass
// after the click, while the photo's thumbnail is still being made on its worker. Under an
// address-sanitizer build this is the test that a preview never reads a replaced list's rows.
// Screenshots go to build/artifacts/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "desktop/app/desktop_actions.h"
#include "desktop/dialogs/preview.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "desktop/window/paint_window.h"
#include "platform/services/thumbnails.h"
#include "tests/platform/image_fixtures.h"
#include "tests/support/display.h"
#include "tests/support/drawn_window.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::dialogs {
namespace {

using namespace toolkit;
namespace fs = std::filesystem;

struct Backend : testing::InProcessBackend {
  Backend() : InProcessBackend({.lang = "zh"}) {}
};
Backend& backend() {
  static Backend b;
  return b;
}

constexpr int ARRIVALS = 40;

// A received file of the store, its file written into the received folder.
Json received(const std::string& id, const std::string& name, const std::string& body, double ts) {
  testing::write_file(store::folders().RECV / name, body);
  return Json{{"id", id},       {"kind", "file"},     {"name", name}, {"stored", name},
              {"size", body.size()}, {"sender", "手机"}, {"ts", ts},     {"got", 0}};
}

struct PreviewUnderArrivals : ::testing::Test {
  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    if (!platform::thumbnails_available()) GTEST_SKIP() << "no image decoder";
    backend();
    store::save_state(Json{{"files", Json::array()}});
    // Large enough that its thumbnail takes a good while on the worker.
    std::vector<Json> photo{received("p00000000001", "photo.jpg", testing::make_image("jpeg", 4000, 3000),
                                     base::now() - 60)};
    store::add_items(photo);
    window::WindowHost host;
    host.make_actions = app::desktop_actions_maker();
    window::reset_ui(".");
    ASSERT_TRUE(window::paint_window(host, ".", {}, true));
    call({"wm", "deiconify", "."});
    ASSERT_TRUE(pump_until([] { return window::drawing_in_force()->inbox.in_items.size() == 1; }));
    if (!c().inbox.in_fold) window::toggle_inbox(c());
    Tk::pump(0.2);
  }
  void TearDown() override {
    if (!Tk::is_open()) return;
    for (const auto& w : to_strings(eval({"winfo", "children", "."})))
      if (winfo("class", w) == "Toplevel") destroy(w);
    testing::end_drawn_window();
  }
  static window::WindowContext& c() { return *window::drawing_in_force(); }
  template <class F>
  static bool pump_until(F pred, double seconds = 30.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < end) Tk::pump(0.02);
    return pred();
  }
};

TEST_F(PreviewUnderArrivals, APhotoClickedWhileArrivalsReplaceTheInboxIsPreviewedAsClicked) {
  window::WindowContext& w = c();
  ASSERT_EQ(w.inbox.in_items[0].value("name", ""), "photo.jpg");
  int sw = static_cast<int>(winfo_int("screenwidth", ".")), sh = static_cast<int>(winfo_int("screenheight", "."));
  PreviewBox box = thumb_box(sw, sh);
  auto [tw, th] = platform::fit_size(4000, 3000, box.box_w, box.box_h);

  // The burst lands on the toolkit's first pass after the click and the next refresh pass
  // draws it: the inbox's rows are a new list from then on.
  Timers timers;
  timers.after(0, [&w] {
    std::vector<Json> burst;
    for (int i = 0; i < ARRIVALS; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "a%011d", i);
      burst.push_back(received(id, "scan_" + std::to_string(i) + ".pdf", "x", base::now() - 30 + i));
    }
    store::add_items(burst);
    window::force_refresh(w);
  });
  window::run(w, window::Control::inbox_row_click, window::Trigger{nullptr, 0, {}});

  std::string win;
  ASSERT_TRUE(pump_until([&] { return !(win = testing::toplevel_titled("预览 · photo.jpg")).empty(); }));
  // The arrivals are in the inbox, the photo at its end.
  ASSERT_EQ(c().inbox.in_items.size(), static_cast<std::size_t>(ARRIVALS + 1));
  EXPECT_EQ(c().inbox.in_items.back().value("name", ""), "photo.jpg");
  // The preview is the photo's: its name, its size line and its thumbnail.
  std::vector<std::string> texts;
  std::string img;
  for (const auto& l : testing::widgets_of_class(win, "Label")) {
    texts.push_back(cget(l, "text"));
    if (!cget(l, "image").empty()) img = cget(l, "image");
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "photo.jpg"), texts.end());
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(call({"image", "width", img}), std::to_string(tw));
  EXPECT_EQ(call({"image", "height", img}), std::to_string(th));
  Tk::pump(0.2);
  fs::create_directories(testing::artifacts_dir());
  testing::screenshot_png(std::stoul(call({"winfo", "id", win}), nullptr, 0),
                          testing::artifacts_dir() / "preview_under_arrivals.png");
  destroy(win);
  // The thumbnail's temporary file went once it was read.
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(platform::thumbnail_dir())) ++left;
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace meridoka::dialogs
