// The QR card's fold, the backup-code switch and the wrap width of the status text.
#include <algorithm>

#include "backend/web/lan.h"
#include "backend/web/settings.h"
#include "base/text.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/conn_status.h"
#include "desktop/window/live_ops.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {
// The length test comes first: with a tail longer than s the unsigned subtraction would wrap
// around and compare would throw. The comparison is by bytes, which works for "›" because both
// sides are UTF-8.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

// Each closure is stored in c and holds c by reference, so c must stay at the same address for as
// long as one of them can run.
void fill_status_ops(WindowContext& c) {
  c.apply_qr = [&c] {
    if (c.qr_state.collapsed) {
      c._hide(c.qr_holder);
      call({c.qr_bar, "configure", "-text", i18n::t("显示二维码和蓝牙 ▾")});
    } else {
      std::vector<std::string> pady{std::to_string(px(10)), "0"};
      // Without -before the holder would be packed last and come back below the bar instead of
      // above it.
      call({"pack", c.qr_holder, "-fill", "x", "-padx", px(12), "-pady", pady, "-before", c.qr_bar});
      call({c.qr_bar, "configure", "-text", i18n::t("收起二维码和蓝牙 ▴")});
    }
    int n = static_cast<int>(c.in_items.size());
    // The height is fitted to between 1 and 10 inbox rows: 0 items give 1, 7 give 7, 25 give 10.
    c.window_fit(n > 0 ? std::min(10, n) : 1);
  };
  c.toggle_qr = [&c] {
    c.qr_state.collapsed = !c.qr_state.collapsed;
    c.qr_state.manual = true;
    c.qr_state.auto_ = false;
    c.apply_qr();
  };
  c.toggle_code = [&c] {
    // The label's own text decides: the closed form ends with "›".
    if (ends_with(cget(c.code_lbl, "text"), "›")) {
      c.code_open.v = true;
      configure(c.code_lbl, {{"text", code_label_open(c.code)}, {"fg", MUTED}});
      std::string s = base::replace_all(i18n::t("手机访问 {ip}:{port} 输入备用码"), "{ip}", web::LAN_IP);
      s = base::replace_all(s, "{port}", std::to_string(web::PORT.load()));
      configure(c.stat_lbl, {{"text", s}, {"fg", MUTED}});
    } else {
      c.code_open.v = false;
      configure(c.code_lbl, {{"text", i18n::t("备用码 ›")}, {"fg", "#9AA8B6"}});
      configure(c.stat_lbl, {{"text", i18n::t("等待手机扫码连接…")}, {"fg", MUTED}});
    }
    // Both branches change the width of the code label, which changes the room left for the status
    // text.
    c.fit_stat();
  };
  c.fit_stat = [&c] {
    try {
      // With px(n) equal to n, a row of 400, a dot of 12 and a code label of 90 leave 400 - 12 -
      // 90 - 19 = 279.
      long long avail = winfo_int("width", c.stat) - winfo_int("reqwidth", c.dot) -
                        winfo_int("reqwidth", c.code_lbl) - px(7) - px(8) - px(4);
      // A row that Tk has not laid out yet reports a width of 1, so the result is negative and the
      // old wrap width stays. A small positive result is raised to px(90).
      if (avail > 0) configure(c.stat_lbl, {{"wraplength", std::max<long long>(px(90), avail)}});
    } catch (...) {
    }
  };
}

}  // namespace meridoka::window
