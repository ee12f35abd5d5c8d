// The shared item list and its file.
#include "backend/store/state.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/store/phone_directory.h"
#include "backend/store/phone_names.h"
#include "backend/store/bad_file.h"
#include "backend/store/folders.h"
#include "backend/store/prune.h"
#include "backend/store/state_flush.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/file_identity.h"
#include "base/json_file.h"
#include "base/part_texts.h"
#include "base/text.h"
#include "base/record.h"
#include "base/wire_json.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

thread_local int t_held = 0;              // this thread's holds of the lock
thread_local bool t_file_looked = false;  // its outermost hold found state.json still its own file
thread_local bool t_in_change = false;    // whether its outermost hold is a change (StateChange)
thread_local bool t_restoring = false;    // a first load restoring the list from its durable copy

Json fresh_doc() { return Json{{"files", Json::array()}}; }

std::optional<std::string> filled_dev(const Json& item, std::unordered_map<std::string, bool>* named);

// What the last load found in state.json, or the last write left there, and which file it was
// (the data root can change in tests: a file elsewhere is another file), so that a save can tell
// whether the file it is about to replace is one that could not be read, and a reader whether
// the file is still this process's own. Each is a copy never changed once made, replaced whole
// (remember()) by the thread that read or wrote the file.
struct Seen {
  std::optional<base::FileIdentity> id;
  base::ReadStatus status = base::ReadStatus::absent;
};

// The short mutex that `published` (below) and `seen_now` are taken and replaced under: only a
// pointer is copied under it. Taken under state_lock() or the writer's lock, or with nothing held.
std::mutex& publish_mutex() {
  static std::mutex* m = new std::mutex;  // connection threads may still list at exit
  return *m;
}
std::shared_ptr<const Seen>& seen_now() {
  static auto* s = new std::shared_ptr<const Seen>(std::make_shared<const Seen>());
  return *s;
}
std::shared_ptr<const Seen> seen_file() {
  std::lock_guard<std::mutex> g(publish_mutex());
  return seen_now();
}

struct Classified {
  base::ReadStatus status = base::ReadStatus::absent;
  Json value;
  std::string error;
  bool have_stat = false;
  struct stat st {};
};

