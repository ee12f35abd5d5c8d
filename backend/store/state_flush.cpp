// The flusher of the item list and its durable copy.
#include "backend/store/state_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/app_log.h"
#include "base/json_file.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Locks, in the order they are taken: `rounds` (one round at a time), the list's writer (state.cpp),
// state_lock(), `m`. They
// and the flusher's state are never destroyed: the thread may still wait on them at exit.
struct Sync {
  std::mutex rounds;
  std::mutex m;
  std::condition_variable wake;
};
Sync& sync() {
  static Sync* s = new Sync;
  return *s;
}
std::mutex& rounds = sync().rounds;
std::mutex& m = sync().m;
std::condition_variable& wake = sync().wake;

// Guarded by `m`.
struct Flusher {
  bool started = false;
  bool no_thread = false;          // the thread could not be started: every save flushes
  bool stopping = false;           // the process is ending through exit(): no more rounds
  bool held = false;               // a test keeps the thread from rounds of its own
  bool pending = false;            // a saved list not yet durable
  base::FileIdentity written;      // the file that save left as state.json
  Clock::time_point due;           // when that change is to be durable
  fs::path checked;                // the state.json whose copy was looked for at its first save
  fs::path copy_known;             // the state.json that has a durable copy beside it
  std::set<fs::path> loaded;       // the state.json files loaded in this run
  std::set<std::string> reported;  // the kinds of failure already in app.log
};
Flusher& flusher() {
  static Flusher* f = new Flusher;
  return *f;
}

fs::path copy_next_path(const fs::path& state_file) {
  fs::path p = state_file;
  p += ".bak.new";
  return p;
}

fs::path copy_path_of(const fs::path& state_file) {
  fs::path p = state_file;
  p += ".bak";
  return p;
}

// A failure of one step, written to app.log the first time its kind is seen in this run.
void report(const std::string& step, int err) noexcept {
  try {
    const std::string kind = step + ": " + std::strerror(err);
    {
      std::lock_guard<std::mutex> g(m);
      if (!flusher().reported.insert(kind).second) return;
    }
    base::log_line("state.json.bak not brought up to date (" + kind + "); the list is still saved");
  } catch (...) {
    // Logging never throws: a note that cannot be written is dropped.
  }
}

// A failure that has no errno, reported as report() does.
void report_text(const std::string& kind) noexcept {
  try {
    {
      std::lock_guard<std::mutex> g(m);
      if (!flusher().reported.insert(kind).second) return;
    }
    base::log_line("state.json not brought up to date (" + kind + "); the change is tried again");
  } catch (...) {
    // Logging never throws: a note that cannot be written is dropped.
  }
}

// Flushes an open file or folder by path; 0 or the error.
int flush_path(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

enum class Round { nothing, done, failed };

// One round: the saved state.json is linked as the next copy under state_lock(), flushed and
// renamed over the copy outside it. A state.json that is not the one last saved (a change by
// hand, another data folder) is left alone.
Round run_round(base::FileIdentity& want) {
  std::lock_guard<std::mutex> one(rounds);
  {
    std::lock_guard<std::mutex> f(m);
    if (flusher().stopping) return Round::nothing;
  }
  // Changes left unsaved are written first (save_unsaved() returns once they are on disk): this
  // round makes them durable with the rest.
  try {
    save_unsaved();
  } catch (const std::exception& e) {
    report_text(std::string("saving the unsaved changes: ") + e.what());
    std::lock_guard<std::mutex> f(m);
    want = flusher().written;
    flusher().pending = false;
    return Round::failed;
  }
  {
    std::lock_guard<StateMutex> g(state_lock());
    {
      std::lock_guard<std::mutex> f(m);
      if (!flusher().pending) return Round::nothing;
      flusher().pending = false;
      want = flusher().written;
    }
    const fs::path file = want.path;
    if (file != folders().STATE_FILE.string() || base::file_identity(file) != want) return Round::nothing;
    const fs::path next = copy_next_path(file);
    if (::unlink(next.c_str()) != 0 && errno != ENOENT) {
      report("removing state.json.bak.new", errno);
      return Round::failed;
    }
    if (::link(file.c_str(), next.c_str()) != 0) {
      report("linking state.json.bak.new", errno);
      return Round::failed;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || st.st_dev != want.dev || st.st_ino != want.ino) {
      ::unlink(next.c_str());
      return Round::nothing;  // replaced between the look and the link: not ours
    }
  }
  const fs::path file = want.path;
  const fs::path next = copy_next_path(file);
  if (int e = flush_path(next, 0)) {
    report("flushing state.json.bak.new", e);
    return Round::failed;
  }
  if (::rename(next.c_str(), copy_path_of(file).c_str()) != 0) {
    report("renaming state.json.bak.new", errno);
    return Round::failed;
  }
  if (int e = flush_path(file.parent_path(), O_DIRECTORY)) {
    report("flushing the data folder", e);
    return Round::failed;
  }
  std::lock_guard<std::mutex> f(m);
  flusher().copy_known = file;
  return Round::done;
}

// A round that failed is tried again after the window, unless a newer save came meanwhile.
void round_and_retry() {
  base::FileIdentity tried;
  if (run_round(tried) != Round::failed) return;
  std::lock_guard<std::mutex> f(m);
  Flusher& fl = flusher();
  if (fl.pending || fl.written != tried) return;  // a newer save has a round of its own
  fl.pending = true;
  fl.due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FLUSH_WINDOW_S));
}

