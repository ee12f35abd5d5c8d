// The settings window (see settings.h).
#include "desktop/dialogs/settings.h"

#include <memory>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "base/app_log.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

using namespace toolkit;

namespace {

// One switch of a group. key is both the name handed to prefs_set and the tail of the toolkit
// variable's name, so changing it changes what is stored. caption and hint hold source texts,
// which group passes through i18n::t when it builds the row.
struct Row {
  const char* key;
  const char* caption;
  const char* hint;
};

// One open settings window.
struct SettingsWin {
  std::string w, content, stat;
  SettingsDeps deps;
  Json prefs;
  // Set by a stored module or record switch, not by the autostart one, and read by close to decide
  // on the redraw. It stays set when the user flips a switch and then flips it back, so that still
  // redraws.
  bool changed = false;
  std::string auto_var;
  std::vector<std::string> vars;  // the toolkit variables, unset when the window goes
};

// The redraws asked for by closing windows; never freed, like the root they belong to.
Timers& redraw_timers() {
  static Timers* t = new Timers();
  return *t;
}

// A two-sided padding in the toolkit's "first second" form, each side scaled by px on its own:
// with -pady, pad(9, 0) gives space above and none below.
std::string pad(int a, int b) { return std::to_string(px(a)) + " " + std::to_string(px(b)); }

void set_var(const std::string& var, bool v) { try_call({"set", var, v ? 1 : 0}); }
// The one-argument form of set reads the variable. One that does not exist raises TclError, which
// counts as off.
bool get_var(const std::string& var) {
  try {
    return call({"set", var}) == "1";
  } catch (const TclError&) {
    return false;
  }
}

// After this, five members can be called without a test; rebuild is not filled, so close tests it.
// The two autostart defaults both return false, which sends a click through the failure branch of
// on_auto.
void fill_defaults(SettingsDeps& d) {
  if (!d.prefs_load) d.prefs_load = [] { return store::prefs_load(); };
  if (!d.prefs_set) d.prefs_set = [](const Json& v) { return store::prefs_set_saved(v); };
  if (!d.autostart_enabled) d.autostart_enabled = [] { return false; };
  if (!d.autostart_set) d.autostart_set = [](bool) { return false; };
  if (!d.data_dir) d.data_dir = [] { return store::folders().DATA.string(); };
}

// The toolkit flips var before it runs cmd, so a handler finds the wanted state in the variable,
// not the old one. The caller has to pack the returned path.
std::string checkbutton(const std::string& parent, const std::string& text, const std::string& var,
                        Callback cmd, std::string_view bg) {
  std::string cb = new_path(parent, "cb");
  create("checkbutton", cb,
         {{"text", text}, {"variable", var}, {"bg", bg}, {"fg", INK}, {"activebackground", bg},
          {"activeforeground", INK}, {"selectcolor", "#FFFFFF"}, {"font", font(10)}, {"bd", 0},
          {"highlightthickness", 0}, {"anchor", "w"}, {"cursor", "hand2"}, {"state", "normal"},
          {"command", std::move(cmd)}});
  return cb;
}

std::string hint(const std::string& parent, const std::string& text) {
  std::string l = new_path(parent, "hint");
  create("label", l, {{"text", text}, {"fg", MUTED}, {"bg", CARD}, {"font", font(9)}, {"wraplength", px(330)},
                      {"justify", "left"}});
  return l;
}

// The frame is already packed on return, so cards stand in the order of the calls; the caller only
// packs its rows into it.
std::string card(const std::shared_ptr<SettingsWin>& s, const std::string& title) {
  std::string f = new_path(s->content, "card");
  create("frame", f, {{"bg", CARD}, {"highlightbackground", LINE}, {"highlightthickness", 1}});
  call({"pack", f, "-fill", "x", "-pady", pad(9, 0)});
  std::string h = new_path(f, "head");
  create("label", h, {{"text", title}, {"fg", INK}, {"bg", CARD}, {"font", font(10, true)}});
  call({"pack", h, "-anchor", "w", "-padx", px(12), "-pady", pad(9, 0)});
  return f;
}

void on_toggle(const std::shared_ptr<SettingsWin>& s, const std::string& key, const std::string& var) {
  bool want = get_var(var);
  bool ok = false;
  try {
    // The object has a single key, so the other switches are not part of the save. The preferences
    // that come back with the result are not used, and s->prefs keeps what was loaded at the
    // start.
    ok = s->deps.prefs_set(Json{{key, want}}).first;
  } catch (...) {
    // An exception counts as not saved and takes the rollback branch below.
    ok = false;
  }
  if (ok) {
    s->changed = true;
    configure(s->stat, {{"text", i18n::t("已保存")}, {"fg", OK}});
  } else {
    // Nothing was stored: the switch shows what still holds.
    set_var(var, !want);
    configure(s->stat, {{"text", i18n::t("保存失败，设置未改变")}, {"fg", OK}});
  }
}

void group(const std::shared_ptr<SettingsWin>& s, const std::string& title, const std::vector<Row>& rows,
           const std::string& note) {
  std::string f = card(s, title);
  // The button commands hold the state weakly, so that the destroy handler set in settings_dialog
  // decides how long it lives; a command that finds it gone does nothing.
  std::weak_ptr<SettingsWin> weak = s;
  for (const auto& r : rows) {
    // The address of the state keeps the variables of two windows open at once apart; with names
    // built from the key alone, a click in one would also flip the switch in the other.
    std::string var = "::meridoka_settings_" + std::to_string(reinterpret_cast<std::uintptr_t>(s.get())) + "_" + r.key;
    bool v = true;
    // Only a stored boolean counts: false unticks the switch, while a missing key or a value such
    // as 0 leaves it ticked.
    if (s->prefs.is_object() && s->prefs.contains(r.key) && s->prefs[r.key].is_boolean()) v = s->prefs[r.key].get<bool>();
    // Set before the button exists, because a checkbutton gives a missing variable its off value.
    set_var(var, v);
    s->vars.push_back(var);
    std::string key = r.key;
    std::string cb = checkbutton(f, i18n::t(r.caption), var, [weak, key, var] {
      if (auto st = weak.lock()) on_toggle(st, key, var);
    }, CARD);
    call({"pack", cb, "-anchor", "w", "-padx", px(8), "-pady", pad(6, 0)});
    call({"pack", hint(f, i18n::t(r.hint)), "-anchor", "w", "-padx", pad(30, 12)});
  }
  if (!note.empty()) call({"pack", hint(f, note), "-anchor", "w", "-padx", px(12), "-pady", pad(9, 10)});
}

// Unlike on_toggle, a failure here does not simply reverse the click: the switch is set to what
// autostart_enabled reports afterwards, or to off when that throws too. s->changed is left alone,
// since the main window shows nothing that depends on this.
void on_auto(const std::shared_ptr<SettingsWin>& s) {
  bool want = get_var(s->auto_var);
  bool ok = false;
  try {
    ok = s->deps.autostart_set(want);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    bool real = false;
    try {
      real = s->deps.autostart_enabled();
    } catch (...) {
      base::log_caught("reading the autostart entry");
    }
    set_var(s->auto_var, real);
  }
  configure(s->stat, {{"text", i18n::t(ok ? "已保存" : "开机启动设置失败")}, {"fg", OK}});
}

// Destroying the window runs its destroy handler, which drops the handler's hold on the state; s
// stays valid here because the caller passes a shared pointer it has locked.
void close(const std::shared_ptr<SettingsWin>& s) {
  destroy(s->w);
  if (s->changed) {
    s->changed = false;
    if (s->deps.rebuild) {
      // Copied out so that the timer carries the function itself and does not need the window's
      // state, which is gone by the time it fires.
      auto rebuild = s->deps.rebuild;
      // The redraw destroys every child of the root: it must not run inside this handler.
      try {
        redraw_timers().after(30, rebuild);
      } catch (...) {
        base::log_caught("scheduling the redraw");
      }
    }
  }
}

}  // namespace

