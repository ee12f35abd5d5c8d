// Kept texts of the parts of a document.
#include "base/part_texts.h"

#include <algorithm>
#include <cstring>

#include "base/wire_json.h"

namespace meridoka::base {

namespace {

const std::string kNoId;

// A part's own id: its "id" member when that is text, else "".
const std::string& id_of(const Json& part) {
  auto it = part.find("id");
  return it != part.end() && it->is_string() ? it->get_ref<const std::string&>() : kNoId;
}

// The place of part's "id" among its members (its number of members when it has none).
std::size_t id_place(const Json& part) {
  const auto& members = part.get_ref<const Json::object_t&>();
  std::size_t at = 0;
  for (const auto& m : members) {
    if (m.first == "id") break;
    ++at;
  }
  return at;
}

// Whether part's id (as id_of() gives it) is `id`, looking first at the place `at` where the id
// of a part of the same members is: a list's record is checked without a search of its members.
bool id_is(const Json& part, const std::string& id, std::size_t at) {
  const auto& members = part.get_ref<const Json::object_t&>();
  if (at < members.size()) {
    const auto& m = *(members.begin() + static_cast<std::ptrdiff_t>(at));
    if (m.first == "id") return (m.second.is_string() ? m.second.get_ref<const std::string&>() : kNoId) == id;
  }
  return id_of(part) == id;
}

}  // namespace

bool same_json_exactly(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_json_exactly(x.value(), y.value())) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json_exactly(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

PartTexts::Entry& PartTexts::entry(const Json& part, const Make& make, const std::string& context) {
  const void* key = &part.get_ref<const Json::object_t&>();
  auto [at, fresh] = entries_.try_emplace(key);
  Entry& e = at->second;
  if (fresh || e.context != context || !e.made_from || !same_json_exactly(*e.made_from, part)) {
    std::string made = make(part);
    e.made_from = std::make_shared<const Json>(part);
    e.id = id_of(part);
    e.context = context;
    e.text = std::move(made);
    run_ok_ = false;
  }
  e.round = round_;
  return e;
}

PartTexts::Entry& PartTexts::kept_entry(const Json& part, const Make& make) {
  const void* key = &part.get_ref<const Json::object_t&>();
  auto [at, fresh] = entries_.try_emplace(key);
  Entry& e = at->second;
  if (fresh || !e.context.empty() || e.id != id_of(part)) {
    e.text = make(part);
    e.made_from = std::make_shared<const Json>(part);
    e.id = id_of(part);
    e.context.clear();
    run_ok_ = false;
  }
  e.round = round_;
  return e;
}

const std::string& PartTexts::text(const Json& part, const Make& make, const std::string& context) {
  if (!part.is_object()) return scratch_ = make(part);
  return entry(part, make, context).text;
}

const std::string& PartTexts::kept_text(const Json& part, const Make& make) {
  if (!part.is_object()) return scratch_ = make(part);
  return kept_entry(part, make).text;
}

std::shared_ptr<const Json> PartTexts::made_from(const Json& part) const {
  if (!part.is_object()) return nullptr;
  auto at = entries_.find(&part.get_ref<const Json::object_t&>());
  if (at == entries_.end() || !at->second.context.empty() || at->second.id != id_of(part)) return nullptr;
  return at->second.made_from;
}

std::shared_ptr<const PartTexts::Copies> PartTexts::run_copies(const Json& list, bool ids_checked) const {
  if (!run_ok_ || !run_made_ || !list.is_array() || list.size() != run_keys_.size()) return nullptr;
  for (std::size_t i = 0; i < run_keys_.size(); ++i) {
    const Json& part = list[i];
    if (part_key(part) != run_keys_[i]) return nullptr;
    if (!ids_checked && !id_is(part, *run_ids_[i].id, run_ids_[i].at)) return nullptr;
  }
  return run_made_;
}

void PartTexts::forget(const Json& part) {
  if (part.is_object()) forget(&part.get_ref<const Json::object_t&>());
}

void PartTexts::end_round() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.round != round_)
      it = entries_.erase(it);
    else
      ++it;
  }
  ++round_;
}

void PartTexts::clear() {
  entries_.clear();
  run_ok_ = false;
}

namespace {

// How many new parts a trusted round looks for in front of the last list.
constexpr std::size_t kNewInFront = 8;

}  // namespace

