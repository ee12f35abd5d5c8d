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
#include "backend/transfer/file_links.h"
#include "backend/transfer/file_links_rules.h"
#include "backend/transfer/stream.h"
#include "backend/transfer/upload.h"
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

void stream(App& a, const std::filesystem::path& p, const Json& it, bool attachment, bool mark,
            std::string_view ctype_force) {
  transfer::_stream(a, p, it, attachment, mark, ctype_force);
}

bool direct_client(std::string_view ua) { return transfer::_direct_client(ua); }

std::string dl_help_html(App& a, const Json& it, bool in_wx) { return transfer::_dl_help_html(a, it, in_wx); }

void serve_file(App& a, std::string_view iid, bool inline_) { transfer::_serve_file(a, iid, inline_); }

void upload_probe(App& a, const Query& q) { transfer::_upload_probe(a, q); }

}  // namespace meridoka::web::svc
