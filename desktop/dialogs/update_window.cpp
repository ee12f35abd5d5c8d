/*
 * Shows the result of a version check and carries out the in-place upgrade, with network work on
 * detached threads and widget work on the Tk thread. check_update fetches in a worker and passes
 * the result to show_check_result through the hand-off queue. Its upgrade button calls
 * upgrade_flow, which builds the progress window and starts the download; dl_done then offers the
 * install button. install_and_restart verifies the file, starts the helper and quits the program.
 * The window, the download thread and queued work share one Upgrade record, which lives until the
 * last of them lets go.
 */
#include "desktop/dialogs/update_window.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "backend/runtime/http_fetch.h"
#include "base/app_log.h"
#include "desktop/dialogs/dialog_parts.h"
#include "desktop/dialogs/update_download.h"
#include "desktop/dialogs/update_handoff.h"
#include "desktop/dialogs/update_verify.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/queue.h"
#include "i18n/t.h"
#include "platform/shell.h"

namespace meridoka::dialogs {

namespace fs = std::filesystem;
using i18n::t;
using namespace toolkit;

namespace {

const char* CHECK_TITLE = "检测新版本";

// The environment's own set_status takes over completely when present; the label is changed
// directly only without it.
void set_status(const UpdateWindowEnv& env, const std::string& text) {
  if (env.set_status) {
    env.set_status(text);
    return;
  }
  if (env.status_label.empty() || !exists(env.status_label)) return;
  try {
    configure(env.status_label, {{"text", text}, {"fg", MUTED}});
  } catch (...) {
    // The label went with its window between the check and the change: nothing to show.
  }
}

void message(const UpdateWindowEnv& env, const std::string& title, const std::string& body,
             std::vector<ExtraButton> extra = {}) {
  if (env.msg_win) env.msg_win(title, body, std::move(extra));
}

// Centres w on the screen, raised by `lift` pixels; errors are ignored.
void place_on_screen(const std::string& w, int lift) {
  try {
    // Tk works out requested sizes when idle, so pending layout must run before reqwidth and
    // reqheight mean anything.
    call({"update", "idletasks"});
    const long long ww = winfo_int("reqwidth", w), wh = winfo_int("reqheight", w);
    const long long sw = winfo_int("screenwidth", w), sh = winfo_int("screenheight", w);
    // A 400 x 200 window on a 1920 x 1080 screen with a lift of 40 lands at x = 760, y = 440 - 40
    // = 400. The floor of 0 keeps the top left corner on the screen when the window is larger than
    // it.
    const long long x = std::max(0LL, (sw - ww) / 2), y = std::max(0LL, (sh - wh) / 2 - lift);
    call({"wm", "geometry", w,
          std::to_string(ww) + "x" + std::to_string(wh) + "+" + std::to_string(x) + "+" + std::to_string(y)});
  } catch (...) {
    base::log_caught("placing the update window");
  }
}

// One upgrade: the window, its state and the check result it came from.
struct Upgrade {
  UpdateWindowEnv env;
  UpdateCheckResult res;
  std::string url;
  // Stays empty when no private download folder could be made; the worker then reports a failure
  // without a request.
  fs::path setup_path;
  // Set on the Tk thread and read by the download thread, hence atomic. The downloader gets its
  // address, so the record must outlive the download.
  std::atomic<bool> cancel{false};
  std::string pw, head, info_lbl, bar, btns_row;
  // Released on the Tk thread when the window is destroyed, not when the record's last owner goes.
  std::shared_ptr<Button> cancel_btn, install_btn, close_btn;
};

void dl_done(const std::shared_ptr<Upgrade>& up, bool ok, const std::string& err);
void install_and_restart(const std::shared_ptr<Upgrade>& up);

void ui_progress(const std::shared_ptr<Upgrade>& up, std::int64_t done, std::int64_t total) {
  // Progress queued before a cancel or a close can still arrive afterwards, and is dropped here.
  if (up->cancel || !exists(up->pw)) return;
  try {
    if (total != 0) {
      // 50 MB of 200 MB gives 25.0; the cap holds the bar at 100 should more arrive than was
      // announced. A total of 0 gives no ratio, so only the amount received is shown then.
      const double pct = std::min(100.0, static_cast<double>(done) * 100.0 / static_cast<double>(total));
      configure(up->bar, {{"value", pct}});
      configure(up->info_lbl, {{"text", _fmt_mb(done) + " / " + _fmt_mb(total)}});
    } else {
      configure(up->info_lbl, {{"text", _fmt_mb(done)}});
    }
  } catch (...) {
    // The window was closed while the download runs: its bar is gone, the download goes on.
  }
}

Options offer_button(std::string text, Callback cmd, bool primary) {
  Options o{{"text", std::move(text)}, {"command", std::move(cmd)}, {"bd", 0}, {"relief", "flat"},
            {"cursor", "hand2"}, {"padx", px(16)}, {"pady", px(7)}, {"highlightthickness", 0}};
  if (primary) {
    o.set("bg", BLUE).set("fg", "#FFFFFF").set("activebackground", "#2C6DB5")
        .set("activeforeground", "#FFFFFF").set("font", font(10, true));
  } else {
    o.set("bg", "#EDF1F5").set("fg", MUTED).set("activebackground", "#E3E9EF")
        .set("activeforeground", INK).set("font", font(10));
  }
  return o;
}

// The reason of a failed download is neither shown nor logged: every failure reads the same.
void dl_done(const std::shared_ptr<Upgrade>& up, bool ok, const std::string& /*err*/) {
  // A cancelled download ends without a message, whether it failed or finished, as the user has
  // already closed the window.
  if (up->cancel) return;
  if (!ok) {
    destroy(up->pw);
    const std::string url = up->url;
    UpdateWindowEnv env = up->env;
    message(env, t(CHECK_TITLE), t("下载失败，请检查网络后重试，或到网页手动下载。"),
            {{t("打开下载页"), [env, url] { _open_page(env, url); }}});
    return;
  }
  // Only Cancel and Escape set the cancel flag, so a window that went some other way is noticed
  // here.
  if (!exists(up->pw)) return;
  try {
    std::error_code ec;
    auto size = fs::file_size(up->setup_path, ec);
    configure(up->head, {{"text", t("下载完成")}});
    configure(up->info_lbl, {{"text", _fmt_mb(ec ? 0 : static_cast<long long>(size)) + " · " +
                                          up->setup_path.string()}});
    configure(up->bar, {{"value", 100}});
    if (up->cancel_btn) destroy(up->cancel_btn->path());
    std::weak_ptr<Upgrade> weak = up;
    // The record owns the button and the button owns this command, so a strong reference would
    // form a cycle. The lock keeps the record alive while the installation step destroys the
    // window.
    up->install_btn = mkbtn(up->btns_row, offer_button(t("立即安装"), [weak] {
      if (auto u = weak.lock()) install_and_restart(u);
    }, true));
    call({"pack", up->install_btn->path(), "-side", "right"});
    const std::string pw = up->pw;
    up->close_btn = mkbtn(up->btns_row, offer_button(t("取消"), [pw] { destroy(pw); }, false));
    call({"pack", up->close_btn->path(), "-side", "right", "-padx", std::vector<std::string>{"0", std::to_string(px(8))}});
    place_on_screen(up->pw, 0);
  } catch (...) {
    base::log_caught("drawing the update offer");
  }
}

void install_and_restart(const std::shared_ptr<Upgrade>& up) {
  const UpdateWindowEnv env = up->env;
  // The check runs at the click, not at the end of the download, so it measures the file as it is
  // just before the hand-off. A missing version becomes "", which the check refuses.
  const std::string why = verify_and_arm_installer(up->setup_path, up->res.new_version.value_or(""),
                                                   up->res.offer, env.app_version);
  if (!why.empty()) {
    base::log_line("安装包未通过校验，不运行：" + why);
    destroy(up->pw);
    message(env, t(CHECK_TITLE), t("安装包没有通过校验，未运行。请到网页手动下载安装。"));
    return;
  }
  std::pair<bool, std::string> started;
  if (env.start_handoff) {
    started = env.start_handoff(up->setup_path);
  } else {
    const HandoffPaths hp = handoff_paths();
    // If the program's own path is unknown, both paths are empty and start_update_helper answers
    // with an error, which takes the failure branch below.
    started = start_update_helper(hp.exe, up->setup_path, hp.inst_dir);
  }
  auto [ok, err] = started;
  if (!ok) {
    base::log_line("升级助手无法启动：" + err);
    destroy(up->pw);
    message(env, t(CHECK_TITLE), t("升级程序启动失败，请到网页手动下载安装。"));
    return;
  }
  destroy(up->pw);
  // The helper waits for this process to end before it runs the installer, and gives up after
  // HELPER_WAIT_SECS. The shutdown therefore comes only after the helper has started.
  if (env.quit_app) env.quit_app();
}

}  // namespace

// Replaces the fields in one pass from left to right. Names include their braces: "v{new}" with
// "{new}" set to 2.6.0 gives "v2.6.0". Inserted values are not scanned again, so braces inside a
// value stay as they are, and an unknown field is copied unchanged. A name must not be empty, as
// it would match without moving i forward.
std::string fill_fields(std::string_view tmpl,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool hit = false;
    if (tmpl[i] == '{') {
      for (const auto& [name, value] : fields) {
        if (tmpl.compare(i, name.size(), name) == 0) {
          out += value;
          i += name.size();
          hit = true;
          break;
        }
      }
    }
    if (!hit) out += tmpl[i++];
  }
  return out;
}

