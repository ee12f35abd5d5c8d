// The transfer history, its rows and order, and its seeding from the shared list.
#include "backend/store/history.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "backend/store/phone_directory.h"
#include "backend/store/bad_file.h"
#include "backend/store/csv_mirror.h"
#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/file_identity.h"
#include "base/json_file.h"
#include "base/part_texts.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/app_log.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

// A value read as a floating-point number the way the history reads times: missing, null,
// false and "" are 0; text is the number it spells. Nothing when it cannot be read.
std::optional<double> as_float(const Json* v) {
  if (!v || v->is_null()) return 0.0;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return 0.0;
    return base::parse_float(s);
  }
  return std::nullopt;
}

// A value read as a whole number (fractions cut toward zero): missing, null, false and "" are
// 0; text must spell a whole number. Nothing when it cannot be read.
std::optional<std::int64_t> as_int(const Json* v) {
  if (!v || v->is_null()) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return 0;
    return base::parse_int(s);
  }
  return std::nullopt;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Json make_row(const std::string& name, std::int64_t size, const std::string& dev, double ts, const std::string& iid) {
  Json row = Json::object();
  row["hid"] = base::new_id();
  row["name"] = name;
  row["size"] = size;
  row["dev"] = dev;
  row["ts"] = ts;
  row["iid"] = iid;
  return row;
}

// The rows of a loaded list that survive: maps whose `name` is text that is not blank.
Json kept_rows(const Json& list) {
  Json out = Json::array();
  for (const auto& row : list) {
    if (!row.is_object()) continue;
    const Json* name = member(row, "name");
    if (!name || !name->is_string() || base::strip(name->get_ref<const std::string&>()).empty()) continue;
    out.push_back(row);
  }
  return out;
}

// The repaired document of history.json as this process last read or wrote it, trusted while
// the file on disk is still that file: a file edited, replaced or removed by anyone else is
// read again. Guarded by hist_lock().
base::KeptFile<Json>& kept_hist() {
  static base::KeptFile<Json> k;
  return k;
}

// Each row's text as it stands in history.json, kept for the next save. Guarded by hist_lock().
base::PartTexts& row_texts() {
  static base::PartTexts t;
  return t;
}

// The rows newest first, in place, moved rather than copied (stable, as _hist_sort).
void sort_rows(Json& rows) {
  std::vector<double> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(_hist_ts(row).value_or(0.0));
  if (std::is_sorted(keys.begin(), keys.end(), [](double a, double b) { return a > b; })) return;
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
  Json out = Json::array();
  for (std::size_t i : order) out.push_back(std::move(rows[i]));
  rows = std::move(out);
}

// The repaired document as stored (seeded and saved when the file is absent), the kept one
// when the file has not changed since. Call with hist_lock() held.
Json& hist_doc();

}  // namespace

fs::path hist_file() { return folders().DATA / "history.json"; }

std::recursive_mutex& hist_lock() {
  static std::recursive_mutex m;
  return m;
}

std::string _hist_kind(std::string_view kind) { return kind == "recv" ? "recv" : "sent"; }

Json _hist_blank() { return Json{{"sent", Json::array()}, {"recv", Json::array()}}; }

std::optional<double> _hist_ts(const Json& row) {
  const Json* v = member(row, "ts");
  auto t = as_float(v);
  if (t && std::isnan(*t)) return std::nullopt;
  return t;
}

Json _hist_sort(const Json& rows) {
  if (!rows.is_array()) return Json::array();
  std::vector<std::pair<double, const Json*>> keyed;
  keyed.reserve(rows.size());
  for (const auto& row : rows) keyed.emplace_back(_hist_ts(row).value_or(0.0), &row);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (const auto& [key, row] : keyed) out.push_back(*row);
  return out;
}

