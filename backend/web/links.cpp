/*
 * Builds the addresses a phone uses to fetch a file, together with the escaping they need. The
 * link for the current run is the general builder fed with the process-wide address, port and
 * token, read anew at each call. The download path takes id and name straight from a JSON record
 * and treats missing or non-text fields as empty.
 */
#include "backend/phones/pairing.h"
#include "backend/web/links.h"

#include "backend/web/lan.h"
#include "backend/web/app_state.h"
#include "backend/web/settings.h"

namespace meridoka::web {

std::string url_quote(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The byte must be unsigned: for 0xC3, hex[c >> 4] would otherwise get a negative index.
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string esc_html(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  // A single pass, so the "&" of an inserted reference is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string file_url_for(std::string_view host, int port, std::string_view session_token,
                         std::string_view iid, std::string_view name, bool token, bool dl) {
  std::string tail;
  if (token) {
    tail = "?k=";
    tail += session_token;
  }
  if (dl) {
    // An empty tail means that no token was added, so "dl=1" has to open the query itself.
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

std::string file_url(std::string_view iid, std::string_view name, bool token, bool dl) {
  return file_url_for(LAN_IP, PORT.load(), phones::TOKEN, iid, name, token, dl);
}

std::string text_field(const Json& it, const char* key) {
  if (!it.is_object()) return {};
  auto f = it.find(key);
  if (f == it.end() || !f->is_string()) return {};
  return f->get<std::string>();
}

std::string wxd_path(const Json& it) {
  std::string name = text_field(it, "name");
  if (name.empty()) name = "file";
  return "/wxd/" + text_field(it, "id") + "/" + url_quote(name);
}

}  // namespace meridoka::web