std::string _fmt_mb(long long n) {
  char buf[64];
  // A megabyte here is 1024 * 1024 bytes: 1572864 gives "1.5 MB".
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1048576.0);
  return buf;
}

void _open_page(const UpdateWindowEnv& env, const std::string& u) {
  try {
    // Anything but a web link falls back to the configured download page; if that is no web link
    // either, nothing is opened.
    std::string target = runtime::is_web_link(u) ? u : env.page_url;
    if (!runtime::is_web_link(target)) return;
    if (env.open_address) env.open_address(target);
    else platform::open_address(target);
  } catch (...) {
    base::log_caught("opening the download page");
  }
}

void show_check_result(const UpdateWindowEnv& env, const UpdateCheckResult& res) {
  set_status(env, "");
  const std::string& v = env.app_version;
  // "no-version" is tested before the general error branch, which would otherwise report the
  // server as unreachable.
  if (res.err == "no-version") {
    message(env, t(CHECK_TITLE), fill_fields(t("更新服务器暂时没有版本信息。\n\n当前版本 v{v}。"), {{"{v}", v}}));
    return;
  }
  if (!res.err.empty()) {
    message(env, t(CHECK_TITLE),
            fill_fields(t("暂时连不上更新服务器。\n\n当前版本 v{v}。\n"), {{"{v}", v}}) + t("（网络恢复后再试一次即可）"));
    return;
  }
  if (res.new_version) {
    const std::string head = fill_fields(t("有新版本 v{new}，当前版本 v{cur}。\n\n"),
                                         {{"{new}", *res.new_version}, {"{cur}", v}});
    // The in-place upgrade needs the installed program, a web link and a signed offer to check.
    if (env.frozen && runtime::is_web_link(res.url) && res.offer.complete()) {
      // The button commands hold copies of the environment and the result, since they run after
      // this function has returned.
      message(env, t("发现新版本"), head + t("点「立即升级」自动下载并安装，期间程序会关闭一次。"),
              {{t("立即升级"), [env, res] { upgrade_flow(env, res); }},
               {t("打开下载页"), [env, url = res.url] { _open_page(env, url); }}});
    } else {
      message(env, t("发现新版本"), head + t("点「立即下载」打开下载页。"),
              {{t("立即下载"), [env, url = res.url] { _open_page(env, url); }}});
    }
    return;
  }
  message(env, t(CHECK_TITLE), fill_fields(t("当前版本 v{v} 已经是最新版本。"), {{"{v}", v}}));
}

