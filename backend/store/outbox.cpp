// PC items: files and texts added to the shared list.
#include "backend/store/outbox.h"

#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/phone_directory.h"
#include "backend/store/prefs.h"
#include "backend/store/recv_names.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/device_id.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/record.h"
#include "base/app_log.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

// Counted in code points, not bytes, so a cut never splits a multi-byte character.
constexpr std::size_t kTextChars = 20000;
constexpr std::size_t kSenderChars = 20;
constexpr std::size_t kDevidChars = 32;

// The path's normal textual form: repeated separators and "." segments gone, no trailing
// separator. Not made absolute; ".." is left as it is.
std::string normal_path(const std::string& p) {
  // Empty segments come from leading, doubled and trailing slashes: "/a//b/./c/" keeps a, b, c and
  // gives "/a/b/c".
  std::vector<std::string> kept;
  for (const auto& seg : base::split(p, "/")) {
    if (!seg.empty() && seg != ".") kept.push_back(seg);
  }
  std::string joined = base::join(kept, "/");
  if (!p.empty() && p[0] == '/') return "/" + joined;
  // A relative path with nothing kept, such as "./" or "", becomes "." rather than an empty
  // string.
  return joined.empty() ? "." : joined;
}

Json targets_json(const std::vector<std::string>& targets) {
  Json to = Json::array();
  for (const auto& t : targets) to.push_back(t);
  return to;
}

}  // namespace

Json add_outbox(const Json& paths) {
  Json added = Json::array();
  std::vector<std::string> targets;
  try {
    targets = phone_targets();
  } catch (...) {
    // Without receivers the items are still offered, but carry no "to" and so are addressed to no
    // phone in particular.
    base::log_swallowed("reading the receivers");
    targets.clear();
  }
  // Holds the paths already listed, and later those accepted from this batch. The list's lock is
  // held only while they are collected, not while the files are examined below.
  std::set<std::string> known;
  try {
    std::lock_guard<StateMutex> g(state_lock());
    const Json& doc = state_doc();
    if (doc.contains("files") && doc["files"].is_array()) {
      for (const auto& rec : doc["files"]) {
        if (!rec.is_object()) continue;
        std::string src = base::text_of(rec, "src");
        if (!src.empty()) known.insert(src);
      }
    }
  } catch (...) {
    base::log_swallowed("reading the files already offered");
  }
  if (!paths.is_array()) return added;
  std::vector<Json> batch;

  for (const auto& entry : paths) {
    try {
      std::string rel, path, root;
      if (entry.is_object()) {
        // Only object entries can carry rel and root; for a plain text entry both stay empty.
        rel = safe_rel(base::text_of(entry, "rel"));
        path = base::text_of(entry, "src");
        root = base::text_of(entry, "root");
      } else if (entry.is_string()) {
        path = entry.get<std::string>();
      } else {
        continue;
      }
      if (path.empty()) continue;
      std::error_code ec;
      // status() follows links, so a link to a regular file passes, while a folder, a missing file
      // or a dangling link is left out.
      if (!fs::is_regular_file(fs::status(path, ec)) || ec) continue;
      std::string key = normal_path(path);
      // Taken before a link is resolved, so the item keeps the link's own name: a link x.txt
      // leading to /data/y.bin is listed as x.txt with src /data/y.bin.
      const std::string name = fs::path(key).filename().string();
      // A file is read later without following links: a link chosen alone is listed as the
      // file it leads to.
      if (fs::is_symlink(fs::symlink_status(key, ec)) && !ec && root.empty()) {
        const fs::path real = fs::canonical(key, ec);
        if (ec) continue;
        key = real.string();
      }
      // Compared after normalising and resolving, so two spellings of a path, or a lone link and
      // its target, count as one file.
      if (known.count(key)) continue;
      auto size = fs::file_size(path, ec);
      Json item{{"id", base::new_id()},
                {"kind", "file"},
                {"src", key},
                {"name", name},
                {"size", ec ? std::uintmax_t{0} : size},
                {"sender", "电脑"},
                {"ts", base::now()},
                {"got", 0}};
      if (!rel.empty()) item["rel"] = rel;
      // The folder it was found in, when it lies beneath it: it is opened beneath that folder.
      if (!root.empty()) {
        // For key /a/b/c.txt, root /a gives b/c.txt and is stored; root /x gives ../a/b/c.txt and
        // is left out.
        const fs::path inside = fs::path(key).lexically_relative(normal_path(root));
        if (!inside.empty() && *inside.begin() != ".." && !inside.is_absolute()) item["root"] = normal_path(root);
      }
      if (!targets.empty()) item["to"] = targets_json(targets);
      // Noted only once the item is complete, so an entry that failed earlier does not block a
      // later one for the same file.
      known.insert(key);
      batch.push_back(std::move(item));
    } catch (...) {
      // This entry is left out; the others go on.
    }
  }
  // One write for the whole batch (a folder of many files included).
  try {
    // Items move to the result only after this returns; if it throws, the caller gets an empty
    // list.
    add_items(batch);
    for (auto& item : batch) added.push_back(std::move(item));
  } catch (...) {
    base::log_swallowed("adding the files offered");
    return added;
  }

  // Report only what is still waiting: a full list may already have cut some of these away.
  if (added.empty()) return added;
  try {
    std::set<std::string> listed;
    {
      // The ids are copied under the lock and compared after it is released. If the list cannot be
      // read, the added items are returned unfiltered.
      std::lock_guard<StateMutex> g(state_lock());
      Json& doc = state_doc();
      for (const auto& rec : state_files(doc)) listed.insert(base::text_of(rec, "id"));
    }
    Json still = Json::array();
    for (auto& it : added) {
      if (listed.count(it["id"].get<std::string>())) still.push_back(std::move(it));
    }
    return still;
  } catch (...) {
    base::log_swallowed("reading back the files just offered");
    return added;
  }
}

