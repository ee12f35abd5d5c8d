// The toolkit dialogs' language (see dialog_locale.h).
#include "desktop/toolkit/dialog_locale.h"

#include <utility>

#include "base/app_log.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

// Turns an interface language code into a catalogue locale by exact, case-sensitive match and
// hands it to msgcat, so "zh-tw" falls through to "en".
std::string dialog_locale_for(std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> LOCALES[] = {
      {"zh", "zh_cn"}, {"zh-TW", "zh_tw"}, {"en", "en"}, {"ja", "ja"}, {"ko", "ko"},
      {"es", "es"},    {"fr", "fr"},       {"de", "de"}, {"ru", "ru"},
  };
  for (const auto& [code, locale] : LOCALES)
    if (code == lang) return std::string(locale);
  return "en";
}

void set_dialog_locale(std::string_view lang) {
  try {
    // Loading the package comes first because it defines the mclocale command called next.
    call({"package", "require", "msgcat"});
    call({"::msgcat::mclocale", dialog_locale_for(lang)});
  } catch (const std::exception& e) {
    base::log_line(std::string("对话框语言没能设置：") + e.what());
  }
}

}  // namespace meridoka::toolkit
