// Giving a row list its rows: in place when only the texts changed (the same rows with the
// same cells, as while an upload advances), otherwise by rebuilding the list.
#pragma once

#include "base/json.h"
#include "desktop/toolkit/row_list.h"

namespace meridoka::window {

// Shows rows (RowListItem records) in list with max_rows; shown holds the records the list
// shows now and is updated. Rows whose records are unchanged are not touched.
void show_rows(toolkit::RowList& list, Json& shown, const Json& rows, int max_rows);

}  // namespace meridoka::window
