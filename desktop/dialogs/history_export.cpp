// The history export.
#include "desktop/dialogs/history_export.h"

#include <cmath>
#include <cstdint>

#include "backend/store/file_info.h"
#include "base/clock.h"
#include "base/csv.h"
#include "base/json_file.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

namespace fs = std::filesystem;

namespace {

// Beyond this a value is no time the calendar functions can show.
constexpr double MAX_EPOCH = 1e15;

// A missing key or a value that is no string reads as empty text, so an incomplete record still
// gets its line in the export.
std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return {};
  return base::fix_utf8(it->get_ref<const std::string&>());
}

// The size as a whole number; anything that is none counts as 0.
std::int64_t size_of(const Json& row) {
  auto it = row.find("size");
  if (it == row.end()) return 0;
  if (it->is_number_integer()) {
    // An unsigned value above INT64_MAX, such as 2^63, would turn negative in the cast below, so
    // it counts as 0.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The bound lies just under 2^63 (about 9.22e18), because casting a double outside the
    // target's range is undefined. A fraction is cut off: 1536.9 gives 1536.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (it->is_string()) return base::parse_int(it->get_ref<const std::string&>()).value_or(0);
  return 0;
}

void add_record(std::string& out, std::initializer_list<std::string> fields) { out += base::csv_line(fields); }

}  // namespace

std::string fmt_ts(const Json* ts) {
  // A null pointer stands for a missing member, which lets callers pass the result of a failed
  // find. A boolean counts as 1 or 0 seconds; any other type leaves v empty and gives empty text.
  if (ts == nullptr) return {};
  std::optional<double> v;
  if (ts->is_number())
    v = ts->get<double>();
  else if (ts->is_boolean())
    v = ts->get<bool>() ? 1.0 : 0.0;
  else if (ts->is_string())
    v = base::parse_float(ts->get_ref<const std::string&>());
  // v is tested before it is read, and infinities and NaN go before the range check, since a
  // comparison with NaN is false and would let it through.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > MAX_EPOCH) return {};
  return base::local_time_text(*v, "%Y-%m-%d %H:%M:%S");
}

std::string history_csv_text(const Json& recs, std::string_view dev_head) {
  // The three bytes are the UTF-8 byte-order mark, by which spreadsheet programs recognise the
  // encoding; they must come before the header row.
  std::string out = "\xEF\xBB\xBF";
  add_record(out, {i18n::t("文件名"), i18n::t("大小"), i18n::t("字节"), std::string(dev_head), i18n::t("传送时间")});
  // Anything but an array still yields a valid file holding the header row alone.
  if (!recs.is_array()) return out;
  for (const Json& row : recs) {
    if (!row.is_object()) continue;
    const std::int64_t size = size_of(row);
    // Stripping comes before the test for empty, so a device name of blanks is exported as "-"
    // too. That placeholder is the program's own text and skips csv_defuse.
    const std::string dev = base::strip(text_of(row, "dev"));
    auto ts = row.find("ts");
    add_record(out, {base::csv_defuse(text_of(row, "name")), store::human(static_cast<double>(size)),
                     std::to_string(size), dev.empty() ? std::string("-") : base::csv_defuse(dev),
                     fmt_ts(ts == row.end() ? nullptr : &*ts)});
  }
  return out;
}

std::pair<bool, std::string> write_export(const fs::path& path, std::string_view text) {
  if (path.empty() || !path.has_filename()) return {false, "no file name"};
  // For "list.csv" the temporary name is ".list.csv.", random hex digits and ".tmp". Staying in
  // the target's folder keeps both on one file system, where a rename can replace the target in
  // one step.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + base::random_hex(6) + ".tmp");
  return base::write_file_atomic(path, text, tmp);
}

std::string export_file_name(std::string_view title, double now) {
  return "MERIDOKA-" + std::string(title) + "-" + base::local_time_text(now, "%Y%m%d-%H%M") + ".csv";
}

}  // namespace meridoka::dialogs
