// What the store's operations cost in this process with a full list (500 records: phone uploads,
// PC files and texts), beside the full serialisation that a save used to make:
//   build/bench/bench_store_ops [rounds]
// Run it with TMPDIR on a tmpfs (/dev/shm) to leave the disk's fsync out of the figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "backend/store/history.h"
#include "backend/store/listing.h"
#include "backend/store/prefs.h"
#include "backend/store/marks.h"
#include "backend/store/prune.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/json_file.h"

using namespace meridoka;

namespace {

// Microseconds per call of f over n calls.
double per_call_us(int n, const std::function<void(int)>& f) {
  // The steady clock never jumps when the system time is set. n must be above zero, since the
  // total is divided by it; the callers here pass at least 10.
  const auto t0 = std::chrono::steady_clock::now();
  // The indirect call through std::function is counted in every figure, which matters only for the
  // very short operations.
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

// Fills a temporary home with 500 records, times the list operations, then fills the history and
// times that, and prints all figures at the end. The order of the timings matters: marks and
// additions change the state that later ones work on.
int main(int argc, char** argv) {
  // A count below 10, or text that atoi reads as 0, becomes 10 rounds.
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  // The process id keeps two runs at the same time out of each other's folder.
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("meridoka-storeops-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("TALVERNIX_HOME", home.c_str(), 1);
  store::init_folders();
  phones::attach_store();
  // One reading dates all the records, so their ages depend on i alone: text 5 is 5 seconds old,
  // photo 499 is 499 * 60 = 29940 seconds old.
  const double now = base::now();
  Json files = Json::array();
  // The remainder of i by 5 picks the kind: 0 a text, 1 a PC file, 2 to 4 a phone upload, so 100,
  // 100 and 300 records.
  for (int i = 0; i < 500; ++i) {
    // Five digits from 10000 on keep the ids equally long, 000000010000 to 000000010499. The
    // timings below rebuild ids by the same rule, so change them together.
    const std::string id = "0000000" + std::to_string(10000 + i);
    if (i % 5 == 0) {
      files.push_back(Json{{"id", id}, {"kind", "text"}, {"text", "你好 " + std::to_string(i)}, {"name", "文字消息"},
                           {"size", 9}, {"sender", "手机"}, {"dev", "Pixel " + std::to_string(i % 7)}, {"ts", now - i}});
    } else if (i % 5 == 1) {
      auto p = home / "pc" / ("offer-" + std::to_string(i) + ".bin");
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << "x";
      files.push_back(Json{{"id", id}, {"kind", "file"}, {"src", p.string()}, {"name", p.filename().string()},
                           {"size", 1}, {"sender", "电脑"}, {"ts", now - i}, {"got", 0}, {"to", Json::array()}});
    } else {
      const std::string name = "photo_" + std::to_string(i) + ".jpg";
      // The temporary stream closes at the end of the statement, so the file is on disk before its
      // record is saved.
      std::ofstream(store::folders().RECV / name) << "p";
      files.push_back(Json{{"id", id}, {"kind", "file"}, {"stored", name}, {"name", name}, {"size", 1},
                           {"sender", "手机"}, {"dev", "Pixel " + std::to_string(i % 7)},
                           {"devid", "00000000000000a" + std::to_string(i % 7)}, {"ts", now - i * 60.0},
                           {"sha256", std::string(64, 'a')}});
    }
  }
  store::save_state(Json{{"files", files}});
  Json doc = store::load_state();
  const double full = per_call_us(rounds, [&](int) { (void)base::json_file_text(doc, 1); });
  const double joined = per_call_us(rounds, [&](int) {
    // Taken inside the timed call, so the figure includes the cost of locking.
    std::lock_guard<store::StateMutex> g(store::state_lock());
    (void)store::state_file_text(store::state_doc());
  });
  const double prune = per_call_us(rounds, [&](int) { (void)store::_prune_records(doc); });
  const double list = per_call_us(rounds, [](int) { (void)store::list_items(); });
  // The remainder keeps i within the 500 ids however many rounds are asked for.
  const double find = per_call_us(rounds, [](int i) { (void)store::find_listed("0000000" + std::to_string(10000 + i % 500)); });
  // Steps of 5 from 10001 hit only PC files: i = 3 gives 10016, record 16, and 16 % 5 is 1. From i
  // = 100 on the same records come round again.
  const double mark = per_call_us(rounds, [](int i) {
    (void)store::mark_item_state("0000000" + std::to_string(10001 + (i % 100) * 5), "got", "", "127.0.0.2");
  });
  // A download's mark: the first by each phone changes the kept list (saved by the flusher's next
  // round), a repeat changes nothing.
  const double delivered = per_call_us(rounds, [](int i) {
    (void)store::mark_delivered("0000000" + std::to_string(10001 + (i % 100) * 5), "ph" + std::to_string(i), "127.0.0.2");
  });
  // Relies on the timing before it, whose round 0 already marked record 10001 for ph0; so even the
  // first call here is a repeat.
  const double delivered_again = per_call_us(rounds, [](int) {
    (void)store::mark_delivered("0000000" + std::to_string(10001), "ph0", "127.0.0.2");
  });
  const double kept_listing = per_call_us(rounds, [](int) { (void)store::listing(); });
  // Adds a new id each round, so the timings that count on the original 500 records must stay
  // above it.
  const double add = per_call_us(rounds, [&](int i) {
    const std::string name = "new_" + std::to_string(i) + ".jpg";
    store::add_item(Json{{"id", "n" + std::to_string(i)}, {"kind", "file"}, {"stored", name}, {"name", name},
                         {"size", 1}, {"sender", "手机"}, {"dev", "Pixel 1"}, {"ts", base::now()}});
  });
  // The history with recording on and 3000 rows a list, its mirrors beside it.
  base::write_json_file(store::folders().DATA / "prefs.json", Json{{"record_sent", true}, {"record_recv", true}});
  // The file was written directly, so the preferences are read again before the history calls that
  // need recording on.
  store::prefs_reload();
  {
    Json hist = store::_hist_blank();
    // The printed heading says 3000 as fixed text, so it is right only while HIST_MAX is 3000.
    for (int i = 0; i < store::HIST_MAX; ++i) {
      for (const char* kind : {"sent", "recv"}) {
        hist[kind].push_back(Json{{"hid", "h" + std::to_string(i)}, {"name", "photo_" + std::to_string(i) + ".jpg"},
                                  {"size", 1000 + i}, {"dev", "Pixel"}, {"ts", now - i}, {"iid", "i" + std::to_string(i)}});
      }
    }
    // Held over the save and released at the end of this block, before the timed calls.
    std::lock_guard<std::recursive_mutex> g(store::hist_lock());
    store::_hist_save(hist);
  }
  // The history gets a tenth of the rounds, at least 10: 300 gives 30, 50 gives 10. The results
  // are still per call.
  const double hist_parse = per_call_us(std::max(10, rounds / 10), [](int) { (void)base::read_json_file(store::hist_file()); });
  const double hist_add = per_call_us(std::max(10, rounds / 10), [](int i) {
    (void)store::hist_add("recv", "new_" + std::to_string(i) + ".jpg", 1, "Pixel", "n" + std::to_string(i));
  });
  const double hist_list = per_call_us(std::max(10, rounds / 10), [](int) { (void)store::hist_list("recv"); });

  std::printf("500 records, %d rounds (%s)\n", rounds, home.c_str());
  std::printf("  serialise the whole document   %8.1f us\n", full);
  // Below 1 the join is cheaper: 20 us against 100 us prints 0.20.
  std::printf("  join the kept record texts     %8.1f us   ratio %.2f\n", joined, joined / full);
  std::printf("  a pruning pass that drops nothing %5.1f us\n", prune);
  std::printf("  list_items                     %8.1f us\n", list);
  std::printf("  find_listed                    %8.1f us\n", find);
  std::printf("  mark_item_state (one save)     %8.1f us\n", mark);
  std::printf("  mark_delivered (first, unsaved) %7.1f us\n", delivered);
  std::printf("  mark_delivered (a repeat)      %8.1f us\n", delivered_again);
  std::printf("  listing (kept, unchanged list) %8.1f us\n", kept_listing);
  std::printf("  add_item (prune and one save)  %8.1f us\n", add);
  std::printf("history, 3000 rows a list, recording on:\n");
  std::printf("  parse history.json (each operation did it twice before) %8.1f us\n", hist_parse);
  std::printf("  hist_add (one save, both mirrors)  %8.1f us\n", hist_add);
  std::printf("  hist_list                          %8.1f us\n", hist_list);
  std::error_code ec;
  // With the error code given, a failed removal is not thrown and the run still ends with 0.
  std::filesystem::remove_all(home, ec);
  return 0;
}
