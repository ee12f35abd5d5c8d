// The risky-file warning and the preview as the user meets them: a phone uploads to the real
// program, the window's operations (filled into a window context as the start-up fills them)
// show the warning and the preview on the display, and xdotool presses keys and clicks buttons
// from a driver thread while the toolkit waits modally. Screenshots go to build/artifacts/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "desktop/app/desktop_actions.h"
#include "desktop/dialogs/preview.h"
#include "desktop/dialogs/risky_file.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"
#include "platform/services/thumbnails.h"
#include "tests/platform/image_fixtures.h"
#include "tests/platform/shell_stub.h"
#include "tests/support/program_desktop.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_view.h"
#include "tests/support/window_fixture.h"
#include "tests/transfer/transfer_fixture.h"

namespace meridoka::dialogs {
namespace {
using namespace toolkit;
namespace fs = std::filesystem;
using testing::run_tool;

// Where the buttons and dialogs on screen are, read through the toolkit every 50 ms (also while
// a modal wait runs) and handed to the driver thread.
struct Spot {
  int x = 0, y = 0;
  std::string top;  // the toplevel holding it
  std::string frame;  // its X window (toplevels only)
};
class Probe {
 public:
  explicit Probe(std::string root) : root_(std::move(root)) { tick(); }
  ~Probe() { timers_.cancel_all(); }

  // Waits (from the driver thread) for a widget showing text in a toplevel other than not_in.
  std::optional<Spot> wait(const std::string& key, const std::string& not_in = "", double timeout = 15.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = at_.find(key);
        if (it != at_.end() && it->second.top != not_in) return it->second;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return std::nullopt;
  }

