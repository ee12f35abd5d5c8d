// The drop area's content: the title line, the send list (files first, then texts) and the
// sub line with its hint, tip or notice. Every call redraws what it shows; the list's rows keep
// their widgets by item id.
#include <string>
#include <vector>

#include "base/record.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/list_rows.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/live_texts.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

using base::text_of;

constexpr const char* SUB_GREY = "#9AA8B6";
constexpr const char* PROMPT_GREY = "#8C9AA8";

Json as_list(const Json& v) { return v.is_array() ? v : Json::array(); }

// The sub line: the notice in force wins over the state's own text.
void sub_line(WindowContext& c, const std::string& flash, const std::string& text,
              const std::string& color = SUB_GREY) {
  if (!flash.empty())
    configure(c.send_area.drop_sub, {{"text", flash}, {"fg", c.flash.color}});
  else
    configure(c.send_area.drop_sub, {{"text", text}, {"fg", color}});
  std::vector<std::string> pady{std::to_string(px(3)), "0"};
  call({"pack", c.send_area.drop_sub, "-anchor", "w", "-pady", pady});
}

}  // namespace

void _show_title(WindowContext& c) {
  c._hide(c.send_area.drop_title);
  std::vector<std::string> kids = to_strings(eval({"pack", "slaves", c.send_area.drop_inner}));
  if (kids.empty())
    call({"pack", c.send_area.drop_title, "-anchor", "w"});
  else
    call({"pack", c.send_area.drop_title, "-anchor", "w", "-before", kids.front()});
}

void render_out(WindowContext& c, const Json& out_in, const Json& texts_in) {
  Json out = as_list(out_in);
  // Called without texts (the drop target's re-arm), the texts last drawn stay listed.
  Json texts = texts_in.is_null() ? c.send_area.out_texts_cache : as_list(texts_in);
  c.send_area.out_cache = out;
  c.send_area.out_texts_cache = texts;
  std::size_t n = out.size(), nt = texts.size();
  c.send_area.drop_n = static_cast<int>(n + nt);
  std::string flash = flash_text(c);

  if (n == 0 && nt == 0) {
    c.send_area.out_rows->set(Json::array());
    c._hide(c.send_area.out_row);
    c.send_area.out_seq = Json::array();
    if (c.elevated)
      configure(c.send_area.drop_title, {{"text", i18n::t("⚠ 管理员权限无法接收拖入文件，请退出后用普通方式打开")},
                               {"fg", WARN}, {"font", font(11)}});
    else
      configure(c.send_area.drop_title, {{"text", i18n::t("把文件拖到这里，或用下面的输入框打字发送")},
                               {"fg", PROMPT_GREY}, {"font", font(11)}});
    sub_line(c, flash, i18n::t("支持一次拖入多个文件 · 放进来的文件手机上会列出来等下载"));
    _show_title(c);
    c.view().layout_drop(c);
    c.view().draw_drop(c);
    return;
  }

  double total = 0;
  for (const Json& it : out) total += size_of(it);
  if (n > 0) {
    configure(c.send_area.drop_title, {{"text", out_title(n, total, nt)}, {"fg", INK}, {"font", font(9, true)}});
    _show_title(c);
  } else {
    c._hide(c.send_area.drop_title);
  }

  Json rows = Json::array();
  c.send_area.out_seq = Json::array();
  // Each row by its item's id, so that it keeps its widgets as the list changes around it.
  auto with_id = [](Json row, const Json& it) {
    if (std::string id = text_of(it, "id"); !id.empty()) row["id"] = std::move(id);
    return row;
  };
  for (const Json& it : out) {
    rows.push_back(with_id(out_file_row(it), it));
    c.send_area.out_seq.push_back(Json{{"kind", "file"}, {"item", it}});
  }
  for (const Json& it : texts) {
    rows.push_back(with_id(out_text_row(it), it));
    c.send_area.out_seq.push_back(Json{{"kind", "text"}, {"item", it}});
  }
  c.send_area.out_rows->update(rows, 5);
  std::vector<std::string> pady{std::to_string(px(7)), std::to_string(px(2))};
  call({"pack", c.send_area.out_row, "-anchor", "w", "-fill", "x", "-pady", pady});

  bool scrolls = static_cast<int>(rows.size()) > c.send_area.out_rows->visible;
  std::string tip = out_tip(n, scrolls);
  if (!tip.empty() || !flash.empty())
    sub_line(c, flash, tip);
  else
    c._hide(c.send_area.drop_sub);
  c.view().layout_drop(c);
  c.view().draw_drop(c);
}

}  // namespace meridoka::window
