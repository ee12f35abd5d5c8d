// The texts of the live view that are built from counts and names: placeholders filled after
// translation, the list counts, the notices of finished sends and the progress of an upload.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace meridoka::window {

// The translation of src with each {name} replaced by its value (after translation, so a
// value can never be taken for a placeholder of the translated text).
std::string tfill(std::string_view src,
                  std::initializer_list<std::pair<std::string_view, std::string>> values);

// A count with its plural suffix as {n} and {p}.
std::string tcount(std::string_view src, long long n);

// The progress text of an upload in progress: "待传送" (translated) below 1 %, else the
// 8-cell bar, a blank and the percentage ("████░░░░ 50%"); done beyond size shows 100 %.
std::string progress_text(const Json& entry);

// The send list's header count: "{n} 条文字" when texts are offered, else "".
std::string out_count_text(std::size_t n_texts);

// s with each space that follows a digit made a no-break space (U+00A0): a wrapped line never
// parts a number from its unit or from the word it counts ("2.0 MB", "42 個").
std::string keep_numbers_whole(std::string s);

// The inbox count: "传送中 {n} 个" while uploads run, then " · " and "{n} 个文件 · {size}"
// with the uploads counted as files but not in the size; "" for an inbox without files. It
// wraps in its row: its numbers are kept whole.
std::string inbox_count_text(std::size_t n_files, double total, std::size_t n_uploads);

// The notice of one pass's finished sends, from the display names of the delivered and the
// cancelled files: nothing when both lists are empty, one combined notice when both hold names.
struct Notice {
  std::string text;
  std::string color;
};
std::optional<Notice> finish_notice(const std::vector<std::string>& done,
                                   const std::vector<std::string>& canceled);

// How long those notices stay, in seconds.
inline constexpr double FINISH_NOTICE_SECS = 6.0;
// The longest file name in a notice.
inline constexpr int NOTICE_NAME_MAX = 20;

// A size field as a number: missing, non-numbers and negatives count 0.
double size_of(const Json& it, const char* key = "size");

}  // namespace meridoka::window
