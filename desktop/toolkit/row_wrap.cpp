// Labels that wrap to the room their row leaves (see row_wrap.h).
#include "desktop/toolkit/row_wrap.h"

#include <algorithm>
#include <utility>

#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

namespace {

long long pixels_of(const std::string& w, Word v) { return to_int(eval({"winfo", "pixels", w, std::move(v)})); }

// A widget's width in its row: what it asks for and its pack padding; 0 when it is not packed.
long long packed_width(const std::string& w) {
  if (!exists(w) || winfo("manager", w) != "pack") return 0;
  long long width = winfo_int("reqwidth", w);
  Obj info = eval({"pack", "info", w});
  for (const auto& pad : to_list(eval({"dict", "get", info, "-padx"}))) width += pixels_of(w, pad);
  width += 2 * pixels_of(w, eval({"dict", "get", info, "-ipadx"}));
  return width;
}

}  // namespace

void wrap_in_row(const std::string& label, const std::string& row, const std::vector<std::string>& kept, int extra,
                 const std::string& justify) {
  auto fit = [label, row, kept, extra, justify] {
    try {
      if (!exists(label) || !exists(row)) return;
      long long room = winfo_int("width", row) - extra;
      if (room <= 1) return;
      for (const auto& k : kept) room -= packed_width(k);
      // The label's own pack padding, when the row packs it.
      if (winfo("manager", label) == "pack") room -= packed_width(label) - winfo_int("reqwidth", label);
      long long inset = 2 * (pixels_of(label, cget(label, "bd")) + pixels_of(label, cget(label, "padx")) +
                             pixels_of(label, cget(label, "highlightthickness")));
      long long wrap = std::max<long long>(px(60), room - inset);
      if (to_int(eval({label, "cget", "-wraplength"})) != wrap)
        configure(label, {{"wraplength", wrap}, {"justify", justify}});
    } catch (...) {
    }
  };
  bind_event(row, "<Configure>", [fit](Event&) { fit(); }, true);
  for (const auto& k : kept) bind_event(k, "<Configure>", [fit](Event&) { fit(); }, true);
}

}  // namespace meridoka::toolkit
