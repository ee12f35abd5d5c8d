// The window's sending and drop operations, over the sending operations
// (desktop/window/sending.h) and the drop target (platform/drop.h).
#include "desktop/window/drops.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "backend/store/folders.h"
#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/folder_walk.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "desktop/window/sending.h"
#include "i18n/t.h"
#include "platform/desktop/drop.h"
#include "platform/shell.h"

namespace meridoka::window {

namespace fs = std::filesystem;
using i18n::t;
using toolkit::call;

namespace {

// The diagnostic log writer the start-up gave the drawing in force (prepare_drops), or nothing.
DropLogFn& drop_log() {
  // Made on first use, so a line logged before prepare_drops finds an empty function here and dbg
  // falls back to the application log.
  static DropLogFn f;
  return f;
}

void dbg(const std::string& line) {
  try {
    if (const DropLogFn& log = drop_log()) {
      log(line);
    } else {
      base::log_line(line);
    }
  } catch (...) {
    // Logging never throws: a line that cannot be written is dropped.
  }
}

// The toolkit's thread: the one that builds the window (prepare_drops notes it).
std::thread::id g_main_thread;

// Bundles what the sending operations need from the window. The callbacks hold c by reference, so
// a host must not be used after the drawing is gone; the operations below build a fresh one per
// call.
SendHost host_of(WindowContext& c) {
  SendHost h;
  h.main = g_main_thread;  // send_files may be called on any thread
  h.flash = [&c](const std::string& text, std::string_view color, double secs) { c.view().set_flash(c, text, color, secs); };
  h.refresh = [&c] { force_refresh(c); };
  h.ask = [&c](const std::string& title, const std::string& msg) {
    // A question box that cannot be shown counts as "no", so nothing is done without an answer.
    try {
      return call({"tk_messageBox", "-type", "yesno", "-icon", "question", "-parent", c.root, "-title", title,
                   "-message", msg}) == "yes";
    } catch (...) {
      return false;
    }
  };
  h.log = dbg;
  return h;
}

// A bare name such as "a.txt" has an empty parent path; the path itself is then returned, so the
// result is empty only for an empty path.
std::string parent_text(const fs::path& p) {
  fs::path parent = p.parent_path();
  return (parent.empty() ? p : parent).string();
}

}  // namespace

// A folder walk under way on a thread of its own: the thread hands its result back through the
// job's queue, which a timer of the drawing drains.
struct WalkJob {
  // Set on the toolkit's thread and read by the walking thread through WalkLimits, hence atomic.
  std::atomic<bool> cancel{false};
  SafeQueue<WalkResult> out;
};

namespace {

constexpr int WALK_POLL_MS = 60;

// Looks for the result without blocking and sets its own timer again until one arrives. Jobs are
// compared by identity, so after a cancel and a new press the old job's timer ends here while the
// new job's goes on.
void poll_walk(WindowContext& c, const std::shared_ptr<WalkJob>& job) {
  // A walk that was cancelled (a second press) is no longer the drawing's: its result is dropped.
  if (c.folder_walk != job) return;
  std::optional<WalkResult> res = job->out.get_nowait();
  if (!res) {
    c.after(WALK_POLL_MS, [&c, job] { poll_walk(c, job); });
    return;
  }
  // Released before anything is sent or shown, so the next press of the folder button starts a new
  // walk instead of cancelling a finished one.
  c.folder_walk.reset();
  if (res->cancelled) return;
  if (res->entries.empty()) {
    c.view().set_flash(c, t("这个文件夹里没有文件"), toolkit::MUTED);
    force_refresh(c);
    return;
  }
  SendHost host = host_of(c);
  send_files(host, c.send_area.drop_q, res->entries, FolderCount{res->found});
}

}  // namespace

// Tk gives the frame's window id as hexadecimal text such as "0x50a12"; base 16 accepts the
// prefix. Zero stands for no usable handle, and the registering functions below stop on it.
std::uintptr_t toplevel_handle(const std::string& root) {
  try {
    std::string id = call({"wm", "frame", root});
    return static_cast<std::uintptr_t>(std::strtoull(id.c_str(), nullptr, 16));
  } catch (...) {
    return 0;
  }
}

void send_files(WindowContext& c, const Json& paths) {
  SendHost host = host_of(c);
  send_files(host, c.send_area.drop_q, paths);
}

void add_files(WindowContext& c) {
  if (!c.mod_send) return;
  std::vector<std::string> chosen;
  try {
    // With -multiple the dialog returns a Tcl list, so it is split as a list and paths with spaces
    // stay whole. A cancelled dialog gives an empty one.
    chosen = toolkit::to_strings(toolkit::eval({"tk_getOpenFile", "-multiple", 1, "-parent", c.root, "-title",
                                                t("选择要发送到手机的文件"), "-initialdir", c.last_dir}));
  } catch (...) {
    return;
  }
  if (chosen.empty()) return;
  c.last_dir = parent_text(fs::path(chosen[0]));
  Json list = Json::array();
  for (const auto& p : chosen) list.push_back(p);
  send_files(c, list);
}

void send_text(WindowContext& c) {
  if (!c.mod_send || !c.mod_text) return;
  std::string content;
  try {
    // "end-1c" leaves out the newline that a Tk text widget keeps at its end.
    content = call({c.text_bar.text_entry, "get", "1.0", "end-1c"});
  } catch (...) {
    return;
  }
  const std::string text = text_to_send(content, c.text_bar.ph, c.text_bar.PH_TEXT);
  SendHost host = host_of(c);
  if (text.empty()) {
    send_text(host, text);  // the warning
    toolkit::try_call({"focus", c.text_bar.text_entry});
    return;
  }
  // A send that is refused leaves the box as it is, so the text can be sent again.
  if (!send_text(host, text)) return;
  try {
    call({c.text_bar.text_entry, "delete", "1.0", "end"});
    // Undo cannot bring the sent text back into the box.
    toolkit::try_call({c.text_bar.text_entry, "edit", "reset"});
    std::string focus;
    try {
      focus = call({"focus"});
    } catch (...) {
      // A focus that cannot be read is taken to be elsewhere.
    }
    // An unreadable focus leaves the string empty, which differs from the widget's path and so
    // takes this first branch.
    if (focus != c.text_bar.text_entry) {
      ph_show(c.text_bar);
    } else {
      c.text_bar.ph = false;
      call({c.text_bar.text_entry, "configure", "-fg", toolkit::INK});
    }
  } catch (...) {
    base::log_caught("clearing the text field");
  }
}

// Enter sends (Caps Lock or not); with Shift or Control the text widget breaks the line.
void _enter_key(WindowContext& c, Event& e) {
  // The event is stopped only when Enter sends; otherwise it goes on to the text widget, whose own
  // binding inserts the line break.
  if (!enter_sends(static_cast<unsigned>(e.state))) return;
  send_text(c);
  e.stop = true;
}

// The putting end of the drop queue: the drop callback ends here, and pump_drops takes the paths
// out on a later pass, so no sending runs inside the drop itself.
void enqueue_drop(WindowContext& c, const Json& paths) {
  if (!c.mod_send) return;
  try {
    c.send_area.drop_q.put(paths);
  } catch (...) {
    base::log_caught("queueing the drop");
  }
}

// One pass over the drop queue and the drag highlight, which then sets the timer for the next, 120
// ms later. Start it once per drawing: a second start would add a second chain of timers.
void pump_drops(WindowContext& c) {
  SendHost host = host_of(c);
  pump_once(host, c.send_area.drop_q);
  try {
    const bool h = platform::drop::hovering();
    // Redrawn only when the hover state changes, not on each pass. The pointer's own flag is left
    // alone, so a drag that ends does not put out a highlight the pointer still holds.
    if (h != c.send_area.drop_hot.drag) {
      c.send_area.drop_hot.drag = h;
      c.view().draw_drop(c);
    }
  } catch (...) {
    // The pass repeats about eight times a second, so a lasting failure is logged once instead of
    // filling the log.
    static std::atomic<bool> logged{false};
    base::log_caught_once(logged, "watching the drag hover");
  }
  c.after(120, [&c] { pump_drops(c); });
}

bool _ole_drop_target(WindowContext& c) {
  try {
    const std::uintptr_t h = toplevel_handle(c.root);
    if (h == 0) return false;
    platform::drop::Widget w{toolkit::Tk::interp(), c.root};
    // The callback keeps a reference to c for as long as the target is registered, so drop_revoke
    // has to run before the drawing is destroyed.
    auto on_files = [&c](const std::vector<std::string>& files) {
      Json list = Json::array();
      for (const auto& f : files) list.push_back(f);
      enqueue_drop(c, list);
    };
    const bool ok = platform::drop::register_target(h, w, on_files, (store::folders().DATA / "dropped").string());
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(h));
    dbg(std::string("ole register hwnd=") + hex + " ok=" + (ok ? "True" : "False"));
    return ok;
  } catch (const std::exception& e) {
    dbg(std::string("ole drop register failed: ") + e.what());
  } catch (...) {
    dbg("ole drop register failed: unknown error");
  }
  return false;
}

