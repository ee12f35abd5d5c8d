// The kept listing.
#include "backend/store/listing.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/part_texts.h"

namespace meridoka::store {

const std::string& ListedItem::text(int which, const std::function<std::string(const Json&)>& make) const {
  std::call_once(once_[which], [&] { text_[which] = make(rec); });
  return text_[which];
}

namespace {

double steady_secs() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One record of the kept list as the last build saw it.
struct Slot {
  Json raw;                                  // the record as stored
  std::shared_ptr<const ListedItem> shown;   // nothing while its file is gone
  std::optional<std::string> dev;            // the filled-in phone name
  std::optional<std::uint64_t> size;         // a file item's current size
  double checked = 0;                        // when dev and size were looked at (steady seconds)
};

struct Builder {
  std::mutex m;  // one build at a time; guards the rest
  // By the address of the record's members in the kept document (base::PartTexts::part_key),
  // trusted only while the record there is still exactly the slot's raw.
  std::unordered_map<const void*, std::shared_ptr<Slot>> slots;
  std::shared_ptr<const Listing> current;
  // The published records the slots were last matched with, kept: a record at a slot's address
  // is then the one the slot was made from (visit_pruned_files()).
  std::shared_ptr<const void> matched;
  std::uint64_t generation = 0;  // of the kept document current was made from
  double built = 0;
  std::uint64_t version = 0;
  std::filesystem::path state_file;  // the list the slots are of (the data root can change in tests)
};
Builder& builder() {
  static Builder* b = new Builder;  // connection threads may still list at exit
  return *b;
}

bool is_file_item(const Json& rec) {
  auto kind = rec.find("kind");
  return kind != rec.end() && *kind == "file";
}

}  // namespace

std::shared_ptr<const Listing> listing() {
  Builder& b = builder();
  // What the list was when this listing was asked for: a build that read the list after that
  // (while this one waited for another's build) shows every change made before it.
  const std::uint64_t asked = state_generation();
  std::lock_guard<std::mutex> g(b.m);
  const double t = steady_secs();
  if (b.state_file != folders().STATE_FILE) {
    b.slots.clear();
    b.current.reset();
    b.matched.reset();
    b.state_file = folders().STATE_FILE;
  }
  if (b.current && b.generation >= asked && t - b.built < LISTED_CHECK_S) return b.current;

  // The kept records matched with the slots of the last build: a record that did not change
  // keeps its slot (and what was looked at for it).
  std::vector<std::shared_ptr<Slot>> order;
  std::unordered_map<const void*, std::shared_ptr<Slot>> next;
  order.reserve(b.slots.size() + 8);
  next.reserve(b.slots.size() + 8);
  std::shared_ptr<const void> matched;
  const std::uint64_t generation = visit_pruned_files([&](const Json& rec) {
    const void* key = base::PartTexts::part_key(rec);
    auto old = b.slots.find(key);
    std::shared_ptr<Slot> s;
    // Published records seen by the last match too: the same address is the same record.
    const bool same =
        old != b.slots.end() && ((b.matched && matched) || base::same_json_exactly(old->second->raw, rec));
    if (same) {
      s = old->second;
    } else {
      s = std::make_shared<Slot>();
      s->raw = rec;
    }
    next[key] = s;
    order.push_back(std::move(s));
  }, &matched);
  b.slots = std::move(next);
  b.matched = std::move(matched);

  // Outside the list's lock: the phone names and files not looked at within the last second.
  bool vanished = false;
  const double now = base::now();
  std::unordered_map<std::string, bool> named;  // stored names that pass the name filter
  for (auto& s : order) {
    if (s->checked != 0 && t - s->checked < LISTED_CHECK_S) continue;
    const bool file = is_file_item(s->raw);
    std::optional<std::string> dev = listed_dev_name(s->raw, &named);
    std::optional<std::uint64_t> size = file ? listed_file_size(s->raw) : std::nullopt;
    if (s->checked == 0 || dev != s->dev || size != s->size) {
      s->dev = std::move(dev);
      s->size = size;
      s->shown.reset();
      if (!file || size) {
        Json rec = s->raw;
        if (s->dev) rec["dev"] = *s->dev;
        if (size) rec["size"] = *size;
        s->shown = std::make_shared<const ListedItem>(std::move(rec));
      }
    }
    if (file && !size && !vanished) vanished = vanished_pc_file(s->raw, now);
    s->checked = t;
  }

  auto made = std::make_shared<Listing>();
  made->items.reserve(order.size());
  for (const auto& s : order) {
    if (s->shown) made->items.push_back(s->shown);
  }
  if (b.current && b.current->items == made->items) {
    made->version = b.current->version;
  } else {
    made->version = ++b.version;
  }
  b.current = std::move(made);
  b.generation = generation;
  b.built = t;
  // A PC file's source went since the list was last pruned: the pass that drops it (and saves)
  // runs now, as list_items() runs it. What is listed does not change.
  if (vanished) prune_vanished();
  return b.current;
}

}  // namespace meridoka::store