// Reads state.json and sorts it into ok, absent, unreadable or invalid. Anything but a regular
// file (after links) is unreadable and never opened, so a pipe in its place cannot hang us.
Classified classify() {
  Classified c;
  struct stat st {};
  if (::stat(folders().STATE_FILE.c_str(), &st) != 0) {
    int e = errno;
    struct stat lst {};
    if (e == ENOENT || e == ENOTDIR) {
      c.status = base::ReadStatus::absent;  // missing, or a dangling link
    } else if (::lstat(folders().STATE_FILE.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && e == ELOOP) {
      c.status = base::ReadStatus::absent;  // a link loop names no file
    } else {
      c.status = base::ReadStatus::unreadable;
      c.error = std::strerror(e);
    }
    return c;
  }
  c.have_stat = true;
  c.st = st;
  if (!S_ISREG(st.st_mode)) {
    c.status = base::ReadStatus::unreadable;
    c.error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    return c;
  }
  auto r = base::read_json_file(folders().STATE_FILE);
  c.status = r.status;
  c.error = r.error;
  if (r.ok()) {
    if (r.value.is_object()) {
      c.value = std::move(r.value);
    } else {
      c.status = base::ReadStatus::invalid;
      c.error = "the top-level value is not an object";
    }
  }
  return c;
}

void remember(const Classified& c) {
  auto made = std::make_shared<Seen>();
  if (c.have_stat) {
    made->id = base::file_identity(c.st, folders().STATE_FILE);
    made->status = c.status;
  }
  std::lock_guard<std::mutex> g(publish_mutex());
  seen_now() = std::move(made);
}

bool is_number(const Json& v) { return v.is_number() && !v.is_boolean(); }

// The parsed document of state.json as this process last read or wrote it, guarded by
// state_lock(). Trusted only while `trusted` is set and the file on disk is still the one
// `seen` describes; anything else (a change by hand, a replaced file, a failed save) reads the
// file again.
struct Kept {
  bool trusted = false;
  Json doc = fresh_doc();
  // Set by a pruning pass while the document is as that pass left it: until clean_until a new
  // pass could only drop PC files whose source vanished since (the listing sees those).
  bool clean = false;
  double clean_until = 0;
  // Set while record_texts() holds, for every record of doc, the text of the record as it is
  // (the kept document saved by this process and not changed since, but by an operation that
  // names what it changed): a save may then take the kept texts without comparing records.
  bool texts_follow = false;
  // The generation at which the last save's round of record_texts() checked each record of doc
  // (its place and its id): while the generation is still that, the list is as the round found
  // it, and the readers' copies are taken from the round without checking the ids again.
  std::uint64_t texts_checked_at = 0;
  // While clean: the keys of the list's phone uploads, as the last pass and the heads added
  // since left them (a new head is pruned alone when it has none of them).
  UploadKeys uploads;
  // The changes made in doc by change_unsaved() that no save has written yet, in order: made
  // again on a document read anew before they are written.
  std::vector<UnsavedChange> unsaved;
};
Kept& kept() {
  static Kept k;
  return k;
}

void unpublish() noexcept;

// The kept document is no longer to be trusted: the next operation reads state.json again.
void distrust(Kept& k) {
  t_file_looked = false;
  unpublish();
  k.trusted = false;
  k.clean = false;
  k.texts_follow = false;
}

// Bumped whenever the kept document may have changed, always under state_lock().
std::atomic<std::uint64_t> generation{1};
void bump() { generation.fetch_add(1, std::memory_order_acq_rel); }

// The kept records as the last change of the list left them, for readers that look at the list
// without taking its lock: each record a copy never changed once made (most are the copies the
// save's record texts were made from). Every change publishes anew as it ends (StateChange); a
// hold that reads the file again or stops trusting the list takes this away first. Good while
// the file is still this process's own. The pointer is copied and replaced under
// publish_mutex(), never the records.
struct Published {
  std::uint64_t generation = 0;
  bool clean = false;
  double clean_until = 0;
  // Shared with the save's round of record texts when they are its copies (PartTexts::run_copies).
  std::shared_ptr<const base::PartTexts::Copies> files;
};
std::shared_ptr<const Published>& published() {
  static auto* p = new std::shared_ptr<const Published>;  // connection threads may still list at exit
  return *p;
}
std::shared_ptr<const Published> load_published() {
  std::lock_guard<std::mutex> g(publish_mutex());
  return published();
}
void store_published(std::shared_ptr<const Published> p) noexcept {
  std::shared_ptr<const Published> old;
  {
    std::lock_guard<std::mutex> g(publish_mutex());
    old = std::exchange(published(), std::move(p));
  }
  // The old records, when this was their last holder, are freed outside the short mutex.
}
void unpublish() noexcept { store_published(nullptr); }

// A save's text, made under the lock and written outside it.
struct Built {
  std::uint64_t seq = 0;  // the newest save it carries
  std::filesystem::path file;
  std::shared_ptr<const std::string> text;  // shared with the list's record texts, never changed
  bool sync = false;
  // Changes left unsaved that it carries: made again should its write fail.
  std::vector<UnsavedChange> carried;
};
// The newest text not yet written, and the saves dropped with the kept document before their
// text was written. Guarded by pending_mutex(), taken under state_lock() or the writer's lock.
struct Pending {
  std::shared_ptr<Built> newest;
  std::uint64_t lost_upto = 0;
};
std::mutex& pending_mutex() {
  static std::mutex* m = new std::mutex;  // connection threads may still save at exit
  return *m;
}
Pending& pending() {
  static Pending* p = new Pending;
  return *p;
}
// The newest save settled; changed under state_lock().
std::atomic<std::uint64_t> issued{0};
// Every save up to this one is written, or its write failed.
std::atomic<std::uint64_t> written_upto{0};
// The newest save whose text is in pending() (or was, before the writer took it); stored under
// pending_mutex() as the text is, so that the writer never takes a save for one still being made.
std::atomic<std::uint64_t> placed{0};

// Whether state.json is still the file this process last read or wrote (`seen`, as remember()
// left it then), nobody else's since.
bool file_is_ours(const Seen& seen) {
  // The file is ours until our own saves are written: the kept document is ahead of it.
  if (issued > written_upto.load(std::memory_order_acquire)) return true;
  if (seen.status != base::ReadStatus::ok || !seen.id) return false;
  // One look at the file: a change by hand is seen by the next reader.
  auto now = base::file_identity(folders().STATE_FILE);
  return now && *now == *seen.id;
}
bool file_is_ours() { return file_is_ours(*seen_file()); }

// A look at the file under the lock is remembered for the rest of the hold: a save made in the
// same hold replaces it without looking again.
bool kept_is_current() {
  if (!kept().trusted) return false;
  if (issued > written_upto.load(std::memory_order_acquire)) return true;
  const bool ours = file_is_ours();
  if (ours && t_held > 0) t_file_looked = true;
  return ours;
}

// Whether a pass left the list clean and that still holds now.
bool clean_now(bool clean, double until) { return clean && base::now() <= until; }

// Remembers that a pass has just left the kept document clean until that time.
void mark_clean(double until) {
  kept().clean = kept().trusted;
  kept().clean_until = until;
}

// Each record's text as it stands in state.json, kept for the next save. Guarded by
// state_lock().
base::PartTexts& record_texts() {
  static base::PartTexts t;
  return t;
}

// The unsaved changes made again on the kept document, just read or replaced: a change that no
// longer applies (its record gone) is dropped with it.
void redo_unsaved() {
  Kept& k = kept();
  for (auto& change : k.unsaved) {
    try {
      if (const void* rec = change(k.doc)) record_texts().forget(rec);
    } catch (...) {
      base::log_swallowed("making an unsaved change of the list again");
    }
  }
}

}  // namespace

std::string state_file_text(const Json& doc) {
  std::lock_guard<StateMutex> g(state_lock());
  kept().texts_follow = false;  // the texts follow this document now, not necessarily the kept one
  return base::file_text_with_parts(doc, record_texts());
}