  // Gives the toplevel the keyboard focus (through the toolkit, on its next pass) and waits
  // until it has it, so that the keys xdotool types reach it.
  bool focus(const std::string& w, double timeout = 5.0) {
    {
      std::lock_guard<std::mutex> g(mu_);
      focus_req_ = w;
      focused_.clear();
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (focused_ == w) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
  }

 private:
  void tick() {
    std::string want;
    {
      std::lock_guard<std::mutex> g(mu_);
      want = std::exchange(focus_req_, "");
    }
    if (!want.empty() && try_call({"focus", "-force", want})) {
      Tk::update();
      std::lock_guard<std::mutex> g(mu_);
      focused_ = want;
    }
    std::map<std::string, Spot> found;
    scan(root_, "", found);
    {
      std::lock_guard<std::mutex> g(mu_);
      at_ = std::move(found);
    }
    timers_.after(50, [this] { tick(); });
  }
  void scan(const std::string& w, std::string top, std::map<std::string, Spot>& found) {
    try {
      if (winfo("class", w) == "Toplevel") {
        top = w;
        if (winfo_int("viewable", w)) {
          Spot s{0, 0, w, call({"wm", "frame", w})};
          found["title:" + call({"wm", "title", w})] = s;
        }
      }
      std::string text;
      try {
        text = cget(w, "text");
      } catch (...) {
        // A widget without a text is listed by its path alone.
      }
      if (!text.empty() && winfo_int("viewable", w)) {
        Spot s{static_cast<int>(winfo_int("rootx", w) + winfo_int("width", w) / 2),
               static_cast<int>(winfo_int("rooty", w) + winfo_int("height", w) / 2), top, ""};
        found[text] = s;
        found["path:" + w.substr(w.rfind('.') + 1)] = s;
      }
      for (const auto& ch : to_strings(eval({"winfo", "children", w}))) scan(ch, top, found);
    } catch (...) {
      // A widget that went while it was scanned has nothing to list.
    }
  }
  std::string root_;
  Timers timers_;
  std::mutex mu_;
  std::map<std::string, Spot> at_;
  std::string focus_req_, focused_;
};

void click(const Spot& s) {
  run_tool({"xdotool", "mousemove", std::to_string(s.x), std::to_string(s.y), "click", "1"});
}
void key_to(Probe& probe, const Spot& top, const std::string& key) {
  probe.focus(top.top);
  run_tool({"xdotool", "key", "--clearmodifiers", key});
}
void shot(const std::string& name) {
  fs::create_directories(testing::artifacts_dir());
  run_tool({"import", "-window", "root", (testing::artifacts_dir() / name).string()});
}

struct Flash {
  std::string text, color;
};

struct PreviewWindow : testing::WindowTest {
  testing::ScopedEnv env;
  std::unique_ptr<testing::MeridokaProcess> prog;
  std::unique_ptr<window::WindowContext> c;
  std::vector<Flash> flashes;
  int refreshes = 0;
  std::string cookie;

  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    prog = std::make_unique<testing::MeridokaProcess>();
    ASSERT_TRUE(prog->running());
    env.set("TALVERNIX_HOME", prog->home().string());
    store::init_folders();
    cookie = testing::pair_cookie(prog->port());
    ASSERT_FALSE(cookie.empty());
    call({"wm", "geometry", top, "470x640+60+60"});
    call({"wm", "deiconify", top});
    Tk::update();
    c = std::make_unique<window::WindowContext>();
    c->root = top;
    auto& view = testing::view_of(*c);
    view.on_set_flash = [this](const std::string& text, const std::string& color, double) {
      flashes.push_back({text, color});
    };
    view.on_tick = [this](bool) { ++refreshes; };  // a refresh is one pass
    c->set_actions(std::make_unique<app::DesktopActions>(*c, UpdateSettings{}));
  }
  void TearDown() override {
    c.reset();
    WindowTest::TearDown();
  }
  Json upload(const std::string& name, const std::string& body) {
    testing::Phone phone(*prog, cookie);
    auto r = phone.put("name=" + testing::pct(name) + "&d=a1b2c3d4e5f6", body);
    EXPECT_TRUE(r && r->status == 200) << (r ? r->raw : "no answer");
    return r ? testing::body_json(*r) : Json();
  }
  Json listed(const std::string& name) {
    for (const auto& it : store::list_items())
      if (it.value("name", "") == name) return it;
    return Json();
  }
  // Pumps the toolkit until pred holds.
  template <class F>
  bool pump_until(F pred, double seconds = 30.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < end) Tk::pump(0.05);
    return pred();
  }
  std::vector<std::string> toplevels() {
    std::vector<std::string> out;
    for (const auto& ch : to_strings(eval({"winfo", "children", top})))
      if (winfo("class", ch) == "Toplevel") out.push_back(ch);
    return out;
  }
};

TEST_F(PreviewWindow, ARiskyUploadRaisesTheWarningEscapeKeepsDeleteDeletes) {
  upload("run.bat", "@echo off\r\necho hello\r\n");
  upload("tool.cmd", "@echo off\r\ndel /q *.*\r\n");
  Json bat = listed("run.bat"), cmd = listed("tool.cmd");
  ASSERT_EQ(stored_risk_level(bat), "warn") << bat.dump();
  ASSERT_EQ(stored_risk_level(cmd), "warn") << cmd.dump();
  fs::path bat_file = store::path_of(bat), cmd_file = store::path_of(cmd);
  ASSERT_TRUE(fs::exists(bat_file) && fs::exists(cmd_file));
  // Received files never carry execute bits.
  for (const auto& f : {bat_file, cmd_file}) {
    EXPECT_EQ(fs::status(f).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none)
        << f;
  }

  Probe probe(top);
  std::atomic<int> step{0};
  std::thread driver([&] {
    // The newest first: tool.cmd, then run.bat.
    auto first = probe.wait("title:安全提示");
    if (!first) return;
    shot("risky_warning.png");
    step = 1;
    key_to(probe, *first, "Return");  // nothing happens
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    key_to(probe, *first, "Escape");  // keeps the file
    auto del = probe.wait("删除这个文件", first->top);
    if (!del) return;
    step = 2;
    click(*del);
  });
  c->actions().check_risky(store::list_items());
  bool done = pump_until([&] { return flashes.size() >= 2; });
  driver.join();
  ASSERT_TRUE(done) << "step " << step.load();
  EXPECT_EQ(flashes[0].text, "已保留「tool.cmd」，打开前请再确认来源");
  EXPECT_EQ(flashes[0].color, WARN);
  EXPECT_EQ(flashes[1].text, "已删除有风险的文件「run.bat」");
  EXPECT_TRUE(fs::exists(cmd_file));
  EXPECT_FALSE(fs::exists(bat_file));
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(toplevels().empty());
  // The phone's list no longer holds the deleted file.
  testing::Phone phone(*prog, cookie);
  auto r = phone.get("/api/list");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.find("run.bat"), std::string::npos);
  EXPECT_NE(r->body.find("tool.cmd"), std::string::npos);
  // Warned once: a later pass shows nothing again.
  c->actions().check_risky(store::list_items());
  EXPECT_FALSE(root_risk_state().busy);
}

