// The language of the toolkit's own dialogs (file and folder choosers, its question boxes): the
// locale of its message catalogue follows the program's interface language, not the desktop's.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::toolkit {

// The message-catalogue locale for one of the interface language codes ("zh" -> "zh_cn",
// "zh-TW" -> "zh_tw", "en" -> "en", ...); "en" for a code that is none of them.
std::string dialog_locale_for(std::string_view lang);

// Sets the toolkit's message-catalogue locale for the interface language lang; its catalogues
// of that locale are loaded with it. A failure is logged and otherwise ignored. Main thread.
void set_dialog_locale(std::string_view lang);

}  // namespace meridoka::toolkit
