// Delivery marks, the per-phone view, recall and removal.
#include "backend/store/marks.h"

#include <unistd.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "backend/store/zip_copy.h"
#include "base/device_id.h"
#include "base/part_texts.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::store {

namespace {

bool id_is(const Json& rec, std::string_view iid) {
  auto it = rec.find("id");
  return it != rec.end() && it->is_string() && it->get_ref<const std::string&>() == iid;
}

const Json& member_or_null(const Json& rec, const char* key) {
  static const Json null_value;
  auto it = rec.find(key);
  return it == rec.end() ? null_value : *it;
}

// A mark time as whole seconds, the fraction cut off; 0 for no mark.
std::int64_t whole_seconds(const Json& v) {
  double d = 0;
  if (v.is_number() && !v.is_boolean()) {
    d = v.get<double>();
  } else if (v.is_boolean()) {
    d = v.get<bool>() ? 1 : 0;
  } else if (v.is_string()) {
    auto p = base::parse_float(v.get_ref<const std::string&>());
    d = p ? *p : 0;
  }
  if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return 0;
  return static_cast<std::int64_t>(std::trunc(d));
}

// Records the mark `name` ("got" or "dropped") of phone dev (may be empty) from ip, made at now.
void put_mark(Json& rec, const std::string& name, std::string_view dev, std::string_view ip, double now) {
  if (!dev.empty()) {
    Json per_phone = member_or_null(rec, (name + "_dev").c_str());
    if (!per_phone.is_object()) per_phone = Json::object();
    per_phone[std::string(dev)] = now;
    rec[name + "_dev"] = std::move(per_phone);
  }
  const bool addressed = truthy(member_or_null(rec, "to"));
  if (dev.empty() || !addressed) {
    if (!truthy(member_or_null(rec, name.c_str()))) rec[name] = now;
    rec[name + "_by"] = std::string(ip);
  }
}

// Whether the item already counts as taken by phone dev: its own entry, or, for a phone that
// names no device, the whole-item mark made from the same address.
bool got_already(const Json& rec, std::string_view dev, std::string_view ip) {
  if (!dev.empty()) {
    const Json& per_phone = member_or_null(rec, "got_dev");
    if (!per_phone.is_object()) return false;
    auto at = per_phone.find(std::string(dev));
    return at != per_phone.end() && truthy(*at);
  }
  const Json& by = member_or_null(rec, "got_by");
  return truthy(member_or_null(rec, "got")) && by.is_string() && by.get_ref<const std::string&>() == ip;
}

}  // namespace

bool delivered_already(const Json& rec, std::string_view dev, std::string_view ip) { return got_already(rec, dev, ip); }

bool mark_delivered(std::string_view iid, std::string_view dev, std::string_view ip) {
  const double now = base::now();
  return change_unsaved([iid = std::string(iid), dev = std::string(dev), ip = std::string(ip), now](Json& doc) -> const void* {
    for (auto& rec : state_files(doc)) {
      if (!id_is(rec, iid)) continue;
      if (got_already(rec, dev, ip)) return nullptr;
      put_mark(rec, "got", dev, ip, now);
      return base::PartTexts::part_key(rec);
    }
    return nullptr;
  });
}

bool mark_item_state(std::string_view iid, std::string_view field, std::string_view dev, std::string_view ip) {
  const std::string name = field == "got" ? "got" : "dropped";
  const double now = base::now();
  return with_state_change([&] {
    Json& doc = state_doc();
    Json& files = state_files(doc);
    for (auto& rec : files) {
      if (!id_is(rec, iid)) continue;
      try {
        put_mark(rec, name, dev, ip, now);
        save_marks_changed(doc, {base::PartTexts::part_key(rec)});
      } catch (...) {
        forget_state();
        throw;
      }
      return true;
    }
    return false;
  });
}

bool view_is_item(const Json& it, std::string_view dev) {
  if (!it.is_object() || dev.empty()) return true;
  const Json& got = member_or_null(it, "got_dev");
  const Json& dropped = member_or_null(it, "dropped_dev");
  const bool got_empty = !got.is_object() || got.empty();
  const bool dropped_empty = !dropped.is_object() || dropped.empty();
  return !truthy(member_or_null(it, "to")) && got_empty && dropped_empty;
}

Json view_for_dev(const Json& it, std::string_view dev) {
  if (view_is_item(it, dev)) return it;
  const Json& got = member_or_null(it, "got_dev");
  const Json& dropped = member_or_null(it, "dropped_dev");
  const bool got_empty = !got.is_object() || got.empty();
  const bool dropped_empty = !dropped.is_object() || dropped.empty();
  const std::string key(dev);
  Json view = it;
  view["got"] = !got_empty && got.contains(key) ? whole_seconds(got[key]) : 0;
  view["dropped"] = !dropped_empty && dropped.contains(key) ? whole_seconds(dropped[key]) : 0;
  return view;
}

std::int64_t recall_left(const Json& it, std::string_view dev) {
  if (!it.is_object()) return 0;
  auto is_text = [](const Json& v, std::string_view t) { return v.is_string() && v.get_ref<const std::string&>() == t; };
  if (!is_text(member_or_null(it, "sender"), "手机")) return 0;
  const Json& kind = member_or_null(it, "kind");
  if (!is_text(kind, "file") && !is_text(kind, "text")) return 0;
  const Json& devid = member_or_null(it, "devid");
  std::string owner = devid.is_string() ? base::normalise_did(devid.get_ref<const std::string&>()) : "";
  if (dev.empty() || owner.empty() || owner != dev) return 0;
  const Json& ts = member_or_null(it, "ts");
  if (truthy(ts) && !(ts.is_number() || ts.is_boolean() ||
                      (ts.is_string() && base::parse_float(ts.get_ref<const std::string&>())))) {
    return 0;  // a time that is no number
  }
  double left = static_cast<double>(folders().RECALL_SECS) - (base::now() - ts_value(it));
  if (!std::isfinite(left) || left <= 0) return 0;
  return static_cast<std::int64_t>(std::trunc(left));
}

bool remove_item(std::string_view iid) {
  std::optional<std::filesystem::path> to_delete;
  {
    StateChange change;
    Json& doc = state_doc();
    Json& files = state_files(doc);
    std::optional<Json> last;
    for (const auto& rec : files) {
      if (id_is(rec, iid)) last = rec;
    }
    if (!last) return false;
    try {
      Json others = Json::array();
      for (auto& rec : files) {
        if (!id_is(rec, iid)) others.push_back(std::move(rec));
      }
      files = std::move(others);
      // Pruned now, by the one taking the item out, rather than by the next reader of the list.
      save_state_pruned(doc, {});
    } catch (...) {
      forget_state();
      throw;
    }

    const Json& stored = member_or_null(*last, "stored");
    const bool received = member_or_null(*last, "kind") == "file" && stored.is_string() &&
                          !stored.get_ref<const std::string&>().empty() && !truthy(member_or_null(*last, "src"));
    if (received) {
      // Another item that still names this file keeps it.
      bool shared = false;
      for (const auto& rec : doc["files"]) {
        shared = shared || (member_or_null(rec, "stored") == stored && !truthy(member_or_null(rec, "src")));
      }
      if (!shared) to_delete = recv_path(stored.get_ref<const std::string&>());
    }
    // The file goes only once the list without its item is on disk.
    change.commit();
  }
  if (to_delete) (void)::unlink(to_delete->c_str());  // already gone, or a folder: nothing to do
  remove_zip_copies(iid);
  return true;
}

}  // namespace meridoka::store