TEST_F(PreviewWindow, AnUploadedPhotoIsPreviewedAsAThumbnailOfTheBoxsSize) {
  upload("photo.jpg", testing::make_image("jpeg", 4000, 3000));
  Json it = listed("photo.jpg");
  fs::path stored = store::path_of(it);
  ASSERT_TRUE(fs::exists(stored));
  // The PNG the preview reads says so in its header.
  auto t = platform::thumbnail(stored);
  ASSERT_TRUE(t);
  std::string png = testing::read_file(*t);
  EXPECT_EQ(platform::announced_size(platform::ImageType::png, png), std::make_pair(507LL, 380LL));
  platform::remove_thumbnail(*t);

  int sw = static_cast<int>(winfo_int("screenwidth", top)), sh = static_cast<int>(winfo_int("screenheight", top));
  PreviewBox box = thumb_box(sw, sh);
  auto [tw, th] = platform::fit_size(4000, 3000, box.box_w, box.box_h);
  // The thumbnail is made on a worker: the call returns at once, and the window comes once the
  // toolkit's timer has the thumbnail.
  preview_item(app::drawing_parts(*c), it);
  EXPECT_TRUE(toplevels().empty());
  ASSERT_TRUE(pump_until([&] { return !toplevels().empty(); }, 20));
  auto wins = toplevels();
  ASSERT_EQ(wins.size(), 1u);
  std::string win = wins[0];
  EXPECT_EQ(call({"wm", "title", win}), "预览 · photo.jpg");
  EXPECT_EQ(call({"wm", "geometry", win}), preview_geometry(PreviewKind::image, sw, sh, tw, th).text());
  // The label shows the thumbnail itself; the temporary PNG is gone already.
  std::string img;
  std::function<void(const std::string&)> find = [&](const std::string& w) {
    if (winfo("class", w) == "Label" && !cget(w, "image").empty()) img = cget(w, "image");
    for (const auto& ch : to_strings(eval({"winfo", "children", w}))) find(ch);
  };
  find(win);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(call({"image", "width", img}), std::to_string(tw));
  EXPECT_EQ(call({"image", "height", img}), std::to_string(th));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(platform::thumbnail_dir())) ++left;
  EXPECT_EQ(left, 0u);
  Tk::update();
  Probe probe(top);
  std::thread driver([&] {
    auto w = probe.wait("title:预览 · photo.jpg");
    if (!w) return;
    shot("preview_thumbnail.png");
    key_to(probe, *w, "Escape");
  });
  bool closed = pump_until([&] { return !exists(win); }, 20);
  driver.join();
  EXPECT_TRUE(closed);
  // The private folder of thumbnails goes with the main window.
  fs::path dir = platform::thumbnail_dir();
  ASSERT_TRUE(fs::is_directory(dir));
  c.reset();
  destroy(top);
  top.clear();
  Tk::update();
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PreviewWindow, OpeningARiskyFileAsksFirstAndShowInFolderOpensItsFolder) {
  testing::StubOpener stub;
  upload("setup.bat", "@echo off\r\n");
  Json it = listed("setup.bat");
  ASSERT_EQ(stored_risk_level(it), "warn");
  fs::path file = store::path_of(it);
  preview_item(app::drawing_parts(*c), it);
  ASSERT_EQ(toplevels().size(), 1u);
  Probe probe(top);
  std::atomic<int> step{0};
  std::thread driver([&] {
    auto open = probe.wait("用默认程序打开");
    if (!open) return;
    click(*open);
    auto no = probe.wait("path:no");
    if (!no) return;
    shot("preview_risky_question.png");
    step = 1;
    click(*no);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    step = 2;
    click(*open);
    auto yes = probe.wait("path:yes");
    if (!yes) return;
    click(*yes);
    stub.wait_lines(1);
    step = 3;
    auto folder = probe.wait("打开所在文件夹");
    if (folder) click(*folder);
    stub.wait_lines(2);
    step = 4;
  });
  bool done = pump_until([&] { return step.load() == 4; }, 40);
  driver.join();
  ASSERT_TRUE(done) << "step " << step.load();
  auto lines = stub.lines_now();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(lines[1], "arg=" + file.string());
  // No file manager serves the test bus: show in folder opens the folder.
  EXPECT_EQ(lines[2], "argc=1");
  EXPECT_EQ(lines[3], "arg=" + file.parent_path().string());
}

