// Texts made from the parts of a kept document (the records of a list, the rows of a history),
// each kept beside a copy of the part it was made from, so that writing the whole again costs
// only the parts that changed. A part is known by the address of its members, which stays with
// it while the list around it grows, shrinks or is reordered by moves; a kept text is used only
// while its part is still exactly the same (member order and kind of number included).
//
// Trusting a kept text without comparing its part (kept_text(), made_from(), a trusted round of
// file_text_kept()) rests on one rule the caller keeps: every part changed in place since its text
// was made has been forgotten. An address alone cannot tell a part from one made later where a
// dropped part's members were, so each kept text also keeps the id of its part (its "id" member,
// when that is text) and is never taken on trust for a part whose id differs: it is made again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"

namespace meridoka::base {

// The same value, member order and kind of number included: 1 and 1.0 are written differently.
bool same_json_exactly(const Json& a, const Json& b);

class PartTexts {
 public:
  using Make = std::function<std::string(const Json&)>;
  // The text of part: the kept one when the part is still exactly what it was made from, else
  // make(part), kept for the next round. Parts that are not objects are made every time.
  // `context` is kept with the text and must match too (what else the text depends on). The
  // reference holds until the next call.
  const std::string& text(const Json& part, const Make& make, const std::string& context = {});
  // The same, trusting a kept text without comparing its part: for a caller that knows the part
  // has not changed since its text was made (and has forgotten the parts that did). A kept text
  // whose part had another id is made again.
  const std::string& kept_text(const Json& part, const Make& make);
  // Drops the kept text of a part that has changed (or of the part whose members are at `members`,
  // the address part_key() gives).
  void forget(const Json& part);
  void forget(const void* members) {
    entries_.erase(members);
    run_ok_ = false;
  }
  // The copy of part that its kept text was made from, shared (never changed once made): nothing
  // when no text of the part is kept, or when it was made in a context. It is the part as it is
  // only while the caller knows the kept texts follow their parts (as for kept_text()); nothing,
  // too, when the copy has another id than part.
  std::shared_ptr<const Json> made_from(const Json& part) const;
  // made_from() for each part of `list` at once, when the last round was of that very list (the
  // same parts at the same places, none forgotten or made again since, the same ids): the copies
  // kept in the last round's order, without looking each part up, shared (never changed once
  // made); nothing otherwise. With `ids_checked`, for a caller that knows the list is still as the
  // last round found it (no record changed, dropped or added since), only the list's places are
  // compared: the round itself has just checked each record's id.
  using Copies = std::vector<std::shared_ptr<const Json>>;
  std::shared_ptr<const Copies> run_copies(const Json& list, bool ids_checked = false) const;
  static const void* part_key(const Json& part) {
    return part.is_object() ? &part.get_ref<const Json::object_t&>() : nullptr;
  }
  // Ends a round: the texts of parts not asked for since the last end are dropped.
  void end_round();
  void clear();

 private:
  friend const std::string& file_text_kept(const Json& doc, PartTexts& parts, bool trust_kept);
  friend std::shared_ptr<const std::string> file_text_shared(const Json& doc, PartTexts& parts, bool trust_kept);
  struct Entry {
    std::shared_ptr<const Json> made_from;
    std::string id;  // made_from's id ("" when it has none)
    std::string context;
    std::string text;
    unsigned round = 0;  // the last round that asked for it
  };
  // One table across rounds: a text asked for again is only stamped, never moved.
  std::unordered_map<const void*, Entry> entries_;
  // The entry of part, made again when it is not what it was made from (text()) or has another
  // id (kept_text()); making a text again ends the run of the last text.
  Entry& entry(const Json& part, const Make& make, const std::string& context);
  Entry& kept_entry(const Json& part, const Make& make);
  unsigned round_ = 0;
  std::string scratch_;
  // The last whole text, and where in it the texts of its list's parts lie, in order: a trusted
  // round whose list is that one with new parts in front (and parts cut from its end) copies
  // that stretch in one piece. Valid while run_ok_: no part has been forgotten since.
  std::string last_, spare_;
  // The last whole text when it was handed out shared (file_text_shared()) in place of last_.
  std::shared_ptr<const std::string> shared_last_;
  const std::string& last() const { return shared_last_ ? *shared_last_ : last_; }
  std::vector<const void*> run_keys_;
  std::vector<std::pair<std::size_t, std::size_t>> run_spans_;  // begin, end in last_
  // Beside run_keys_: each part's copy its text was made from, and that copy's id (in the copy)
  // with the place of the id among its members, where a part of the same members has it too.
  struct RunId {
    const std::string* id;
    std::size_t at;
  };
  // Made anew each round and shared with the callers of run_copies(): never changed once made.
  std::shared_ptr<const Copies> run_made_;
  std::vector<RunId> run_ids_;
  // The vectors of the round before, kept for the next round to fill again.
  std::vector<const void*> spare_keys_;
  std::vector<std::pair<std::size_t, std::size_t>> spare_spans_;
  std::vector<RunId> spare_ids_;
  bool run_ok_ = false;
};

// The text of a file of the program (python_json_text with an indent of one) for a top-level
// object whose lists hold the kept parts: each element of a top-level list comes from parts.
// Ends a round of parts. With `trust_kept`, kept texts are used without comparing their parts
// (PartTexts::kept_text).
std::string file_text_with_parts(const Json& doc, PartTexts& parts, bool trust_kept = false);
// The same text, kept in parts (valid until its next round) instead of copied out.
const std::string& file_text_kept(const Json& doc, PartTexts& parts, bool trust_kept = false);
// The same text, shared (never changed once made) instead of kept in parts: the caller may hold
// it after the parts have gone on to their next round, without a copy of its own.
std::shared_ptr<const std::string> file_text_shared(const Json& doc, PartTexts& parts, bool trust_kept = false);

}  // namespace meridoka::base
