// Spreadsheet cells.
#include "base/csv.h"

#include <cstring>

#include "base/text.h"

namespace meridoka::base {

std::string csv_field(std::string_view v) {
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  return "\"" + replace_all(v, "\"", "\"\"") + "\"";
}

std::string csv_defuse(std::string v) {
  if (!v.empty() && v != "-" && std::strchr("=+-@\t\r", v[0])) v.insert(0, "'");
  return v;
}

}  // namespace meridoka::base
