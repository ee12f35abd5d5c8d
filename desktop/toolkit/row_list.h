// The row list: a short list of one-line rows (name, grey meta, status, close cell) in a
// viewport that shows `visible` rows and scrolls the rest by whole rows, or in plain mode straight
// in its frame. The send list and the inbox of the main window are row lists.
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
    std::string frame, name, status;
    Json item;  // the RowListItem the row shows
  };

  // Builds the widgets under parent; the caller places `outer`. The list lives as long as its
  // widgets or the last handle, whichever goes later.
  static std::shared_ptr<RowList> create(std::string_view parent, Params p);
  static std::shared_ptr<RowList> create(std::string_view parent);

  // Replaces every row by rows built from items (a list of RowListItem maps); max_rows, when
  // given, is kept for later calls. Returns the list.
  RowList& set(const Json& items, std::optional<int> max_rows = std::nullopt);
  // The same result as set, but rows already shown are kept where they can be: a row whose
  // record is unchanged is left alone, one with the same cells (meta, ✕, clicks) gets its new
  // texts and colour, any other is replaced where it stands, and rows are added or removed at
  // the end. The view keeps its scroll position (set goes back to the top).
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
  // Builds row idx for item (replacing rows[idx] when it exists), packed before `before` when
  // given, else at the end.
  void _add_row(std::size_t idx, const Json& it, bool last, const std::string& before);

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
};

// Python's truth of a RowListItem field: missing, null, false, 0 and "" are false (a missing
// field gives missing_default).
bool item_flag(const Json& item, const char* key, bool missing_default);

}  // namespace meridoka::toolkit