std::optional<Json> add_text(std::string_view text, std::string_view sender, std::string_view did, std::string_view dn) {
  std::string trimmed = base::strip(base::fix_utf8(text));
  if (trimmed.empty()) return std::nullopt;
  const std::string label = base::fix_utf8(sender);
  // "size" is in bytes while the text limit counts characters: "你好" has size 6. An empty sender is
  // stored as "手机" and takes the phone branch below, since that tests the label as given.
  Json item{{"id", base::new_id()},
            {"kind", "text"},
            {"text", base::prefix_code_points(trimmed, kTextChars)},
            {"name", "文字消息"},
            {"size", trimmed.size()},
            {"sender", label.empty() ? std::string("手机") : base::prefix_code_points(label, kSenderChars)},
            {"ts", base::now()}};
  if (label == "电脑") {
    // Unlike in add_outbox(), a failure here reaches the caller, before anything is stored.
    auto targets = phone_targets();
    if (!targets.empty()) item["to"] = targets_json(targets);
  } else {
    // recall_left() compares this id with the asking phone's; an empty one means the text cannot
    // be recalled.
    std::string devid = base::normalise_did(did, kDevidChars);
    item["devid"] = devid;
    item["dev"] = phone_sender_name(devid, base::fix_utf8(dn));
  }
  add_item(item);
  return item;
}

Json pending_outbox() {
  Json out = Json::array();
  if (!mod_enabled("send")) return out;
  for (auto& it : list_items()) {
    // An item lacking either member compares as null and is skipped.
    if (it.value("kind", Json()) != "file" || it.value("sender", Json()) != "电脑") continue;
    // Only the whole-item mark is tested, and 0 or a missing one counts as not taken; the
    // per-phone entries under "got_dev" are not consulted.
    auto got = it.find("got");
    if (got != it.end() && truthy(*got)) continue;
    out.push_back(std::move(it));
  }
  return out;
}

}  // namespace meridoka::store
