// The file routes.
#include "backend/api/file_routes.h"

#include <filesystem>
#include <string>

#include "backend/api/route_util.h"
#include "backend/api/session.h"
#include "backend/http/exchange.h"
#include "backend/store/file_info.h"
#include "backend/store/state.h"
#include "backend/store/zip_copy.h"
#include "backend/transfer/file_links.h"
#include "backend/transfer/file_links_rules.h"
#include "backend/transfer/file_types.h"
#include "backend/transfer/items.h"
#include "backend/transfer/peer.h"
#include "backend/transfer/stream.h"
#include "backend/transfer/upload.h"
#include "base/app_log.h"
#include "base/text.h"

namespace meridoka::api {

namespace fs = std::filesystem;

namespace {

// The listed file item of a "/zip/" or "/wxd/" path with its file, or the refusal answered.
bool listed_file(http::Exchange& a, std::size_t prefix_len, Json& it, fs::path& p) {
  // The session check comes before the lookup, so an unpaired request gets 401 whatever id it
  // names and cannot tell a listed id from an unknown one.
  if (!api::_authed(a)) {
    a._err(401, "未配对，请重新扫码");
    return false;
  }
  it = find_item(id_after(a.path(), prefix_len));
  // Another phone's file is not there for this one.
  if (!is_file_item(it) || !transfer::_may_fetch(transfer::_caller(a), it)) {
    a._err(404, "文件不存在或已删除");
    return false;
  }
  p = store::path_of(it);
  // A file replaced by a link (or a folder step of it) is not read through the link.
  if (!file_exists(p) || !store::open_item_file(it).valid()) {
    a._err(404, "文件已被移动或删除");
    return false;
  }
  return true;
}

// The asking phone's own session cookie, renewed in the answer; a key that came in the link is
// never made the browser's cookie.
void queue_own_cookie(http::Exchange& a) {
  // The cookie is only queued as a header here, so callers must run this before they send or
  // stream their answer.
  const transfer::Caller me = transfer::_caller(a);
  if (!me.token.empty() && !me.by_link && transfer::_hands_cookie(a)) a._hset("Set-Cookie", transfer::_cookie(a, me.token));
}

}  // namespace

// Packs the listed item through store::_zip_copy and streams the archive. Every path, refusals
// included, answers the request itself and returns true.
bool r_zip(http::Exchange& a) {
  Json it;
  fs::path p;
  if (!listed_file(a, 5, it, p)) return true;
  const std::string iid = store::text_member(it, "id"), name = store::text_member(it, "name");
  fs::path archive;
  try {
    archive = store::_zip_copy(it);
  } catch (const std::exception& e) {
    // The exception's own text goes to the log only; the phone gets a general message.
    base::log_dl("zip 打包失败 " + iid + ": " + e.what());
    a._err(500, "打包失败，请稍后再试");
    return true;
  }
  // An item removed while its archive was being built takes the archive with it.
  if (!store::find_listed(iid)) {
    store::remove_zip_copies(iid);
    a._err(404, "文件不存在或已删除");
    return true;
  }
  // Queued once no refusal is left, so a failed packing or a removed item answers without a
  // cookie.
  queue_own_cookie(a);
  base::log_dl("zip " + iid + " " + name + " → " + archive.filename().string());
  std::string dl_name = name.empty() ? std::string("file") : name;
  const std::string low = base::ascii_lower(dl_name);
  // The length test must come first, since low.size() - 4 would wrap around for a shorter name.
  // "Photos" becomes "Photos.zip", "a.ZIP" stays as it is because the comparison uses the
  // lowercased name, and an empty name ends up as "file.zip".
  if (low.size() < 4 || low.compare(low.size() - 4, 4, ".zip") != 0) dl_name += ".zip";
  // The download name is set on a copy, so the item itself keeps the name it is listed under.
  Json copy = it;
  copy["name"] = dl_name;
  transfer::_stream(a, base::open_read_no_follow(archive), copy, true, true, "application/zip");
  return true;
}

// Answers with a help page when the extension is in DL_RISKY and the client is not a direct one;
// otherwise streams the file.
bool r_wxd(http::Exchange& a) {
  Json it;
  fs::path p;
  if (!listed_file(a, 5, it, p)) return true;
  // Queued before the branch, so the help page carries the cookie as well as the file does.
  queue_own_cookie(a);
  const std::string name = store::text_member(it, "name"), ext = ext_of(name);
  const std::string ua = a.header("User-Agent");
  const bool wx = from_wechat(a), direct = transfer::_direct_client(ua);
  if (transfer::DL_RISKY.count(ext) && !direct) {
    base::log_dl("wxd " + store::text_member(it, "id") + " " + name + " 危险类型 → 说明页（" +
                 (wx ? "微信" : "浏览器") + "）");
    a._send(200, transfer::_dl_help_html(a, it, wx), HTML,
            http::Headers{{"Content-Disposition", "inline; filename=\"meridoka-download-help.html\""}});
    return true;
  }
  const bool inline_ = wx && transfer::WX_INLINE_EXT.count(ext);
  // listed_file() opened the file only to test it and kept no descriptor, so it is opened again
  // here and may be gone by now.
  base::UniqueFd f = store::open_item_file(it);
  if (!f.valid()) {
    a._err(404, "文件已被移动或删除");
    return true;
  }
  transfer::_stream(a, std::move(f), it, !inline_, true);
  return true;
}

// Answers with the digest and size of a file item the caller may fetch, using the recorded values
// where there are any.
bool r_sha(http::Exchange& a) {
  const std::string iid = trim_slashes(std::string_view(a.path()).substr(9));
  Json it = find_item(iid);
  if (!is_file_item(it) || !transfer::_may_fetch(transfer::_caller(a), it)) {
    a._err(404, "文件不存在");
    return true;
  }
  const fs::path p = store::path_of(it);
  if (!file_exists(p)) {
    a._err(404, "文件不存在");
    return true;
  }
  std::string digest;
  Json size;
  try {
    digest = store::text_member(it, "sha256");
    // Only an item without a recorded digest costs a read of its file; the result is not written
    // back to the item here.
    if (digest.empty()) {
      base::UniqueFd f = store::open_item_file(it);
      if (!f.valid()) {
        a._err(404, "文件不存在");
        return true;
      }
      digest = store::sha256_fd(f.get(), p);
    }
    auto s = it.find("size");
    // A recorded size of 0 counts as unknown, like a missing one: a 1200-byte file listed with
    // size 0 is answered as 1200.
    if (s != it.end() && s->is_number() && *s != 0) {
      size = *s;
    } else {
      size = static_cast<std::int64_t>(fs::file_size(p));
    }
  } catch (...) {
    // fs::file_size throws if the file vanishes after the check above, so that case ends here as a
    // 500.
    base::log_swallowed("the digest of a listed file");
    a._err(500, "校验失败");
    return true;
  }
  Json r = Json::object();
  r["ok"] = true;
  r["id"] = iid;
  r["sha256"] = digest;
  r["size"] = size;
  a._json(r);
  return true;
}

// Differs from r_file_download only in the last flag given to _serve_file, which sends the answer.
bool r_file_show(http::Exchange& a) {
  transfer::_serve_file(a, id_after(a.path(), 3), true);
  return true;
}

bool r_file_download(http::Exchange& a) {
  transfer::_serve_file(a, id_after(a.path(), 3), false);
  return true;
}

bool r_delete_item(http::Exchange& a) {
  // The request body is dealt with before _delete_by_path answers.
  transfer::drain(a);
  transfer::_delete_by_path(a);
  return true;
}

}  // namespace meridoka::api