const std::string& file_text_kept(const Json& doc, PartTexts& parts, bool trust_kept) {
  std::string& out = parts.spare_;
  out.clear();
  if (!doc.is_object() || doc.empty()) {
    out = python_json_text(doc, 1);
    parts.run_ok_ = false;
    parts.last_.swap(out);
    parts.shared_last_.reset();
    return parts.last_;
  }
  static const PartTexts::Make element = [](const Json& part) { return python_json_text_at(part, 1, 2); };
  // The run of the last text serves only a document with one list: with more, a trusted round
  // could not tell which list's parts it stands for.
  const Json* list = nullptr;
  bool one_list = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_array() || it.value().empty()) continue;
    if (list) one_list = false;
    list = &it.value();
  }
  // New parts in front of the last list, when the rest of the list is that list's first parts
  // in order (the others were cut from its end).
  std::size_t fresh = 0, reused = 0;
  if (trust_kept && one_list && list && parts.run_ok_ && parts.run_made_ && !parts.run_keys_.empty()) {
    const std::size_t n = list->size();
    while (fresh < std::min(n, kNewInFront) && PartTexts::part_key((*list)[fresh]) != parts.run_keys_[0]) ++fresh;
    reused = fresh < std::min(n, kNewInFront) ? n - fresh : 0;
    if (reused > parts.run_keys_.size()) reused = 0;
    for (std::size_t i = 0; i < reused; ++i) {
      const Json& part = (*list)[fresh + i];
      // The same address and the same id, as kept_text() asks. The run's parts still have their
      // entries, made from the copies beside the run: no part was forgotten or made again since.
      if (PartTexts::part_key(part) != parts.run_keys_[i] || !id_is(part, *parts.run_ids_[i].id, parts.run_ids_[i].at)) {
        reused = 0;
        break;
      }
    }
  }
  std::vector<const void*> keys = std::move(parts.spare_keys_);
  std::vector<std::pair<std::size_t, std::size_t>> spans = std::move(parts.spare_spans_);
  // A new vector each round: the last one may be shared with readers (run_copies()).
  PartTexts::Copies made_from;
  std::vector<PartTexts::RunId> ids = std::move(parts.spare_ids_);
  keys.clear();
  spans.clear();
  ids.clear();
  out.reserve(parts.last().size() + parts.last().size() / 8 + 256);
  out += "{";
  bool first = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    out += first ? "\n " : ",\n ";
    first = false;
    out += wire_string(it.key());
    out += ": ";
    const Json& v = it.value();
    if (!v.is_array() || v.empty()) {
      // A member beside the lists (the phones' names beside the item list, say) is kept too,
      // compared each time: no caller says when it changed. Its own context keeps a list part
      // that comes to lie where it was from taking its text on trust.
      static const PartTexts::Make member = [](const Json& part) { return python_json_text_at(part, 1, 1); };
      static const std::string beside = "beside the lists";
      out += parts.text(v, member, beside);
      continue;
    }
    out += "[";
    const bool the_list = &v == list && one_list;
    if (the_list) {
      keys.reserve(v.size());
      spans.reserve(v.size());
      made_from.reserve(v.size());
      ids.reserve(v.size());
    }
    const std::size_t made = reused ? fresh : v.size();
    for (std::size_t i = 0; i < made; ++i) {
      out += i == 0 ? "\n  " : ",\n  ";
      const std::size_t begin = out.size();
      const Json& part = v[i];
      if (!part.is_object()) {
        out += element(part);
        if (the_list) {
          keys.push_back(nullptr);
          spans.emplace_back(begin, out.size());
          made_from.push_back(nullptr);
          ids.push_back({&kNoId, 0});
        }
        continue;
      }
      PartTexts::Entry& e = trust_kept ? parts.kept_entry(part, element) : parts.entry(part, element, {});
      out += e.text;
      if (the_list) {
        keys.push_back(PartTexts::part_key(part));
        spans.emplace_back(begin, out.size());
        made_from.push_back(e.made_from);
        ids.push_back({&id_of(*e.made_from), id_place(*e.made_from)});
      }
    }
    if (the_list && reused) {
      out += made == 0 ? "\n  " : ",\n  ";
      const std::size_t from = parts.run_spans_[0].first, to = parts.run_spans_[reused - 1].second;
      const std::size_t shift = out.size() - from;  // unsigned arithmetic: wraps and comes back
      out.append(parts.last(), from, to - from);
      keys.insert(keys.end(), parts.run_keys_.begin(), parts.run_keys_.begin() + reused);
      made_from.insert(made_from.end(), parts.run_made_->begin(), parts.run_made_->begin() + reused);
      ids.insert(ids.end(), parts.run_ids_.begin(), parts.run_ids_.begin() + reused);
      for (std::size_t i = 0; i < reused; ++i) {
        spans.emplace_back(parts.run_spans_[i].first + shift, parts.run_spans_[i].second + shift);
      }
    }
    out += "\n ]";
  }
  out += "\n}";
  if (reused) {
    // The parts cut from the end are gone from the list; those copied were not asked for one by
    // one, so the round ends without dropping them.
    for (std::size_t i = reused; i < parts.run_keys_.size(); ++i) parts.entries_.erase(parts.run_keys_[i]);
    ++parts.round_;
  } else {
    parts.end_round();
  }
  // A part that is not an object has no key of its own: a run with one cannot be matched again.
  parts.run_ok_ = one_list && list && std::find(keys.begin(), keys.end(), nullptr) == keys.end();
  parts.spare_keys_ = std::exchange(parts.run_keys_, std::move(keys));
  parts.spare_spans_ = std::exchange(parts.run_spans_, std::move(spans));
  parts.run_made_ = std::make_shared<const PartTexts::Copies>(std::move(made_from));
  parts.spare_ids_ = std::exchange(parts.run_ids_, std::move(ids));
  // The ids of the round before point into its copies, which the spare vector does not keep alive.
  parts.spare_ids_.clear();
  parts.last_.swap(out);
  parts.shared_last_.reset();
  return parts.last_;
}

std::shared_ptr<const std::string> file_text_shared(const Json& doc, PartTexts& parts, bool trust_kept) {
  (void)file_text_kept(doc, parts, trust_kept);
  parts.shared_last_ = std::make_shared<const std::string>(std::move(parts.last_));
  parts.last_.clear();
  return parts.shared_last_;
}

std::string file_text_with_parts(const Json& doc, PartTexts& parts, bool trust_kept) {
  return file_text_kept(doc, parts, trust_kept);
}

}  // namespace meridoka::base