namespace {

// Work the update workers hand to the Tk thread: they put it into a queue that a timer of the
// Tk thread drains every HAND_OFF_MS while a worker runs or work waits. Timers run it, so it
// never runs inside a window's build ("update idletasks" or a wait for a window to be mapped).
constexpr int HAND_OFF_MS = 50;
// Workers touch only the queue and the counter; the timers belong to the Tk thread.
struct HandOff {
  window::SafeQueue<std::function<void()>> work;
  std::atomic<int> workers{0};
  Timers timers;
};
// Never destroyed: a detached worker may still hand work while the process ends.
HandOff& hand_off() {
  static HandOff& h = *new HandOff;
  return h;
}

void drain_hand_off() {
  HandOff& h = hand_off();
  // Runs until the queue is empty, including work added meanwhile. A failing action is logged and
  // the next one still runs; work taken out after Tk has closed is discarded.
  while (auto fn = h.work.get_nowait()) {
    try {
      if (*fn && Tk::is_open()) (*fn)();
    } catch (const std::exception& e) {
      base::log_line(std::string("handed action failed: ") + e.what());
    } catch (...) {
      base::log_line("handed action failed");
    }
  }
  // The counter must be read before the queue. A worker hands over its last work before it counts
  // itself out, so once the count is 0 an empty queue is final. Read the other way round, work
  // added between the two tests could be left without a timer.
  if (h.workers.load() == 0 && h.work.empty()) return;
  try {
    h.timers.after(HAND_OFF_MS, drain_hand_off);
  } catch (...) {
    base::log_caught("arming the update workers' hand-off");
  }
}

// A worker of the update dialogs: started on the Tk thread before its thread starts (the drain
// runs from then on), ended on the worker once it has handed its last work.
struct Worker {
  static void start() {
    HandOff& h = hand_off();
    // Counted before the drain is armed and the thread exists, so the drain keeps rearming itself
    // even while the worker has nothing to hand over yet.
    ++h.workers;
    // A drain armed in an interpreter that has gone since would never run: armed afresh.
    h.timers.cancel_all();
    h.timers.after(HAND_OFF_MS, drain_hand_off);
  }
  static void hand(std::function<void()> fn) { hand_off().work.put(std::move(fn)); }
  static void end() { --hand_off().workers; }
};

// Ends the worker when its thread's function returns, whichever way.
struct WorkerEnd {
  ~WorkerEnd() { Worker::end(); }
};

}  // namespace