Json& state_doc() {
  std::lock_guard<StateMutex> g(state_lock());
  Kept& k = kept();
  if (kept_is_current()) return k.doc;
  // Taken away before the file is looked at: readers never pair the old records with the new file.
  unpublish();
  bump();
  Classified c = classify();
  remember(c);
  const bool first = first_state_load(folders().STATE_FILE);
  if (c.status == base::ReadStatus::invalid && first) {
    // Broken at the start of a run (a power loss can leave a file whose bytes never reached the
    // disk): the list goes on from its durable copy.
    if (auto copy = durable_state_copy()) {
      try {
        // The one save outside a change: any hold may be the run's first load. A plain hold
        // writes it as it lets go.
        t_restoring = true;
        struct Done {
          ~Done() { t_restoring = false; }
        } done;
        save_state(*copy);
        base::log_line("state.json was invalid (" + c.error + "): it is set aside and the list starts from " +
                       state_copy_path().filename().string());
        return k.doc;
      } catch (const std::exception& e) {
        base::log_line(std::string("state.json could not be restored from its durable copy: ") + e.what());
      }
    }
  }
  k.trusted = c.status == base::ReadStatus::ok;
  k.clean = false;
  k.texts_follow = false;
  k.doc = k.trusted ? std::move(c.value) : fresh_doc();
  if (!k.unsaved.empty()) redo_unsaved();
  return k.doc;
}

void forget_state() {
  std::lock_guard<StateMutex> g(state_lock());
  bump();
  // Saves settled on the document now dropped are gone with it: their writes fail. The changes
  // left unsaved that their texts carry are made again on what is read next.
  {
    std::lock_guard<std::mutex> p(pending_mutex());
    pending().lost_upto = issued;
    if (auto& b = pending().newest) {
      auto& unsaved = kept().unsaved;
      unsaved.insert(unsaved.begin(), std::make_move_iterator(b->carried.begin()), std::make_move_iterator(b->carried.end()));
      b->carried.clear();
    }
  }
  distrust(kept());
}

Json load_state() {
  std::lock_guard<StateMutex> g(state_lock());
  return state_doc();
}

