// The sending operations of the window and the drop queue.
#include "desktop/window/sending.h"

#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "backend/store/folders.h"
#include "backend/store/marks.h"
#include "backend/store/outbox.h"
#include "backend/store/state.h"
#include "base/app_log.h"
#include "base/record.h"
#include "base/text.h"
#include "base/unicode.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "i18n/t.h"

namespace meridoka::window {

namespace fs = std::filesystem;
using i18n::t;
using toolkit::short_text;

namespace {

// Counted in code points, not bytes: a Chinese character counts as one although it takes three
// bytes in UTF-8.
constexpr std::size_t kTextChars = 20000;

// The fields are replaced one after another over the whole result so far, so a value that contains
// a later key would be filled in as well. A key that the text lacks changes nothing, so callers
// may pass {p} even where the wording has no use for it.
std::string fill(std::string s, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  for (const auto& [k, v] : fields) s = base::replace_all(s, k, v);
  return s;
}

using base::text_of;

// Call it only inside a catch block: it is given no exception and takes the message from the one
// being handled.
void log_err(SendHost& host, const std::string& prefix) {
  host.log(prefix + base::caught_text("unknown error") + "\n" + base::short_stack(3));
}

// Shortens an entry for the log. The cut is made between code points, so it never splits a UTF-8
// character.
std::string entry_text(const Json& e) {
  std::string s = e.is_string() ? e.get<std::string>() : e.dump();
  return base::prefix_code_points(s, 120);
}

// An entry is either a plain path or an object that carries its path in "src"; an object without
// one gives an empty path.
std::string entry_path(const Json& e) { return e.is_string() ? e.get<std::string>() : text_of(e, "src"); }

// A missing callback or one that throws counts as a refusal, so nothing is removed without a clear
// yes.
bool ask(SendHost& host, const std::string& title, const std::string& msg) {
  try {
    return host.ask && host.ask(title, msg);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Adds the entries to the send list, tells the user the outcome and refreshes. On any thread but
// host.main it only queues the list and returns, and pump_once calls it again later. A failure of
// add_outbox ends it with a notice and without a refresh.
void send_files(SendHost& host, SafeQueue<Json>& q, const Json& entries, std::optional<FolderCount> folder) {
  Json list = entries.is_array() ? entries : Json::array();
  if (std::this_thread::get_id() != host.main) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    host.log("send_files 在非主线程(" + id.str() + ")调用 → 转主线程");
    try {
      q.put(std::move(list));
    } catch (...) {
      base::log_caught("handing the files to the main thread");
    }
    return;
  }
  // Only the first five entries are written out, here and in the exists line below; n gives the
  // full count.
  std::vector<std::string> shown, exists;
  for (std::size_t i = 0; i < list.size() && i < 5; ++i) shown.push_back(entry_text(list[i]));
  host.log("send_files n=" + std::to_string(list.size()) + ": " + base::join(shown, " | "));
  try {
    for (std::size_t i = 0; i < list.size() && i < 5; ++i) {
      std::error_code ec;
      // The error_code form makes a path that cannot be queried count as "False" instead of
      // throwing.
      exists.push_back(fs::exists(entry_path(list[i]), ec) ? "True" : "False");
    }
    host.log("  exists=" + base::join(exists, ","));
  } catch (...) {
    // A diagnostic line that cannot be made is left out.
  }
  // For a folder: how many of its entries are listed already, to tell them from those cut.
  std::size_t listed_before = 0;
  // This has to run before add_outbox: afterwards the new files would be in the list too and would
  // be counted twice, once here and once in n.
  if (folder) {
    try {
      std::set<std::string> known;
      for (const auto& it : store::list_items()) known.insert(text_of(it, "src"));
      for (const auto& e : list) listed_before += known.count(entry_path(e));
    } catch (...) {
      base::log_caught("counting the files listed before");
    }
  }
  Json added;
  try {
    added = store::add_outbox(list);
  } catch (...) {
    log_err(host, "add_outbox ERR: ");
    host.flash(t("添加失败，详情见 data\\app.log"), toolkit::WARN, 5.0);
    return;
  }
  const std::size_t n = added.is_array() ? added.size() : 0;
  host.log("  added=" + std::to_string(n));
  // With 300 files found, 40 of them listed before and 200 added now, 240 < 300 holds and the
  // notice reports 300 - 200 - 40 = 60 left out. The condition also keeps that unsigned
  // subtraction from wrapping. If all 300 were listed before, 0 + 300 is not less than 300 and the
  // branches below choose the notice.
  if (folder && n + listed_before < folder->found) {
    // Not every file of the folder made it: say how many did and how many did not.
    host.flash(fill(t("已把 {n} 个文件放进发送列表，{m} 个没有加入（发送列表最多 {max} 项）"),
                    {{"{n}", std::to_string(n)},
                     {"{m}", std::to_string(folder->found - n - listed_before)},
                     {"{max}", std::to_string(store::MAX_LIST)},
                     {"{p}", i18n::plural(static_cast<long long>(n))}}),
               toolkit::WARN, 8.0);
  } else if (n > 0) {
    host.flash(fill(t("已把 {n} 个文件放进发送列表"),
                    {{"{n}", std::to_string(n)}, {"{p}", i18n::plural(static_cast<long long>(n))}}),
               toolkit::OK, 5.0);
  } else {
    // Nothing was added, so the notice depends on whether a folder was among the entries. Only
    // plain paths are tested, not objects. Once one folder is found, the short-circuit skips the
    // disk query for the rest.
    bool folder_given = false;
    for (const auto& e : list) {
      std::error_code ec;
      folder_given = folder_given || (e.is_string() && fs::is_directory(e.get<std::string>(), ec));
    }
    if (folder_given) {
      host.flash(t("暂不支持整个文件夹，请拖单个文件（可多选）"), toolkit::WARN, 5.0);
    } else {
      host.flash(t("这些文件已经在列表里了"), toolkit::MUTED, 5.0);
    }
  }
  host.refresh();
}

// Must run on host.main: on another thread send_files would put each message straight back and the
// loop would not end. An exception ends this call; the messages still queued wait for the next
// one.
void pump_once(SendHost& host, SafeQueue<Json>& q) {
  try {
    while (auto msg = q.get_nowait()) send_files(host, q, *msg);
  } catch (...) {
    log_err(host, "pump_drops err: ");
  }
}

// The hint text counts as no input only while placeholder_on is set, so a user who types the very
// same words can still send them. The content is stripped before the comparison, so a trailing
// newline from the text field does not hide a match.
std::string text_to_send(std::string_view content, bool placeholder_on, std::string_view placeholder) {
  std::string s = base::strip(content);
  if (placeholder_on && s == placeholder) return {};
  return s;
}

// In Tk's event state, 1 is Shift and 4 is Control; with either held, Enter does not send. Other
// bits are ignored, so Caps Lock (2) does not block sending.
bool enter_sends(unsigned state) { return (state & (1u | 4u)) == 0; }

// Returns true only after the store has returned an item. The exits with false show a notice but
// do not refresh, as the list has not changed.
bool send_text(SendHost& host, const std::string& text) {
  if (text.empty()) {
    host.flash(t("先输入要发送的文字"), toolkit::WARN, 3.0);
    return false;
  }
  std::optional<Json> item;
  try {
    item = store::add_text(text, "电脑");
  } catch (...) {
    log_err(host, "add_text ERR: ");
    host.flash(t("文字发送失败，详情见 data\\app.log"), toolkit::WARN, 5.0);
    return false;
  }
  if (!item) {
    host.flash(t("先输入要发送的文字"), toolkit::WARN, 3.0);
    return false;
  }
  // Measured on the stripped text: 20005 characters of which 5 are trailing spaces come to 20000,
  // which is not over the limit, and the normal notice appears.
  if (base::code_points(base::strip(text)) > kTextChars) {
    host.flash(fill(t("文字太长，只发送了前 {n} 个字"), {{"{n}", std::to_string(kTextChars)}}), toolkit::WARN, 6.0);
  } else {
    host.flash(t("文字已送到手机，手机列表里点文字即可复制"), toolkit::OK, 5.0);
  }
  host.refresh();
  return true;
}

// Takes a row with "kind" and "item", the form that render_out records in out_seq. Any kind other
// than "file" is handled as a text. A refused question returns with no notice and no refresh.
void out_close(SendHost& host, const Json& row) {
  const Json item = row.is_object() && row.contains("item") ? row["item"] : Json::object();
  const std::string id = text_of(item, "id");
  bool removed = false;
  if (text_of(row, "kind") == "file") {
    std::string name = text_of(item, "name");
    if (name.empty()) name = t("文件");
    const std::string msg = fill(t("把「{name}」从发送列表里移除？\n"), {{"{name}", short_text(name, 30)}}) +
                            t("电脑上的原文件不会被删除。");
    if (!ask(host, t("从发送列表移除"), msg)) return;
    try {
      // Thrown inside the try so that a missing id takes the same way as a store failure: a log
      // line, then the failure notice at the end.
      if (id.empty()) throw std::runtime_error("the item has no id");
      store::remove_item(id);
      removed = true;
    } catch (...) {
      log_err(host, "remove_item ERR: ");
    }
    if (removed) {
      host.flash(fill(t("已把「{name}」从发送列表移除"), {{"{name}", short_text(name, 20)}}), toolkit::MUTED, 3.0);
    }
  } else {
    // Line breaks become spaces before the cut, so the preview stays on one line in the question.
    std::string preview = short_text(base::replace_all(text_of(item, "text"), "\n", " "), 40);
    if (!ask(host, t("撤掉这段文字"), fill(t("从手机列表里撤掉这段文字？\n\n{preview}"), {{"{preview}", preview}}))) {
      return;
    }
    try {
      if (id.empty()) throw std::runtime_error("the item has no id");
      store::remove_item(id);
      removed = true;
    } catch (...) {
      log_err(host, "remove_item ERR: ");
    }
    if (removed) host.flash(t("已从手机列表撤掉这段文字"), toolkit::MUTED, 3.0);
  }
  if (!removed) host.flash(t("移除失败，详情见 data\\app.log"), toolkit::WARN, 5.0);
  host.refresh();
}

void clear_out(SendHost& host) {
  Json items = Json::array();
  try {
    for (auto& it : store::list_items()) {
      // Compared with the literal word that send_text also passes to add_text, not with a
      // translation; otherwise the match would depend on the interface language.
      if (text_of(it, "sender") == "电脑") items.push_back(std::move(it));
    }
  } catch (...) {
    log_err(host, "list_items ERR: ");
  }
  if (items.empty()) {
    host.flash(t("发送列表已经是空的"), toolkit::MUTED, 3.0);
    return;
  }
  const auto n = static_cast<long long>(items.size());
  const std::string msg =
      fill(t("把发送列表里的 {n} 项全部移除？\n\n"), {{"{n}", std::to_string(n)}, {"{p}", i18n::plural(n)}}) +
      t("· 电脑上的原文件不会被删除\n") + t("· 手机还没下载的文件将不再出现在手机列表里");
  if (!ask(host, t("清空发送列表"), msg)) return;
  long long removed = 0, failed = 0;
  for (const auto& it : items) {
    // Each item has its own try, so one that fails does not keep the rest from being removed.
    try {
      const std::string id = text_of(it, "id");
      if (id.empty()) throw std::runtime_error("the item has no id");
      // An item for which remove_item returns false counts neither as removed nor as failed. Of 5
      // items, with one such and one that throws, the notice reports 3 removed and 1 failed.
      if (store::remove_item(id)) ++removed;
    } catch (...) {
      ++failed;
      log_err(host, "remove_item ERR: ");
    }
  }
  if (failed > 0) {
    host.flash(fill(t("已移除 {n} 项，{m} 项移除失败，详情见 data\\app.log"),
                    {{"{n}", std::to_string(removed)}, {"{m}", std::to_string(failed)}, {"{p}", i18n::plural(removed)}}),
               toolkit::WARN, 5.0);
  } else {
    host.flash(fill(t("已清空发送列表（{n} 项）"), {{"{n}", std::to_string(removed)}, {"{p}", i18n::plural(removed)}}),
               toolkit::MUTED, 4.0);
  }
  host.refresh();
}

namespace {

// Removes one finished inbox entry; false (after a log line) when the record or its received
// copy is still there.
bool delete_entry(SendHost& host, const Json& entry) {
  // No file is deleted here directly: the record goes through remove_item, and what follows only
  // checks that the received copy went with it.
  try {
    const std::string id = text_of(entry, "id");
    if (id.empty()) throw std::runtime_error("the entry has no id");
    store::remove_item(id);
    const std::string stored = text_of(entry, "stored");
    if (text_of(entry, "kind") == "file" && !stored.empty() && text_of(entry, "src").empty()) {
      // A stored name that recv_path does not resolve leaves nothing to check, and the entry
      // counts as deleted.
      if (auto p = store::recv_path(stored)) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present.
        if (fs::exists(fs::symlink_status(*p, ec))) {
          // Another record may still hold the same copy; then it stays on purpose.
          bool shared = false;
          // The entry's own record is already removed at this point, so a match comes from another
          // record.
          for (const auto& it : store::list_items()) shared = shared || text_of(it, "stored") == stored;
          if (!shared) throw std::runtime_error("the received copy " + p->string() + " could not be deleted");
        }
      }
    }
    return true;
  } catch (...) {
    log_err(host, "inbox: 删除失败 ");
    return false;
  }
}

}  // namespace

// An entry still being received is ignored without a notice. The question and both notices use the
// same shortened name, while the log line keeps the full name and the id.
void inbox_del(SendHost& host, const Json& entry) {
  if (!entry.is_object() || base::flag_of(entry, "receiving")) return;
  const std::string name = toolkit::item_name(entry);
  const std::string thing = text_of(entry, "kind") == "text" ? t("这条文字") : "「" + short_text(name, 32) + "」";
  const std::string msg = base::replace_all(t("%s\n\n会把电脑上这份记录（和收到的副本）一起删掉，手机里的原文件不受影响。"), "%s", thing);
  if (!ask(host, t("删除记录"), msg)) return;
  const bool ok = delete_entry(host, entry);
  host.log("inbox: 删除 " + name + " (" + text_of(entry, "id") + ")" + (ok ? "" : " 失败"));
  if (ok) {
    host.flash(base::replace_all(t("已删除 %s"), "%s", thing), toolkit::MUTED, 2.6);
  } else {
    host.flash(base::replace_all(t("删除 %s 失败，详情见 data\\app.log"), "%s", thing), toolkit::WARN, 5.0);
  }
  host.refresh();
}

void inbox_del_all(SendHost& host, const Json& entries) {
  Json pool = Json::array();
  if (entries.is_array()) {
    for (const auto& e : entries) {
      // Uploads still running are left out, so they are neither counted in the question nor
      // deleted.
      if (e.is_object() && !base::flag_of(e, "receiving")) pool.push_back(e);
    }
  }
  if (pool.empty()) {
    host.flash(t("列表里没有可删除的内容"), toolkit::MUTED, 2.4);
    return;
  }
  const auto count = static_cast<long long>(pool.size());
  std::string msg = fill(t("删除「来自手机」里的全部 %d 条？\n\n"), {{"{p}", i18n::plural(count)}}) +
                    t("手机传上来的文件会连电脑上收到的副本一起删掉；手机里的原文件不受影响。");
  msg = base::replace_all(msg, "%d", std::to_string(count));
  if (!ask(host, t("全部删除"), msg)) return;
  long long failed = 0;
  // Two entries that share one copy can both succeed: at the first, the other record still holds
  // the copy; at the second, no record does, and the copy must be gone.
  for (const auto& e : pool) failed += delete_entry(host, e) ? 0 : 1;
  host.log("inbox: 全部删除 " + std::to_string(count) + " 条" + (failed ? "，失败 " + std::to_string(failed) + " 条" : ""));
  if (failed > 0) {
    // With 10 entries and 2 failures this reports 8 deleted and 2 failed.
    host.flash(base::replace_all(fill(t("已删除 {n} 条，{m} 条删除失败，详情见 data\\app.log"),
                                      {{"{n}", std::to_string(count - failed)}, {"{m}", std::to_string(failed)}}),
                                 "%d", std::to_string(count)),
               toolkit::WARN, 5.0);
  } else {
    host.flash(base::replace_all(fill(t("已清空「来自手机」%d 条"), {{"{p}", i18n::plural(count)}}), "%d",
                                 std::to_string(count)),
               toolkit::MUTED, 2.8);
  }
  host.refresh();
}

// A text has no file. A received copy takes precedence over "src", and a stored name that does not
// resolve gives nothing rather than falling back to it. The path is not checked for existence, so
// the caller must expect a file that has since been moved or deleted.
std::optional<std::string> item_path(const Json& item) {
  try {
    if (text_of(item, "kind") == "text") return std::nullopt;
    const std::string stored = text_of(item, "stored");
    if (!stored.empty()) {
      auto p = store::recv_path(stored);
      if (!p) return std::nullopt;  // a stored path that leaves the received folder names nothing
      return p->string();
    }
    const std::string src = text_of(item, "src");
    if (!src.empty()) return src;
  } catch (...) {
    base::log_caught("finding the item's file");
  }
  return std::nullopt;
}

// idx is signed so that a negative row number is rejected before the cast to an unsigned index.
bool clickable(const Json& rows, long long idx, bool out_list) {
  if (!rows.is_array() || idx < 0 || idx >= static_cast<long long>(rows.size())) return false;
  const Json& r = rows[static_cast<std::size_t>(idx)];
  if (out_list) {
    // Send list rows wrap their record in "item", while inbox rows are the records themselves, so
    // the receiving flag is read from different places.
    const Json item = r.is_object() && r.contains("item") ? r["item"] : Json::object();
    return !(text_of(r, "kind") == "file" && base::flag_of(item, "receiving"));
  }
  return !base::flag_of(r, "receiving");
}

}  // namespace meridoka::window
