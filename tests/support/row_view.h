// What a row list's viewport shows on the screen, read back from the toolkit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::testing {

// The rows in the viewport, top to bottom: the index of each row whose frame is mapped and lies
// inside the canvas's rectangle on the screen.
inline std::vector<int> rows_in_view(const toolkit::RowList& l) {
  using toolkit::winfo_int;
  toolkit::Tk::update();
  long long top = winfo_int("rooty", l.canvas), bottom = top + winfo_int("height", l.canvas);
  std::vector<int> out;
  for (std::size_t i = 0; i < l.rows.size(); ++i) {
    const std::string& f = l.rows[i].frame;
    if (f.empty() || toolkit::call({"winfo", "ismapped", f}) != "1") continue;
    long long y = winfo_int("rooty", f);
    if (y >= top && y + winfo_int("height", f) <= bottom) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace meridoka::testing