// Registers again even when an earlier attempt succeeded; the send list and the area are redrawn
// only on the first success, when drop_ok turns true.
void rearm_drop(WindowContext& c) {
  if (!_ole_drop_target(c)) return;
  if (c.send_area.drop_ok) return;
  c.send_area.drop_ok = true;
  try {
    c.view().render_out(c, c.send_area.out_cache, nullptr);
    c.view().draw_drop(c);
  } catch (...) {
    base::log_caught("drawing the drop area");
  }
}

void drop_keepalive(WindowContext& c) {
  try {
    // The handle is read anew on each call, so a top-level window that has come to have another
    // handle is registered under it.
    const std::uintptr_t h = toplevel_handle(c.root);
    if (h == 0 || platform::drop::is_registered(h)) return;
    platform::drop::Widget w{toolkit::Tk::interp(), c.root};
    auto on_files = [&c](const std::vector<std::string>& files) {
      Json list = Json::array();
      for (const auto& f : files) list.push_back(f);
      enqueue_drop(c, list);
    };
    if (platform::drop::register_target(h, w, on_files, (store::folders().DATA / "dropped").string()) && !c.send_area.drop_ok) {
      c.send_area.drop_ok = true;
      c.view().draw_drop(c);
    }
  } catch (...) {
    base::log_caught("registering the drop target");
  }
}

