// Pruning of the shared item list, one pass from the newest record to the oldest.
#include "backend/store/prune.h"

#include <cmath>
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
  Json& files = state_files(doc);
  const double now = base::now();
  bool changed = false;
  Json keep = Json::array();
  std::unordered_map<std::string, std::vector<Sha>> seen_stored;
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<Kept>> seen_upload;

  for (const auto& original : files) {
    const double ts = ts_value(original);
    if (ts != 0 && now - ts > RECORD_TTL) {
      changed = true;
      continue;
    }
    Json rec = original;
    std::string dev = text_member(rec, "dev");
    if (!dev.empty() && store::clean_dev_name(dev).empty()) {
      rec["dev"] = "";
      dev.clear();
      changed = true;
    }
    const bool is_file = rec.value("kind", Json()) == "file";
    const Json sender = rec.value("sender", Json());

    if (is_file && sender == "手机") {
      const std::string s = text_member(rec, "stored");
      const Sha sha = sha_of(rec);
      if (!s.empty()) {
        auto& shas = seen_stored[s];
        bool dup = false;
        for (const auto& other : shas) dup = dup || same_content(other, sha);
        if (dup) {
          changed = true;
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
        changed = true;
        continue;
      }
      kept.push_back({sha, ts});
    }

    if (is_file && sender == "电脑") {
      const std::string src = text_member(rec, "src");
      if (!src.empty() && ts != 0 && now - ts > kWindow && missing(src)) {
        changed = true;
        continue;
      }
    }
    keep.push_back(std::move(rec));
  }
  if (changed) files = std::move(keep);
  return changed;
}

}  // namespace meridoka::store
