// Local forms of the store's module switches, delivery views and outbox, and of the transfer
// routes' file server, used by the GET routes until those parts are merged in. They follow the
// same rules in their plainest form: no caching of preferences, no byte ranges, no delivery
// marks.
#include "backend/web/get_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "backend/store/file_info.h"
#include "backend/web/links.h"
#include "backend/web/pages.h"
#include "backend/web/app_state.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::web::svc {

bool mod_enabled(std::string_view kind) {
  if (kind != "send" && kind != "recv" && kind != "text") return true;
  auto r = base::read_json_file(store::DATA / "prefs.json");
  if (r.status != base::ReadStatus::ok || !r.value.is_object()) return true;
  auto f = r.value.find("mod_" + std::string(kind));
  if (f == r.value.end()) return true;
  return store::truthy(*f);
}

Json mods() {
  Json m = Json::object();
  m["send"] = mod_enabled("send");
  m["recv"] = mod_enabled("recv");
  m["text"] = mod_enabled("text");
  return m;
}

Json pending_outbox() {
  Json out = Json::array();
  if (!mod_enabled("send")) return out;
  for (const Json& it : store::list_items()) {
    if (store::text_member(it, "kind") != "file" || store::text_member(it, "sender") != "电脑") continue;
    auto g = it.find("got");
    if (g != it.end() && store::truthy(*g)) continue;
    out.push_back(it);
  }
  return out;
}

static bool nonempty(const Json& it, const char* key) {
  auto f = it.find(key);
  return f != it.end() && !f->is_null() && !f->empty();
}

Json view_for_dev(const Json& it, std::string_view dev) {
  if (dev.empty() || (!nonempty(it, "to") && !nonempty(it, "got_dev") && !nonempty(it, "dropped_dev"))) return it;
  Json v = it;
  for (auto [field, marks] : {std::pair{"got", "got_dev"}, std::pair{"dropped", "dropped_dev"}}) {
    double t = 0;
    auto m = it.find(marks);
    if (m != it.end() && m->is_object()) {
      auto e = m->find(std::string(dev));
      if (e != m->end() && e->is_number()) t = e->get<double>();
    }
    v[field] = static_cast<std::int64_t>(t);
  }
  return v;
}

std::int64_t recall_left(const Json& it, std::string_view dev) {
  const std::string kind = store::text_member(it, "kind");
  if (store::text_member(it, "sender") != "手机" || (kind != "file" && kind != "text") || dev.empty()) return 0;
  if (dev != base::lower(base::strip(store::text_member(it, "devid")))) return 0;
  double left = static_cast<double>(store::RECALL_SECS) - (base::now() - store::ts_value(it));
  auto n = static_cast<std::int64_t>(std::trunc(left));
  return n < 0 ? 0 : n;
}

std::vector<std::string> bluetooth_dirs() { return {}; }

void stream(App& a, const std::filesystem::path& p, const Json& it, bool attachment, bool, std::string_view ctype_force) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    a._err(404, "文件已被移动或删除");
    return;
  }
  off_t size = ::lseek(fd, 0, SEEK_END);
  std::string name = store::text_member(it, "name");
  std::string ctype = ctype_force.empty() ? store::mime_of(name) : std::string(ctype_force);
  std::string head = App::status_head(200);
  head += "Content-Type: " + ctype + "\r\nContent-Length: " + std::to_string(size) + "\r\n";
  head += std::string("Content-Disposition: ") + (attachment ? "attachment" : "inline") +
          "; filename*=UTF-8''" + url_quote(name) + "\r\n";
  for (const auto& [k, v] : a.queued_headers()) head += k + ": " + v + "\r\n";
  head += "\r\n";
  try {
    a.write_raw(head);
    std::int64_t off = 0;
    while (off < size) {
      std::int64_t n = a.send_file_part(fd, off, 262144);
      if (n <= 0) break;
      off += n;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

bool direct_client(std::string_view ua) {
  const std::string low = base::ascii_lower(ua);
  for (const char* w : DIRECT_UA) {
    if (low.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string dl_help_html(App& a, const Json& it, bool) {
  std::string name = store::text_member(it, "name");
  if (name.empty()) name = "文件";
  std::string dev = a.q1("d");
  std::string zip = "/zip/" + store::text_member(it, "id") + "?k=" + TOKEN;
  if (!dev.empty()) zip += "&d=" + url_quote(base::ascii_lower(base::strip(dev)).substr(0, 32));
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + esc_html(name) +
         "</title></head><body><h1>" + esc_html(name) + "</h1><a class=\"main\" href=\"" + esc_html(zip) +
         "\" data-i18n=\"① 下载 zip 压缩包（推荐）\">① 下载 zip 压缩包（推荐）</a><script>" + PAGE_I18N_JS() +
         "</script></body></html>\n";
}

void serve_file(App& a, std::string_view iid, bool inline_) {
  for (const Json& it : store::list_items()) {
    if (store::text_member(it, "kind") != "file" || store::text_member(it, "id") != iid) continue;
    std::error_code ec;
    auto p = store::path_of(it);
    if (!std::filesystem::is_regular_file(p, ec)) {
      a._err(404, "文件已被移动或删除");
      return;
    }
    std::string dl = base::ascii_lower(a.q1("dl"));
    bool attach = !inline_ || dl == "1" || dl == "true" || dl == "yes";
    stream(a, p, it, attach);
    return;
  }
  a._err(404, "文件不存在或已删除");
}

void upload_probe(App& a, const Query&) {
  Json r = Json::object();
  r["ok"] = true;
  r["have"] = 0;
  r["total"] = 0;
  r["done"] = false;
  a._json(r);
}

}  // namespace meridoka::web::svc
