// The history's CSV mirrors.
#include "backend/store/csv_mirror.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "backend/store/file_info.h"
#include "backend/store/folders.h"
#include "backend/store/history.h"
#include "backend/store/prefs.h"
#include "base/clock.h"
#include "base/csv.h"
#include "base/json_file.h"
#include "base/part_texts.h"
#include "base/text.h"
#include "base/unicode.h"
#include "i18n/t.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* BOM = "\xEF\xBB\xBF";

// The text value of a row's key: missing or null give the empty text.
std::string text_value(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("history row value is not text: ") + key);
  return base::fix_utf8(it->get_ref<const std::string&>());
}

// `size` as a whole number: missing, null, false and "" give 0.
std::int64_t size_value(const Json& row) {
  auto it = row.find("size");
  if (it == row.end() || it->is_null()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw std::runtime_error("history row size out of range");
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw std::runtime_error("history row size out of range");
    return static_cast<std::int64_t>(d);
  }
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return 0;
    if (auto n = base::parse_int(s)) return *n;
  }
  throw std::runtime_error("history row size is not a number");
}

// `ts` as local time text; empty when missing or zero.
std::string time_value(const Json& row) {
  auto ts = _hist_ts(row);
  if (!ts) throw std::runtime_error("history row time is not a number");
  if (*ts == 0) return {};
  if (!std::isfinite(*ts)) throw std::runtime_error("history row time out of range");
  return base::local_time_text(*ts, "%Y-%m-%d %H:%M:%S");
}

// Writes bytes to the mirror's ".tmp" (in place of ".csv"), flushes it and moves it over the
// mirror. Throws on failure; the old mirror stays.
void write_mirror(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp.replace_extension(".tmp");
  auto [ok, err] = base::write_file_atomic(path, bytes, tmp);
  if (!ok) throw std::runtime_error(err);
}

}  // namespace

fs::path _hist_csv_path(std::string_view kind) { return folders().DATA / (kind == "sent" ? CSV_SENT_NAME : CSV_RECV_NAME); }

std::string _t(std::string_view text) {
  try {
    std::string out = i18n::t(text);
    if (!out.empty()) return out;
  } catch (...) {
    // An untranslated header is still a header: the text itself stands in.
  }
  return std::string(text);
}

namespace {

using base::csv_line;

std::string row_line(const Json& row) {
  if (!row.is_object()) throw std::runtime_error("history row is not a map");
  std::int64_t size = size_value(row);
  std::string dev = base::strip(text_value(row, "dev"));
  return csv_line({base::csv_defuse(text_value(row, "name")), human(static_cast<double>(size)), std::to_string(size),
                   dev.empty() ? std::string("-") : base::csv_defuse(dev), time_value(row)});
}

// The mirror's text, each row's line kept in `lines` (when given) for the next write.
std::string csv_text(std::string_view kind, const Json& rows, base::PartTexts* lines) {
  std::string out = BOM;
  out += csv_line({_t("文件名"), _t("大小"), _t("字节"), _t(kind == "sent" ? "接收手机" : "来源手机"), _t("传送时间")});
  // A row's line also depends on the time zone its time is written in.
  const char* tz = std::getenv("TZ");
  const std::string zone = tz ? std::string("TZ=") + tz : std::string();
  try {
    for (const auto& row : rows) out += lines ? lines->text(row, row_line, zone) : row_line(row);
  } catch (...) {
    if (lines) lines->end_round();
    throw;
  }
  if (lines) lines->end_round();
  return out;
}

// The kept lines of each mirror; guarded by hist_lock().
base::PartTexts& mirror_lines(std::string_view kind) {
  static base::PartTexts sent, recv;
  return kind == "sent" ? sent : recv;
}

bool newest_first(const Json& rows) {
  double last = 0;
  bool first = true;
  for (const auto& row : rows) {
    const double t = _hist_ts(row).value_or(0.0);
    if (!first && t > last) return false;
    last = t;
    first = false;
  }
  return true;
}

}  // namespace

std::string _hist_csv_text(std::string_view kind, const Json& rows) { return csv_text(kind, rows, nullptr); }

void _hist_csv_sync(const Json& doc) {
  for (const char* kind : {"sent", "recv"}) {
    try {
      const fs::path path = _hist_csv_path(kind);
      static const Json none = Json::array();
      const Json* rows = &none;
      Json sorted;
      if (doc.is_object()) {
        auto it = doc.find(kind);
        if (it != doc.end() && it->is_array()) {
          // The kept history is in order already: its own rows keep their kept lines.
          if (newest_first(*it)) {
            rows = &*it;
          } else {
            sorted = _hist_sort(*it);
            rows = &sorted;
          }
        }
      }
      std::error_code ec;
      const bool exists = fs::exists(fs::symlink_status(path, ec)) && !ec;
      if (!exists && !rec_enabled(kind)) continue;
      if (!exists && rows->empty()) continue;
      write_mirror(path, csv_text(kind, *rows, &mirror_lines(kind)));
    } catch (...) {
      // This mirror keeps its previous content; the other one still follows.
    }
  }
}

}  // namespace meridoka::store
