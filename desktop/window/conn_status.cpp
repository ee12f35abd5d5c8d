// The status dot and text.
#include "desktop/window/conn_status.h"

#include "base/text.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "i18n/t.h"

namespace meridoka::window {

// The first case that holds wins: a recent request, then the open backup code, then an earlier
// connection, then waiting.
StatusView status_view(double last_ts, std::int64_t hits, bool code_open, double now,
                       std::string_view ip, int port) {
  const std::string idle(DOT_IDLE), muted(toolkit::MUTED);
  // A last_ts of 0 is never connected; an age of 9.9 s still is, exactly 10.0 s is not.
  if (last_ts != 0 && now - last_ts < CONNECTED_SECS) {
    std::string ok(toolkit::OK);
    return {ok, i18n::t("手机已连接"), ok};
  }
  if (code_open) {
    // Filled in after the lookup, so the translation key stays the same for every address.
    std::string s = i18n::t("手机访问 {ip}:{port} 输入备用码");
    s = base::replace_all(s, "{ip}", ip);
    s = base::replace_all(s, "{port}", std::to_string(port));
    return {idle, s, muted};
  }
  if (hits != 0)
    return {idle, base::replace_all(i18n::t("已连接过（{when}）"), "{when}", toolkit::ago(last_ts)), muted};
  return {idle, i18n::t("等待手机扫码连接…"), muted};
}

}  // namespace meridoka::window
