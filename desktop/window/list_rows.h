// The rows of the send list and the inbox as RowListItem records, and the drop area's title
// and tip texts: everything the renderers show, built from the items alone.
#pragma once

#include <string>

#include "base/json.h"

namespace meridoka::window {

// Name cuts, in characters.
inline constexpr int OUT_FILE_NAME_MAX = 24;
inline constexpr int OUT_TEXT_PREVIEW_MAX = 20;
inline constexpr int IN_PROGRESS_NAME_MAX = 19;      // with a phone label
inline constexpr int IN_PROGRESS_NAME_MAX_BARE = 22;  // without
inline constexpr int IN_DONE_NAME_MAX = 18;
inline constexpr int IN_DONE_NAME_MAX_BARE = 24;
// The colour of the inbox placeholder.
inline constexpr const char* HINT_GREY = "#9AA8B6";

// A file the PC offers: its relative path (or name) cut, its size, "待下载".
Json out_file_row(const Json& it);
// A text the PC offers: "✎ " and the first characters with line breaks as blanks, "✓ 已发送".
Json out_text_row(const Json& it);

// Whether an inbox entry is an upload still running.
bool is_receiving(const Json& entry);
// An inbox entry's row; dev is its phone label (dev_label).
Json inbox_row(const Json& entry, const std::string& dev);
// The row of an empty inbox.
Json inbox_placeholder_row();

// The drop area's title while files are offered ("待发送 · {n} 个文件 · 共 {size}", with
// " · {n} 条文字" when texts are offered as well). It wraps in the drop area: its numbers are
// kept whole.
std::string out_title(std::size_t n_files, double total, std::size_t n_texts);
// The drop area's sub-line tip for a list of rows, or "" for none.
std::string out_tip(std::size_t n_files, bool scrolls);

}  // namespace meridoka::window
