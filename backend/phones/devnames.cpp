// The device-name registry: reading devnames.json with its repairs (and a parsed copy reused
// while the file is unchanged, since every phone request asks it for a name), writing it,
// merging last-use times, and name claims.
#include "backend/phones/devnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "base/clock.h"
#include "base/device_id.h"
#include "base/file_identity.h"
#include "base/json_file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/wire_json.h"
#include "base/record.h"
#include "base/app_log.h"

namespace meridoka::phones {

namespace fs = std::filesystem;

namespace {

enum class FileState { absent, ok, invalid, unreadable };

// The registry as last parsed, with the identity of the file it came from. Entries of the
// older form (a bare name string) are listed in `legacy`: each read dates them to that read.
struct Snapshot {
  bool have = false;
  bool trusted = false;
  base::FileIdentity id;
  FileState state = FileState::absent;
  Json reg = Json::object();
  std::vector<std::string> legacy;
};

// Guards every read and load-modify-save of the file, the snapshot, _devname_ts_pending and
// _devname_last_flush. Re-entrant; taken with no other lock held (note_device reads the claim
// before it takes DEV_LOCK, claim_devname notes the phone after releasing this one), and no
// other lock of the backend is taken while it is held.
std::recursive_mutex _devname_lock;
// Last-use times recorded since the last merge, per device id.
std::map<std::string, double> _devname_ts_pending;
// The time of the recorded use that started the last merge.
double _devname_last_flush = 0.0;

Snapshot g_snap;  // guarded by _devname_lock

// A file changed within this many seconds of being read may change again without its size
// or modification time showing it; such a copy is not reused.
constexpr double RACY_SECS = 2.0;

// A stored last-use time as a number; nothing when it is no number at all. A time that is not
// finite counts as unknown (0), since no JSON file could hold it.
std::optional<double> ts_value(const Json* v) {
  if (!v || !base::truthy(*v)) return 0.0;
  double d = 0.0;
  if (v->is_boolean()) {
    d = 1.0;
  } else if (v->is_number()) {
    d = v->get<double>();
  } else if (v->is_string()) {
    auto p = base::parse_float(v->get_ref<const std::string&>());
    if (!p) return std::nullopt;
    d = *p;
  } else {
    return std::nullopt;
  }
  return std::isfinite(d) ? d : 0.0;
}

// Builds the registry from parsed text; false when the whole read fails.
bool build_registry(const Json& doc, Json& reg, std::vector<std::string>& legacy) {
  if (!doc.is_object()) return false;
  for (const auto& [key, val] : doc.items()) {
    if (val.is_object()) {
      auto n = val.find("name");
      if (n == val.end() || !base::truthy(*n)) continue;
      std::string name = n->is_string() ? n->get<std::string>() : base::wire_dump(*n);
      auto t = val.find("ts");
      auto ts = ts_value(t == val.end() ? nullptr : &*t);
      if (!ts) return false;
      reg[key] = Json{{"name", name}, {"ts", *ts}};
    } else if (val.is_string() && !val.get_ref<const std::string&>().empty()) {
      reg[key] = Json{{"name", val.get<std::string>()}, {"ts", 0.0}};
      legacy.push_back(key);
    }
  }
  return true;
}

double real_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The registry file as it is now, parsed again only when it changed. Holds _devname_lock.
const Snapshot& read_file() {
  fs::path path = devname_file();
  // O_NONBLOCK: a FIFO put in the file's place must not hang a phone's request.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    g_snap = Snapshot{};
    g_snap.state = errno == ENOENT ? FileState::absent : FileState::unreadable;
    return g_snap;
  }
  auto id = base::file_identity(fd, path);
  if (!id) {
    ::close(fd);
    g_snap = Snapshot{};
    g_snap.state = FileState::unreadable;
    return g_snap;
  }
  if (g_snap.have && g_snap.trusted && g_snap.id == *id) {
    ::close(fd);
    return g_snap;
  }
  Snapshot s;
  s.have = true;
  s.id = *id;
  s.trusted = real_now() - static_cast<double>(id->mtime_ns) / 1e9 > RACY_SECS;
  std::string bytes;
  bool read_ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!read_ok) {
    s.have = false;
    s.state = FileState::unreadable;
  } else {
    auto parsed = base::parse_json_text(bytes);
    if (parsed.ok() && build_registry(parsed.value, s.reg, s.legacy)) {
      s.state = FileState::ok;
    } else {
      s.state = FileState::invalid;
      s.reg = Json::object();
      s.legacy.clear();
    }
  }
  g_snap = std::move(s);
  return g_snap;
}

