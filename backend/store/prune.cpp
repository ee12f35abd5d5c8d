// Pruning of the shared item list, one pass from the newest record to the oldest.
#include "backend/store/prune.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "backend/store/phone_names.h"
#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

// Two uploads this close in time with the same name, size and phone name are one upload sent
// twice; a PC file whose source is missing for longer than this is gone.
constexpr double kWindow = 600.0;

// A checksum, pointing into the document (which the pass leaves untouched while it decides).
using Sha = std::optional<std::string_view>;

// Records that carry a checksum each are the same file only when the checksums agree.
bool same_content(const Sha& a, const Sha& b) { return !a || !b || *a == *b; }

Sha sha_of(const Json* it) {
  if (!it || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// The stored size as a key part: an absent size is a value of its own, 5 and 5.0 agree, any
// other value is told apart by its JSON text.
struct SizeKey {
  char tag;  // 'A' absent, 'N' a number, 'n' not a number, 'J' anything else
  double num = 0;
  std::string text;
  bool operator==(const SizeKey& o) const { return tag == o.tag && num == o.num && text == o.text; }
};

// What tells two uploads apart: name, size and phone name.
using UploadKey = std::tuple<std::string_view, SizeKey, std::string_view>;
struct UploadKeyHash {
  std::size_t operator()(const UploadKey& k) const {
    const auto& [name, size, dev] = k;
    std::size_t h = std::hash<std::string_view>()(name);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::size_t(size.tag));
    mix(std::hash<double>()(size.num));  // 0.0 and -0.0 hash alike, as they compare
    mix(std::hash<std::string>()(size.text));
    mix(std::hash<std::string_view>()(dev));
    return h;
  }
};

SizeKey size_key(const Json* it) {
  if (!it) return {'A', 0, ""};
  if (it->is_number() && !it->is_boolean()) {
    // As their shortest text tells numbers apart: every NaN alike, 0.0 and -0.0 not.
    const double v = it->get<double>();
    if (std::isnan(v)) return {'n', 0, ""};
    return {'N', v, v == 0 && std::signbit(v) ? "-" : ""};
  }
  return {'J', 0, it->dump(-1, ' ', false, Json::error_handler_t::replace)};
}

struct Kept {
  Sha sha;
  double ts;
};

// A member of a record as text, without a copy: "" when absent or null; throws as text_member
// does when the member holds something other than text.
std::string_view text_ref(const Json& rec, const Json* it, const char* key) {
  if (!it || it->is_null()) return {};
  if (!it->is_string()) return text_member(rec, key);  // throws with the record's own message
  return it->get_ref<const std::string&>();
}

// The members a pass looks at, found in one walk over the record (a lookup by name walks the
// members one by one): nullptr for each one the record lacks.
struct Members {
  const Json *ts = nullptr, *dev = nullptr, *kind = nullptr, *sender = nullptr, *stored = nullptr, *sha = nullptr,
             *name = nullptr, *size = nullptr, *src = nullptr;
};

Members members_of(const Json& rec) {
  Members m;
  if (!rec.is_object()) return m;
  const auto& obj = rec.get_ref<const Json::object_t&>();
  auto take = [](const Json*& slot, const Json& v) {
    if (!slot) slot = &v;  // the first of a name, as a lookup finds it
  };
  for (const auto& [key, v] : obj) {
    switch (key.size()) {
      case 2:
        if (key == "ts") take(m.ts, v);
        break;
      case 3:
        if (key == "dev") take(m.dev, v);
        else if (key == "src") take(m.src, v);
        break;
      case 4:
        if (key == "kind") take(m.kind, v);
        else if (key == "name") take(m.name, v);
        else if (key == "size") take(m.size, v);
        break;
      case 6:
        if (key == "sender") take(m.sender, v);
        else if (key == "stored") take(m.stored, v);
        else if (key == "sha256") take(m.sha, v);
        break;
      default:
        break;
    }
  }
  return m;
}

// Whether a member is the text t (compared in place: comparing with a literal makes a value of it).
bool is_text(const Json* v, std::string_view t) { return v && v->is_string() && v->get_ref<const std::string&>() == t; }

// Nothing at the path (links followed). A system error other than absence counts as present.
bool missing(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  return false;
}

// The keys under which a phone upload is found by its `stored` (when it has one) and its name.
std::size_t stored_key(std::string_view stored) { return std::hash<std::string_view>()(stored) ^ 0x5bd1e995u; }
std::size_t name_key(std::string_view name) { return std::hash<std::string_view>()(name); }

}  // namespace

bool _prune_records(Json& doc) {
  double until = 0;
  return _prune_records(doc, until);
}