void drop_revoke(WindowContext& c) {
  try {
    platform::drop::unregister(toplevel_handle(c.root));
  } catch (...) {
    base::log_caught("revoking the drop target");
  }
  // Outside the try block, so it runs even when revoking by handle threw.
  platform::drop::unregister();
}

// The preview is given a copy of the row's item: the next refresh pass replaces the list.
void _out_click(WindowContext& c, int idx) {
  if (!clickable(c.send_area.out_seq, idx, true)) return;
  // Rows of the send list wrap their entry under "item", while the inbox list holds the entries
  // themselves; _inbox_click therefore takes the element directly.
  Json it = c.send_area.out_seq[static_cast<std::size_t>(idx)]["item"];
  c.actions().preview_item(std::move(it));
}

void _inbox_click(WindowContext& c, int idx) {
  if (!clickable(c.inbox.in_items, idx, false)) return;
  Json it = c.inbox.in_items[static_cast<std::size_t>(idx)];
  c.actions().preview_item(std::move(it));
}

void _out_close(WindowContext& c, int idx) {
  if (idx < 0 || idx >= static_cast<int>(c.send_area.out_seq.size())) return;
  // A copy, since the host's callbacks can refresh the lists or run the event loop in a question
  // box while the operation is still using the row.
  const Json row = c.send_area.out_seq[static_cast<std::size_t>(idx)];
  SendHost host = host_of(c);
  out_close(host, row);
}