void flusher_loop() noexcept {
  for (;;) {
    try {
      {
        std::unique_lock<std::mutex> lk(m);
        wake.wait(lk, [] { return flusher().pending || flusher().stopping; });
        while (flusher().pending && !flusher().stopping && (flusher().held || Clock::now() < flusher().due)) {
          if (flusher().held) {
            wake.wait(lk);
          } else {
            wake.wait_until(lk, flusher().due);
          }
        }
        if (flusher().stopping) return;
        if (!flusher().pending) continue;
      }
      round_and_retry();
    } catch (...) {
      base::log_swallowed("a round of the item list's flusher");
      std::this_thread::sleep_for(std::chrono::duration<double>(FLUSH_WINDOW_S));
    }
  }
}

// Run by exit() before the data folder's names are destroyed: a round under way ends first, and no
// other starts. (The program itself ends by _Exit after its own flush.)
void stop_rounds() noexcept {
  std::lock_guard<std::mutex> one(rounds);
  std::lock_guard<std::mutex> f(m);
  flusher().stopping = true;
  wake.notify_all();
}

}  // namespace

fs::path state_copy_path() { return copy_path_of(folders().STATE_FILE); }

bool state_copy_in_place() {
  {
    std::lock_guard<std::mutex> f(m);
    if (flusher().no_thread) return false;
    if (flusher().copy_known == folders().STATE_FILE) return true;
    if (flusher().checked == folders().STATE_FILE) return false;
    flusher().checked = folders().STATE_FILE;
  }
  // Once per run and data folder: a copy left by an earlier run, valid, counts.
  const bool there = durable_state_copy().has_value();
  std::lock_guard<std::mutex> f(m);
  if (there) flusher().copy_known = folders().STATE_FILE;
  return there;
}

namespace {

// Starts the flusher's thread the first time. Caller holds `m`.
void start_flusher(Flusher& fl) {
  if (!fl.started) {
    fl.started = true;
    try {
      (void)std::atexit(stop_rounds);
      std::thread(flusher_loop).detach();
    } catch (...) {
      // No thread: every save flushes its own file, as a save without the flusher must.
      fl.no_thread = true;
      base::log_swallowed("starting the item list's flusher");
    }
  }
}

}  // namespace

void note_state_saved(const base::FileIdentity& written) {
  std::lock_guard<std::mutex> f(m);
  Flusher& fl = flusher();
  const bool was_pending = fl.pending;
  if (!fl.pending) {
    // The first copy beside a list is made at once: until it exists every save flushes.
    fl.due = Clock::now();
    if (fl.copy_known == written.path) {
      fl.due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FLUSH_WINDOW_S));
    }
  }
  fl.pending = true;
  fl.written = written;
  start_flusher(fl);
  // A round already due keeps its time: the flusher sleeps on, undisturbed by every save.
  if (!was_pending) wake.notify_all();
}

bool defer_state_save() {
  std::lock_guard<std::mutex> f(m);
  Flusher& fl = flusher();
  if (fl.no_thread || fl.stopping) return false;
  const bool was_pending = fl.pending;
  if (!fl.pending) {
    fl.due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FLUSH_WINDOW_S));
  }
  fl.pending = true;
  start_flusher(fl);
  if (fl.no_thread) return false;
  if (!was_pending) wake.notify_all();
  return true;
}

void flush_state() noexcept {
  try {
    round_and_retry();
  } catch (...) {
    base::log_swallowed("flushing the item list");
  }
}

void settle_state_flusher_for_test() noexcept {
  flush_state();
  std::lock_guard<std::mutex> one(rounds);
  std::lock_guard<std::mutex> f(m);
  flusher().pending = false;
}

void hold_state_rounds_for_test(bool held) noexcept {
  std::lock_guard<std::mutex> f(m);
  flusher().held = held;
  wake.notify_all();
}

bool first_state_load(const fs::path& state_file) {
  std::lock_guard<std::mutex> f(m);
  return flusher().loaded.insert(state_file).second;
}

std::optional<Json> durable_state_copy() {
  const fs::path copy = state_copy_path();
  struct stat st {};
  if (::stat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto r = base::read_json_file(copy);
  if (!r.ok()) return std::nullopt;
  try {
    state_files(r.value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(r.value);
}

}  // namespace meridoka::store
