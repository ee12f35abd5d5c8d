// The receiving-phone picker's title as the real dialog shows it, in each language's words.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "desktop/dialogs/phone_picker.h"
#include "desktop/toolkit/tk.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "tests/support/display.h"
#include "tests/support/test_env.h"

namespace meridoka::dialogs {
namespace {

namespace tk = meridoka::toolkit;

TEST(PickerTitle, EachLanguageShowsItsTablesTitle) {
  std::string why;
  if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
  testing::TempDir tmp;
  testing::ScopedEnv env;
  // Both variables point into the temporary directory before init_folders runs, so the order
  // matters. As env is declared after tmp, it is destroyed first.
  env.set("TALVERNIX_HOME", (tmp / "root").string()).set("HOME", tmp.path().string());
  store::init_folders();
  ASSERT_TRUE(i18n::load().first);
  // The id matches the one online_ids returns below, so the picker has one known phone that is
  // also online.
  phones::note_device("aaaa0001", "Pixel", "127.0.0.2");

  struct Case {
    const char* lang;
    const char* title;
  };
  for (const Case& c : {Case{"en", "Choose a phone to send to"}, Case{"zh", "选择发送的手机"}}) {
    SCOPED_TRACE(c.lang);
    // The language is switched before dev_picker builds the dialog, so each pass checks a newly
    // made window.
    ASSERT_TRUE(i18n::set_lang(c.lang).first);
    PickerHost host;
    host.online_ids = [] { return std::vector<std::string>{"aaaa0001"}; };
    // Nothing is chosen in this test, so the callbacks for a changed choice do nothing.
    host.set_targets = [](const std::vector<std::string>&) {};
    host.update_dev_label = [] {};
    std::string dlg = dev_picker(host);
    ASSERT_FALSE(dlg.empty());
    tk::Tk::pump(0.2);
    EXPECT_EQ(tk::call({"wm", "title", dlg}), c.title);
    tk::destroy(dlg);
    tk::Tk::update();
  }
  // The noted phone outlives the dialogs, so it is cleared for later tests in this process.
  phones::reset_devices_for_test();
}

}  // namespace
}  // namespace meridoka::dialogs
