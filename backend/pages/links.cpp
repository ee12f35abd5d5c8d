/*
 * Builds the URLs and paths phones use to fetch a file, reading names and ids out of JSON records
 * through text_field; only the file name is quoted, so host, iid and token go in as given.
 */
#include "backend/pages/links.h"

#include "backend/runtime/runtime.h"
#include "base/record.h"

namespace meridoka::pages {

std::string file_url_for(std::string_view host, int port, std::string_view session_token,
                         std::string_view iid, std::string_view name, bool token, bool dl) {
  std::string tail;
  if (token && !session_token.empty()) {
    tail = "?k=";
    tail += session_token;
  }
  if (dl) {
    // tail is empty when no token went in, so dl=1 then opens the query itself: "?dl=1" against
    // "?k=T&dl=1".
    tail += tail.empty() ? "?" : "&";
    tail += "dl=1";
  }
  std::string out = "http://";
  out += host;
  out += ':';
  out += std::to_string(port);
  out += "/f/";
  out += iid;
  out += '/';
  out += url_quote(name);
  out += tail;
  return out;
}

std::string file_url(std::string_view iid, std::string_view name, std::string_view session_token, bool dl) {
  return file_url_for(runtime::run().LAN_IP, runtime::run().PORT.load(), session_token, iid, name, true, dl);
}

std::string text_field(const Json& it, const char* key) { return base::text_of(it, key); }

std::string wxd_path(const Json& it) {
  std::string name = text_field(it, "name");
  if (name.empty()) name = "file";
  return "/wxd/" + text_field(it, "id") + "/" + url_quote(name);
}

}  // namespace meridoka::pages