void clear_out(WindowContext& c) {
  SendHost host = host_of(c);
  clear_out(host);
}

void _inbox_del(WindowContext& c, int idx) {
  if (idx < 0 || idx >= static_cast<int>(c.inbox.in_items.size())) return;
  const Json entry = c.inbox.in_items[static_cast<std::size_t>(idx)];
  SendHost host = host_of(c);
  inbox_del(host, entry);
}

void _inbox_del_all(WindowContext& c) {
  // The copy fixes which entries are meant at the moment of the press, even if the inbox list is
  // replaced during the operation.
  const Json pool = c.inbox.in_items;
  SendHost host = host_of(c);
  inbox_del_all(host, pool);
}

void open_folder(WindowContext&) {
  (void)platform::open_folder(store::folders().RECV);
}

std::string item_path(WindowContext&, const Json& it) {
  return window::item_path(it).value_or(std::string());
}

void add_folder(WindowContext& c) {
  if (!c.mod_send) return;
  if (c.folder_walk) {
    // A second press while a big folder is read stops the reading.
    c.folder_walk->cancel = true;
    // Letting go of the job is enough: the walking thread holds its own share until it has put its
    // result, and the waiting timer sees that the job is no longer the drawing's.
    c.folder_walk.reset();
    c.view().set_flash(c, t("已取消读取文件夹"), toolkit::MUTED, 3.0);
    force_refresh(c);
    return;
  }
  std::string chosen;
  try {
    chosen = call({"tk_chooseDirectory", "-parent", c.root, "-title", t("选择要发送到手机的文件夹"), "-initialdir",
                   c.last_dir});
  } catch (...) {
    return;
  }
  if (chosen.empty()) return;
  std::error_code ec;
  const fs::path root(chosen);
  // The next dialog opens beside the chosen folder: after "/a/b" it starts in "/a". A path that is
  // not an existing directory is kept as given.
  c.last_dir = fs::is_directory(root, ec) ? parent_text(root) : chosen;
  auto job = std::make_shared<WalkJob>();
  c.folder_walk = job;
  WalkLimits lim;
  lim.max_files = static_cast<std::size_t>(store::MAX_LIST);
  // A plain pointer into the job; it stays valid because the thread captures the job along with
  // the limits.
  lim.cancel = &job->cancel;
  // The thread touches the job, the path and the limits, never the drawing or the toolkit. Both
  // steps catch everything, since an exception leaving a thread would end the process, and a
  // failed walk still hands back a result so that the polling can end.
  std::thread([job, root, lim] {
    WalkResult res;
    try {
      res = walk_folder(root, lim);
    } catch (...) {
      base::log_caught("walking the dropped folder");
    }
    try {
      job->out.put(std::move(res));
    } catch (...) {
      base::log_caught("handing back the folder's walk");
    }
  }).detach();
  c.view().set_flash(c, t("正在读取文件夹…（再点一次「＋ 文件夹」可取消）"), toolkit::MUTED, 30.0);
  force_refresh(c);
  // The first look comes after 30 ms, sooner than the later 60 ms steps, so a small folder is
  // taken up quickly.
  c.after(30, [&c, job] { poll_walk(c, job); });
}

void drop_set_logger(WindowContext&, const DropLogFn& fn) {
  if (fn) {
    platform::drop::set_logger([fn](const std::string& line) { fn(line); });
  } else {
    // With no function given, the target's lines go through dbg, and so to the writer set by
    // prepare_drops if there is one.
    platform::drop::set_logger(dbg);
  }
}

// Call it on the toolkit's thread before any host is built: host_of copies the noted thread id,
// and a default id matches no running thread.
void prepare_drops(DropLogFn log) {
  g_main_thread = std::this_thread::get_id();
  drop_log() = std::move(log);
  platform::drop::set_logger(dbg);
}

}  // namespace meridoka::window
