// Spreadsheet cells.
#include "base/csv.h"

#include <cstring>

#include "base/text.h"

namespace meridoka::base {

// For example, a"b becomes "a""b".
std::string csv_field(std::string_view v) {
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  return "\"" + replace_all(v, "\"", "\"\"") + "\"";
}

std::string csv_defuse(std::string v) {
  // So "-5" becomes "'-5", while "-" and an empty cell pass unchanged.
  if (!v.empty() && v != "-" && std::strchr("=+-@\t\r", v[0])) v.insert(0, "'");
  return v;
}

// Fields are quoted but not defused here: a caller with text from outside must run csv_defuse on
// it first.
std::string csv_line(std::initializer_list<std::string> fields) {
  std::string out;
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ",";
    out += csv_field(f);
    first = false;
  }
  out += "\r\n";
  return out;
}

}  // namespace meridoka::base
