// The transfer-history window.
#include "desktop/dialogs/history_window.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "backend/store/history.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unicode.h"
#include "desktop/dialogs/dialog_parts.h"
#include "desktop/dialogs/history_export.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

namespace tk = meridoka::toolkit;

namespace {

// Bounds the rows drawn and what select_all takes, as each row costs six widgets with their
// bindings. The count label and the export still use the whole list.
constexpr int HIST_ROWS = 400;
constexpr const char* SEL_BG = "#E7F6F2";
constexpr const char* HOVER_BG = "#F7FAFC";
constexpr const char* MARK_OFF = "#B9C4CF";

// A counted text: {n} and {p} filled.
std::string tn(std::string_view source, long long n) {
  std::string s = base::replace_all(i18n::t(source), "{n}", std::to_string(n));
  return base::replace_all(s, "{p}", i18n::plural(n));
}

std::string text_member(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// One open history window. recs is the list as last read from the store, sel the ids chosen in it,
// and row_refs leads from an id to the widgets that show it; a change to sel has to be followed by
// paint_one and refresh_bar to be seen. The object must already be owned by a shared_ptr when
// build runs, because the handlers are made from weak_from_this.
struct HistoryWindow : std::enable_shared_from_this<HistoryWindow> {
  HistoryHost host;
  std::string kind;
  bool is_sent = false;
  Json recs = Json::array();
  std::string title, dev_head;
  std::string w, cnt, bar, st, canvas, inner, win_id;
  std::set<std::string> sel;
  std::map<std::string, std::pair<std::string, std::string>> row_refs;  // hid -> (row, mark)
  // Holds a reference to each button small_btn makes for as long as the window's state lives.
  std::vector<std::shared_ptr<tk::Button>> buttons;

  void set_st(const std::string& msg, std::string_view color = tk::MUTED) {
    (void)tk::try_call({st, "configure", "-text", msg, "-fg", color});
  }

  // The labels cover the row's frame and have backgrounds of their own, so each child is coloured
  // along with it. A row already destroyed raises TclError, which the callers catch.
  void paint_bg(const std::string& row, std::string_view bg) {
    tk::call({row, "configure", "-bg", bg});
    for (const auto& child : tk::to_strings(tk::eval({"winfo", "children", row})))
      tk::call({child, "configure", "-bg", bg});
  }

  // Derives the row's whole look from sel, so it serves to select, to deselect and to undo the
  // hover colour. An id without a drawn row is passed over.
  void paint_one(const std::string& hid) {
    auto it = row_refs.find(hid);
    if (it == row_refs.end()) return;
    const bool on = sel.count(hid) > 0;
    try {
      paint_bg(it->second.first, on ? SEL_BG : tk::CARD);
      tk::call({it->second.second, "configure", "-text", on ? "☑" : "☐", "-fg", on ? tk::TEAL : MARK_OFF});
    } catch (const tk::TclError&) {
      // The row is gone: nothing to paint.
    }
  }

  // Rewrites the status text as well as the count, so a message of its own (deleted, failed, list
  // cut short) has to be set after this call or it is lost at once.
  void refresh_bar() {
    const long long n = static_cast<long long>(sel.size());
    if (n > 0)
      set_st(tn("已选 {n} 项", n));
    else if (!recs.empty())
      set_st(i18n::t("点击一行可选中 · Ctrl+A 全选 · Delete 删除"));
    else
      set_st("");
    (void)tk::try_call({cnt, "configure", "-text", tn("共 {n} 条记录", static_cast<long long>(recs.size()))});
  }

  void toggle(const std::string& hid) {
    // erase returns 0 when the id was not selected, and only then is it inserted, so each click
    // flips the state.
    if (!sel.erase(hid)) sel.insert(hid);
    paint_one(hid);
    refresh_bar();
  }

  void select_all() {
    int i = 0;
    for (const Json& r : recs) {
      // Stops at the same row as paint_rows: with 1000 records the first 400 are taken, and the
      // 600 that are not drawn are not selected unseen.
      if (i++ >= HIST_ROWS) break;
      std::string hid = text_member(r, "hid");
      // A record without an id is skipped, since deletion goes by id.
      if (!hid.empty()) sel.insert(hid);
    }
    for (const auto& [hid, refs] : row_refs) paint_one(hid);
    refresh_bar();
  }

  void wheel(int delta) { (void)tk::try_call({canvas, "yview", "scroll", history_wheel_units(delta), "units"}); }

  // Tk delivers the wheel to the widget under the pointer, so every widget in the list needs these
  // bindings. On X11 a wheel may arrive as buttons 4 and 5, which carry no delta: they pass a
  // fixed 120 or -120, while 0 means that the event's own delta is used. With add set, the
  // widget's earlier handlers stay.
  void bind_wheel(const std::string& widget, bool add) {
    std::weak_ptr<HistoryWindow> weak = weak_from_this();
    auto on = [weak](int fixed) {
      return [weak, fixed](tk::Event& e) {
        if (auto self = weak.lock()) self->wheel(fixed ? fixed : e.delta);
      };
    };
    tk::bind_event(widget, "<MouseWheel>", on(0), add);
    tk::bind_event(widget, "<Button-4>", on(120), add);
    tk::bind_event(widget, "<Button-5>", on(-120), add);
  }

  void paint_rows() {
    // The old rows are destroyed and row_refs cleared together, as its paths would otherwise name
    // widgets that are gone.
    for (const auto& child : tk::to_strings(tk::eval({"winfo", "children", inner}))) tk::destroy(child);
    row_refs.clear();
    if (recs.empty()) {
      std::string lbl = tk::new_path(inner, "empty");
      tk::create("label", lbl, {{"text", i18n::t("还没有记录")}, {"bg", tk::CARD}, {"fg", tk::MUTED}, {"font", tk::font(10)}});
      tk::call({"pack", lbl, "-pady", tk::px(36)});
    }
    // The handlers hold the window weakly: binding a row must not keep the state alive once the
    // toplevel is destroyed.
    std::weak_ptr<HistoryWindow> weak = weak_from_this();
    int i = 0;
    for (const Json& r : recs) {
      if (i++ >= HIST_ROWS) break;
      const std::string hid = text_member(r, "hid");
      std::string dev = base::strip(text_member(r, "dev"));
      auto ts = r.find("ts");
      const std::string when = fmt_ts(ts == r.end() ? nullptr : &*ts);
      auto size = r.find("size");
      const std::string size_text = tk::human(size == r.end() ? Json(0) : *size);

      const std::string row = tk::new_path(inner, "row");
      tk::create("frame", row, {{"bg", tk::CARD}, {"cursor", "hand2"}});
      tk::call({"pack", row, "-fill", "x", "-padx", tk::px(6), "-pady", tk::px(1)});
      // A width counts characters, not pixels, so the columns grow with the font; without one the
      // label takes the size of its text.
      auto label = [&](const char* prefix, const std::string& text, double size_pt, std::string_view fg,
                       std::optional<int> width, const char* anchor) {
        std::string p = tk::new_path(row, prefix);
        tk::Options o{{"text", text}, {"bg", tk::CARD}, {"fg", fg}, {"font", tk::font(size_pt)}, {"cursor", "hand2"}};
        if (width) o.set("width", *width);
        if (anchor) o.set("anchor", anchor);
        tk::create("label", p, o);
        return p;
      };
      // The widths 2, 19, 13 and 10 repeat those of the header labels in build and must change
      // with them, or the headings no longer stand over their columns. 19 is the length of a full
      // time from fmt_ts: 10 for the date, a space and 8 for the clock.
      const std::string mark = label("mark", "☐", 11, MARK_OFF, 2, nullptr);
      tk::call({"pack", mark, "-side", "left", "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(2)), tk::Obj::integer(0)})});
      // The packer hands out space in call order. The time takes the right edge, the device goes
      // to its left, the name expands from the left, and the size, packed last, lands between name
      // and device. The header is packed in the same order.
      const std::string t_lbl = label("t", when, 9, tk::MUTED, 19, "e");
      tk::call({"pack", t_lbl, "-side", "right", "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(4)), tk::Obj::integer(tk::px(10))})});
      const std::string d_lbl = label("d", dev.empty() ? "-" : dev, 9, tk::MUTED, 13, "w");
      tk::call({"pack", d_lbl, "-side", "right", "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(4)), tk::Obj::integer(tk::px(10))})});
      const std::string n_lbl = label("n", tk::short_text(text_member(r, "name"), 46), 10, tk::INK, std::nullopt, "w");
      tk::call({"pack", n_lbl, "-side", "left", "-fill", "x", "-expand", 1, "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(2)), tk::Obj::integer(tk::px(8))})});
      const std::string s_lbl = label("s", size_text, 9, tk::MUTED, 10, "e");
      tk::call({"pack", s_lbl, "-side", "right", "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(4)), tk::Obj::integer(0)})});
      row_refs[hid] = {row, mark};

      // A click or a pointer move goes to the label under the pointer rather than to the frame
      // behind it, so the row and its five labels all get the same handlers.
      for (const std::string& wdg : {row, mark, n_lbl, s_lbl, d_lbl, t_lbl}) {
        tk::bind_event(wdg, "<Button-1>", [weak, hid](tk::Event&) {
          if (auto self = weak.lock()) self->toggle(hid);
        }, true);
        tk::bind_event(wdg, "<Enter>", [weak, hid, row](tk::Event&) {
          auto self = weak.lock();
          // A selected row keeps its selection colour under the pointer.
          if (!self || self->sel.count(hid)) return;
          try {
            self->paint_bg(row, HOVER_BG);
          } catch (const tk::TclError&) {
          }
        }, true);
        // Moving between two labels of a row leaves one and enters the next; paint_one restores
        // the colour that sel calls for, and the next <Enter> sets the hover colour again.
        tk::bind_event(wdg, "<Leave>", [weak, hid](tk::Event&) {
          if (auto self = weak.lock()) self->paint_one(hid);
        }, true);
        bind_wheel(wdg, true);
      }
    }
    // New rows are drawn unmarked, so whatever sel still holds is painted back onto them.
    for (const std::string& hid : std::set<std::string>(sel)) paint_one(hid);
    refresh_bar();
    (void)tk::try_call({canvas, "yview", "moveto", 0});
  }

  void do_delete() {
    // The Delete key and the button both come here with nothing selected as well; the hint
    // replaces a question about 0 records.
    if (sel.empty()) {
      set_st(i18n::t("先选中要删除的记录"), tk::WARN);
      return;
    }
    const long long n = static_cast<long long>(sel.size());
    std::string answer;
    try {
      answer = tk::call({"tk_messageBox", "-parent", w, "-type", "yesno", "-icon", "question", "-title",
                         i18n::t("删除记录"),
                         "-message", tn("从记录里删除选中的 {n} 条？\n\n", n) + i18n::t("只清理这份记录列表，电脑上的文件不会被删除。")});
    } catch (const tk::TclError&) {
      // A question that could not be shown counts as a no: nothing is deleted without an explicit
      // "yes".
      answer = "no";
    }
    if (answer != "yes") return;
    // The list is read again from the store whether or not the deletion worked, so the window
    // shows what is really kept there. The selection is emptied before the repaint, or ids just
    // deleted would still be counted as selected.
    auto result = store::hist_delete_checked(kind, std::vector<std::string>(sel.begin(), sel.end()));
    recs = store::hist_list(kind);
    sel.clear();
    paint_rows();
    // The outcome is written only now because paint_rows ends in refresh_bar, which would have
    // overwritten it.
    if (!result.error.empty()) {
      set_st(i18n::t("删除失败：") + result.error, tk::WARN);
      base::log_line("history(" + kind + "): 删除失败 " + result.error);
      return;
    }
    // The number shown is the one the store reports as removed, which need not equal the number
    // selected.
    set_st(tn("已删除 {n} 条记录", result.removed), tk::OK);
    base::log_line("history(" + kind + "): 删除 " + std::to_string(result.removed) + " 条记录");
  }

  // Uses try_call, so a box that cannot be opened does not throw out of the export's own error
  // handling.
  void error_box(const std::string& text) {
    (void)tk::try_call({"tk_messageBox", "-parent", w, "-icon", "error", "-title", i18n::t("导出失败："), "-message", text});
  }

  void do_export() {
    if (recs.empty()) {
      set_st(i18n::t("还没有记录"));
      return;
    }
    std::string path;
    try {
      // With HOME unset or empty the file chooser starts at "/".
      const char* home = std::getenv("HOME");
      std::vector<tk::Obj> types{
          tk::Obj::list(std::vector<std::string>{i18n::t("CSV 文件"), "*.csv"}),
          tk::Obj::list(std::vector<std::string>{i18n::t("所有文件"), "*.*"})};
      path = tk::call({"tk_getSaveFile", "-parent", w, "-title", i18n::t("保存 CSV"), "-defaultextension", ".csv",
                       "-initialfile", export_file_name(i18n::t(is_sent ? "已发送的文件" : "已收到的文件"), base::now()),
                       "-initialdir", home && *home ? home : "/", "-filetypes", tk::Obj::list(types)});
    } catch (const tk::TclError& e) {
      error_box(e.what());
      return;
    }
    // The chooser returns an empty path when the user cancels, which is no error and leaves the
    // status text as it was.
    if (path.empty()) return;
    // The whole of recs is exported, whatever is selected and beyond the 400 rows drawn.
    auto [ok, err] = write_export(path, history_csv_text(recs, dev_head));
    if (!ok) {
      error_box(err);
      return;
    }
    const long long n = static_cast<long long>(recs.size());
    set_st(tn("已导出 {n} 条记录", n), tk::OK);
    // By now the file is written, so a message window that fails to open is only logged and the
    // export still counts as done. The hook may be empty, and calling an empty std::function would
    // throw.
    if (host.msg_win) {
      try {
        // The path goes in last, after {n} and {p} are filled, so a folder whose name contains
        // "{n}" is shown unchanged.
        host.msg_win(w, i18n::t("导出完成"), base::replace_all(tn("已导出 {n} 条记录到：\n{path}", n), "{path}", path));
      } catch (const std::exception& e) {
        base::log_line(std::string("history: 消息窗口打不开 ") + e.what());
      }
    }
  }

  // Packs from the right, so the button made first stands rightmost: build makes export, delete,
  // select all, which read in reverse from left to right. bar must exist before the first call.
  std::shared_ptr<tk::Button> small_btn(const std::string& text, tk::Callback cmd, std::string_view fg = tk::INK,
                                        std::string_view bg = "#EDF1F5", std::string_view hover = "#E3E9EF",
                                        int pad = 12) {
    auto b = tk::mkbtn(bar, {{"text", text}, {"command", std::move(cmd)}, {"bd", 0}, {"relief", "flat"},
                             {"bg", bg}, {"fg", fg}, {"activebackground", hover}, {"activeforeground", fg},
                             {"font", tk::font(9, true)}, {"cursor", "hand2"}, {"padx", tk::px(pad)},
                             {"pady", tk::px(5)}, {"highlightthickness", 0}});
    tk::call({"pack", b->path(), "-side", "right", "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(7)), tk::Obj::integer(0)})});
    buttons.push_back(b);
    return b;
  }

  void build() {
    recs = store::hist_list(kind);
    // The code after this loops over recs and takes its size as a number of records, so a value
    // that is no array is replaced by an empty one.
    if (!recs.is_array()) recs = Json::array();
    is_sent = kind == "sent";
    title = i18n::t(is_sent ? "已发送的文件" : "已收到的文件");
    dev_head = i18n::t(is_sent ? "接收手机" : "来源手机");

    w = tk::new_path(host.root, "hist");
    tk::create("toplevel", w, {{"bg", tk::BG}});
    // Kept off the screen until the end of build, so the user does not see it empty or jumping to
    // its place.
    tk::call({"wm", "withdraw", w});
    tk::call({"wm", "title", w, title});
    tk::apply_win_icon(w);
    (void)tk::try_call({"wm", "transient", w, host.root});
    // If the main window cannot be measured, the size and place are left to Tk and the window
    // manager, and the window still opens.
    try {
      auto pl = history_place(tk::winfo_int("rootx", host.root), tk::winfo_int("rooty", host.root),
                              tk::winfo_int("width", host.root), tk::winfo_int("screenwidth", host.root),
                              tk::winfo_int("screenheight", host.root));
      tk::call({"wm", "geometry", w, std::to_string(pl.w) + "x" + std::to_string(pl.h) + "+" + std::to_string(pl.x) + "+" + std::to_string(pl.y)});
      tk::call({"wm", "minsize", w, tk::px(520), tk::px(360)});
    } catch (const tk::TclError&) {
    }

    const std::string wrap = tk::new_path(w, "wrap");
    tk::create("frame", wrap, {{"bg", tk::BG}, {"padx", tk::px(18)}, {"pady", tk::px(14)}});
    tk::call({"pack", wrap, "-fill", "both", "-expand", 1});
    const std::string top = tk::new_path(wrap, "top");
    tk::create("frame", top, {{"bg", tk::BG}});
    tk::call({"pack", top, "-fill", "x"});
    const std::string head = tk::new_path(top, "title");
    tk::create("label", head, {{"text", title}, {"bg", tk::BG}, {"fg", tk::INK}, {"font", tk::font(13, true)}});
    tk::call({"pack", head, "-side", "left"});
    cnt = tk::new_path(top, "cnt");
    tk::create("label", cnt, {{"text", ""}, {"bg", tk::BG}, {"fg", tk::MUTED}, {"font", tk::font(9)}});
    tk::call({"pack", cnt, "-side", "left", "-padx", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(8)), tk::Obj::integer(0)})});
    bar = tk::new_path(wrap, "bar");
    tk::create("frame", bar, {{"bg", tk::BG}});
    tk::call({"pack", bar, "-fill", "x", "-pady", tk::Obj::list(std::vector<tk::Obj>{tk::Obj::integer(tk::px(9)), tk::Obj::integer(tk::px(7))})});
    st = tk::new_path(bar, "st");
    tk::create("label", st, {{"text", ""}, {"bg", tk::BG}, {"fg", tk::MUTED}, {"font", tk::font(9)}});
    tk::call({"pack", st, "-side", "left"});

    const std::string hdr = tk::new_path(wrap, "hdr");
    // The header stands outside the canvas, so it stays put while the rows scroll. Its inner
    // padding of px(6) equals the rows' outer padding, which keeps the columns in line.
    tk::create("frame", hdr, {{"bg", tk::CARD}, {"padx", tk::px(6)}, {"pady", tk::px(2)}});
    tk::call({"pack", hdr, "-fill", "x"});
    auto head_label = [&](const std::string& text, std::optional<int> width, const char* anchor, const char* side,
                          int pad_l, int pad_r, bool fill) {
      std::string p = tk::new_path(hdr, "h");
      tk::Options o{{"text", text}, {"bg", tk::CARD}, {"font", tk::font(9)}};
      if (!text.empty()) o.set("fg", tk::MUTED);
      if (width) o.set("width", *width);
      if (anchor) o.set("anchor", anchor);
      tk::create("label", p, o);
      std::vector<tk::Obj> padx{tk::Obj::integer(pad_l), tk::Obj::integer(pad_r)};
      if (fill)
        tk::call({"pack", p, "-side", side, "-padx", tk::Obj::list(padx), "-fill", "x", "-expand", 1});
      else
        tk::call({"pack", p, "-side", side, "-padx", tk::Obj::list(padx)});
    };
    // The empty label is as wide as the tick column, so the file name heading starts where the
    // names do.
    head_label("", 2, nullptr, "left", tk::px(2), 0, false);
    head_label(i18n::t("传送时间"), 19, "e", "right", tk::px(4), tk::px(10), false);
    head_label(dev_head, 13, "w", "right", tk::px(4), tk::px(10), false);
    head_label(i18n::t("文件名"), std::nullopt, "w", "left", tk::px(2), tk::px(8), true);
    head_label(i18n::t("大小"), 10, "e", "right", tk::px(4), 0, false);

    const std::string box = tk::new_path(wrap, "box");
    tk::create("frame", box, {{"bg", tk::CARD}, {"highlightbackground", tk::LINE}, {"highlightcolor", tk::LINE}, {"highlightthickness", 1}});
    tk::call({"pack", box, "-fill", "both", "-expand", 1});
    canvas = tk::new_path(box, "cv");
    tk::create("canvas", canvas, {{"bg", tk::CARD}, {"highlightthickness", 0}, {"bd", 0}});
    const std::string sb = tk::new_path(box, "sb");
    tk::create("scrollbar", sb, {{"orient", "vertical"}, {"command", tk::Obj::list(std::vector<std::string>{canvas, "yview"})}, {"width", tk::px(12)}, {"bd", 0}, {"highlightthickness", 0}});
    // Canvas and scrollbar are tied both ways: the bar moves the view through yview, and the
    // canvas reports its position back through set.
    tk::call({canvas, "configure", "-yscrollcommand", tk::Obj::list(std::vector<std::string>{sb, "set"})});
    // A canvas scrolls its items, not widgets packed into it, so the rows live in one frame that
    // is embedded as a single window item; win_id addresses that item when its width is set.
    inner = tk::new_path(canvas, "inner");
    tk::create("frame", inner, {{"bg", tk::CARD}});
    win_id = tk::call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
    tk::call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
    tk::call({"pack", sb, "-side", "right", "-fill", "y"});

    std::weak_ptr<HistoryWindow> weak = weak_from_this();
    // The frame changes size when rows come or go; the scroll region is then measured again, or
    // the view would stop at the old end of the list.
    tk::bind_event(inner, "<Configure>", [weak](tk::Event&) {
      auto self = weak.lock();
      if (!self) return;
      try {
        tk::call({self->canvas, "configure", "-scrollregion", tk::eval({self->canvas, "bbox", "all"})});
        tk::call({self->canvas, "itemconfigure", self->win_id, "-width", tk::winfo_int("width", self->canvas)});
      } catch (const tk::TclError&) {
      }
    });
    // Without this the embedded frame would keep its width when the window is resized, and the
    // name column could not use the space gained.
    tk::bind_event(canvas, "<Configure>", [weak](tk::Event& e) {
      if (auto self = weak.lock()) (void)tk::try_call({self->canvas, "itemconfigure", self->win_id, "-width", e.width});
    });
    bind_wheel(canvas, false);
    bind_wheel(inner, false);

    // The commands must hold the window weakly, since it owns the buttons: a strong pointer here
    // would close a circle of window, button and command, and none of them would be freed.
    small_btn(i18n::t("导出 CSV"), [weak] { if (auto s = weak.lock()) s->do_export(); }, "#FFFFFF", tk::BLUE, "#2C6DB5");
    small_btn(i18n::t("删除选中"), [weak] { if (auto s = weak.lock()) s->do_delete(); }, "#B4552D", "#FBEEE9", "#F6E1D8");
    small_btn(i18n::t("全选"), [weak] { if (auto s = weak.lock()) s->select_all(); });

    paint_rows();
    // Set after paint_rows, whose refresh_bar would replace it. The notice lasts until the next
    // selection change rewrites the status text.
    if (static_cast<long long>(recs.size()) > HIST_ROWS) set_st(tn("只显示最近 {n} 条，导出 CSV 可拿到全部记录", HIST_ROWS));

    // s keeps the state alive through the destroy call, even though destroying the toplevel drops
    // the pointer that owns it.
    tk::bind_event(w, "<Escape>", [weak](tk::Event&) { if (auto s = weak.lock()) tk::destroy(s->w); });
    // With Shift or Caps Lock the key arrives as a capital A, which Tk treats as a different key,
    // so both are bound.
    for (const char* key : {"<Control-a>", "<Control-A>"})
      tk::bind_event(w, key, [weak](tk::Event& e) {
        if (auto s = weak.lock()) s->select_all();
        e.stop = true;
      });
    tk::bind_event(w, "<Delete>", [weak](tk::Event&) { if (auto s = weak.lock()) s->do_delete(); });

    tk::keep_in_work_area(w);
    // Pending layout work is finished before the window is shown, so it appears at its final size.
    if (tk::try_call({"update", "idletasks"}) && tk::try_call({"wm", "deiconify", w})) (void)tk::try_call({"raise", w});
    // The window may not be viewable yet right after deiconify. settle_grab then passes it over,
    // and the <Map> handler bound by hold_grab gives it the grab once it is on the screen.
    hold_grab(w);
  }
};

}  // namespace

// Only the sign counts, so each event scrolls one unit: 120 gives -1 (up), -120 gives 1 (down).
int history_wheel_units(int delta) { return delta > 0 ? -1 : 1; }

// At scale 1, a main window at (100, 50) and 1000 wide on a 1920 by 1080 screen gives 780 by 580
// at x = 100 + (1000 - 780) / 2 = 210 and y = 90. On a screen 800 wide the width shrinks to 740.
// Over a main window narrower than the dialog the offset would be negative and is held at 0, so
// the left edges line up. The right and bottom edges are not checked here; build calls
// keep_in_work_area afterwards.
HistoryPlace history_place(long long root_x, long long root_y, long long root_w, long long screen_w,
                           long long screen_h) {
  HistoryPlace p{};
  p.w = std::min<long long>(tk::px(780), screen_w - tk::px(60));
  p.h = std::min<long long>(tk::px(580), screen_h - tk::px(120));
  p.x = root_x + std::max<long long>(0, (root_w - p.w) / 2);
  p.y = root_y + tk::px(40);
  return p;
}

// Does not look for a window already open, so each call makes a new one. The kind "sent" selects
// the sent-files texts and any other the received ones, while the store is asked for the kind as
// given.
std::string open_history(const HistoryHost& host, std::string_view kind) {
  auto win = std::make_shared<HistoryWindow>();
  win->host = host;
  win->kind = std::string(kind);
  win->build();
  // The window's state lives as long as its toplevel.
  tk::on_destroy(win->w, [win]() mutable { win.reset(); });
  return win->w;
}

}  // namespace meridoka::dialogs
