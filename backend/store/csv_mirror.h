// The history's two spreadsheet mirrors in the data folder, one per direction, rewritten whole
// after every save of history.json: UTF-8 with a byte-order mark, CRLF line ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::store {

inline constexpr const char* CSV_SENT_NAME = "传送记录-已发送.csv";
inline constexpr const char* CSV_RECV_NAME = "传送记录-已收到.csv";

// The mirror of a kind: the sent one for "sent", the received one for every other kind.
std::filesystem::path _hist_csv_path(std::string_view kind);

// A header text in the interface language; the source text when the lookup fails.
std::string _t(std::string_view text);

// The whole file text of a kind's mirror for these rows (already in order). Throws
// std::runtime_error when a row holds a value that cannot be written.
std::string _hist_csv_text(std::string_view kind, const Json& rows);

// Rewrites each mirror that exists, and creates a missing one only when its record switch is
// on and its list holds rows. A failure spoils only that mirror; nothing is raised.
void _hist_csv_sync(const Json& doc);

}  // namespace meridoka::store
