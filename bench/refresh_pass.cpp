// How long the refresh passes of the main window take on the Tk main thread. Needs a display
// (run under Xvfb):
//
//   build/bench/bench_refresh_pass [passes] [--phones N] [--burst F] [--idle-secs S]
//
// 1. Single passes over a full shared list (500 items: PC files addressed to every phone, files
//    and texts from phones) with 20 phones noted: an unchanged pass (the usual case), a pass
//    that redraws both lists, an upload advancing, an arrival at the head of the inbox.
// 2. The window as the program runs it: the real main window and its refresh loop over the
//    backend serving in this process, 500 items listed, N phones (default 20) paired from
//    127.0.0.2 and up and polling /api/list every 800 ms. Every pass is timed while they poll,
//    then while F files (default 300) land at once (each phone uploads its share back to back),
//    until the list has settled. Aim: no pass over 100 ms. Then, the phones gone, the whole
//    process's CPU over S seconds (default 10) with the window idle. Aim: under 1 % of a core.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "backend/app/listeners.h"
#include "backend/app/load.h"
#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "backend/store/folders.h"
#include "backend/store/listing.h"
#include "backend/store/progress.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/json.h"
#include "desktop/app/desktop_actions.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"
#include "desktop/window/hooks.h"
#include "desktop/window/paint_window.h"
#include "i18n/t.h"
#include "tests/window/live_widgets.h"

using namespace meridoka;

namespace {

using bench::keep_text;

CURL* handle_for(const std::string& ip) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_INTERFACE, ip.c_str());
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_text);
  return c;
}

struct Phone {
  std::string ip, did, cookie;
};

