// Route tables: plain ordered tables of path tests to route functions. The first route whose
// test matches and whose function answers (returns true) ends the dispatch; a function that
// returns false (a gate that lets the request pass) hands on to the next row.
#pragma once

#include <span>
#include <string_view>

namespace meridoka::http {

class Exchange;

enum class Match {
  exact,          // path == a
  prefix,         // path begins with a
  prefix_suffix,  // path begins with a and ends with b
  one_of,         // path == a or path == b
  always,         // every path (gates, the last row)
};

struct Route {
  Match match;
  std::string_view a;
  std::string_view b;
  bool (*fn)(Exchange&);
};

bool route_matches(const Route& r, std::string_view path);
// Runs the table over the request's path; false when no row answered.
bool dispatch_routes(Exchange& ex, std::span<const Route> table);

}  // namespace meridoka::http