namespace {

thread_local std::uint64_t t_unwritten = 0;  // the newest save of this thread not yet written
thread_local std::optional<std::string> t_failure;  // why this thread's last write failed

// Makes the text of a save of doc as save_state() does; with `trust_texts`, the kept record texts
// are taken without comparing their records (the caller has forgotten those of the records that
// changed). The file is written when this thread lets go of the lock (write_saves()).
void write_state(const Json& doc, bool trust_texts) {
  std::lock_guard<StateMutex> g(state_lock());
  if (!t_in_change && !t_restoring) {
    // A plain hold never writes when it lets go: the save would wait for somebody else's write.
    throw std::logic_error("the item list was saved outside a change of it");
  }
  bump();
  Kept& k = kept();
  t_failure.reset();
  // While a save of ours waits to be written the file is ours and known good, as it is when this
  // hold has found it so already; otherwise look at what is about to be replaced.
  if (!t_file_looked && issued <= written_upto.load(std::memory_order_acquire)) {
    base::ReadStatus status;
    if (auto now = base::file_identity(folders().STATE_FILE)) {
      auto seen = seen_file();
      status = seen->id == now ? seen->status : classify().status;
    } else {
      status = classify().status;
    }
    if (status == base::ReadStatus::unreadable) {
      distrust(k);
      throw std::runtime_error("state.json exists but cannot be read; it is left as it is");
    }
    if (status == base::ReadStatus::invalid) {
      auto [moved, why] = move_bad_file_aside(folders().STATE_FILE);
      if (!moved) {
        distrust(k);
        throw std::runtime_error("cannot move the invalid state.json aside: " + why);
      }
    }
  }
  auto made = std::make_shared<Built>();
  made->file = folders().STATE_FILE;
  made->text = base::file_text_shared(doc, record_texts(), trust_texts);
  made->sync = !state_copy_in_place();
  k.clean = false;
  // The texts were made from doc's own records: they follow the kept document only when it is doc.
  k.texts_follow = &doc == &k.doc;
  k.texts_checked_at = k.texts_follow ? generation.load(std::memory_order_acquire) : 0;
  if (&doc == &k.doc) {
    made->carried = std::move(k.unsaved);
    k.unsaved.clear();
  } else {
    k.doc = doc;
    // Another document took the list's place: the changes it lacks are made on it and stay unsaved.
    if (!k.unsaved.empty()) redo_unsaved();
  }
  k.trusted = true;
  const std::uint64_t seq = issued.fetch_add(1, std::memory_order_acq_rel) + 1;
  made->seq = seq;
  {
    std::lock_guard<std::mutex> p(pending_mutex());
    // A newer text carries every change of the one it replaces.
    if (auto& older = pending().newest) {
      made->carried.insert(made->carried.begin(), std::make_move_iterator(older->carried.begin()),
                           std::make_move_iterator(older->carried.end()));
    }
    pending().newest = std::move(made);
    placed.store(seq, std::memory_order_release);
  }
  t_unwritten = seq;
}

// Saves whose writes failed, by the range of saves each covers: the last few are kept for the
// threads that wait for them. Guarded by pending_mutex().
struct Failed {
  std::uint64_t from = 0, upto = 0;
  std::string why;
};
std::mutex& writer_mutex() {
  static std::mutex* m = new std::mutex;  // connection threads may still save at exit
  return *m;
}
std::vector<Failed>& failed_writes() {
  static std::vector<Failed>* f = new std::vector<Failed>;
  return *f;
}

void note_failed(std::uint64_t from, std::uint64_t upto, const std::string& why) {
  if (from > upto) return;
  auto& f = failed_writes();
  f.push_back({from, upto, why});
  if (f.size() > 32) f.erase(f.begin());
}

std::optional<std::string> failure_of(std::uint64_t save) {
  std::lock_guard<std::mutex> p(pending_mutex());
  for (const auto& f : failed_writes()) {
    if (f.from <= save && save <= f.upto) return f.why;
  }
  return std::nullopt;
}

// Writes the newest text once this thread's saves (up to `mine`) are among those it carries; a
// write by another thread that carried them answers for them. One write at a time, outside the
// list's lock: readers go on while the disk takes the new file.
void write_saves_held(std::uint64_t mine);
void write_saves(std::uint64_t mine) {
  std::lock_guard<std::mutex> w(writer_mutex());
  write_saves_held(mine);
}

// write_saves() for a caller that holds writer_mutex().
void write_saves_held(std::uint64_t mine) {
  const std::uint64_t before = written_upto.load(std::memory_order_acquire);
  if (before >= mine) {
    t_failure = failure_of(mine);
    return;
  }
  std::shared_ptr<Built> b;
  {
    std::lock_guard<std::mutex> p(pending_mutex());
    b = std::exchange(pending().newest, nullptr);
    const std::uint64_t lost = pending().lost_upto;
    if (!b) {
      // Dropped with the kept document (forget_state() notes how far).
      note_failed(before + 1, std::max(lost, mine), "the list was read again before it could be saved");
      written_upto.store(std::max(lost, mine), std::memory_order_release);
    } else if (lost > before) {
      note_failed(before + 1, std::min(lost, b->seq), "the list was read again before it could be saved");
      if (lost >= b->seq) {
        written_upto.store(b->seq, std::memory_order_release);
        b.reset();
      }
    }
  }
  if (!b) {
    t_failure = failure_of(mine);
    return;
  }
  auto [ok, err] = base::write_file_reusing(b->file, *b->text, b->sync);
  if (ok) {
    Classified now;
    now.status = base::ReadStatus::ok;
    if (::stat(b->file.c_str(), &now.st) == 0) now.have_stat = true;
    bool read_again = !now.have_stat;
    {
      std::lock_guard<std::mutex> p(pending_mutex());
      read_again = read_again || pending().lost_upto >= b->seq;  // dropped while this was written
    }
    if (b->file == folders().STATE_FILE) remember(now);
    if (auto done = now.have_stat ? base::file_identity(now.st, b->file) : std::nullopt) note_state_saved(*done);
    if (read_again) {
      std::lock_guard<StateMutex> g(state_lock());
      if (issued == b->seq) {
        unpublish();
        kept().trusted = false;
        bump();
      }
    }
  } else {
    // The kept document is ahead of a file that could not be written: it goes, with every save
    // made on it, and the list is read again; the changes left unsaved are made again on it.
    std::lock_guard<StateMutex> g(state_lock());
    Kept& k = kept();
    for (auto& change : k.unsaved) b->carried.push_back(std::move(change));
    k.unsaved = std::move(b->carried);
    distrust(k);
    bump();
    std::lock_guard<std::mutex> p(pending_mutex());
    note_failed(before + 1, b->seq, "cannot save state.json: " + err);
    pending().lost_upto = std::max(pending().lost_upto, issued.load());
    if (auto& later = pending().newest) {
      // Made on the document that goes: its changes go too, but not the unsaved ones it carries.
      for (auto& change : later->carried) k.unsaved.push_back(std::move(change));
      later->carried.clear();
    }
    base::log_line("cannot save state.json: " + err);
  }
  written_upto.store(b->seq, std::memory_order_release);
  t_failure = failure_of(mine);
}

Json& pruned_doc(bool fully = false);

// Publishes the kept records for the readers that take no lock, when they changed since they
// were last published. The caller holds the lock. The copies the record texts were made from
// serve while those texts follow the records (PartTexts::made_from() gives a copy only for the
// record its text was made from: same members' address, same id); a record changed since its
// text was made (an unsaved change forgets its text), or every record while the texts follow
// another document, is copied.
void publish_kept() noexcept {
  try {
    const Kept& k = kept();
    const std::uint64_t g = generation.load(std::memory_order_acquire);
    auto old = load_published();
    if (!k.trusted) {
      if (old) unpublish();
      return;
    }
    if (old && old->generation == g && old->clean == k.clean && old->clean_until == k.clean_until) return;
    auto made = std::make_shared<Published>();
    made->generation = g;
    made->clean = k.clean;
    made->clean_until = k.clean_until;
    if (old && old->generation == g) {
      made->files = old->files;  // only the pruning pass's verdict changed
    } else {
      const Json& doc = k.doc;
      auto files = doc.is_object() ? doc.find("files") : doc.end();
      if (files == doc.end() || !files->is_array()) {
        unpublish();
        return;
      }
      // The copies of the last save, in its order and shared with it, when the list is still
      // what it saved: no record looked up one by one, nor its id checked again when nothing
      // changed the list since that save's round checked them.
      if (k.texts_follow) {
        const bool checked = k.texts_checked_at != 0 && k.texts_checked_at == g;
        if ((made->files = record_texts().run_copies(*files, checked))) {
          store_published(std::move(made));
          return;
        }
      }
      auto copies = std::make_shared<base::PartTexts::Copies>();
      copies->reserve(files->size());
      for (const auto& rec : *files) {
        if (!rec.is_object()) {
          unpublish();
          return;
        }
        auto copy = k.texts_follow ? record_texts().made_from(rec) : nullptr;
        copies->push_back(copy ? std::move(copy) : std::make_shared<const Json>(rec));
      }
      made->files = std::move(copies);
    }
    store_published(std::move(made));
  } catch (...) {
    // Readers take the lock instead.
    unpublish();
  }
}

// At the end of the outermost change, still holding the lock: a list that the change left
// unpruned is pruned now, as its next reader would prune it, and the list is published.
void settle_kept() noexcept {
  try {
    const Kept& k = kept();
    auto old = load_published();
    const bool changed = !old || old->generation != generation.load(std::memory_order_acquire);
    if (changed && k.trusted && !clean_now(k.clean, k.clean_until)) (void)pruned_doc();
  } catch (...) {
    // The list stays as it is (or is read again, when the pass found it damaged): its next
    // reader meets the same and reports it.
  }
  publish_kept();
}

// The list's writer: one thread that writes the newest text whenever saves wait for it, so that
// the saves settled while a write is under way are answered together by the next one. The
// threads whose saves wait sleep until a write has covered them. Its mutex is taken with none of
// the list's others held, or under the writer's lock alone (never the other way round).
struct Writer {
  std::mutex m;
  std::condition_variable work, done;
  bool started = false;
  bool no_thread = false;  // the thread could not be started: each thread writes its own saves
};
Writer& writer() {
  static Writer* w = new Writer;  // connection threads may still save at exit
  return *w;
}

void writer_loop() noexcept {
  Writer& w = writer();
  for (;;) {
    std::uint64_t upto;
    {
      std::unique_lock<std::mutex> lk(w.m);
      w.work.wait(lk, [] {
        return placed.load(std::memory_order_acquire) > written_upto.load(std::memory_order_acquire);
      });
      upto = placed.load(std::memory_order_acquire);
    }
    try {
      write_saves(upto);
    } catch (...) {
      // Nothing is known of the saves this write carried: their threads are told it failed.
      base::log_swallowed("a write of the item list");
      std::lock_guard<std::mutex> p(pending_mutex());
      const std::uint64_t before = written_upto.load(std::memory_order_acquire);
      if (before < upto) {
        note_failed(before + 1, upto, "cannot save state.json");
        written_upto.store(upto, std::memory_order_release);
      }
    }
    {
      std::lock_guard<std::mutex> lk(w.m);  // a waiter between its look and its sleep is not missed
    }
    w.done.notify_all();
  }
}

// Writes this thread's saves up to `mine` when no write is under way, else hands them to the
// writer and waits until a write has covered them; false when there is no writer thread to hand
// them to (the caller writes them itself).
bool wait_for_writer(std::uint64_t mine) {
  Writer& w = writer();
  {
    // No write under way: this thread makes it, carrying every save placed so far, without a
    // hand-over to the writer and back; those waiting for the writer are told when it is done.
    // Saves placed while it writes wait for the writer, which writes them together.
    std::unique_lock<std::mutex> own(writer_mutex(), std::try_to_lock);
    if (own.owns_lock()) {
      write_saves_held(mine);
      own.unlock();
      {
        std::lock_guard<std::mutex> lk(w.m);  // a waiter between its look and its sleep is not missed
      }
      w.done.notify_all();
      return true;
    }
  }
  std::unique_lock<std::mutex> lk(w.m);
  if (!w.started) {
    w.started = true;
    try {
      std::thread(writer_loop).detach();
    } catch (...) {
      w.no_thread = true;
      base::log_swallowed("starting the item list's writer");
    }
  }
  if (w.no_thread) return false;
  // Woken once the mutex is let go (the writer, between its look and its sleep, holds it), so
  // that it does not wake only to wait for the mutex.
  lk.unlock();
  w.work.notify_one();
  lk.lock();
  w.done.wait(lk, [mine] { return written_upto.load(std::memory_order_acquire) >= mine; });
  return true;
}

// Writes this thread's saves, once it has let go of the lock: the writer does, and this thread
// waits for it. Never throws: a failure is left in t_failure.
void write_own_saves() noexcept {
  if (t_unwritten == 0) return;
  const std::uint64_t mine = std::exchange(t_unwritten, 0);
  try {
    if (wait_for_writer(mine)) {
      t_failure = failure_of(mine);
    } else {
      write_saves(mine);
    }
  } catch (const std::exception& e) {
    t_failure = std::string("cannot save state.json: ") + e.what();
    base::log_caught("writing the item list");
  } catch (...) {
    t_failure = "cannot save state.json";
    base::log_caught("writing the item list");
  }
}

}  // namespace