TEST_F(PreviewWindow, ATextMessageShowsItsTextAndOnlyClose) {
  Json it = {{"id", "aaaabbbbcccc"}, {"kind", "text"}, {"name", "文字消息"}, {"text", "第一行\nsecond line [x] $y"},
             {"sender", "手机"}, {"ts", 0}};
  preview_item(app::drawing_parts(*c), it);
  auto wins = toplevels();
  ASSERT_EQ(wins.size(), 1u);
  std::string win = wins[0];
  EXPECT_EQ(call({"wm", "title", win}), "预览 · 文字消息");
  std::vector<std::string> texts;
  std::string txt;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    std::string cls = winfo("class", w);
    if (cls == "Text") txt = w;
    if (cls == "Button" || cls == "Label") texts.push_back(cget(w, "text"));
    for (const auto& ch : to_strings(eval({"winfo", "children", w}))) walk(ch);
  };
  walk(win);
  ASSERT_FALSE(txt.empty());
  EXPECT_EQ(call({txt, "get", "1.0", "end-1c"}), "第一行\nsecond line [x] $y");
  EXPECT_EQ(cget(txt, "state"), "disabled");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "关闭"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "用默认程序打开"), 0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "文字消息 · 刚刚 · 来自 手机"), texts.end());
  destroy(win);
}

// A script named "Q3 report.pdf", 60 spaces, ".bat": the warning rates it high-risk (a double
// extension) and names it with its real extension in sight.
TEST_F(PreviewWindow, ThePaddedExtensionIsRatedAndShown) {
  upload("Q3 report.pdf" + std::string(60, ' ') + ".bat", "@echo off\r\necho hello\r\n");
  Json it;
  for (const auto& row : store::list_items())
    if (row.value("name", "").rfind("Q3 report.pdf", 0) == 0) it = row;
  ASSERT_EQ(stored_risk_level(it), "danger") << it.dump();
  Probe probe(top);
  std::atomic<bool> shown{false};
  std::thread driver([&] {
    auto dlg = probe.wait("title:安全提示");
    if (!dlg) return;
    shown = probe.wait("Q3 report.pdf.bat").has_value();
    shot("risky_padded_name.png");
    key_to(probe, *dlg, "Escape");
  });
  c->actions().check_risky(store::list_items());
  bool done = pump_until([&] { return !flashes.empty(); });
  driver.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(shown) << "the name was not shown with its extension";
}

// Whether a gdk-pixbuf loader module of that name is in this process (a decoder of its format was
// made at some point).
bool loader_loaded(const std::string& module) {
  return testing::read_file("/proc/self/maps").find(module) != std::string::npos;
}

