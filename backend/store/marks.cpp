// Delivery marks, the per-phone view, recall and removal.
#include "backend/store/marks.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

// The addresses that each item was delivered to by phones that name no device, since its
// whole-item mark was first made: the record keeps only the latest one (`got_by`), so without
// these every download from another address than the last would take the list's lock to mark
// again what is marked already. Known to this run only, and to the list they were made on.
class AddressDeliveries {
 public:
  // Whether ip had item iid, whose whole-item mark is `got` now, delivered already.
  bool has(std::string_view iid, const Json& got, std::string_view ip) {
    const auto first = mark_time(got);
    if (!first) return false;
    std::lock_guard<std::mutex> g(m_);
    if (file_ != folders().STATE_FILE) return false;
    auto at = by_item_.find(std::string(iid));
    return at != by_item_.end() && at->second.first == *first && at->second.ips.count(std::string(ip)) != 0;
  }
  // Notes that ip has item iid, whose whole-item mark is `got`, delivered.
  void note(const std::string& iid, const Json& got, const std::string& ip) {
    const auto first = mark_time(got);
    if (!first) return;
    std::lock_guard<std::mutex> g(m_);
    if (file_ != folders().STATE_FILE) {
      by_item_.clear();
      file_ = folders().STATE_FILE;
    }
    if (by_item_.size() >= MOST_ITEMS && !by_item_.count(iid)) by_item_.clear();
    Item& item = by_item_[iid];
    if (item.first != *first) {
      item.first = *first;
      item.ips.clear();
    }
    if (item.ips.size() < MOST_ADDRESSES) item.ips.insert(ip);
  }
  void forget(std::string_view iid) {
    std::lock_guard<std::mutex> g(m_);
    by_item_.erase(std::string(iid));
  }

 private:
  // More than the list holds; and more addresses than a LAN has phones.
  static constexpr std::size_t MOST_ITEMS = 1024, MOST_ADDRESSES = 1024;
  struct Item {
    double first = 0;  // the whole-item mark the addresses were noted under
    std::unordered_set<std::string> ips;
  };
  // A whole-item mark that is set, as its time (a mark made again elsewhere is another time).
  static std::optional<double> mark_time(const Json& got) {
    if (!truthy(got)) return std::nullopt;
    if (got.is_number()) return got.get<double>();
    return std::nullopt;  // a mark of another shape: checked under the list's lock each time
  }
  std::mutex m_;
  std::filesystem::path file_;
  std::unordered_map<std::string, Item> by_item_;
};
AddressDeliveries& address_deliveries() {
  static AddressDeliveries* d = new AddressDeliveries;  // connection threads may still mark at exit
  return *d;
}

}  // namespace

bool delivered_already(const Json& rec, std::string_view dev, std::string_view ip) {
  if (got_already(rec, dev, ip)) return true;
  if (!dev.empty()) return false;
  auto id = rec.find("id");
  return id != rec.end() && id->is_string() &&
         address_deliveries().has(id->get_ref<const std::string&>(), member_or_null(rec, "got"), ip);
}

bool mark_delivered(std::string_view iid, std::string_view dev, std::string_view ip) {
  const double now = base::now();
  // The whole-item mark after the change, for a phone that names no device: taken by the
  // change's first run, here; the change is kept and made again on the list should it be read
  // again before its save, maybe on another thread.
  struct After {
    std::atomic<bool> first{true};
    Json got;
  };
  auto after = std::make_shared<After>();
  const bool made = change_unsaved([iid = std::string(iid), dev = std::string(dev), ip = std::string(ip), now,
                                    after](Json& doc) -> const void* {
    const bool first = after->first.exchange(false);
    for (auto& rec : state_files(doc)) {
      if (!id_is(rec, iid)) continue;
      const bool had = delivered_already(rec, dev, ip);
      if (!had) put_mark(rec, "got", dev, ip, now);
      if (first && dev.empty()) after->got = member_or_null(rec, "got");
      return had ? nullptr : base::PartTexts::part_key(rec);
    }
    return nullptr;
  });
  if (dev.empty()) address_deliveries().note(std::string(iid), after->got, std::string(ip));
  return made;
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
    address_deliveries().forget(iid);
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
