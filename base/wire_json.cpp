// The wire serializer for answers to phones.
#include "base/wire_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/unicode.h"

namespace meridoka::base {

namespace {

// Writes Json values as text in the layout of Python's json module, appending to one output
// string. dump_into() switches on the type and hands objects to dump_object(), which calls back
// for each member it keeps, so nesting recurses with depth growing by one. Keys and strings alike
// are repaired to valid UTF-8 and escaped, with characters beyond ASCII written as they are. A
// negative indent means one line; the public dump functions only choose indent, depth and the
// names to leave out.
void append_escaped(std::string& out, std::string_view text) {
  std::string clean = fix_utf8(text);
  out.push_back('"');
  for (unsigned char c : clean) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Declared ahead because it and dump_into() call each other.
void dump_object(std::string& out, const Json& v, int indent, int depth, std::initializer_list<std::string_view> leave_out);

// indent < 0: one line with ", " and ": "; otherwise Python's json.dump with that indent.
void dump_into(std::string& out, const Json& v, int indent, int depth) {
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(d), ' ');
  };
  // With an indent the line break follows the comma directly, so no blank is written after it.
  const char* sep = indent < 0 ? ", " : ",";
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += python_float(v.get<double>()); break;
    case Json::value_t::string: append_escaped(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += sep;
        first = false;
        if (indent >= 0) newline(depth + 1);
        dump_into(out, e, indent, depth + 1);
      }
      if (indent >= 0) newline(depth);
      out.push_back(']');
      break;
    }
    // Nested objects come through here with an empty list, so a name left out at the top still
    // appears deeper down.
    case Json::value_t::object: dump_object(out, v, indent, depth, {}); break;
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

// An object as dump_into() writes it, without its members of the names in leave_out: "{}" when
// none is left.
void dump_object(std::string& out, const Json& v, int indent, int depth, std::initializer_list<std::string_view> leave_out) {
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    bool left = false;
    for (std::string_view n : leave_out) left = left || key == n;
    if (left) continue;
    // The opening brace waits for the first member that is kept. If first is still true after the
    // loop, the object was empty or lost all its members, and no brace has been written yet.
    out += first ? "{" : indent < 0 ? ", " : ",";
    first = false;
    if (indent >= 0) {
      out.push_back('\n');
      out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth + 1), ' ');
    }
    append_escaped(out, key);
    out += ": ";
    dump_into(out, it.value(), indent, depth + 1);
  }
  if (first) {
    out += "{}";
    return;
  }
  if (indent >= 0) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
  }
  out.push_back('}');
}

}  // namespace

std::string python_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, then laid out as Python's repr does.
  char buf[64];
  // For 1234.5 this gives "1.2345e+03"; the layout below needs just the digits 12345 and the
  // exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out = neg ? "-" : "";
  // At these limits repr changes to exponent form: 1e16 gives "1e+16" and 0.00001 gives "1e-05",
  // while 0.0001 stays "0.0001".
  if (exp >= 16 || exp < -4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += ".";
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
    return out;
  }
  int point = exp + 1;  // digits before the decimal point
  // 0.00123 has the digits 123 and exp -3, so point is -2 and two zeros go between "0." and the
  // digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1500 has the digits 15 and point 4: two zeros fill it up, and ".0" keeps it readable as a
    // float, "1500.0".
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // 1234.5 has point 4 within five digits, giving "1234", the point and "5".
    out += digits.substr(0, static_cast<size_t>(point));
    out += ".";
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string wire_string(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

std::string wire_dump(const Json& value) {
  std::string out;
  dump_into(out, value, -1, 0);
  return out;
}

std::string wire_dump_without(const Json& value, std::initializer_list<std::string_view> names) {
  // Only an object has member names to leave out; other values are written whole.
  if (!value.is_object()) return wire_dump(value);
  std::string out;
  dump_object(out, value, -1, 0, names);
  return out;
}

std::string python_json_text(const Json& value, int indent) {
  std::string out;
  dump_into(out, value, indent, 0);
  return out;
}

std::string python_json_text_at(const Json& value, int indent, int depth) {
  std::string out;
  // With indent 2 and depth 1, members are indented by 4 and the closing bracket by 2. The first
  // line gets no indentation, so the text can be set behind a key in a larger document.
  dump_into(out, value, indent, depth);
  return out;
}

}  // namespace meridoka::base
