// The phones online now: noting their requests, naming them, expiry, goodbyes, and the copy
// of their names kept in state.json across restarts.
#include "backend/phones/devices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "backend/phones/devnames.h"
#include "backend/phones/targets.h"
#include "backend/store/phone_directory.h"
#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "backend/runtime/lan.h"
#include "base/clock.h"
#include "base/device_id.h"
#include "base/unicode.h"
#include "backend/runtime/runtime.h"
#include "base/record.h"
#include "base/app_log.h"

namespace meridoka::phones {

namespace {

// Device id to OnlineDevice record (`id`, `name`, `ip`, `ts`), in insertion order, and the
// ticked receivers. Every read or change holds DEV_LOCK (plain, not re-entrant), except the
// restore at start-up before any other thread runs. DEV_LOCK is the innermost lock of the store's
// chain: taken alone, inside the state file's lock (by _dev_save), or inside the history's or the
// listing's lock (through the store's phone directory); no other lock of the backend is taken
// while it is held, so neither the registry's lock nor the state file's.
Json DEVICES = Json::object();
std::vector<std::string> TARGETS;
std::mutex DEV_LOCK;

// Removes the phones whose last request is more than DEV_TTL ago. The caller holds DEV_LOCK.
void _dev_sweep() {
  double now = base::now();
  for (auto it = DEVICES.begin(); it != DEVICES.end();) {
    if (now - base::number_of(*it, "ts") > DEV_TTL)
      it = DEVICES.erase(it);
    else
      ++it;
  }
}

// The names borne by the records other than `self`, on their same-name keys: made once for a
// phone's note, so that trying "手机 1", "手机 2" … costs one key each, not a pass over every
// phone. The caller holds DEV_LOCK. Names that differ only in compatibility forms (full-width
// letters, say) or hidden characters are the same; letter case tells reported names apart.
class BorneNames {
 public:
  explicit BorneNames(std::string_view self) {
    for (const auto& [id, rec] : DEVICES.items()) {
      if (id != self) keys_.insert(base::same_name_key(base::text_of(rec, "name"), false));
    }
  }
  bool bears(const std::string& name) const { return keys_.count(base::same_name_key(name, false)) != 0; }