// A 20000 x 20000 TIFF header named holiday.jpg: the preview opens without a picture, and no TIFF
// decoder was ever made for it.
TEST_F(PreviewWindow, AHugeTiffNamedLikeAPhotoIsRefusedBeforeAnyDecoder) {
  ASSERT_FALSE(loader_loaded("libpixbufloader-tiff"));
  upload("holiday.jpg", testing::tiff_header(20000, 20000));
  Json it = listed("holiday.jpg");
  ASSERT_TRUE(fs::exists(store::path_of(it)));
  preview_item(app::drawing_parts(*c), it);
  ASSERT_TRUE(pump_until([&] { return !toplevels().empty(); }, 20));
  auto wins = toplevels();
  ASSERT_EQ(wins.size(), 1u);
  std::string img;
  std::function<void(const std::string&)> find = [&](const std::string& w) {
    if (winfo("class", w) == "Label" && !cget(w, "image").empty()) img = cget(w, "image");
    for (const auto& ch : to_strings(eval({"winfo", "children", w}))) find(ch);
  };
  find(wins[0]);
  EXPECT_TRUE(img.empty());
  EXPECT_FALSE(loader_loaded("libpixbufloader-tiff"));
  destroy(wins[0]);
}

// A phone's name with direction overrides and control characters is shown escaped in the
// preview, as the header shows it.
TEST_F(PreviewWindow, ThePhonesNameIsShownEscaped) {
  Json it = {{"id", "aaaabbbbdddd"}, {"kind", "text"}, {"name", "文字消息"}, {"text", "hi"},
             {"sender", "手机"}, {"dev", "Ali\u202Ece\x1b[2J"}, {"ts", 0}};
  preview_item(app::drawing_parts(*c), it);
  auto wins = toplevels();
  ASSERT_EQ(wins.size(), 1u);
  std::vector<std::string> texts;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (winfo("class", w) == "Label") texts.push_back(cget(w, "text"));
    for (const auto& ch : to_strings(eval({"winfo", "children", w}))) walk(ch);
  };
  walk(wins[0]);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "文字消息 · 刚刚 · 来自 Ali\\u202Ece\\u001B[2J"), texts.end())
      << ::testing::PrintToString(texts);
  destroy(wins[0]);
}

TEST(PreviewSizes, ThePartsScreens) {
  // An image of 4000 x 3000 and another file on two screens, at scale 1.
  PreviewBox big = thumb_box(1920, 1080), small = thumb_box(1024, 600);
  EXPECT_EQ(std::make_pair(big.box_w, big.box_h), std::make_pair(440, 350));
  EXPECT_EQ(std::make_pair(small.box_w, small.box_h), std::make_pair(440, 300));
  EXPECT_EQ(preview_geometry(PreviewKind::image, 1920, 1080, 440, 330).text(), "474x480+723+300");
  EXPECT_EQ(preview_geometry(PreviewKind::image, 1024, 600, 400, 300).text(), "434x450+295+75");
  EXPECT_EQ(preview_geometry(PreviewKind::other, 1920, 1080).text(), "460x340+730+370");
  EXPECT_EQ(preview_geometry(PreviewKind::text, 1920, 1080).text(), "520x410+700+335");
  // A warning line adds 46, but never past the screen less 60.
  EXPECT_EQ(preview_geometry(PreviewKind::other, 1920, 1080, 0, 0, true).text(), "460x386+730+347");
  EXPECT_EQ(preview_geometry(PreviewKind::other, 800, 300, 0, 0, true).h, 240);
  // A screen narrower than 420: 360 wide, x may be negative, y never is.
  EXPECT_EQ(preview_geometry(PreviewKind::other, 300, 200).text(), "360x240+-30+0");
  EXPECT_EQ(std::make_pair(thumb_box(300, 300).box_w, thumb_box(300, 300).box_h), std::make_pair(200, 160));
}