// The status of one request on the handle (0 when it failed); body keeps the answer.
long request(CURL* c, const std::string& url, const std::string& cookie, const std::string* put, std::string& body) {
  body.clear();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_COOKIE, cookie.empty() ? nullptr : cookie.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (put) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, put->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(put->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  if (curl_easy_perform(c) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop as the program's main loop does (blocking until the next event) for
// seconds: a polling loop would wake up the process on its own and blur the idle figure.
void run_loop(double seconds) {
  toolkit::Timers timers;
  bool done = false;
  timers.after(static_cast<int>(seconds * 1000), [&done] { done = true; });
  while (!done && toolkit::Tk::is_open()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

struct Pass {
  double start, ms;
};

// Where the window half writes: the backend's console lines (one per file received) go to /dev/null.
std::FILE* g_out = stdout;

void report(const char* what, const std::vector<Pass>& all, double from, double to) {
  std::vector<double> ms;
  for (const Pass& p : all)
    if (p.start >= from && p.start < to) ms.push_back(p.ms);
  if (ms.empty()) {
    std::fprintf(g_out, "%s: no pass\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::size_t over = std::count_if(ms.begin(), ms.end(), [](double m) { return m > 100; });
  std::fprintf(g_out, "%s: %zu passes, median %.2f ms, max %.2f ms, %zu over 100 ms\n", what, ms.size(), ms[ms.size() / 2],
              ms.back(), over);
}

// The window half: the real window over the backend of this process, phones polling, then a burst.
int live_window(int n_phones, int burst, double idle_secs) {
  char tmpl[] = "/tmp/meridoka-bench-live-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::path home(tmpl);
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "received");
  // 500 items: 400 files and 100 texts from the phones, the newest first.
  Json files = Json::array();
  double now = base::now();
  for (int i = 0; i < 500; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "a%011d", i);
    char did[20];
    std::snprintf(did, sizeof did, "%016x", 0x5eed0000 + i % n_phones);
    Json it{{"id", id}, {"sender", "手机"}, {"dev", "Phone " + std::to_string(i % n_phones)}, {"devid", did},
            {"ts", now - 60 - i}, {"got", 0}};
    if (i % 5 == 4) {
      it["kind"] = "text", it["name"] = "文字消息", it["text"] = "note " + std::to_string(i);
    } else {
      std::string name = "photo_" + std::to_string(i) + ".jpg";
      std::ofstream(home / "received" / name) << std::string(2048, 'p');
      it["kind"] = "file", it["name"] = name, it["stored"] = name, it["size"] = 2048;
      it["risk"] = Json{{"level", "ok"}};
    }
    files.push_back(it);
  }
  std::ofstream(home / "data" / "state.json") << Json{{"files", files}}.dump();
  ::setenv("TALVERNIX_HOME", tmpl, 1);
  ::setenv("TALVERNIX_PORT", std::to_string(bench::free_port()).c_str(), 1);
  ::setenv("TALVERNIX_LOCK_PORT", std::to_string(bench::free_port()).c_str(), 1);
  ::setenv("TALVERNIX_ALLOW_MULTI", "1", 1);
  ::setenv("QW_UPDATE_URL", "http://127.0.0.1:9/none", 1);
  std::fflush(stdout);
  g_out = ::fdopen(::dup(1), "w");
  if (!g_out) return 1;
  std::setvbuf(g_out, nullptr, _IOLBF, 0);
  if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  app::load_backend();
  if (!app::start_background()) {
    std::fprintf(g_out, "the backend did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(runtime::run().PORT.load());
  window::WindowHost host;
  host.make_actions = app::desktop_actions_maker();
  if (!window::paint_window(host, ".", {}, true)) return 1;
  toolkit::call({"wm", "deiconify", "."});
  window::WindowContext* c = window::drawing_in_force();
  // The inbox unfolded, as a user looking at arrivals has it.
  toggle_inbox(*c);
  std::vector<Pass> passes;
  // Each pass of the real loop comes through the context's tick (it schedules the next one).
  auto& view = testing::view_of(*c);
  auto pass = view.on_tick;
  view.on_tick = [pass, &passes](bool once) {
    double t0 = base::monotonic();
    pass(once);
    passes.push_back({t0, (base::monotonic() - t0) * 1000});
  };
  run_loop(1.0);

  std::vector<Phone> phones;
  for (int i = 0; i < n_phones; ++i) {
    Phone p;
    p.ip = "127.0.0." + std::to_string(2 + i);
    char did[20];
    std::snprintf(did, sizeof did, "%016x", 0x5eed0000 + i);
    p.did = did;
    p.cookie = bench::pair_by_code(base, p.ip, phones::current_code(), 5);
    if (p.cookie.empty()) {
      std::fprintf(g_out, "phone %s could not pair\n", p.ip.c_str());
      return 1;
    }
    phones.push_back(p);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> landed{0}, failed{0};
  std::vector<std::thread> polls;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n_phones; ++i) {
    polls.emplace_back([&, i] {
      CURL* h = handle_for(phones[i].ip);
      std::string body;
      auto next = t0 + std::chrono::microseconds(800000 * i / n_phones);
      while (!stop) {
        std::this_thread::sleep_until(next);
        if (request(h, base + "/api/list?d=" + phones[i].did, phones[i].cookie, nullptr, body) != 200) ++failed;
        next += std::chrono::milliseconds(800);
      }
      curl_easy_cleanup(h);
    });
  }
  double steady_from = base::monotonic();
  double cpu0 = thread_cpu_seconds();
  run_loop(6.0);
  double steady_to = base::monotonic();
  double window_share = (thread_cpu_seconds() - cpu0) / (steady_to - steady_from) * 100;

  // The burst: every phone uploads its share of the files back to back, all phones at once.
  std::vector<std::thread> uploads;
  for (int i = 0; i < n_phones; ++i) {
    uploads.emplace_back([&, i] {
      CURL* h = handle_for(phones[i].ip);
      curl_slist* hd = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, hd);
      std::string data(4096, char('a' + i % 26)), body;
      for (int k = i; k < burst; k += n_phones) {
        std::string url = base + "/api/upload?name=burst_" + std::to_string(k) + ".jpg&d=" + phones[i].did;
        if (request(h, url, phones[i].cookie, &data, body) == 200)
          ++landed;
        else
          ++failed;
      }
      curl_slist_free_all(hd);
      curl_easy_cleanup(h);
    });
  }
  double burst_from = base::monotonic();
  while (landed + failed < burst && base::monotonic() < burst_from + 60) run_loop(0.05);
  double burst_landed = base::monotonic();
  run_loop(4.0);
  double burst_to = base::monotonic();
  for (auto& t : uploads) t.join();
  stop = true;
  for (auto& t : polls) t.join();

  std::fprintf(g_out, "\nthe main window, %d phones polling /api/list every 800 ms, inbox unfolded:\n", n_phones);
  std::fprintf(g_out, "%d of %d files landed in %.2f s (%d requests failed)\n", landed.load(), burst,
              burst_landed - burst_from, failed.load());
  report("refresh passes, 500 items, phones polling", passes, steady_from, steady_to);
  report("refresh passes, the burst and 4 s after", passes, burst_from, burst_to);
  std::fprintf(g_out, "Tk main thread while the phones poll: %.1f %% of a core\n", window_share);

  run_loop(2.0);
  double w0 = base::monotonic(), p0 = cpu_seconds(), t0_cpu = thread_cpu_seconds();
  run_loop(idle_secs);
  double span = base::monotonic() - w0;
  double idle = (cpu_seconds() - p0) / span * 100, idle_tk = (thread_cpu_seconds() - t0_cpu) / span * 100;
  std::fprintf(g_out, "idle, %zu items listed: the whole process uses %.2f %% of a core over %.0f s, its Tk main"
               " thread %.2f %% (aim: under 1 %%)\n",
               store::list_items().size(), idle, idle_secs, idle_tk);
  report("refresh passes, idle", passes, w0, base::monotonic());
  // What the store's listing alone costs of each of those passes.
  double l0 = base::monotonic();
  for (int i = 0; i < 20; ++i) (void)store::list_items();
  std::fprintf(g_out, "  store::list_items: %.2f ms a call\n", (base::monotonic() - l0) / 20 * 1000);
  // What the window's passes read instead: the kept listing, looked at again once its second is
  // up, and taken as it is within that second.
  double again = 0, kept = 0;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    l0 = base::monotonic();
    (void)store::listing();
    double l1 = base::monotonic();
    (void)store::listing();
    again += l1 - l0;
    kept += base::monotonic() - l1;
  }
  std::fprintf(g_out, "  store::listing: %.2f ms a call once its second is up, %.3f ms within it\n", again / 5 * 1000,
               kept / 5 * 1000);
  std::fprintf(g_out, "aim: no pass over 100 ms\n");
  app::shutdown_servers();
  std::filesystem::remove_all(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 50, n_phones = 20, burst = 300;
  double idle_secs = 10;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--phones" && i + 1 < argc) n_phones = std::max(1, std::min(200, std::atoi(argv[++i])));
    else if (k == "--burst" && i + 1 < argc) burst = std::max(0, std::atoi(argv[++i]));
    else if (k == "--idle-secs" && i + 1 < argc) idle_secs = std::max(1.0, std::atof(argv[++i]));
    else passes = std::max(1, std::atoi(argv[i]));
  }
  curl_global_init(CURL_GLOBAL_ALL);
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
      std::ofstream(store::folders().RECV / name) << std::string(2048, 'y');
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
  window::tick(c, true);  // the first pass draws everything
  toolkit::Tk::update();
  std::printf("items listed: %zu, phones online: %zu\n", store::list_items().size(),
              phones::online_devices().size());

  double t0 = base::monotonic();
  for (int i = 0; i < passes; ++i) window::tick(c, true);
  double unchanged = (base::monotonic() - t0) / passes * 1000;
  t0 = base::monotonic();
  for (int i = 0; i < passes; ++i) window::force_refresh(c);
  double redraw = (base::monotonic() - t0) / passes * 1000;
  // A phone uploading: every pass sees more bytes and redraws, the rows themselves unchanged.
  store::_up_begin("feedfeedfeed", "big-upload.bin", 1LL << 30, "手机", 0, "Phone 1");
  window::tick(c, true);
  t0 = base::monotonic();
  for (int i = 0; i < passes; ++i) {
    store::_up_step("feedfeedfeed", (static_cast<std::int64_t>(i) + 1) << 24);
    window::tick(c, true);
  }
  double uploading = (base::monotonic() - t0) / passes * 1000;
  store::_up_end("feedfeedfeed");
  // Something new arrives at the head of the inbox: every row moves, so the list is rebuilt.
  std::ofstream(store::folders().RECV / "arrived.jpg") << "z";
  store::add_item(Json{{"id", "abcabcabcabc"}, {"kind", "file"}, {"name", "arrived.jpg"}, {"size", 1},
                       {"sender", "手机"}, {"stored", "arrived.jpg"}, {"ts", base::now()}});
  t0 = base::monotonic();
  window::tick(c, true);
  double arrival = (base::monotonic() - t0) * 1000;
  std::printf("refresh pass, nothing changed: %.2f ms\n", unchanged);
  std::printf("refresh pass, an upload advancing: %.2f ms\n", uploading);
  std::printf("refresh pass, both lists redrawn (force_refresh): %.2f ms\n", redraw);
  std::printf("refresh pass, a new arrival (inbox rows rebuilt): %.2f ms\n", arrival);
  std::printf("goal: under 20 ms a pass\n");
  toolkit::destroy(top);
  std::filesystem::remove_all(home);
  return live_window(n_phones, burst, idle_secs);
}
