// The row list: a list of one-line rows (name, grey meta, status, close cell) in a viewport that
// shows `visible` rows and scrolls the rest by whole rows, or in plain mode straight in its frame.
// The send list and the inbox of the main window are row lists. With a viewport only the rows in
// view and a few on either side have widgets; the scroll region and the scrollbar span the whole
// list, and rows get their widgets as they scroll into reach. A row whose item carries an `id`
// keeps its widgets across updates however far it moves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

class RowList : public std::enable_shared_from_this<RowList> {
 public:
  struct Params {
    std::string bg;  // empty: CARD
    int max_rows = 5;
    std::function<void(int)> on_click;
    int gap = 5;
    int pad = 2;
    std::function<void(int)> on_close;
    std::string close_char = "✕";
    std::string close_tip;  // empty: no tip
    bool plain = false;
  };
  struct Row {
    std::string frame, name, status;  // empty while the row has no widgets
    Json item;                        // the RowListItem the row shows
    std::string key;                  // the item's id, or "" (such rows are matched by position)
    bool gap = false;                 // drawn with the gap below it
  };
  // Rows beyond either edge of the view that get their widgets too, so that a wheel notch or a
  // small drag of the bar finds them built.
  static constexpr int MARGIN = 3;

  // Builds the widgets under parent; the caller places `outer`. The list lives as long as its
  // widgets or the last handle, whichever goes later.
  static std::shared_ptr<RowList> create(std::string_view parent, Params p);
  static std::shared_ptr<RowList> create(std::string_view parent);

  // Replaces every row by rows built from items (a list of RowListItem maps); max_rows, when
  // given, is kept for later calls. Returns the list.
  RowList& set(const Json& items, std::optional<int> max_rows = std::nullopt);
  // The same result as set, but rows already drawn keep their widgets where they can: by the
  // item's `id` where it has one (wherever the row moved), else by position. A row whose record
  // is unchanged is left alone, one with the same cells (meta, ✕, clicks) gets its new texts and
  // colour, any other is built anew. The view keeps its scroll position (set goes back to the
  // top).
  RowList& update(const Json& items, std::optional<int> max_rows = std::nullopt);
  // Sizes the viewport for r rows (at least 1) and shows the scrollbar when rows are hidden.
  void set_visible(int r);
  [[nodiscard]] std::size_t size() const { return texts.size(); }

  void _sync_region();
  void _on_canvas(int width);
  void _wheel(int delta);
  void _tip_show(const std::string& w);
  void _tip_hide();
  void _click(int i);
  void _close(int i);
  void _clear();
  // Gives widgets to the rows in reach of the view (every row in plain mode) and takes them from
  // the others; places the drawn rows in the canvas where the whole list would have them.
  void _fill_view();
  // The scrollbar's command: moves the view as the canvas's yview does, then fills it.
  void _yview(const std::vector<std::string>& args);
  // The index of the row whose frame is `frame`, or -1 (clicks ask when they happen, since a
  // row keeps its widgets when it moves).
  [[nodiscard]] int index_of(const std::string& frame) const;
  // The number of rows that have widgets now.
  [[nodiscard]] std::size_t drawn() const;

  std::string bg;
  int max_rows = 5;
  std::function<void(int)> on_click;
  std::function<void(int)> on_close;
  std::string close_char;
  std::string close_tip;
  std::string _tip;  // the tip window shown, or empty
  int gap = 5;
  int pad = 2;
  bool plain = false;
  std::string outer;
  std::vector<Row> rows;
  std::vector<std::string> texts;
  int visible = 1;
  int row_h = 0;
  std::string canvas;  // empty in plain mode
  std::string scroll;  // empty in plain mode
  std::string inner;
  std::string win;  // the canvas item holding inner; empty in plain mode
  bool _syncing = false;

 private:
  RowList() = default;
  void bind_wheel(const std::string& w);
  // rows and texts for items, none drawn.
  void load(const Json& items);
  // Builds the widgets of row i, packed before `before` when given, else at the end.
  void draw_row(std::size_t i, const std::string& before);
  void undraw_row(std::size_t i);
  // The drawn rows packed in row order.
  void order_rows();
  void schedule_fill();

  std::size_t lo_ = 0, hi_ = 0;  // drawn rows lie within [lo_, hi_)
  int inner_y_ = -1;             // where the inner frame stands in the canvas
  bool filling_ = false;
  bool fill_pending_ = false;
  std::string fill_cmd_, fill_after_;
};

// Python's truth of a RowListItem field: missing, null, false, 0 and "" are false (a missing
// field gives missing_default).
bool item_flag(const Json& item, const char* key, bool missing_default);

}  // namespace meridoka::toolkit