// A failure of an earlier hold's write is that hold's to report, not this one's.
void StateMutex::lock() {
  if (t_held == 0) {
    m_.lock();
    t_failure.reset();
    t_file_looked = false;
  }
  ++t_held;
}

bool StateMutex::try_lock() {
  if (t_held == 0) {
    if (!m_.try_lock()) return false;
    t_failure.reset();
    t_file_looked = false;
  }
  ++t_held;
  return true;
}

void StateMutex::unlock() noexcept {
  if (--t_held != 0) return;
  m_.unlock();
  // Only a restore at the first load saves under a plain hold (state_doc()).
  if (!t_in_change) write_own_saves();
}

StateChange::StateChange() {
  state_lock().lock();
  outermost_ = t_held == 1;
  if (outermost_) t_in_change = true;
}

StateChange::~StateChange() { end(); }

void StateChange::end() noexcept {
  if (ended_) return;
  ended_ = true;
  if (!outermost_) {
    state_lock().unlock();
    return;
  }
  settle_kept();
  state_lock().unlock();
  t_in_change = false;
  write_own_saves();
}

void StateChange::commit() {
  end();
  if (outermost_) throw_if_save_failed();
}

StateMutex& state_lock() {
  static StateMutex* m = new StateMutex;  // connection threads may still list at exit
  return *m;
}