bool _prune_records(Json& doc, double& clean_until, std::vector<const void*>* changed, UploadKeys* uploads) {
  Json& files = state_files(doc);
  // A little before the exact moment, so that rounding never makes a stale answer look clean.
  constexpr double kMargin = 0.001;
  clean_until = std::numeric_limits<double>::infinity();
  const double now = base::now();
  // Decided first, without touching the document (a malformed record throws half-way), and
  // without copying records: most passes change nothing.
  std::vector<char> drop(files.size(), 0);
  std::vector<std::size_t> clear_dev;
  // Keys point into the document, which stays untouched until the pass has decided.
  std::unordered_map<std::string_view, std::vector<Sha>> seen_stored;
  std::unordered_map<UploadKey, std::vector<Kept>, UploadKeyHash> seen_upload;
  seen_stored.reserve(files.size());
  seen_upload.reserve(files.size());
  std::unordered_map<std::string_view, bool> name_ok;  // the name filter's verdict per stored name

  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& rec = files[i];
    const Members m = members_of(rec);
    const double ts = ts_member_value(m.ts);
    if (ts != 0 && now - ts > RECORD_TTL) {
      drop[i] = 1;
      continue;
    }
    if (ts != 0) clean_until = std::min(clean_until, ts + RECORD_TTL - kMargin);
    std::string_view dev = text_ref(rec, m.dev, "dev");
    if (!dev.empty()) {
      auto [at, fresh] = name_ok.try_emplace(dev, false);
      if (fresh) at->second = !store::clean_dev_name(dev).empty();
      if (!at->second) {
        clear_dev.push_back(i);
        dev = {};
      }
    }
    const bool is_file = is_text(m.kind, "file");
    const bool from_phone = is_text(m.sender, "手机");
    const bool from_pc = is_text(m.sender, "电脑");

    if (is_file && from_phone) {
      const std::string_view s = text_ref(rec, m.stored, "stored");
      const Sha sha = sha_of(m.sha);
      if (uploads) {
        // Before the record can be dropped: a key too many only sends a later add the long way.
        if (!s.empty()) uploads->insert(stored_key(s));
        if (!m.name || m.name->is_null()) uploads->insert(name_key({}));
        else if (m.name->is_string()) uploads->insert(name_key(m.name->get_ref<const std::string&>()));
      }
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
      auto& kept = seen_upload[{text_ref(rec, m.name, "name"), size_key(m.size), dev}];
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
      const std::string_view src = text_ref(rec, m.src, "src");
      if (!src.empty() && ts != 0 && now - ts > kWindow && missing(std::string(src))) {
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
    if (changed) changed->push_back(&files[i].get_ref<const Json::object_t&>());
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

std::optional<bool> _prune_new_head(Json& doc, double& clean_until, UploadKeys& uploads) {
  Json& files = state_files(doc);
  if (files.empty()) return false;
  constexpr double kMargin = 0.001;
  const Json& head = files[0];
  const Members m = members_of(head);
  const double now = base::now();
  // The head read as the whole pass reads its first record, in the same order (a member of the
  // wrong kind throws where the pass throws).
  const double ts = ts_member_value(m.ts);
  if (ts != 0 && now - ts > RECORD_TTL) {
    files.erase(files.begin());
    return true;
  }
  double until = clean_until;
  if (ts != 0) until = std::min(until, ts + RECORD_TTL - kMargin);
  const std::string_view dev = text_ref(head, m.dev, "dev");
  const bool is_file = is_text(m.kind, "file");
  if (is_file && is_text(m.sender, "手机")) {
    const std::string_view stored = text_ref(head, m.stored, "stored");
    const std::string_view name = text_ref(head, m.name, "name");
    // The newest record is never a duplicate itself, but it can make older uploads of the same
    // `stored` or name duplicates, and dropping those can change what follows them.
    if ((!stored.empty() && uploads.count(stored_key(stored))) || uploads.count(name_key(name))) return std::nullopt;
    if (!stored.empty()) uploads.insert(stored_key(stored));
    uploads.insert(name_key(name));
  }
  if (is_file && is_text(m.sender, "电脑")) {
    const std::string_view src = text_ref(head, m.src, "src");
    if (!src.empty() && ts != 0 && now - ts > kWindow && missing(std::string(src))) {
      files.erase(files.begin());
      return true;
    }
    if (!src.empty() && ts != 0 && !(now - ts > kWindow)) until = std::min(until, ts + kWindow - kMargin);
  }
  clean_until = until;
  if (!dev.empty() && store::clean_dev_name(dev).empty()) {
    files[0]["dev"] = "";
    return true;
  }
  return false;
}

}  // namespace meridoka::store
