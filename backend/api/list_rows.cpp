// The kept listing answers.
#include "backend/api/list_rows.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "backend/store/listing.h"
#include "backend/store/marks.h"
#include "backend/store/prefs.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/wire_json.h"

namespace meridoka::api {

namespace {

// The views kept at most: the least recently asked for goes first.
constexpr std::size_t KEPT_VIEWS = 256;

// A row without the members that stay on the PC.
Json row_of(const Json& view) {
  Json row = Json::object();
  for (auto f = view.begin(); f != view.end(); ++f) {
    if (f.key() == "src" || f.key() == "root" || f.key() == "stored" || f.key() == "got_dev" || f.key() == "dropped_dev")
      continue;
    row[f.key()] = f.value();
  }
  return row;
}

// row_of(rec) as text, written straight from the record.
std::string row_text(const Json& rec) {
  return base::wire_dump_without(rec, {"src", "root", "stored", "got_dev", "dropped_dev"});
}

// A phone learns no other phone's id: `to` names at most the asking phone itself.
bool names_others(const transfer::Caller& me, const Json& row) {
  if (me.pc) return false;
  auto to = row.find("to");
  if (to == row.end() || !to->is_array()) return false;
  for (const Json& t : *to)
    if (me.did.empty() || !t.is_string() || t.get_ref<const std::string&>() != me.did) return true;
  return false;
}
void keep_own_target(const transfer::Caller& me, Json& row) {
  if (!names_others(me, row)) return;
  Json own = Json::array();
  for (const Json& t : row["to"])
    if (!me.did.empty() && t.is_string() && t.get_ref<const std::string&>() == me.did) own.push_back(t);
  row["to"] = std::move(own);
}

// One caller's row of a record: the shared text where the row is the record as kept.
std::string row_for(const transfer::Caller& me, const store::ListedItem& item, bool own) {
  const Json& it = item.rec;
  if (!names_others(me, it)) return own ? item.text(row_text) : row_text(store::view_for_dev(it, me.did));
  Json row = row_of(own ? it : store::view_for_dev(it, me.did));
  keep_own_target(me, row);
  return base::wire_dump(row);
}

// The rows of one caller's view: each shown record's row as text, but for the recall time
// where one goes, in the listing's order; and the records the caller is not shown.
struct View {
  std::shared_ptr<const store::Listing> listing;  // holds the records the rows name
  std::string depends;                             // what else the rows depend on
  struct Row {
    const store::ListedItem* item = nullptr;
    // The row, or, where a recall time goes, the row up to it ("…, \"recall\": ") with "}"
    // after the time.
    std::string text;
    // The record whose recall time goes after text; for a record that has a `recall` of its
    // own, its whole row is made with the time put in its place (text is empty).
    const Json* recall_of = nullptr;
    bool whole_row = false;
  };
  std::vector<Row> rows;
  std::vector<const store::ListedItem*> hidden;
};

struct Kept {
  std::shared_ptr<const View> view;
  std::uint64_t used = 0;
};

struct Views {
  std::mutex m;
  std::unordered_map<std::string, Kept> by_caller;
  std::uint64_t tick = 0;
};
Views& views() {
  static Views* v = new Views;  // connection threads may still list at exit
  return *v;
}

// One record's row in the caller's view; nothing when the caller is not shown the record.
std::optional<View::Row> make_row(const transfer::Caller& me, const store::ListedItem& item, bool send_on,
                                  bool recv_on, bool text_on) {
  const Json& it = item.rec;
  const std::string sender = store::text_member(it, "sender");
  if (!transfer::_sees(me, it)) return std::nullopt;
  if (sender == "电脑" ? !send_on : !recv_on) return std::nullopt;
  if (store::text_member(it, "kind") == "text" && !text_on) return std::nullopt;
  View::Row r;
  r.item = &item;
  const std::string& dev = me.did;
  const bool own = store::view_is_item(it, dev);
  if (dev.empty()) {
    r.text = row_for(me, item, own);
    return r;
  }
  if (it.contains("recall")) {
    r.recall_of = &it;
    r.whole_row = true;
    return r;
  }
  std::string row = row_for(me, item, own);
  row.pop_back();  // the closing brace: the recall time goes before it
  row += row.size() > 1 ? ", \"recall\": " : "\"recall\": ";
  // A time left only shrinks: a row that may not be recalled now never may.
  if (store::recall_left(it, dev) == 0) {
    row += "0}";
  } else {
    r.recall_of = &it;
  }
  r.text = std::move(row);
  return r;
}

// The caller's view of a listing. The rows of the records that the caller's last view showed
// too (the very same listed records, which that view still holds) are taken from it as they
// were, when nothing else they depend on changed: a listing that changed in a few records costs
// those few rows.
std::shared_ptr<const View> make_view(const transfer::Caller& me, std::shared_ptr<const store::Listing> listing,
                                      std::string depends, bool send_on, bool recv_on, bool text_on,
                                      const View* last) {
  auto v = std::make_shared<View>();
  // The last view's row of each record it listed; nothing for those it did not show.
  std::unordered_map<const store::ListedItem*, const View::Row*> before;
  if (last && last->depends == depends) {
    before.reserve(last->rows.size() + last->hidden.size());
    for (const auto& r : last->rows) before.emplace(r.item, &r);
    for (const auto* h : last->hidden) before.emplace(h, nullptr);
  }
  for (const auto& item : listing->items) {
    auto was = before.find(item.get());
    if (was != before.end() && !was->second) {
      v->hidden.push_back(item.get());
    } else if (was != before.end()) {
      View::Row r = *was->second;
      // A time left that has run out since stays out.
      if (r.recall_of && !r.whole_row && store::recall_left(*r.recall_of, me.did) == 0) {
        r.text += "0}";
        r.recall_of = nullptr;
      }
      v->rows.push_back(std::move(r));
    } else if (auto r = make_row(me, *item, send_on, recv_on, text_on)) {
      v->rows.push_back(std::move(*r));
    } else {
      v->hidden.push_back(item.get());
    }
  }
  v->rows.shrink_to_fit();
  v->listing = std::move(listing);
  v->depends = std::move(depends);
  return v;
}

}  // namespace

std::string list_answer(const transfer::Caller& me) {
  std::shared_ptr<const store::Listing> listing = store::listing();
  const Json sw = store::mods();
  const bool send_on = sw.value("send", true), recv_on = sw.value("recv", true), text_on = sw.value("text", true);
  // A phone's old uploads without a device id are known by its registered name.
  std::string depends = std::string(send_on ? "1" : "0") + (recv_on ? "1" : "0") + (text_on ? "1" : "0") +
                        (me.did.empty() ? std::string() : phones::device_name(me.did));
  const std::string caller = (me.pc ? "pc:" : "phone:") + me.did;

  Views& vs = views();
  std::shared_ptr<const View> view, last;
  {
    std::lock_guard<std::mutex> g(vs.m);
    auto at = vs.by_caller.find(caller);
    if (at != vs.by_caller.end()) {
      last = at->second.view;
      if (last->listing->version == listing->version && last->depends == depends) {
        view = last;
        at->second.used = ++vs.tick;
      }
    }
  }
  if (!view) {
    view = make_view(me, listing, std::move(depends), send_on, recv_on, text_on, last.get());
    std::lock_guard<std::mutex> g(vs.m);
    vs.by_caller[caller] = Kept{view, ++vs.tick};
    if (vs.by_caller.size() > KEPT_VIEWS) {
      auto oldest = vs.by_caller.begin();
      for (auto i = vs.by_caller.begin(); i != vs.by_caller.end(); ++i) {
        if (i->second.used < oldest->second.used) oldest = i;
      }
      vs.by_caller.erase(oldest);
    }
  }

  Json frame = Json::object();
  frame["ok"] = true;
  frame["items"] = Json::array();
  frame["now"] = base::now();
  frame["record_days"] = store::RECORD_DAYS;
  const std::string whole = base::wire_dump(frame);
  const std::size_t cut = whole.find("[]") + 1;  // between the brackets of the empty items
  std::size_t size = whole.size();
  for (const auto& r : view->rows) size += r.text.size() + 26;
  std::string out;
  out.reserve(size);
  out.append(whole, 0, cut);
  bool first = true;
  for (const auto& r : view->rows) {
    if (!first) out += ", ";
    first = false;
    out += r.text;
    if (r.recall_of == nullptr) continue;
    const std::int64_t left = store::recall_left(*r.recall_of, me.did);
    if (r.whole_row) {
      const Json& it = *r.recall_of;
      Json row = row_of(store::view_is_item(it, me.did) ? it : store::view_for_dev(it, me.did));
      keep_own_target(me, row);
      row["recall"] = left;
      out += base::wire_dump(row);
    } else {
      out += std::to_string(left);
      out += "}";
    }
  }
  out.append(whole, cut, std::string::npos);
  return out;
}

}  // namespace meridoka::api
