// The list as listings show it, kept between listings: each record with the phone name filled in
// and, for a file item, the current size of its file, made again only when its record changes;
// a file's size and existence (and the filled-in name) are looked at again at most once a
// second per item. A file deleted, replaced or grown on disk shows within LISTED_CHECK_S.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace meridoka::store {

// How long a look at an item's file and phone name is trusted.
inline constexpr double LISTED_CHECK_S = 1.0;

// One record as list_items() shows it, shared by the listings while it stays the same. Never
// changed once made.
class ListedItem {
 public:
  explicit ListedItem(Json r) : rec(std::move(r)) {}
  const Json rec;
  // How many texts a record keeps.
  static constexpr int TEXTS = 3;
  // The text make(rec) gives as text number `which` (below TEXTS), made by the first call for it
  // and kept with the record for the next (the listing route's serialised row, in the forms every
  // phone that sees the record alike is given: shared by their listings, never copied for each).
  const std::string& text(int which, const std::function<std::string(const Json&)>& make) const;
  const std::string& text(const std::function<std::string(const Json&)>& make) const { return text(0, make); }

 private:
  mutable std::once_flag once_[TEXTS];
  mutable std::string text_[TEXTS];
};

struct Listing {
  // Two listings list the same records (the same ListedItem objects, in order) when their
  // versions are equal.
  std::uint64_t version = 0;
  std::vector<std::shared_ptr<const ListedItem>> items;  // newest first
};

// The listing of the current list: what list_items() gives, from the kept records. Throws as
// list_items() does.
std::shared_ptr<const Listing> listing();

}  // namespace meridoka::store
