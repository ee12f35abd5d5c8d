// How long one refresh pass of the main window takes on the Tk main thread with a full shared
// list (500 items: PC files addressed to every phone, files and texts from phones) and 20
// phones online: an unchanged pass (the usual case) and a pass that redraws both lists.
// Needs a display (run under Xvfb): build/bench/bench_refresh_pass [passes]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "backend/store/progress.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/json.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"
#include "i18n/t.h"
#include "tests/window/live_widgets.h"

using namespace meridoka;

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 50;
  char tmpl[] = "/tmp/meridoka-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::path home(tmpl);
  ::setenv("TALVERNIX_HOME", tmpl, 1);
  if (!i18n::load().first) return 1;
  store::init_folders();
  auto [ok, why] = toolkit::Tk::open();
  if (!ok) {
    std::fprintf(stderr, "no display: %s\n", why.c_str());
    return 2;
  }

  Json phones = Json::array();
  char id[40];
  for (int i = 0; i < 20; ++i) {
    std::snprintf(id, sizeof id, "b0b0b0b0%08x", static_cast<unsigned>(i));
    phones::note_device(id, "Phone " + std::to_string(i), "127.0.0.2");
    phones.push_back(id);
  }
  // The shared list, written as the store keeps it: 100 PC files waiting for all 20 phones
  // (half of them fetched already), 300 files and 100 texts from phones.
  Json files = Json::array();
  double now = base::now();
  for (int i = 0; i < 500; ++i) {
    std::string iid = "0000000" + std::to_string(10000 + i);
    Json it;
    if (i < 100) {
      auto p = home / "pc" / ("offer-" + std::to_string(i) + ".bin");
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << std::string(1024, 'x');
      Json got = Json::object();
      for (int k = 0; k < 10; ++k) got[phones[k].get<std::string>()] = now;
      it = Json{{"id", iid}, {"kind", "file"}, {"name", p.filename().string()}, {"size", 1024},
                {"sender", "电脑"}, {"src", p.string()}, {"ts", now - i}, {"to", phones},
                {"got_dev", got}, {"dropped_dev", Json::object()}, {"got", false}};
    } else if (i < 400) {
      std::string name = "photo-" + std::to_string(i) + ".jpg";
      std::ofstream(store::RECV / name) << std::string(2048, 'y');
      it = Json{{"id", iid}, {"kind", "file"}, {"name", name}, {"size", 2048}, {"sender", "手机"},
                {"dev", "Phone 3"}, {"devid", phones[3]}, {"stored", name}, {"ts", now - i},
                {"risk", Json{{"level", "ok"}}}};
    } else {
      it = Json{{"id", iid}, {"kind", "text"}, {"name", "文字消息"}, {"text", "note " + std::to_string(i)},
                {"sender", "手机"}, {"dev", "Phone 5"}, {"ts", now - i}};
    }
    files.push_back(it);
  }
  store::save_state(Json{{"files", files}});

  std::string top = toolkit::new_path(".", "bench");
  toolkit::call({"toplevel", top});
  window::WindowContext c;
  testing::build_live_window(c, top);
  c.tick(true);  // the first pass draws everything
  toolkit::Tk::update();
  std::printf("items listed: %zu, phones online: %zu\n", store::list_items().size(),
              phones::online_devices().size());

  double t0 = base::monotonic();
  for (int i = 0; i < passes; ++i) c.tick(true);
  double unchanged = (base::monotonic() - t0) / passes * 1000;
  t0 = base::monotonic();
  for (int i = 0; i < passes; ++i) c.force_refresh();
  double redraw = (base::monotonic() - t0) / passes * 1000;
  // A phone uploading: every pass sees more bytes and redraws, the rows themselves unchanged.
  store::_up_begin("feedfeedfeed", "big-upload.bin", 1LL << 30, "手机", 0, "Phone 1");
  c.tick(true);
  t0 = base::monotonic();
  for (int i = 0; i < passes; ++i) {
    store::_up_step("feedfeedfeed", (static_cast<std::int64_t>(i) + 1) << 24);
    c.tick(true);
  }
  double uploading = (base::monotonic() - t0) / passes * 1000;
  store::_up_end("feedfeedfeed");
  // Something new arrives at the head of the inbox: every row moves, so the list is rebuilt.
  std::ofstream(store::RECV / "arrived.jpg") << "z";
  store::add_item(Json{{"id", "abcabcabcabc"}, {"kind", "file"}, {"name", "arrived.jpg"}, {"size", 1},
                       {"sender", "手机"}, {"stored", "arrived.jpg"}, {"ts", base::now()}});
  t0 = base::monotonic();
  c.tick(true);
  double arrival = (base::monotonic() - t0) * 1000;
  std::printf("refresh pass, nothing changed: %.2f ms\n", unchanged);
  std::printf("refresh pass, an upload advancing: %.2f ms\n", uploading);
  std::printf("refresh pass, both lists redrawn (force_refresh): %.2f ms\n", redraw);
  std::printf("refresh pass, a new arrival (inbox rows rebuilt): %.2f ms\n", arrival);
  std::printf("goal: under 20 ms a pass\n");
  toolkit::destroy(top);
  std::filesystem::remove_all(home);
  return 0;
}
