// The kept listing answers.
#include "backend/api/list_rows.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
// A caller's view is let go once it has not listed for this long (an open phone page lists
// every couple of seconds), looked for this often while any view is kept.
constexpr double VIEW_IDLE_S = 30;
constexpr auto VIEW_SWEEP = std::chrono::seconds(10);

// The forms of a record's row that every caller shown the record as kept is given alike, kept
// with the record (store::ListedItem::text): the row; the row up to a recall time
// ("…, \"recall\": "); the row with a recall time of 0.
enum RowForm { AS_KEPT = 0, TO_RECALL = 1, NO_RECALL = 2 };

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

// One caller's row of a record, made for that caller alone (the record is not shown as kept).
std::string row_for(const transfer::Caller& me, const store::ListedItem& item, bool own) {
  const Json& it = item.rec;
  if (!names_others(me, it)) return own ? item.text(row_text) : row_text(store::view_for_dev(it, me.did));
  Json row = row_of(own ? it : store::view_for_dev(it, me.did));
  keep_own_target(me, row);
  return base::wire_dump(row);
}

// A row's text up to its recall time ("…, \"recall\": "), which goes before its closing brace.
std::string up_to_recall(std::string row) {
  row.pop_back();
  row += row.size() > 1 ? ", \"recall\": " : "\"recall\": ";
  return row;
}

// The row of the record as kept, in the given form.
const std::string& shared_row(const store::ListedItem& item, RowForm form) {
  if (form == AS_KEPT) return item.text(AS_KEPT, row_text);
  if (form == NO_RECALL) return item.text(NO_RECALL, [&](const Json&) { return shared_row(item, TO_RECALL) + "0}"; });
  return item.text(TO_RECALL, [&](const Json&) { return up_to_recall(shared_row(item, AS_KEPT)); });
}

// The rows of one caller's view: each shown record's row as text, but for the recall time
// where one goes, in the listing's order; and the records the caller is not shown.
struct View {
  std::shared_ptr<const store::Listing> listing;  // holds the records the rows name
  std::string depends;                             // what else the rows depend on
  struct Row {
    const store::ListedItem* item = nullptr;
    // The row, or, where a recall time goes, the row up to it ("…, \"recall\": ") with "}"
    // after the time: a form the record keeps (shared_row()) or, when `mine`, one of `own`.
    const std::string* text = nullptr;
    // The record whose recall time goes after text; for a record that has a `recall` of its
    // own, its whole row is made with the time put in its place (text is null).
    const Json* recall_of = nullptr;
    bool whole_row = false;
    bool mine = false;
  };
  std::vector<Row> rows;
  std::vector<const store::ListedItem*> hidden;
  // The texts of the rows made for this caller alone (the records shown with its own marks or
  // targets).
  std::vector<std::unique_ptr<const std::string>> own;

  void set_own(Row& r, std::string text) {
    own.push_back(std::make_unique<const std::string>(std::move(text)));
    r.text = own.back().get();
    r.mine = true;
  }
};

struct Kept {
  std::shared_ptr<const View> view;
  std::uint64_t used = 0;
  double at = 0;  // when it was last asked for (base::now())
};

struct Views {
  std::mutex m;
  std::unordered_map<std::string, Kept> by_caller;
  std::uint64_t tick = 0;
  bool sweeping = false;         // the thread that lets idle views go runs
  std::condition_variable kept;  // a view is kept again
};
Views& views() {
  static Views* v = new Views;  // connection threads may still list at exit
  return *v;
}

// Lets the views go that were not asked for since `before`; how many went.
std::size_t release_views_before(double before) {
  Views& vs = views();
  std::vector<std::shared_ptr<const View>> gone;
  {
    std::lock_guard<std::mutex> g(vs.m);
    for (auto i = vs.by_caller.begin(); i != vs.by_caller.end();) {
      if (i->second.at < before) {
        gone.push_back(std::move(i->second.view));
        i = vs.by_caller.erase(i);
      } else {
        ++i;
      }
    }
  }
  const std::size_t n = gone.size();
  gone.clear();  // outside the lock: a view may hold the last reference to an old listing
#if defined(__GLIBC__)
  // What they held goes back to the system rather than staying with the connection threads'
  // heaps.
  if (n > 0) (void)::malloc_trim(0);
#endif
  return n;
}