std::string claim_name(const Json& claim) {
  auto it = claim.find("name");
  if (it == claim.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

double claim_ts(const Json& claim) {
  auto it = claim.find("ts");
  if (it == claim.end()) return 0.0;
  return ts_value(&*it).value_or(0.0);
}

// A name's two keys: its skeleton case-folded and as written. Two names are one when either
// pair matches: "ALICE" is "Alice" once folded, "AIice" (a capital I) is "Alice" as written, and
// with hidden characters, full-width letters or Cyrillic and Greek look-alikes it is "Alice" both
// ways.
struct NameKeys {
  std::string folded, written;
  explicit NameKeys(std::string_view name) : folded(base::same_name_key(name)), written(base::same_name_key(name, false)) {}
  bool same(const NameKeys& o) const { return folded == o.folded || written == o.written; }
};
NameKeys name_key(const Json& claim) { return NameKeys(claim_name(claim)); }

}  // namespace

fs::path devname_file() { return store::folders().DATA / "devnames.json"; }

namespace {

// The registry: device id to {"name": text, "ts": seconds}, in file order. A file that cannot
// be read as a whole reads as an empty registry. The caller holds _devname_lock.
Json _devname_load() {
  double now = base::now();
  const Snapshot& s = read_file();
  Json reg = s.reg;
  for (const auto& id : s.legacy) reg[id]["ts"] = now;
  return reg;
}

// Where an invalid registry file is moved before it is replaced: "devnames.bad.json", or
// "devnames.bad.N.json" when that name is taken.
fs::path _devname_kept_aside() {
  fs::path dir = devname_file().parent_path();
  std::error_code ec;
  fs::path p = dir / "devnames.bad.json";
  for (int n = 2; fs::symlink_status(p, ec).type() != fs::file_type::not_found; ++n) {
    if (n > 1000) return {};
    p = dir / ("devnames.bad." + std::to_string(n) + ".json");
  }
  return p;
}

// Writes the registry through a ".tmp" beside the file. False when it could not be written;
// a file that could not be read is never overwritten, and an invalid one is first kept aside
// (see _devname_kept_aside). The caller holds _devname_lock.
bool _devname_save(const Json& registry) {
  try {
    fs::path path = devname_file();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    const Snapshot& s = read_file();
    if (s.state == FileState::unreadable) return false;
    if (s.state == FileState::invalid) {
      fs::path aside = _devname_kept_aside();
      if (aside.empty() || ::rename(path.c_str(), aside.c_str()) != 0) return false;
    }
    Json doc = Json::object();
    for (const auto& [id, claim] : registry.items()) {
      doc[id] = Json{{"name", claim_name(claim)}, {"ts", claim_ts(claim)}};
    }
    auto [ok, err] = base::write_json_file(path, doc, 1);
    g_snap = Snapshot{};
    return ok;
  } catch (...) {
    base::log_swallowed("saving the device names");
    return false;
  }
}

// Merges _devname_ts_pending into the file. The caller holds _devname_lock.
void _devname_flush_ts() {
  if (_devname_ts_pending.empty()) return;
  Json reg = _devname_load();
  bool changed = false;
  for (const auto& [id, t] : _devname_ts_pending) {
    auto it = reg.find(id);
    if (it == reg.end()) continue;
    if (t > claim_ts(*it)) {
      (*it)["ts"] = t;
      changed = true;
    }
  }
  _devname_ts_pending.clear();
  if (changed) (void)_devname_save(reg);
}
}  // namespace

std::string devname_of(std::string_view did) {
  std::string id = base::normalise_did(did);
  if (id.empty()) return {};
  try {
    std::lock_guard lk(_devname_lock);
    const Snapshot& s = read_file();
    auto it = s.reg.find(id);
    return it == s.reg.end() ? std::string() : claim_name(*it);
  } catch (...) {
    base::log_swallowed("reading the device names");
    return {};
  }
}

void touch_devname(std::string_view did) {
  std::string id = base::normalise_did(did);
  if (id.empty()) return;
  double now = base::now();
  try {
    std::lock_guard lk(_devname_lock);
    _devname_ts_pending[id] = now;
    if (now - _devname_last_flush >= DEVNAME_TOUCH_FLUSH) {
      _devname_flush_ts();
      _devname_last_flush = now;
    }
  } catch (...) {
    // A lost last-use time is harmless.
  }
}

std::string devname_owner(std::string_view name) {
  std::string nm = clean_dev_name(name);
  if (nm.empty()) return {};
  const NameKeys low(nm);
  try {
    std::lock_guard lk(_devname_lock);
    const Snapshot& s = read_file();
    for (const auto& [id, claim] : s.reg.items()) {
      if (name_key(claim).same(low)) return id;
    }
  } catch (...) {
    base::log_swallowed("looking up the owner of a device name");
  }
  return {};
}

namespace {
// Whether a claim has gone unused for more than DEVNAME_KEEP_DAYS (ts 0 never yields).
bool _devname_expired(const Json& claim, double now) {
  double ts = claim.is_object() ? claim_ts(claim) : 0.0;
  return ts > 0 && now - ts > DEVNAME_KEEP_DAYS * 86400.0;
}
}  // namespace

std::pair<bool, std::string> claim_devname(std::string_view did_view, const Json& name) {
  std::string did = base::normalise_did(did_view);
  if (!valid_dev_id(did)) return {false, "bad_id"};
  std::string nm = name.is_string() ? clean_dev_name(name.get_ref<const std::string&>()) : std::string();
  if (nm.empty()) return {false, "bad_name"};
  double now = base::now();
  try {
    std::lock_guard lk(_devname_lock);
    Json reg = _devname_load();
    const NameKeys low(nm);
    std::string stale;
    for (const auto& [id, claim] : reg.items()) {
      if (id == did || !name_key(claim).same(low)) continue;
      if (!_devname_expired(claim, now)) return {false, "dup"};
      stale = id;
    }
    if (!stale.empty()) reg.erase(stale);
    reg[did] = Json{{"name", nm}, {"ts", now}};
    if (!_devname_save(reg)) return {false, "save_failed"};
    if (!stale.empty()) _devname_ts_pending.erase(stale);
    _devname_ts_pending[did] = now;
  } catch (...) {
    base::log_swallowed("claiming a device name");
    return {false, "save_failed"};
  }
  try {
    note_device(did, nm);
  } catch (...) {
    // The claim stands; the phone is named on its next request.
  }
  return {true, nm};
}

Json devname_registry_for_test() {
  std::lock_guard lk(_devname_lock);
  return _devname_load();
}

std::map<std::string, double> devname_pending_for_test() {
  std::lock_guard lk(_devname_lock);
  return _devname_ts_pending;
}

void reset_devnames_for_test() {
  std::lock_guard lk(_devname_lock);
  _devname_ts_pending.clear();
  _devname_last_flush = 0.0;
}

}  // namespace meridoka::phones
