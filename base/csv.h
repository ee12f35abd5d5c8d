// Spreadsheet cells as the program writes them: RFC 4180 quoting, and a guard that keeps a
// spreadsheet from running a cell as a formula.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace meridoka::base {

// A field enclosed in double quotes (inner ones doubled) when it holds a comma, a double quote,
// CR or LF; bare otherwise.
std::string csv_field(std::string_view v);

// A cell that begins with "=", "+", "-", "@", tab or CR gets a leading apostrophe, which the
// spreadsheet shows as text. A lone "-" (the placeholder of a missing name) stays as it is.
std::string csv_defuse(std::string v);

// One record: the fields (csv_field each) joined by commas, ended by CR LF.
std::string csv_line(std::initializer_list<std::string> fields);

}  // namespace meridoka::base
