// The bottom bar: "打开文件夹" (the folder of received files) and "退出" (quit, after asking).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/toolkit/flat_btn.h"

namespace meridoka::window {

struct WindowContext;

// The bottom bar: its frame and its two buttons.
struct BottomBar {
  std::string btns;  // the bar's frame
  std::shared_ptr<toolkit::Button> open_folder_btn, quit_btn;
};

// Makes the bar at the bottom of the drawing's body and takes its buttons' commands from the
// table of bindings; starts the drawing's quit state anew.
void build_bottom_bar(WindowContext& c);
// A button of the bar: a flat button with the bar's options.
std::shared_ptr<toolkit::Button> styled(const std::string& parent, const std::string& text, std::string_view bg,
                                        std::string_view fg, std::function<void()> cmd, bool bold = true);

}  // namespace meridoka::window
