// Pruning of the shared item list, one pass from the newest record to the oldest.
#include "backend/store/prune.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "backend/store/phone_names.h"
#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/wire_json.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

// Two uploads this close in time with the same name, size and phone name are one upload sent
// twice; a PC file whose source is missing for longer than this is gone.
constexpr double kWindow = 600.0;

using Sha = std::optional<std::string>;

// Records that carry a checksum each are the same file only when the checksums agree.
bool same_content(const Sha& a, const Sha& b) { return !a || !b || *a == *b; }

Sha sha_of(const Json& rec) {
  auto it = rec.find("sha256");
  if (it == rec.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The stored size as a key part: an absent size is a value of its own, and 5 and 5.0 agree.
std::string size_key(const Json& rec) {
  auto it = rec.find("size");
  if (it == rec.end()) return "A";
  if (it->is_number() && !it->is_boolean()) return "N" + base::python_float(it->get<double>());
  return "J" + it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Kept {
  Sha sha;
  double ts;
};

// Nothing at the path (links followed). A system error other than absence counts as present.
bool missing(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  return false;
}

}  // namespace

bool _prune_records(Json& doc) {
  double until = 0;
  return _prune_records(doc, until);
}

bool _prune_records(Json& doc, double& clean_until) {
  Json& files = state_files(doc);
  // A little before the exact moment, so that rounding never makes a stale answer look clean.
  constexpr double kMargin = 0.001;
  clean_until = std::numeric_limits<double>::infinity();
  const double now = base::now();
  // Decided first, without touching the document (a malformed record throws half-way), and
  // without copying records: most passes change nothing.
  std::vector<char> drop(files.size(), 0);
  std::vector<std::size_t> clear_dev;
  std::unordered_map<std::string, std::vector<Sha>> seen_stored;
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<Kept>> seen_upload;

  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& rec = files[i];
    const double ts = ts_value(rec);
    if (ts != 0 && now - ts > RECORD_TTL) {
      drop[i] = 1;
      continue;
    }
    if (ts != 0) clean_until = std::min(clean_until, ts + RECORD_TTL - kMargin);
    std::string dev = text_member(rec, "dev");
    if (!dev.empty() && store::clean_dev_name(dev).empty()) {
      clear_dev.push_back(i);
      dev.clear();
    }
    auto kind = rec.find("kind");
    const bool is_file = kind != rec.end() && *kind == "file";
    auto sender_it = rec.find("sender");
    const bool from_phone = sender_it != rec.end() && *sender_it == "手机";
    const bool from_pc = sender_it != rec.end() && *sender_it == "电脑";

    if (is_file && from_phone) {
      const std::string s = text_member(rec, "stored");
      const Sha sha = sha_of(rec);
      if (!s.empty()) {
        auto& shas = seen_stored[s];
        bool dup = false;
        for (const auto& other : shas) dup = dup || same_content(other, sha);
        if (dup) {
          drop[i] = 1;
          continue;
        }
        // Recorded before the next test: a record dropped there still claims its `stored`.
        shas.push_back(sha);
      }
      auto& kept = seen_upload[{text_member(rec, "name"), size_key(rec), dev}];
      std::optional<double> last;
      for (const auto& k : kept) {
        if (same_content(k.sha, sha) && (!last || k.ts > *last)) last = k.ts;
      }
      if (last && std::fabs(*last - ts) < kWindow) {
        drop[i] = 1;
        continue;
      }
      kept.push_back({sha, ts});
    }

    if (is_file && from_pc) {
      const std::string src = text_member(rec, "src");
      if (!src.empty() && ts != 0 && now - ts > kWindow && missing(src)) {
        drop[i] = 1;
        continue;
      }
      if (!src.empty() && ts != 0 && !(now - ts > kWindow)) clean_until = std::min(clean_until, ts + kWindow - kMargin);
    }
  }
  bool dropped = false;
  for (char d : drop) dropped = dropped || d;
  bool cleared = false;
  for (std::size_t i : clear_dev) {
    if (drop[i]) continue;
    files[i]["dev"] = "";
    cleared = true;
  }
  if (dropped) {
    Json keep = Json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!drop[i]) keep.push_back(std::move(files[i]));
    }
    files = std::move(keep);
  }
  return dropped || cleared;
}

}  // namespace meridoka::store