 private:
  std::unordered_set<std::string> keys_;
};

std::atomic<std::uint64_t> g_goodbyes{0};

}  // namespace

std::string device_name(std::string_view did) {
  std::string id = base::normalise_did(did);
  if (id.empty()) return {};
  std::lock_guard lk(DEV_LOCK);
  auto it = DEVICES.find(id);
  if (it == DEVICES.end()) return {};
  return base::strip(base::text_of(*it, "name"));
}

std::string sender_dev(std::string_view did, std::string_view dn) {
  std::string name = device_name(did);
  if (name.empty()) name = clean_dev_name(dn);
  // The only known phone stands in for a sender that gave neither a known id nor a name, but
  // only when no id came at all: an unknown id is some other phone, not this one.
  if (name.empty() && base::strip(did).empty()) {
    std::vector<std::string> names;
    {
      std::lock_guard lk(DEV_LOCK);
      for (const auto& [id, rec] : DEVICES.items()) {
        std::string n = base::text_of(rec, "name");
        if (!n.empty()) names.push_back(std::move(n));
      }
    }
    if (names.size() == 1) name = names.front();
  }
  return clean_dev_name(name);
}

bool is_local_ip(std::string_view ip) {
  if (base::env("TALVERNIX_FAKE_REMOTE").value_or("") == "1") return false;
  return ip == "127.0.0.1" || ip == "::1" || ip == runtime::run().LAN_IP;
}

void note_device(std::string_view did_view, std::string_view name, std::string_view ip) {
  if (!valid_dev_id(did_view)) return;
  std::string did(did_view);
  try {
    touch_devname(did);
  } catch (...) {
    // A lost last-use time does not keep the phone from being noted.
  }
  // The registry is read before the phone table is locked: a file read never holds up the
  // other phones' requests. A claim made meanwhile notes the phone again itself.
  std::string claimed;
  try {
    claimed = devname_of(did);
  } catch (...) {
    base::log_swallowed("reading the claimed device name");
    claimed.clear();
  }
  bool changed = false;
  {
    std::lock_guard lk(DEV_LOCK);
    _dev_sweep();
    std::string prev_name, prev_ip;
    if (auto it = DEVICES.find(did); it != DEVICES.end()) {
      prev_name = base::text_of(*it, "name");
      prev_ip = base::text_of(*it, "ip");
    }
    std::string nm = claimed;
    if (nm.empty()) nm = clean_dev_name(name);
    if (nm.empty()) nm = prev_name;
    if (nm.empty()) {
      const BorneNames borne({});
      for (int n = 1;; ++n) {
        std::string cand = "手机 " + std::to_string(n);
        if (!borne.bears(cand)) {
          nm = cand;
          break;
        }
      }
    }
    if (nm != prev_name && claimed.empty()) {
      const BorneNames borne(did);
      if (borne.bears(nm)) {
        for (int m = 2;; ++m) {
          std::string cand = nm + " " + std::to_string(m);
          if (!borne.bears(cand)) {
            nm = cand;
            break;
          }
        }
      }
    }
    changed = nm != prev_name;
    DEVICES[did] = Json{{"id", did}, {"name", nm}, {"ip", ip.empty() ? prev_ip : std::string(ip)}, {"ts", base::now()}};
  }
  if (changed) _dev_save();
}

Json online_devices() {
  std::vector<Json> copies;
  std::vector<std::string> chosen;
  {
    std::lock_guard lk(DEV_LOCK);
    _dev_sweep();
    for (const auto& [id, rec] : DEVICES.items()) copies.push_back(rec);
    for (const auto& t : TARGETS) {
      if (DEVICES.contains(t)) chosen.push_back(t);
    }
  }
  std::stable_sort(copies.begin(), copies.end(), [](const Json& a, const Json& b) { return base::number_of(a, "ts") > base::number_of(b, "ts"); });
  Json out = Json::array();
  for (auto& rec : copies) {
    std::string id = base::text_of(rec, "id");
    rec["selected"] = chosen.empty() || std::find(chosen.begin(), chosen.end(), id) != chosen.end();
    out.push_back(std::move(rec));
  }
  return out;
}

bool drop_device(std::string_view did_view, std::string_view ip) {
  std::string did = base::normalise_did(did_view);
  if (!valid_dev_id(did)) return false;
  std::lock_guard lk(DEV_LOCK);
  if (auto it = DEVICES.find(did); it != DEVICES.end()) {
    std::string known = base::text_of(*it, "ip");
    if (!known.empty() && !ip.empty() && known != ip && !is_local_ip(ip)) return false;
    DEVICES.erase(it);
  }
  if (auto t = std::find(TARGETS.begin(), TARGETS.end(), did); t != TARGETS.end()) TARGETS.erase(t);
  ++g_goodbyes;
  return true;
}

std::uint64_t devices_epoch() { return g_goodbyes.load(); }

void _store_targets(std::vector<std::string> ids) {
  std::lock_guard lk(DEV_LOCK);
  TARGETS = std::move(ids);
}

std::vector<std::string> _ticked_targets() {
  std::lock_guard lk(DEV_LOCK);
  return TARGETS;
}

void reset_devices_for_test() {
  std::lock_guard lk(DEV_LOCK);
  DEVICES = Json::object();
  TARGETS.clear();
}

void put_device_for_test(const std::string& did, Json record) {
  std::lock_guard lk(DEV_LOCK);
  DEVICES[did] = std::move(record);
}

void erase_device_for_test(const std::string& did) {
  std::lock_guard lk(DEV_LOCK);
  DEVICES.erase(did);
}

void _dev_save() {
  try {
    store::StateChange change;
    Json& doc = store::state_doc();  // the kept list itself: its records are not copied
    Json names = Json::object();
    {
      std::lock_guard lk(DEV_LOCK);
      for (const auto& [id, rec] : DEVICES.items()) {
        std::string n = base::text_of(rec, "name");
        if (!n.empty()) names[id] = Json{{"name", n}};
      }
    }
    if (!doc.is_object()) return;
    doc["devices"] = std::move(names);
    try {
      store::save_state_changed(doc, {});  // no record changed: only the names beside the list
    } catch (...) {
      store::forget_state();
      throw;
    }
    change.commit();
  } catch (...) {
    // state.json stays as it was; the table in memory is not affected.
  }
}

namespace {
// Whether a JSON value counts as empty the way the state file's readers treat it.
bool is_empty_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>() == 0.0;
    case Json::value_t::string: return v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return v.empty();
    default: return false;
  }
}
}  // namespace

void _dev_load() {
  try {
    Json doc;
    {
      std::lock_guard state_lk(store::state_lock());
      doc = store::load_state();
    }
    if (!doc.is_object()) return;
    // Nothing else runs yet at start-up; the lock costs nothing and keeps a later call safe.
    std::lock_guard lk(DEV_LOCK);
    auto devs = doc.find("devices");
    if (devs == doc.end() || !devs->is_object()) return;
    for (const auto& [id, entry] : devs->items()) {
      std::string name;
      if (!is_empty_value(entry)) {
        if (!entry.is_object()) return;  // an entry of another shape ends the restore here
        auto n = entry.find("name");
        if (n != entry.end() && !is_empty_value(*n)) {
          if (!n->is_string()) return;
          name = clean_dev_name(n->get<std::string>());
        }
      }
      if (id.empty() || name.empty() || DEVICES.contains(id)) continue;
      DEVICES[id] = Json{{"id", id}, {"name", name}, {"ip", ""}, {"ts", 0.0}};
    }
  } catch (...) {
    // The start-up goes on with what was restored.
  }
}

void attach_store() {
  store::PhoneDirectory d;
  d.device_name = [](std::string_view did) { return device_name(did); };
  d.send_targets = [] { return send_targets(); };
  d.sender_dev = [](std::string_view did, std::string_view dn) { return sender_dev(did, dn); };
  d.online_names = [] {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> g(DEV_LOCK);
    if (!DEVICES.is_object()) return names;
    for (const auto& [id, rec] : DEVICES.items()) {
      if (!rec.is_object()) continue;
      auto n = rec.find("name");
      if (n != rec.end() && n->is_string() && !n->get_ref<const std::string&>().empty())
        names.push_back(n->get<std::string>());
    }
    return names;
  };
  store::set_phone_directory(std::move(d));
}

}  // namespace meridoka::phones
