// The transfer-history window's export: the whole list as a CSV file the user saves (UTF-8
// with a byte-order mark, CRLF line ends, five columns), written beside the target first and
// moved over it only when complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace meridoka::dialogs {

// The local time of a value taken as epoch seconds (a number, or text that reads as one) as
// "%Y-%m-%d %H:%M:%S"; the empty text when it is missing, not a number or not a time.
std::string fmt_ts(const Json* ts);

// The file text for these history records (newest first), under the header row whose phone
// column is dev_head. Cells that a spreadsheet would run as formulas get a leading "'".
std::string history_csv_text(const Json& recs, std::string_view dev_head);

// Writes text to path through a uniquely named temporary file in the same folder, renamed over
// path once whole; (false, reason) and no change of path on failure.
std::pair<bool, std::string> write_export(const std::filesystem::path& path, std::string_view text);

// The proposed file name: "MERIDOKA-<title>-<local time %Y%m%d-%H%M>.csv".
std::string export_file_name(std::string_view title, double now);

}  // namespace meridoka::dialogs