namespace {

Json& hist_doc() {
  const fs::path file = hist_file();
  auto& k = kept_hist();
  if (k.current(file)) return k.doc;
  k.forget();
  auto r = base::read_json_file(file);
  if (r.status == base::ReadStatus::absent) {
    Json doc = _hist_seed();
    if (!_hist_save(doc).first) {
      k.forget();
      k.doc = std::move(doc);
    }
    return k.doc;
  }
  Json doc = _hist_blank();
  if (r.ok() && r.value.is_object()) {
    for (const char* kind : {"sent", "recv"}) {
      const Json* list = member(r.value, kind);
      if (list && list->is_array()) doc[kind] = kept_rows(*list);
    }
  }
  // Only a file that holds a usable history is trusted: a damaged one is looked at again by the
  // save that sets it aside.
  if (r.ok() && r.value.is_object()) {
    k.trust(file, std::move(doc));
  } else {
    k.doc = std::move(doc);
  }
  return k.doc;
}

}  // namespace

Json _hist_load() {
  return hist_doc();
}

namespace {

// Saves a document of exactly the two lists, taken over rather than copied.
std::pair<bool, std::string> save_doc(Json out) {
  const fs::path file = hist_file();
  // What is there now decides whether it may be replaced; the file this process last read or
  // wrote needs no second look.
  if (!kept_hist().current(file)) {
    auto current = base::read_json_file(file);
    if (current.status == base::ReadStatus::unreadable)
      return {false, "history file cannot be read, not replaced: " + current.error};
    if (current.status == base::ReadStatus::invalid || (current.ok() && !current.value.is_object())) {
      auto [moved, why] = move_bad_file_aside(file);
      if (!moved) return {false, "cannot keep the damaged history file aside: " + why};
    }
  }
  kept_hist().forget();
  auto [ok, err] = base::write_file_atomic(file, base::file_text_with_parts(out, row_texts()));
  if (!ok) return {false, err};
  _hist_csv_sync(out);
  kept_hist().trust(file, std::move(out));
  return {true, {}};
}

}  // namespace

std::pair<bool, std::string> _hist_save(const Json& doc) {
  Json out = Json::object();
  for (const char* kind : {"sent", "recv"}) {
    const Json* list = member(doc, kind);
    out[kind] = list && list->is_array() ? *list : Json::array();
  }
  return save_doc(std::move(out));
}

std::optional<Json> hist_add(std::string_view kind_in, std::string_view name_in, std::int64_t size,
                             std::string_view dev_in, std::string_view iid_in, std::optional<double> ts) {
  const std::string kind = _hist_kind(kind_in);
  if (!rec_enabled(kind)) return std::nullopt;
  const std::string name = base::strip(base::fix_utf8(name_in));
  if (name.empty()) return std::nullopt;

  double when = ts.value_or(0.0);
  if (when == 0.0 || !std::isfinite(when)) when = base::now();
  Json row = make_row(base::prefix_code_points(name, HIST_NAME_MAX), size,
                      base::prefix_code_points(base::strip(base::fix_utf8(dev_in)), HIST_DEV_MAX), when,
                      base::prefix_code_points(base::strip(base::fix_utf8(iid_in)), HIST_IID_MAX));
  const std::string& iid = row["iid"].get_ref<const std::string&>();
  const std::string& dev = row["dev"].get_ref<const std::string&>();

  std::lock_guard<std::recursive_mutex> lk(hist_lock());
  Json& doc = hist_doc();
  Json rows = Json::array();
  rows.push_back(Json());  // the new row's place, filled below
  struct Untrust {  // the kept document is changed in place: trusted again only once saved
    bool armed = true;
    ~Untrust() {
      if (armed) kept_hist().forget();
    }
  } untrust;
  for (auto& old : doc[kind]) {
    bool same = false;
    if (!iid.empty()) {
      const Json* oiid = member(old, "iid");
      const Json* odev = member(old, "dev");
      const bool dev_eq = (!odev || odev->is_null()) ? dev.empty() : (odev->is_string() && *odev == dev);
      same = oiid && oiid->is_string() && *oiid == iid && dev_eq;
    }
    if (!same) {
      rows.push_back(std::move(old));
      continue;
    }
    const Json* ohid = member(old, "hid");
    if (ohid && ohid->is_string() && !ohid->empty()) row["hid"] = *ohid;
    if (auto ots = as_float(member(old, "ts")); ots && std::isfinite(*ots) && *ots > row["ts"].get<double>())
      row["ts"] = *ots;
  }
  rows[0] = row;
  sort_rows(rows);
  if (rows.size() > static_cast<std::size_t>(HIST_MAX)) rows.erase(rows.begin() + HIST_MAX, rows.end());
  // The kept document takes the change; a failed save leaves it untrusted, so the next
  // operation reads the file again.
  doc[kind] = std::move(rows);
  untrust.armed = !save_doc(std::move(doc)).first;
  return row;
}

