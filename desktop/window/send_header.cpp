// The send area's header: the separator, the title "发送到手机" with the live count, and the
// buttons to add files, add a folder, clear the send list and open the history of sent files.
#include <string>

#include "backend/store/prefs.h"
#include "base/clock.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/row_wrap.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

void build_send_header(WindowContext& c) {
  c.send_area.sep_out = new_path(c.body, "sepout");
  create("frame", c.send_area.sep_out, {{"bg", LINE}, {"height", 1}});
  call({"pack", c.send_area.sep_out, "-fill", "x", "-pady", two(px(12), 0)});
  c.send_area.out_head = new_path(c.body, "outhead");
  create("frame", c.send_area.out_head, {{"bg", BG}});
  call({"pack", c.send_area.out_head, "-fill", "x", "-pady", two(px(9), px(5))});
  std::string title = new_path(c.send_area.out_head, "title");
  create("label", title, {{"text", i18n::t("发送到手机")}, {"bg", BG}, {"fg", INK}, {"font", font(11, true)}});
  call({"pack", title, "-side", "left"});
  c.send_area.out_cnt = new_path(c.send_area.out_head, "cnt");
  create("label", c.send_area.out_cnt, {{"text", ""}, {"bg", BG}, {"fg", MUTED}, {"font", font(9)}});

  auto btn = [&c](const std::string& text, std::function<void()> cmd, std::string_view fg, int padx, int pady) {
    return mkbtn(c.send_area.out_head, {{"text", text}, {"command", Callback(std::move(cmd))}, {"bd", 0}, {"relief", "flat"},
                              {"bg", CARD}, {"fg", fg}, {"activebackground", BG}, {"activeforeground", fg},
                              {"font", font(10, true)}, {"cursor", "hand2"}, {"padx", padx}, {"pady", pady},
                              {"highlightbackground", LINE}, {"highlightthickness", 1}});
  };
  c.send_area.add_btn = btn(i18n::t("＋ 文件"), command(c, Control::add_files_button), BLUE, px(8), px(1));
  call({"pack", c.send_area.add_btn->path(), "-side", "right"});
  c.send_area.add_dir_btn = btn(i18n::t("＋ 文件夹"), command(c, Control::add_folder_button), BLUE, px(8), px(1));
  call({"pack", c.send_area.add_dir_btn->path(), "-side", "right", "-padx", two(0, px(6))});
  c.send_area.clear_btn = btn(i18n::t("清空"), command(c, Control::clear_button), "#B4552D", px(9), px(2));
  call({"pack", c.send_area.clear_btn->path(), "-side", "right", "-padx", two(0, px(8))});
  c.send_area.sent_hist_btn = btn(i18n::t("已传送"), command(c, Control::sent_history_button), INK, px(9), px(2));
  c.send_area.sent_hist_on = store::rec_enabled("sent");
  if (c.send_area.sent_hist_on) call({"pack", c.send_area.sent_hist_btn->path(), "-side", "right", "-padx", two(0, px(8))});
  // Packed after the buttons, the count takes the room they leave: on a narrow row the count is
  // cut short, never a button.
  call({"pack", c.send_area.out_cnt, "-side", "left", "-padx", two(px(7), 0)});
  // When even the title and the buttons do not fit, the title wraps.
  wrap_in_row(title, c.send_area.out_head, {c.send_area.add_btn->path(), c.send_area.add_dir_btn->path(), c.send_area.clear_btn->path(), c.send_area.sent_hist_btn->path()});
  c.flash = {};
  c.flash.color = std::string(OK);
  c.bt_wins.send.clear();
}

}  // namespace meridoka::window
