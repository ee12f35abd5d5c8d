// Kept texts of the parts of a document.
#include "base/part_texts.h"

#include <cstring>

#include "base/wire_json.h"

namespace meridoka::base {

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

const std::string& PartTexts::text(const Json& part, const Make& make, const std::string& context) {
  if (!part.is_object()) return scratch_ = make(part);
  const void* key = &part.get_ref<const Json::object_t&>();
  auto [at, fresh] = entries_.try_emplace(key);
  Entry& e = at->second;
  if (fresh || e.context != context || !same_json_exactly(e.made_from, part)) {
    std::string made = make(part);
    e.made_from = part;
    e.context = context;
    e.text = std::move(made);
  }
  e.round = round_;
  return e.text;
}

const std::string& PartTexts::kept_text(const Json& part, const Make& make) {
  if (!part.is_object()) return scratch_ = make(part);
  const void* key = &part.get_ref<const Json::object_t&>();
  auto [at, fresh] = entries_.try_emplace(key);
  Entry& e = at->second;
  if (fresh || !e.context.empty()) {
    e.text = make(part);
    e.made_from = part;
    e.context.clear();
  }
  e.round = round_;
  return e.text;
}

void PartTexts::forget(const Json& part) {
  if (part.is_object()) entries_.erase(&part.get_ref<const Json::object_t&>());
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
}

std::string file_text_with_parts(const Json& doc, PartTexts& parts, bool trust_kept) {
  if (!doc.is_object() || doc.empty()) return python_json_text(doc, 1);
  static const PartTexts::Make element = [](const Json& part) { return python_json_text_at(part, 1, 2); };
  std::string out = "{";
  out.reserve(parts.last_length + parts.last_length / 8 + 256);
  bool first = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    out += first ? "\n " : ",\n ";
    first = false;
    out += wire_string(it.key());
    out += ": ";
    const Json& v = it.value();
    if (!v.is_array() || v.empty()) {
      out += python_json_text_at(v, 1, 1);
      continue;
    }
    out += "[";
    bool first_part = true;
    for (const Json& part : v) {
      out += first_part ? "\n  " : ",\n  ";
      first_part = false;
      out += trust_kept ? parts.kept_text(part, element) : parts.text(part, element);
    }
    out += "\n ]";
  }
  out += "\n}";
  parts.end_round();
  parts.last_length = out.size();
  return out;
}

}  // namespace meridoka::base
