// The bottom bar: "打开文件夹" (the folder of received files) and "退出" (quit, after asking),
// sharing the bar's width, kept whole however short the window is.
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

void build_bottom_bar(WindowContext& c) {
  c.btns = new_path(c.body, "btns");
  create("frame", c.btns, {{"bg", BG}});
  // First in the packing order: when the window is shorter than its content the lists above
  // give way, never the bar.
  auto first = to_strings(eval({"pack", "slaves", c.body}));
  if (first.empty()) {
    call({"pack", c.btns, "-fill", "x", "-side", "bottom", "-pady", two(px(8), 0)});
  } else {
    call({"pack", c.btns, "-fill", "x", "-side", "bottom", "-pady", two(px(8), 0), "-before", first.front()});
  }
  c.quitting.v = false;
  c.confirming.v = false;
  c.tray.reset();
  c.open_folder_btn = c.styled(c.btns, i18n::t("打开文件夹"), CARD, INK, command(c, Control::open_folder_button));
  c.open_folder_btn->configure({{"activebackground", "#F1F5F9"}});
  call({"pack", c.open_folder_btn->path(), "-side", "left", "-fill", "x", "-expand", 1});
  c.quit_btn = c.styled(c.btns, i18n::t("退出"), GREY, "#FFFFFF", command(c, Control::quit_button), true);
  c.quit_btn->configure({{"activebackground", GREY_D}, {"activeforeground", "#FFFFFF"}});
  call({"pack", c.quit_btn->path(), "-side", "left", "-fill", "x", "-expand", 1, "-padx", two(px(7), 0)});
}

}  // namespace meridoka::window