Json hist_list(std::string_view kind_in) {
  const std::string kind = _hist_kind(kind_in);
  std::lock_guard<std::recursive_mutex> lk(hist_lock());
  return _hist_sort(hist_doc()[kind]);
}

int hist_delete(std::string_view kind, const std::vector<std::string>& hids) {
  return hist_delete_checked(kind, hids).removed;
}

HistDeleteResult hist_delete_checked(std::string_view kind_in, const std::vector<std::string>& hids) {
  const std::string kind = _hist_kind(kind_in);
  std::set<std::string> gone;
  for (const auto& h : hids)
    if (!h.empty()) gone.insert(h);
  if (gone.empty()) return {};

  std::lock_guard<std::recursive_mutex> lk(hist_lock());
  Json& doc = hist_doc();
  Json kept = Json::array();
  for (const auto& row : doc[kind]) {
    const Json* hid = member(row, "hid");
    if (hid && hid->is_string() && gone.count(hid->get<std::string>())) continue;
    kept.push_back(row);
  }
  const int removed = static_cast<int>(doc[kind].size() - kept.size());
  if (removed <= 0) return {};
  Json whole = doc;  // the kept copy stays as the file until the save is done
  whole[kind] = std::move(kept);
  auto [ok, err] = save_doc(std::move(whole));
  if (!ok) return {0, err.empty() ? std::string("save failed") : err};
  return {removed, {}};
}

Json _hist_seed() {
  Json items = Json::array();
  try {
    items = list_items();
  } catch (...) {
    base::log_swallowed("reading the list to seed the history");
    items = Json::array();
  }
  return _hist_seed_from(items);
}

Json _hist_seed_from(const Json& items) {
  Json doc = _hist_blank();
  if (!items.is_array()) return doc;
  const double seeded_at = base::now();
  for (const auto& item : items) {
    try {
      if (!item.is_object() || text_or_empty(item, "kind") != "file") continue;
      auto ts = as_float(member(item, "ts"));
      auto size = as_int(member(item, "size"));
      if (!ts || !size || !std::isfinite(*ts)) continue;
      const double when = *ts == 0.0 ? seeded_at : *ts;
      const Json* name_v = member(item, "name");
      if (name_v && !name_v->is_string() && !name_v->is_null()) continue;
      const std::string name = base::strip(text_or_empty(item, "name"));
      if (name.empty()) continue;
      const std::string sender = text_or_empty(item, "sender");
      const std::string iid = text_or_empty(item, "id");
      if (sender == "电脑") {
        const Json* got_dev = member(item, "got_dev");
        if (got_dev && got_dev->is_object() && !got_dev->empty()) {
          for (const auto& [did, at] : got_dev->items()) {
            auto t = as_float(&at);
            const double row_ts = (t && std::isfinite(*t) && *t != 0.0) ? *t : when;
            const std::string dev = did.empty() ? std::string() : phone_name(did);
            doc["sent"].push_back(make_row(name, *size, dev, row_ts, iid));
          }
        } else if (const Json* got = member(item, "got"); got && truthy(*got)) {
          auto t = as_float(got);
          if (!t || !std::isfinite(*t)) continue;
          doc["sent"].push_back(make_row(name, *size, "", *t, iid));
        }
      } else if (sender == "手机") {
        doc["recv"].push_back(make_row(name, *size, text_or_empty(item, "dev"), when, iid));
      }
    } catch (...) {
      // A malformed item is left out; the others are still seeded.
    }
  }
  for (const char* kind : {"sent", "recv"}) {
    Json sorted = _hist_sort(doc[kind]);
    if (sorted.size() > static_cast<std::size_t>(HIST_MAX)) sorted.erase(sorted.begin() + HIST_MAX, sorted.end());
    doc[kind] = std::move(sorted);
  }
  return doc;
}

}  // namespace meridoka::store
