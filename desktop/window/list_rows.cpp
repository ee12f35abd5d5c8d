// Row records of the two lists.
#include "desktop/window/list_rows.h"

#include "base/record.h"
#include "base/text.h"
#include "base/unicode.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "desktop/window/live_texts.h"
#include "i18n/t.h"

namespace meridoka::window {

namespace {
using base::text_of;
}  // namespace

// The relative path wins over the bare name. A missing or invalid size reaches human as 0, since
// size_of returns 0 for it.
Json out_file_row(const Json& it) {
  std::string name = text_of(it, "rel");
  if (name.empty()) name = text_of(it, "name");
  return Json{{"name", toolkit::short_text(name, OUT_FILE_NAME_MAX)},
              {"meta", toolkit::human(size_of(it))},
              {"status", i18n::t("待下载")},
              {"color", std::string(toolkit::INK)},
              {"clickable", true}};
}

Json out_text_row(const Json& it) {
  // Line breaks are replaced before the cut, so the blanks count towards the 20 characters. "\r\n"
  // becomes two blanks, one for each character.
  std::string preview = base::replace_all(base::replace_all(text_of(it, "text"), "\r", " "), "\n", " ");
  return Json{{"name", "✎ " + toolkit::short_text(preview, OUT_TEXT_PREVIEW_MAX)},
              {"meta", i18n::t("文字")},
              {"status", i18n::t("✓ 已发送")},
              {"color", std::string(toolkit::OK)},
              {"clickable", true}};
}

// Only a real boolean true counts. An entry with "receiving" missing, 1 or "true" is treated as
// finished, and so can light the lamp and bring up the delete-all button.
bool is_receiving(const Json& entry) {
  if (!entry.is_object()) return false;
  auto f = entry.find("receiving");
  return f != entry.end() && f->is_boolean() && f->get<bool>();
}

// Without a phone label the name may run longer: 22 characters instead of 19 during an upload, 24
// instead of 18 once finished.
Json inbox_row(const Json& entry, const std::string& dev) {
  std::string mark = text_of(entry, "kind") == "text" ? "✎ " : "▫ ";
  std::string name = toolkit::item_name(entry);
  bool has_dev = !dev.empty();
  if (is_receiving(entry)) {
    // An upload in progress has no ✕: the window cannot stop a phone's upload.
    return Json{{"name", mark + toolkit::short_text(name, has_dev ? IN_PROGRESS_NAME_MAX : IN_PROGRESS_NAME_MAX_BARE)},
                {"meta", dev},
                {"status", progress_text(entry)},
                {"color", std::string(toolkit::BLUE)},
                {"clickable", false},
                {"close", false}};
  }
  // The risk is looked up only for finished entries, as uploads have returned above. A danger or
  // warn level replaces the mark, so a risky text shows "⚠ " and not "✎ "; any other level reads
  // as delivered.
  std::string level = toolkit::risk_level(entry), status, color;
  if (level == "danger") {
    mark = "⚠ ", status = i18n::t("高危"), color = toolkit::ERR;
  } else if (level == "warn") {
    mark = "⚠ ", status = i18n::t("有风险"), color = toolkit::WARN;
  } else {
    status = i18n::t("✓ 已送到"), color = toolkit::INK;
  }
  return Json{{"name", mark + toolkit::short_text(name, has_dev ? IN_DONE_NAME_MAX : IN_DONE_NAME_MAX_BARE)},
              {"meta", dev},
              {"status", status},
              {"color", color},
              {"clickable", true}};
}

// render_inbox leaves in_items empty when it shows this row, so there is no entry behind it to
// open or delete; hence neither a click nor a ✕.
Json inbox_placeholder_row() {
  return Json{{"name", i18n::t("  手机发来的文件会显示在这里")},
              {"status", ""},
              {"color", HINT_GREY},
              {"clickable", false},
              {"close", false}};
}

// The text part is left out when there are no texts. Two files and one text give, untranslated,
// "待发送 · 2 个文件 · 共 {size} · 1 条文字" with the size filled in.
std::string out_title(std::size_t n_files, double total, std::size_t n_texts) {
  std::string title = tfill("待发送 · {n} 个文件 · 共 {size}",
                            {{"n", std::to_string(n_files)},
                             {"p", i18n::plural(static_cast<long long>(n_files))},
                             {"size", toolkit::human(total)}});
  if (n_texts > 0) title += tcount(" · {n} 条文字", static_cast<long long>(n_texts));
  // Done last, on the joined title, so that the numbers of both parts are covered.
  return keep_numbers_whole(std::move(title));
}

// The two hints are independent: files bring the first, a scrolling list the second, and with
// neither the result is "".
std::string out_tip(std::size_t n_files, bool scrolls) {
  std::string tip;
  if (n_files > 0) tip = i18n::t("点文件名可预览 · 点行尾 ✕ 从列表移除 · 右上「清空」可批量删除");
  if (!scrolls) return tip;
  std::string more = i18n::t(" · 超过 5 个可下拉查看");
  if (!tip.empty()) return tip + more;
  // Without the file tip the hint stands alone, without its leading separator.
  std::u32string u = base::to_u32(more);
  // Trimming works on code points because "·" takes two bytes in UTF-8. In the source text b stops
  // at 3, past blank, dot and blank, while the blanks around the 5 stay.
  auto junk = [](char32_t c) { return c == U'·' || c == U' '; };
  std::size_t b = 0, e = u.size();
  while (b < e && junk(u[b])) ++b;
  while (e > b && junk(u[e - 1])) --e;
  // If the text were nothing but separators, b would meet e and the result would be "".
  return base::to_utf8(std::u32string_view(u).substr(b, e - b));
}

}  // namespace meridoka::window
