// The language switch: the main menu's language entries call pick_lang, which makes the new
// language current and saves it in lang.json, then redraws the whole window in place 20 ms
// later (never inside the menu's own event dispatch). A save that fails is shown once the
// window is drawn again; the new language still holds for this run.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace meridoka::dialogs {

struct LangDeps {
  std::function<std::string()> get_lang;                                    // default: i18n
  std::function<std::pair<bool, std::string>(const std::string&)> set_lang;  // default: i18n
  std::function<void()> rebuild;  // the in-place redraw; nothing when empty
  // Shows that the choice could not be saved (title, body); default: the message window on root.
  std::function<void(const std::string& title, const std::string& body)> show_failure;
  std::string root = ".";
};

// Does nothing when code is the language in force; otherwise switches, logs
// "语言切换 → <code>（原地重画）" and sets the 20 ms redraw, after which it logs
// "界面已按新语言重画" or "重画界面失败：" with the error and a short stack.
void pick_lang(const std::string& code, LangDeps deps = {});

}  // namespace meridoka::dialogs
