// The split of the shared list and the change signature.
#include "desktop/window/pass_sig.h"

#include <cmath>
#include <cstdio>

#include "base/record.h"

namespace meridoka::window {

namespace {

using base::text_of;

// A count as decimal digits: "0" when missing or zero.
std::string number_text(const Json& it, const char* key) {
  if (!it.is_object()) return "0";
  auto f = it.find(key);
  // A boolean counts as no number, so it gives "0" just as a missing key or a text does.
  if (f == it.end() || f->is_boolean() || !f->is_number()) return "0";
  if (f->is_number_integer()) return std::to_string(f->get<std::int64_t>());
  if (f->is_number_unsigned()) return std::to_string(f->get<std::uint64_t>());
  double d = f->get<double>();
  // NaN, the infinities and a floating zero of either sign give the same "0" as a missing value,
  // so they cannot make two signatures differ.
  if (!std::isfinite(d) || d == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

}  // namespace

// Input that is no array gives three empty arrays. A PC record whose kind is neither "file" nor
// "text" lands in inc too.
ListSplit split_items(Json items) {
  ListSplit s;
  if (!items.is_array()) return s;
  for (Json& it : items) {
    bool from_pc = text_of(it, "sender") == "电脑";
    std::string kind = text_of(it, "kind");
    if (from_pc && kind == "file")
      s.out.push_back(std::move(it));
    else if (from_pc && kind == "text")
      s.out_texts.push_back(std::move(it));
    else
      s.inc.push_back(std::move(it));
  }
  return s;
}

// The entries are compared position by position, so a changed order counts as a change just as an
// added or removed record does.
PassSig make_sig(const Json& out, const Json& out_texts, const Json& inc, const Json& prog,
                 std::uint64_t flash_seq) {
  PassSig sig;
  for (const Json& it : out) sig.out.push_back(text_of(it, "id"));
  for (const Json& it : out_texts) sig.texts.push_back(text_of(it, "id"));
  for (const Json& it : inc) sig.inc.push_back(text_of(it, "id") + number_text(it, "size"));
  // Id "u7" with 2048 bytes done gives "u7:2048"; at 4096 the entry differs and the pass draws
  // again.
  for (const Json& p : prog) sig.prog.push_back(text_of(p, "id") + ":" + number_text(p, "done"));
  sig.flash = flash_seq;
  return sig;
}

}  // namespace meridoka::window