void check_update(const UpdateWindowEnv& env) {
  if (env.update_url.empty()) {
    message(env, t(CHECK_TITLE),
            fill_fields(t("当前版本 v{v}（{b}）。\n\n"), {{"{v}", env.app_version}, {"{b}", env.app_build}}) +
                t("已经是最新版本，暂时没有可用的更新。"));
    return;
  }
  set_status(env, t("正在检测新版本…"));
  Worker::start();
  std::thread([env] {
    // Declared outside the try block so that it is destroyed last, after the result has been
    // queued or the failure logged.
    WorkerEnd end;
    try {
      UpdateCheckResult res = _fetch_update(env.update_url, env.page_url, env.app_version);
      // The worker touches no widget: the result travels by copy, and show_check_result runs on
      // the Tk thread, where it first clears the status text set above.
      Worker::hand([env, res] { show_check_result(env, res); });
    } catch (...) {
      base::log_line("更新检查线程失败");
    }
  }).detach();
}

void upgrade_flow(const UpdateWindowEnv& env, const UpdateCheckResult& res) {
  if (!runtime::is_web_link(res.url)) return;
  auto up = std::make_shared<Upgrade>();
  up->env = env;
  up->res = res;
  up->url = res.url;
  auto [dir, dir_err] = make_private_update_dir();
  // The running version only stands in for the file name here; install_and_restart still uses the
  // offered version and refuses an empty one.
  const std::string version = res.new_version && !res.new_version->empty() ? *res.new_version : env.app_version;
  if (!dir.empty()) up->setup_path = dir / installer_file_name(version);

  up->pw = new_path(env.root, "upgrade");
  create("toplevel", up->pw, {{"bg", BG}});
  // The window stays hidden while it is built and placed, and appears with the deiconify at the
  // end.
  call({"wm", "withdraw", up->pw});
  call({"wm", "title", up->pw, t("正在下载更新")});
  apply_win_icon(up->pw);
  call({"wm", "resizable", up->pw, 0, 0});
  try_call({"wm", "transient", up->pw, env.root});
  const std::string wrap = new_path(up->pw, "wrap");
  create("frame", wrap, {{"bg", BG}, {"padx", px(22)}, {"pady", px(16)}});
  call({"pack", wrap, "-fill", "both", "-expand", 1});
  up->head = new_path(wrap, "head");
  create("label", up->head, {{"text", t("正在下载更新…")}, {"bg", BG}, {"fg", INK}, {"font", font(12, true)}});
  call({"pack", up->head, "-anchor", "w"});
  up->info_lbl = new_path(wrap, "info");
  create("label", up->info_lbl, {{"text", ""}, {"bg", BG}, {"fg", MUTED}, {"font", font(9)}});
  call({"pack", up->info_lbl, "-anchor", "w", "-pady", std::vector<std::string>{std::to_string(px(4)), "0"}});
  up->bar = new_path(wrap, "bar");
  create("ttk::progressbar", up->bar, {{"orient", "horizontal"}, {"mode", "determinate"},
                                       {"length", px(320)}, {"maximum", 100}, {"value", 0}});
  call({"pack", up->bar, "-fill", "x", "-pady", px(10)});
  up->btns_row = new_path(wrap, "btns");
  create("frame", up->btns_row, {{"bg", BG}});
  call({"pack", up->btns_row, "-fill", "x"});
  std::weak_ptr<Upgrade> weak = up;
  auto do_cancel = [weak] {
    if (auto u = weak.lock()) {
      // The flag is set before the window goes, so the download can stop and progress already
      // queued is ignored.
      u->cancel = true;
      destroy(u->pw);
    }
  };
  up->cancel_btn = mkbtn(up->btns_row, {{"text", t("取消")}, {"command", Callback(do_cancel)}, {"bd", 0},
                                        {"relief", "flat"}, {"bg", "#EDF1F5"}, {"fg", MUTED},
                                        {"activebackground", "#E3E9EF"}, {"activeforeground", INK},
                                        {"font", font(10)}, {"cursor", "hand2"}, {"padx", px(16)},
                                        {"pady", px(7)}, {"highlightthickness", 0}});
  call({"pack", up->cancel_btn->path(), "-side", "right"});
  // Escape is its Cancel, as it closes the other dialogs.
  bind_event(up->pw, "<Escape>", [do_cancel](Event&) { do_cancel(); });
  // The window's state lives as long as the window.
  // Its buttons go with it, on this thread.
  on_destroy(up->pw, [keep = up]() mutable {
    // The download thread may hold the last reference to the record. Without these resets the
    // buttons could then be destroyed on that thread instead of the Tk thread.
    keep->cancel_btn.reset();
    keep->install_btn.reset();
    keep->close_btn.reset();
    keep.reset();
  });

  // An empty size, or one that std::stoll throws on, becomes -1 instead of stopping the download
  // from starting.
  const std::int64_t expected = [&]() -> std::int64_t {
    try {
      return res.offer.size.empty() ? -1 : std::stoll(res.offer.size);
    } catch (...) {
      return -1;
    }
  }();
  Worker::start();
  // The thread owns a reference to the record, which keeps the cancel flag and the path valid
  // after the window is closed.
  std::thread([up, expected] {
    WorkerEnd end;
    try {
      std::pair<bool, std::string> r{false, "no download folder"};
      if (!up->setup_path.empty()) {
        r = _download_update(up->url, up->setup_path, update_user_agent(up->env.app_version),
                             [up](std::int64_t done, std::int64_t total) {
                               Worker::hand([up, done, total] { ui_progress(up, done, total); });
                             },
                             &up->cancel, expected);
      }
      // Queued after the progress reports, so the final state of the window is not overwritten by
      // an older amount.
      Worker::hand([up, r] { dl_done(up, r.first, r.second); });
    } catch (...) {
      base::log_line("更新下载线程失败");
    }
  }).detach();

  place_on_screen(up->pw, px(40));
  keep_in_work_area(up->pw);
  try_call({"wm", "deiconify", up->pw});
  // Tk refuses a grab on a window that is not viewable, so this follows the deiconify.
  hold_grab(up->pw);
}

}  // namespace meridoka::dialogs