void sweep_views() {
  Views& vs = views();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(vs.m);
      vs.kept.wait(lk, [&] { return !vs.by_caller.empty(); });
    }
    std::this_thread::sleep_for(VIEW_SWEEP);
    (void)release_views_before(base::now() - VIEW_IDLE_S);
  }
}

// One record's row in the caller's view; nothing when the caller is not shown the record.
// Texts made for the caller alone go to v.own.
std::optional<View::Row> make_row(View& v, const transfer::Caller& me, const store::ListedItem& item, bool send_on,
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
  // Shown as kept: the row every caller shown it so is given.
  const bool as_kept = own && !names_others(me, it);
  if (dev.empty()) {
    if (as_kept) {
      r.text = &shared_row(item, AS_KEPT);
    } else {
      v.set_own(r, row_for(me, item, own));
    }
    return r;
  }
  if (it.contains("recall")) {
    r.recall_of = &it;
    r.whole_row = true;
    return r;
  }
  // A time left only shrinks: a row that may not be recalled now never may.
  const bool closed = store::recall_left(it, dev) == 0;
  if (!closed) r.recall_of = &it;
  if (as_kept) {
    r.text = &shared_row(item, closed ? NO_RECALL : TO_RECALL);
    return r;
  }
  std::string row = up_to_recall(row_for(me, item, own));
  if (closed) row += "0}";
  v.set_own(r, std::move(row));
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
      const bool closes = r.recall_of && !r.whole_row && store::recall_left(*r.recall_of, me.did) == 0;
      if (closes) r.recall_of = nullptr;
      if (r.mine) {
        v->set_own(r, closes ? *r.text + "0}" : *r.text);
      } else if (closes) {
        r.text = &shared_row(*item, NO_RECALL);
      }
      v->rows.push_back(r);
    } else if (auto r = make_row(*v, me, *item, send_on, recv_on, text_on)) {
      v->rows.push_back(std::move(*r));
    } else {
      v->hidden.push_back(item.get());
    }
  }
  v->rows.shrink_to_fit();
  v->hidden.shrink_to_fit();
  v->listing = std::move(listing);
  v->depends = std::move(depends);
  return v;
}

}  // namespace

std::size_t release_idle_views(double idle_s) { return release_views_before(base::now() - idle_s); }

std::size_t kept_views() {
  Views& vs = views();
  std::lock_guard<std::mutex> g(vs.m);
  return vs.by_caller.size();
}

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
  const double asked = base::now();
  {
    std::lock_guard<std::mutex> g(vs.m);
    auto at = vs.by_caller.find(caller);
    if (at != vs.by_caller.end()) {
      last = at->second.view;
      if (last->listing->version == listing->version && last->depends == depends) {
        view = last;
        at->second.used = ++vs.tick;
        at->second.at = asked;
      }
    }
  }
  if (!view) {
    view = make_view(me, listing, std::move(depends), send_on, recv_on, text_on, last.get());
    last.reset();
    std::lock_guard<std::mutex> g(vs.m);
    if (vs.by_caller.empty()) vs.kept.notify_one();
    if (!vs.sweeping) {
      vs.sweeping = true;
      std::thread(sweep_views).detach();
    }
    vs.by_caller[caller] = Kept{view, ++vs.tick, asked};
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
  for (const auto& r : view->rows) size += (r.text ? r.text->size() : 0) + 26;
  std::string out;
  out.reserve(size);
  out.append(whole, 0, cut);
  bool first = true;
  for (const auto& r : view->rows) {
    if (!first) out += ", ";
    first = false;
    if (r.text) out += *r.text;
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