std::optional<std::string> save_failure() { return std::exchange(t_failure, std::nullopt); }

void throw_if_save_failed() {
  if (auto why = save_failure()) throw std::runtime_error(*why);
}

void save_state(const Json& doc) {
  with_state_change([&] { write_state(doc, false); });
}

void save_state_changed(const Json& doc, const std::vector<const void*>& changed) {
  with_state_change([&] {
    const Kept& k = kept();
    const bool trust = &doc == &k.doc && k.trusted && k.texts_follow;
    if (trust) {
      for (const void* rec : changed) record_texts().forget(rec);
    }
    write_state(doc, trust);
  });
}

void save_state_pruned(Json& doc, std::vector<const void*> changed) {
  with_state_change([&] {
    Kept& k = kept();
    if (&doc != &k.doc) {
      save_state_changed(doc, changed);
      return;
    }
    double clean_until = 0;
    k.uploads.clear();
    (void)_prune_records(doc, clean_until, &changed, &k.uploads);
    save_state_changed(doc, changed);
    mark_clean(clean_until);
  });
}

void save_marks_changed(const Json& doc, const std::vector<const void*>& changed) {
  with_state_change([&] {
    Kept& k = kept();
    const bool same = &doc == &k.doc;
    const bool was_clean = k.clean;
    const double until = k.clean_until;
    save_state_changed(doc, changed);
    if (same && was_clean) mark_clean(until);
  });
}

bool change_unsaved(UnsavedChange change) {
  return with_state_change([&]() -> bool {
    Json& doc = state_doc();
    state_files(doc);
    const void* rec = change(doc);
    if (rec == nullptr) return false;
    record_texts().forget(rec);
    bump();
    kept().unsaved.push_back(std::move(change));
    if (!defer_state_save()) save_unsaved();  // no flusher: saved now, as every save then is
    return true;
  });
}

void save_unsaved() {
  with_state_change([&] {
    if (kept().unsaved.empty()) return;
    save_marks_changed(state_doc(), {});
  });
}

Json& state_files(Json& doc) {
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) {
    throw std::runtime_error("state.json has no list of items");
  }
  for (const auto& rec : doc["files"]) {
    if (!rec.is_object()) throw std::runtime_error("state.json holds an item that is not a record");
  }
  return doc["files"];
}

std::string text_member(const Json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("state.json: an item's '") + key + "' is not text");
  return it->get<std::string>();
}

double ts_value(const Json& rec) {
  auto it = rec.find("ts");
  return ts_member_value(it == rec.end() ? nullptr : &*it);
}

double ts_member_value(const Json* it) {
  if (!it || !truthy(*it)) return 0;
  if (it->is_boolean()) return 1;
  if (is_number(*it)) return it->get<double>();
  if (it->is_string()) {
    auto v = base::parse_float(it->get_ref<const std::string&>());
    return v ? *v : 0;
  }
  return 0;
}

void add_item(Json& item) {
  std::vector<Json> one;
  one.push_back(std::move(item));
  try {
    add_items(one);
  } catch (...) {
    item = std::move(one[0]);
    throw;
  }
  item = std::move(one[0]);
}