TEST(WarningPlace, OverTheWindowOrOnTheScreenAndAlwaysOnIt) {
  struct Case {
    const char* what;
    Placement p;
    int dw, dh, gx, gy;
  } cases[] = {
      {"over a shown window", {1920, 1080, true, 100, 100, 470, 700}, 460, 300, 105, 233},
      {"a withdrawn window", {1920, 1080, false, 100, 100, 470, 700}, 460, 300, 730, 260},
      {"a narrower window", {1920, 1080, true, 100, 100, 300, 700}, 460, 300, 100, 233},
      {"a window off the left", {1920, 1080, true, -600, -50, 470, 200}, 460, 300, 0, 0},
      {"near the bottom", {1920, 1080, true, 100, 900, 470, 300}, 460, 300, 105, 740},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_warning(c.p, c.dw, c.dh), std::make_pair(c.gx, c.gy)) << c.what;
  }
}

TEST(PreviewOrigin, PhoneNameThenSenderThenPhone) {
  testing::TempDir home;
  testing::ScopedEnv env;
  env.set("TALVERNIX_HOME", home.path().string());
  store::init_folders();
  struct Case {
    Json it;
    const char* origin;
  } cases[] = {
      {{{"dev", "  小米 13 "}, {"sender", "手机"}}, "小米 13"},
      {{{"dev", " "}, {"devid", "a1b2c3d4"}, {"sender", "手机"}}, "手机"},
      {{{"sender", "电脑"}}, "电脑"},
      {{{"sender", "蓝牙"}, {"dev", ""}}, "蓝牙"},
      {Json::object(), "手机"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_origin(c.it), c.origin) << c.it.dump();
}

}  // namespace
}  // namespace meridoka::dialogs

// The real program: a phone's long text opened from the inbox keeps its Close button in the
// preview's footer, the text scrolls in the room left, and Close closes it.
namespace meridoka::testing {
namespace {

struct ProgramPreview : ProgramDesktop {};

TEST_F(ProgramPreview, ALongTextKeepsTheFooterAndScrollsAndCloseCloses) {
  start("zh");
  const std::string cookie = pair_cookie(prog->port());
  ASSERT_FALSE(cookie.empty());
  std::string text;
  for (int i = 0; i < 60; ++i) text += "第 " + std::to_string(i) + " 行：一段很长的文字消息。\n";
  auto sent = http_once(prog->port(), "POST", "/api/text?d=longtextphone",
                        {{"Cookie", cookie}, {"Content-Type", "application/json"}}, Json{{"text", text}}.dump());
  ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->body : "no answer");

  // Unfold the inbox by its title, then open the text's row.
  ASSERT_TRUE(click("来自手机"));
  ASSERT_TRUE(click("✎ 文字消息")) << prog->app_log();
  const std::string pv = wait_toplevel(".preview");
  ASSERT_FALSE(pv.empty()) << prog->app_log();
  ::usleep(500000);
  screenshot_root("preview_long_text_program.png");

  // The footer's Close is shown inside the window, under the text box.
  auto close = widget_box(app, "关闭", pv);
  ASSERT_TRUE(close) << "no Close shown";
  const int wy = std::stoi(ask("winfo rooty " + pv)), wh = std::stoi(ask("winfo height " + pv));
  EXPECT_LE((*close)[1] + (*close)[3], wy + wh);
  const std::string txt = ask("lindex [lsearch -all -inline [winfo children [lindex [lsearch -all -inline "
                              "[winfo children " + pv + "] *box*] 0]] *text*] 0");
  ASSERT_FALSE(txt.empty());
  EXPECT_LT((*close)[1] - std::stoi(ask("winfo rooty " + txt)) - std::stoi(ask("winfo height " + txt)), 40);
  // The text scrolls: its view holds only a part of it.
  EXPECT_LT(std::stod(ask("lindex [" + txt + " yview] 1")), 1.0);
  ASSERT_TRUE(click("关闭", pv));
  EXPECT_TRUE(wait_until([&] { return toplevels(".preview").empty(); }, 5)) << "Close left the preview open";
}

}  // namespace
}  // namespace meridoka::testing
