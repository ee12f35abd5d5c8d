// The bottom bar: "打开文件夹" (the folder of received files) and "退出" (quit, after asking),
// sharing the bar's width, kept whole however short the window is.
#include "desktop/window/bottom_bar.h"

#include <string>

#include "backend/store/folders.h"
#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "platform/shell.h"

namespace meridoka::window {

using namespace toolkit;

std::shared_ptr<Button> styled(const std::string& parent, const std::string& text, std::string_view bg,
                               std::string_view fg, std::function<void()> cmd, bool bold) {
  return mkbtn(parent, {{"text", text},
                        {"command", Callback(std::move(cmd))},
                        {"bd", 0},
                        {"relief", "flat"},
                        {"bg", bg},
                        {"fg", fg},
                        {"activebackground", bg},
                        {"activeforeground", fg},
                        {"font", font(10, bold)},
                        {"cursor", "hand2"},
                        {"padx", px(12)},
                        {"pady", px(6)},
                        {"highlightthickness", 0}});
}

void build_bottom_bar(WindowContext& c) {
  BottomBar& bar = c.bottom_bar;
  bar.btns = new_path(c.body, "btns");
  create("frame", bar.btns, {{"bg", BG}});
  // First in the packing order: when the window is shorter than its content the lists above
  // give way, never the bar.
  auto first = to_strings(eval({"pack", "slaves", c.body}));
  if (first.empty()) {
    call({"pack", bar.btns, "-fill", "x", "-side", "bottom", "-pady", two(px(8), 0)});
  } else {
    call({"pack", bar.btns, "-fill", "x", "-side", "bottom", "-pady", two(px(8), 0), "-before", first.front()});
  }
  c.quitting.v = false;
  c.confirming.v = false;
  c.tray.reset();
  bar.open_folder_btn = styled(bar.btns, i18n::t("打开文件夹"), CARD, INK, command(c, Control::open_folder_button));
  bar.open_folder_btn->configure({{"activebackground", "#F1F5F9"}});
  call({"pack", bar.open_folder_btn->path(), "-side", "left", "-fill", "x", "-expand", 1});
  bar.quit_btn = styled(bar.btns, i18n::t("退出"), GREY, "#FFFFFF", command(c, Control::quit_button), true);
  bar.quit_btn->configure({{"activebackground", GREY_D}, {"activeforeground", "#FFFFFF"}});
  call({"pack", bar.quit_btn->path(), "-side", "left", "-fill", "x", "-expand", 1, "-padx", two(px(7), 0)});
}

}  // namespace meridoka::window
