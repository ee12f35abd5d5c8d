// Live upload progress.
#include "backend/store/progress.h"

#include <cmath>
#include <map>

#include "base/clock.h"
#include "base/record.h"

namespace meridoka::store {

namespace {
// Item id to UploadProgress, in insertion order; a replaced entry keeps its place.
Json& uploads() {
  static Json table = Json::object();
  return table;
}

// Item id to the time its last piece ended, for the entries waiting for their next piece.
std::map<std::string, double, std::less<>>& paused() {
  static std::map<std::string, double, std::less<>> table;
  return table;
}

// Drops the entries whose next piece did not come in time.
void drop_stale_pauses(double now) {
  auto& p = paused();
  for (auto it = p.begin(); it != p.end();) {
    if (now - it->second > UP_PIECE_GAP_SECS) {
      uploads().erase(it->first);
      it = p.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::mutex& uploads_lock() {
  static std::mutex m;
  return m;
}

void _up_begin(std::string_view iid, std::string_view name, std::int64_t size, std::string_view sender,
               std::int64_t done, std::string_view dev) {
  std::lock_guard<std::mutex> lk(uploads_lock());
  double now = base::now();
  auto& table = uploads();
  if (auto p = paused().find(iid); p != paused().end()) {
    const double paused_at = p->second;  // read before the erase frees the entry
    paused().erase(p);
    auto it = table.find(std::string(iid));
    if (it != table.end() && now - paused_at <= UP_PIECE_GAP_SECS && base::number_of(*it, "done", -1) == done) {
      // The next piece: the same row goes on, its rate measured from here.
      (*it)["_last_t"] = now;
      (*it)["_last_done"] = done;
      return;
    }
  }
  Json e = Json::object();
  e["id"] = std::string(iid);
  e["name"] = std::string(name);
  e["size"] = size;
  e["done"] = done;
  e["sender"] = std::string(sender);
  e["dev"] = std::string(dev);
  e["ts"] = now;
  e["receiving"] = true;
  e["_last_t"] = now;
  e["_last_done"] = done;
  e["rate"] = 0.0;
  e["eta"] = 0;
  table[std::string(iid)] = std::move(e);
}

void _up_step(std::string_view iid, std::int64_t done) {
  std::lock_guard<std::mutex> lk(uploads_lock());
  auto& table = uploads();
  auto it = table.find(std::string(iid));
  if (it == table.end()) return;
  Json& e = *it;
  e["done"] = done;
  double now = base::now();
  double dt = now - base::number_of(e, "_last_t", now);
  if (dt < UP_SAMPLE_SECS) return;
  double delta = static_cast<double>(done) - base::number_of(e, "_last_done", static_cast<double>(done));
  if (delta > 0) {
    double rate = delta / dt;
    double left = std::max(0.0, base::number_of(e, "size", 0) - static_cast<double>(done));
    e["rate"] = rate;
    e["eta"] = rate > 0 ? static_cast<std::int64_t>(std::floor(left / rate)) : 0;
  }
  e["_last_t"] = now;
  e["_last_done"] = done;
}

void _up_end(std::string_view iid) {
  std::lock_guard<std::mutex> lk(uploads_lock());
  uploads().erase(std::string(iid));
  if (auto p = paused().find(iid); p != paused().end()) paused().erase(p);
}

void _up_pause(std::string_view iid) {
  std::lock_guard<std::mutex> lk(uploads_lock());
  if (uploads().contains(std::string(iid))) paused()[std::string(iid)] = base::now();
}

Json upload_progress() {
  std::lock_guard<std::mutex> lk(uploads_lock());
  drop_stale_pauses(base::now());
  Json out = Json::array();
  for (const auto& [key, e] : uploads().items()) out.push_back(e);
  return out;
}

}  // namespace meridoka::store