std::string settings_dialog(const std::string& root, SettingsDeps deps) {
  auto s = std::make_shared<SettingsWin>();
  fill_defaults(deps);
  s->deps = std::move(deps);
  s->w = new_path(root, "settings");
  create("toplevel", s->w, {{"bg", BG}});
  // Kept hidden until everything is packed and fitted to the work area, so that the half-built
  // window is not seen; the deiconify at the end shows it.
  call({"wm", "withdraw", s->w});
  call({"wm", "title", s->w, i18n::t("设置")});
  apply_win_icon(s->w);
  call({"wm", "resizable", s->w, 0, 0});
  try {
    // A transient window follows the state of its master, so tying it to a withdrawn main window
    // would keep the settings hidden as well.
    if (call({"wm", "state", winfo("toplevel", root)}) != "withdrawn") call({"wm", "transient", s->w, winfo("toplevel", root)});
  } catch (const TclError&) {
  }
  s->content = new_path(s->w, "box");
  create("frame", s->content, {{"bg", BG}, {"padx", px(22)}, {"pady", px(16)}});
  call({"pack", s->content, "-fill", "both", "-expand", 1});
  std::string head = new_path(s->content, "head");
  create("label", head, {{"text", i18n::t("设置")}, {"fg", INK}, {"bg", BG}, {"font", font(13, true)}});
  call({"pack", head, "-anchor", "w"});

  try {
    s->prefs = s->deps.prefs_load();
  } catch (...) {
    s->prefs = Json::object();  // every switch then starts ticked
  }
  s->stat = s->w + ".stat";
  create("label", s->stat, {{"text", ""}, {"fg", OK}, {"bg", BG}, {"font", font(9)}});

  group(s, i18n::t("模块"),
        {{"mod_send", "发送到手机", "电脑选文件发到手机；手机端「已传送文件」也靠它"},
         {"mod_recv", "来自手机", "手机把文件传到电脑，「来自手机」列表在这里"},
         {"mod_text", "文字传送", "电脑和手机互发纯文字消息"}},
        i18n::t("取消勾选的模块在电脑端隐藏，手机端同步隐藏，双方都无法使用。"));
  group(s, i18n::t("传送记录"),
        {{"record_sent", "发送文件", "记录电脑发出的文件（「已传送」列表 + 电子表格）"},
         {"record_recv", "接收文件", "记录手机传来的文件（「已收到」列表 + 电子表格）"}},
        i18n::t("取消勾选后，对应的按钮不再显示，也不会再记录新内容。"));

  std::weak_ptr<SettingsWin> weak = s;
  std::string f = card(s, i18n::t("启动"));
  s->auto_var = "::meridoka_settings_" + std::to_string(reinterpret_cast<std::uintptr_t>(s.get())) + "_autostart";
  bool auto_on = false;
  try {
    // When the entry cannot be read the switch starts off, and the window still opens.
    auto_on = s->deps.autostart_enabled();
  } catch (...) {
    base::log_caught("reading the autostart entry");
  }
  set_var(s->auto_var, auto_on);
  s->vars.push_back(s->auto_var);
  std::string cb = checkbutton(f, i18n::t("随系统开机启动"), s->auto_var, [weak] {
    if (auto st = weak.lock()) on_auto(st);
  }, CARD);
  call({"pack", cb, "-anchor", "w", "-padx", px(8), "-pady", pad(6, 0)});
  call({"pack", hint(f, i18n::t("开机自动启动 MERIDOKA，最小化到右下角任务栏通知区")), "-anchor", "w", "-padx",
        pad(30, 12), "-pady", pad(0, 9)});

  std::string data;
  try {
    // A failure leaves data empty, and the label then shows its caption without a path.
    data = s->deps.data_dir();
  } catch (...) {
    base::log_caught("reading the data folder");
  }
  std::string folder = new_path(s->content, "folder");
  create("label", folder, {{"text", i18n::t("电子表格位置：") + data}, {"fg", MUTED}, {"bg", BG}, {"font", font(9)},
                           {"wraplength", px(360)}, {"justify", "left"}});
  call({"pack", folder, "-anchor", "w", "-pady", pad(8, 0)});

  std::string bottom = new_path(s->content, "bottom");
  create("frame", bottom, {{"bg", BG}});
  call({"pack", bottom, "-fill", "x", "-pady", pad(11, 0)});
  // The status label is a child of the toplevel, not of bottom, so it needs -in to be packed
  // there, and the raise keeps the frame from covering it.
  call({"raise", s->stat, bottom});
  call({"pack", s->stat, "-in", bottom, "-side", "left"});
  auto btn = mkbtn(bottom, {{"text", i18n::t("关闭")}, {"command", [weak] {
                              if (auto st = weak.lock()) close(st);
                            }},
                            {"bd", 0}, {"relief", "flat"}, {"bg", "#EDF1F5"}, {"fg", INK},
                            {"activebackground", "#E3E9EF"}, {"activeforeground", INK}, {"font", font(9)},
                            {"cursor", "hand2"}, {"padx", px(14)}, {"pady", px(4)}, {"highlightthickness", 0}});
  call({"pack", btn->path(), "-side", "right"});
  try {
    // Replaces the toolkit's default of just destroying the window, which would skip close and
    // with it the redraw after a changed switch.
    call({"wm", "protocol", s->w, "WM_DELETE_WINDOW", make_command([weak](const std::vector<std::string>&) {
            if (auto st = weak.lock()) close(st);
            return std::string();
          }, s->w, "wm_delete")});
  } catch (const TclError&) {
  }
  // Escape closes it as its Close button does, as it closes the other dialogs.
  bind_event(s->w, "<Escape>", [weak](Event&) {
    if (auto st = weak.lock()) close(st);
  });
  // The window's state lives as long as the window; its variables go with it.
  on_destroy(s->w, [s] {
    for (const auto& v : s->vars) try_call({"unset", "-nocomplain", v});
  });
  // Taller than the work area (long texts of some languages on a low screen), its content scrolls.
  keep_in_work_area(s->w, s->content);
  try_call({"wm", "deiconify", s->w});
  try_call({"raise", s->w});
  return s->w;
}

}  // namespace meridoka::dialogs
