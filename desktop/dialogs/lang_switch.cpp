// The language switch (see lang_switch.h).
#include "desktop/dialogs/lang_switch.h"

#include "base/app_log.h"
#include "desktop/dialogs/message.h"
#include "desktop/toolkit/tk.h"
#include "i18n/languages.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

namespace {

// The pending redraws; never freed, like the root they redraw.
toolkit::Timers& lang_timers() {
  static toolkit::Timers* t = new toolkit::Timers();
  return *t;
}

}  // namespace

void pick_lang(const std::string& code, LangDeps deps) {
  // Missing hooks are filled in here so that the code below can call them unchecked; rebuild has
  // no default and is tested at its call.
  if (!deps.get_lang) deps.get_lang = [] { return i18n::get_lang(); };
  if (!deps.set_lang) deps.set_lang = [](const std::string& c) { return i18n::set_lang(c); };
  if (!deps.show_failure) {
    std::string root = deps.root;
    deps.show_failure = [root](const std::string& title, const std::string& body) {
      (void)msg_win(root, title, body, {}, MsgKind::warning);
    };
  }
  if (code == deps.get_lang()) return;
  std::pair<bool, std::string> saved{true, ""};
  try {
    // A set_lang that throws is recorded as a failed save with the exception's text, so the redraw
    // below is still scheduled.
    saved = deps.set_lang(code);
  } catch (const std::exception& e) {
    saved = {false, e.what()};
  }
  base::log_line("语言切换 → " + code + "（原地重画）");
  auto run = [deps, saved] {
    try {
      if (deps.rebuild) deps.rebuild();
      base::log_line("界面已按新语言重画");
    } catch (const std::exception& e) {
      base::log_line(std::string("重画界面失败：") + e.what() + "\n" + base::short_stack(3));
    } catch (...) {
      base::log_line("重画界面失败：unknown error\n" + base::short_stack(3));
    }
    // The save result is looked at only after the redraw, whether that worked or threw, so the
    // message opens over the repainted window.
    if (!saved.first) {
      base::log_line("语言文件没能写入：" + saved.second);
      try {
        deps.show_failure(i18n::t("语言没能保存"),
                          i18n::t("界面已换成新语言，但语言文件没能写入，下次启动仍用原来的语言：") + saved.second);
      } catch (...) {
        // The failure is logged just above; a box that cannot be shown adds nothing.
      }
    }
  };
  try {
    // run holds its own copies of deps and saved because it outlives this call. If the timer
    // cannot be set, it runs at once instead, inside the caller.
    lang_timers().after(20, run);
  } catch (...) {
    run();
  }
}

}  // namespace meridoka::dialogs
