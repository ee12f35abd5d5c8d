// Preferences (cached, in prefs.json) and the window position (winpos.json).
#include "backend/store/prefs.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include "backend/store/bad_file.h"
#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/json_file.h"
#include "base/text.h"

namespace meridoka::store {

namespace fs = std::filesystem;

const Prefs PREF_DEFAULTS = Json{
    {"record_sent", false}, {"record_recv", false}, {"mod_send", true}, {"mod_recv", true}, {"mod_text", true},
};

fs::path prefs_file() { return folders().DATA / "prefs.json"; }
fs::path winpos_file() { return folders().DATA / "winpos.json"; }

namespace {

// Recursive because prefs_set and prefs_set_saved hold it while they call prefs_load, which locks
// it again.
std::recursive_mutex& prefs_lock() {
  static std::recursive_mutex m;
  return m;
}

// How the last read of prefs.json went, when it did not give the stored switches.
enum class FileTrouble { none, unreadable, invalid };

// Empty until the first read. The cache, the trouble flag and the pending changes describe one
// state and change together under prefs_lock.
std::optional<Prefs> _prefs_cache;
FileTrouble _prefs_trouble = FileTrouble::none;
// Changes made while the file could not be read, applied over its values once it can be.
Json _prefs_pending = Json::object();

// Reads prefs.json: the defaults with the file's values over them, and how the read went.
Prefs read_prefs_file(FileTrouble& trouble) {
  Prefs p = PREF_DEFAULTS;
  trouble = FileTrouble::none;
  auto r = base::read_json_file(prefs_file());
  if (r.status == base::ReadStatus::unreadable) {
    trouble = FileTrouble::unreadable;
  } else if (r.status == base::ReadStatus::invalid || (r.ok() && !r.value.is_object())) {
    trouble = FileTrouble::invalid;
  } else if (r.ok()) {
    // Walks the keys of the defaults, not those of the file: a switch the file lacks keeps its
    // default, and an unknown key is left out, so the next write drops it.
    for (auto it = p.begin(); it != p.end(); ++it) {
      auto v = r.value.find(it.key());
      if (v != r.value.end()) it.value() = truthy(*v);
    }
  }
  return p;
}

void apply_values(Prefs& p, const Json& values) {
  if (!values.is_object()) return;
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Tested against PREF_DEFAULTS rather than p, because p may be _prefs_pending, which starts
    // empty and would otherwise take no key at all.
    if (PREF_DEFAULTS.contains(it.key())) p[it.key()] = truthy(it.value());
  }
}

// Converts a JSON value to a 64-bit integer, or to nothing when it has none. Fractions are cut
// toward zero: 3.9 gives 3 and -3.9 gives -3.
std::optional<std::int64_t> whole_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Casting a double outside the integer's range is undefined, so the bound sits just below
    // 2^63, about 9.223e18.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return base::parse_int(v.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

Prefs prefs_load() {
  std::lock_guard<std::recursive_mutex> g(prefs_lock());
  if (_prefs_cache) return *_prefs_cache;
  _prefs_cache = read_prefs_file(_prefs_trouble);
  _prefs_pending = Json::object();
  return *_prefs_cache;
}

namespace {

// The caller holds prefs_lock. Returns the switches as they now stand in memory; `written` becomes
// true only once they have reached the disk.
Prefs prefs_set_impl(const Json& values, bool& written) {
  written = false;
  Prefs p = prefs_load();
  if (_prefs_trouble == FileTrouble::unreadable) {
    // Try again: the switches stored in the file win over the defaults we started from.
    FileTrouble now;
    Prefs from_file = read_prefs_file(now);
    if (now != FileTrouble::unreadable) {
      _prefs_trouble = now;
      // Later layers win: the file, then the changes held back, then this call's values. With
      // mod_text true in the file and false pending, it ends false unless `values` names it.
      p = from_file;
      apply_values(p, _prefs_pending);
      _prefs_pending = Json::object();
    }
  }
  apply_values(p, values);
  // Cached before any disk work, so the change holds for the run even when a step below fails.
  _prefs_cache = p;
  if (_prefs_trouble == FileTrouble::unreadable) {
    apply_values(_prefs_pending, values);  // kept for the moment the file can be read again
    return p;
  }
  std::error_code ec;
  fs::create_directories(folders().DATA, ec);
  if (_prefs_trouble == FileTrouble::invalid) {
    std::error_code sec;
    // symlink_status does not follow links, so a dangling link still counts as present and is
    // moved. When an earlier call moved the file but failed to write, nothing is found here and
    // the write is simply tried again.
    if (fs::symlink_status(prefs_file(), sec).type() != fs::file_type::not_found) {
      // The bad file could not be moved, so it is left alone; the trouble stays `invalid` and the
      // next change tries again.
      if (!move_bad_file_aside(prefs_file()).first) return p;
    }
  }
  if (base::write_json_file(prefs_file(), p, 1).first) {
    _prefs_trouble = FileTrouble::none;
    written = true;
  }
  return p;
}

}  // namespace

Prefs prefs_set(const Json& values) {
  std::lock_guard<std::recursive_mutex> g(prefs_lock());
  bool written;
  return prefs_set_impl(values, written);
}

std::pair<bool, Prefs> prefs_set_saved(const Json& values) {
  std::lock_guard<std::recursive_mutex> g(prefs_lock());
  // Loaded before the snapshot below, since a first load itself fills the cache and sets the
  // trouble flag.
  Prefs before = prefs_load();
  auto cache = _prefs_cache;
  auto trouble = _prefs_trouble;
  Json pending = _prefs_pending;
  bool written;
  Prefs after = prefs_set_impl(values, written);
  if (written) return {true, after};
  // All three go back together: a refused change left in _prefs_pending would come into force once
  // the file could be read.
  _prefs_cache = cache;
  _prefs_trouble = trouble;
  _prefs_pending = pending;
  return {false, before};
}

Prefs prefs_reload() {
  {
    std::lock_guard<std::recursive_mutex> g(prefs_lock());
    _prefs_cache.reset();
  }
  // Another thread may refill the cache before this call locks again; its fresh read is then
  // returned.
  return prefs_load();
}

bool mod_enabled(std::string_view kind) {
  const char* key = kind == "send" ? "mod_send" : kind == "recv" ? "mod_recv" : kind == "text" ? "mod_text" : nullptr;
  if (!key) return true;
  // The key is present and boolean, as both the file reader and apply_values store only truth
  // values under known keys.
  return prefs_load()[key].get<bool>();
}

Json mods() {
  return Json{{"send", mod_enabled("send")}, {"recv", mod_enabled("recv")}, {"text", mod_enabled("text")}};
}

bool rec_enabled(std::string_view kind) {
  return prefs_load()[kind == "recv" ? "record_recv" : "record_sent"].get<bool>();
}

Json winpos_load() {
  auto r = base::read_json_file(winpos_file());
  if (!r.ok() || !r.value.is_object()) return Json::object();
  auto x = r.value.find("x"), y = r.value.find("y");
  if (x == r.value.end() || y == r.value.end()) return Json::object();
  // A position counts only as a pair: one unusable coordinate discards the other too.
  auto xi = whole_number(*x), yi = whole_number(*y);
  if (!xi || !yi) return Json::object();
  return Json{{"x", *xi}, {"y", *yi}};
}

void winpos_save(const Json& x, const Json& y) {
  auto xi = whole_number(x), yi = whole_number(y);
  if (!xi || !yi) return;
  std::error_code ec;
  // Failures from here on are ignored, and the caller is not told whether the position was stored.
  fs::create_directories(folders().DATA, ec);
  (void)base::write_json_file(winpos_file(), Json{{"x", *xi}, {"y", *yi}}, -1);
}

}  // namespace meridoka::store