void add_items(std::vector<Json>& items) {
  for (const auto& item : items) {
    if (!item.is_object()) throw std::runtime_error("an item must be a record");
  }
  if (items.empty()) return;
  with_state_change([&] {
    Json& doc = state_doc();
    Json& files = state_files(doc);
    Kept& k = kept();
    // One record put at the head of a list that a pass left clean: only that record needs the pass.
    const bool was_clean = items.size() == 1 && clean_now(k.clean, k.clean_until);
    try {
      for (const auto& item : items) files.insert(files.begin(), item);
      if (files.size() > static_cast<size_t>(MAX_LIST)) files.erase(files.begin() + MAX_LIST, files.end());
      double clean_until = k.clean_until;
      std::vector<const void*> changed;
      std::optional<bool> pruned;
      if (was_clean) pruned = _prune_new_head(doc, clean_until, k.uploads);
      if (!pruned) {
        clean_until = 0;
        k.uploads.clear();
        pruned = _prune_records(doc, clean_until, &changed, &k.uploads);
      }
      // Pruning empties a rejected phone name in the stored record: show the caller the same.
      for (auto& item : items) {
        if (!*pruned) break;
        auto id = item.find("id");
        for (const auto& rec : doc["files"]) {
          auto rid = rec.find("id");
          const bool same = id == item.end() ? rid == rec.end() || rid->is_null() : rid != rec.end() && *rid == *id;
          if (!same) continue;
          if (auto dev = rec.find("dev"); dev != rec.end()) item["dev"] = *dev;
          break;
        }
      }
      save_state_changed(doc, changed);
      mark_clean(clean_until);
    } catch (...) {
      forget_state();
      throw;
    }
  });
}

std::optional<Json> update_item(std::string_view id, const Json& fields) {
  return with_state_change([&]() -> std::optional<Json> {
    Json& doc = state_doc();
    Json& files = state_files(doc);
    for (auto& rec : files) {
      auto it = rec.find("id");
      if (it == rec.end() || !it->is_string() || it->get_ref<const std::string&>() != id) continue;
      try {
        if (fields.is_object()) {
          for (auto f = fields.begin(); f != fields.end(); ++f) rec[f.key()] = f.value();
        }
        save_state_changed(doc, {base::PartTexts::part_key(rec)});
      } catch (...) {
        forget_state();
        throw;
      }
      return rec;
    }
    return std::nullopt;
  });
}

namespace {

// The kept document pruned (and saved when pruning changed it). A document that a pass left
// clean is not pruned again before its time, unless `fully` asks for it. Caller holds
// state_lock().
Json& pruned_doc(bool fully) {
  Json& doc = state_doc();
  state_files(doc);
  Kept& k = kept();
  if (!fully && clean_now(k.clean, k.clean_until)) return doc;
  try {
    double clean_until = 0;
    std::vector<const void*> changed;
    k.uploads.clear();
    if (_prune_records(doc, clean_until, &changed, &k.uploads)) save_state_changed(doc, changed);
    mark_clean(clean_until);
  } catch (...) {
    forget_state();
    throw;
  }
  return doc;
}

}  // namespace

namespace {

// The records published when the last change of them ended, when a reader may take them
// (pruned, if it asks for that, and the file still this process's own): a change still under way
// is not seen, as if the read came first. Nothing inside this thread's own hold, where the list is
// read as it stands, its changes so far included. The records and what the file was are copied
// out together, under one short hold of publish_mutex().
std::shared_ptr<const Published> usable_published(bool pruned) {
  if (t_held != 0) return nullptr;
  std::shared_ptr<const Published> snap;
  std::shared_ptr<const Seen> seen;
  {
    std::lock_guard<std::mutex> g(publish_mutex());
    snap = published();
    seen = seen_now();
  }
  if (!snap || (pruned && !clean_now(snap->clean, snap->clean_until)) || !file_is_ours(*seen)) return nullptr;
  return snap;
}

}  // namespace

bool read_kept_records(bool pruned, const std::function<bool(const Json& rec)>& each) {
  if (auto snap = usable_published(pruned)) {
    for (const auto& rec : *snap->files) {
      if (!each(*rec)) break;
    }
    return true;
  }
  // The rare fallback: the whole lock, as a change, so that the records are published as it ends
  // (pruned first when the list was left unpruned); a failure of that pass's save is not this
  // reader's to report.
  StateChange g;
  const Kept& k = kept();
  if (pruned && !clean_now(k.clean, k.clean_until)) return false;
  if (!kept_is_current()) return false;
  const Json& doc = k.doc;
  auto files = doc.is_object() ? doc.find("files") : doc.end();
  if (files == doc.end() || !files->is_array()) return false;
  for (const auto& rec : *files) {
    if (!rec.is_object()) return false;  // the lock's own path throws for it
  }
  for (const auto& rec : *files) {
    if (!each(rec)) break;
  }
  return true;
}

bool vanished_pc_file(const Json& rec, double now) {
  auto sender = rec.find("sender");
  auto kind = rec.find("kind");
  if (sender == rec.end() || *sender != "电脑" || kind == rec.end() || *kind != "file") return false;
  auto src = rec.find("src");
  if (src == rec.end() || !src->is_string() || src->get_ref<const std::string&>().empty()) return false;
  const double ts = ts_value(rec);
  if (ts == 0 || !(now - ts > 600.0)) return false;
  std::error_code ec;
  auto st = fs::status(src->get_ref<const std::string&>(), ec);
  if (st.type() == fs::file_type::not_found) return true;
  return ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory);
}

