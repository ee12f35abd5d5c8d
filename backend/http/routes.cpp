// Running a route table.
#include "backend/http/routes.h"

#include "backend/http/exchange.h"

namespace meridoka::http {

bool route_matches(const Route& r, std::string_view path) {
  switch (r.match) {
    case Match::exact: return path == r.a;
    case Match::prefix: return path.starts_with(r.a);
    // The two tests may overlap: with a = "/f/" and b = "/", the path "/f/" passes both.
    case Match::prefix_suffix: return path.starts_with(r.a) && path.ends_with(r.b);
    case Match::one_of: return path == r.a || path == r.b;
    case Match::always: return true;
  }
  // Reached only with a value outside the enum; such a row matches nothing and dispatch goes on.
  return false;
}

bool dispatch_routes(Exchange& ex, std::span<const Route> table) {
  const std::string& path = ex.path();
  for (const Route& r : table) {
    if (!route_matches(r, path)) continue;
    if (r.fn(ex)) return true;
  }
  return false;
}

}  // namespace meridoka::http