std::optional<std::uint64_t> listed_file_size(const Json& rec) {
  auto src = rec.find("src");
  if (src != rec.end() && src->is_string() && !src->get_ref<const std::string&>().empty()) {
    struct stat st {};
    if (::stat(src->get_ref<const std::string&>().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  auto stored = rec.find("stored");
  if (stored == rec.end() || !stored->is_string()) return std::nullopt;
  return recv_file_size(stored->get_ref<const std::string&>());
}

namespace {

// A record (the caller's own copy) made into what listings show: phone name filled in, a file
// item with its current size; false for a file item whose file is gone.
bool to_listed_form(Json& it, std::unordered_map<std::string, bool>* named) {
  if (auto nm = filled_dev(it, named)) it["dev"] = *nm;
  auto kind = it.find("kind");
  if (kind != it.end() && *kind == "file") {
    auto size = listed_file_size(it);
    if (!size) return false;  // gone, or not a file we can size
    it["size"] = *size;
  }
  return true;
}

}  // namespace

Json list_items() {
  Json files;
  {
    StateChange change;
    files = pruned_doc()["files"];
    change.commit();
  }
  Json out = Json::array();
  bool vanished = false;
  const double now = base::now();
  std::unordered_map<std::string, bool> named;
  for (auto& rec : files) {
    if (to_listed_form(rec, &named)) {
      out.push_back(std::move(rec));
    } else if (!vanished) {
      vanished = vanished_pc_file(rec, now);
    }
  }
  // A PC file's source went since the list was last pruned: the pass that drops it (and saves)
  // runs now. What is listed does not change: a file that is gone is never listed.
  if (vanished) prune_vanished();
  return out;
}

bool state_ahead_of_file() {
  std::lock_guard<StateMutex> g(state_lock());
  return kept().trusted && issued > written_upto.load(std::memory_order_acquire);
}

std::uint64_t state_generation() { return generation.load(std::memory_order_acquire); }

std::uint64_t visit_pruned_files(const std::function<void(const Json& rec)>& each, std::shared_ptr<const void>* hold) {
  if (hold) hold->reset();
  if (auto snap = usable_published(true)) {
    if (hold) *hold = snap;
    for (const auto& rec : *snap->files) each(*rec);
    return snap->generation;
  }
  return with_state_change([&]() -> std::uint64_t {
    // Pruned (and saved when that changed anything) as a change: published as it ends.
    const Json& files = pruned_doc()["files"];
    const std::uint64_t seen = state_generation();
    for (const auto& rec : files) each(rec);
    return seen;
  });
}

void prune_vanished() {
  with_state_change([&] {
    (void)pruned_doc(true);
  });
}

std::optional<Json> find_listed(std::string_view id) {
  if (id.empty()) return std::nullopt;
  std::vector<Json> candidates;
  auto pick = [&](const Json& rec) {
    auto f = rec.find("id");
    if (f != rec.end() && f->is_string() && f->get_ref<const std::string&>() == id) candidates.push_back(rec);
    return true;
  };
  if (!read_kept_records(true, pick)) {
    StateChange change;
    for (const auto& rec : pruned_doc()["files"]) pick(rec);
    change.commit();
  }
  for (auto& rec : candidates) {
    if (to_listed_form(rec, nullptr)) return std::move(rec);  // the copy made above, filled in place
  }
  return std::nullopt;
}

namespace {

// The phone name a listing shows for a record, when it is to be filled in; nothing when the
// record keeps its own. `named` remembers which stored names pass the name filter within one
// listing (a list holds a few names many times).
std::optional<std::string> filled_dev(const Json& item, std::unordered_map<std::string, bool>* named) {
  if (!item.is_object()) return std::nullopt;
  auto sender = item.find("sender");
  if (sender == item.end() || *sender != "手机") return std::nullopt;
  auto kind = item.find("kind");
  if (kind == item.end() || (*kind != "file" && *kind != "text")) return std::nullopt;
  auto dev_it = item.find("dev");
  static const std::string none;
  const std::string& dev = dev_it != item.end() && dev_it->is_string() ? dev_it->get_ref<const std::string&>() : none;
  bool has_name;
  if (named) {
    auto [at, fresh] = named->try_emplace(dev, false);
    if (fresh) at->second = !store::clean_dev_name(dev).empty();
    has_name = at->second;
  } else {
    has_name = !store::clean_dev_name(dev).empty();
  }
  if (has_name) return std::nullopt;
  auto did_it = item.find("devid");
  std::string did = did_it != item.end() && did_it->is_string() ? did_it->get<std::string>() : "";
  std::string nm = phone_name(did);
  if (nm.empty()) {
    std::vector<std::string> names = phone_names_online();
    if (names.size() == 1) nm = names[0];
  }
  if (nm.empty()) return std::nullopt;
  return nm;
}

}  // namespace

std::optional<std::string> listed_dev_name(const Json& rec, std::unordered_map<std::string, bool>* named) {
  return filled_dev(rec, named);
}

Json _fill_dev(const Json& item) {
  auto nm = filled_dev(item, nullptr);
  if (!nm) return item;
  Json copy = item;
  copy["dev"] = *nm;
  return copy;
}

fs::path path_of(const Json& item) {
  if (!item.is_object()) return {};
  auto src = item.find("src");
  if (src != item.end() && src->is_string() && !src->get_ref<const std::string&>().empty()) {
    return fs::path(src->get<std::string>());
  }
  auto stored = item.find("stored");
  if (stored == item.end() || !stored->is_string()) return {};
  auto p = recv_path(stored->get_ref<const std::string&>());
  return p ? *p : fs::path();
}

}  // namespace meridoka::store
