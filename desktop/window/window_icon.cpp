// The main window's icon: icon.png beside the program when it can be read, else a small teal
// image drawn here; kept on the root, where the header takes it for its logo.
#include <fstream>
#include <iterator>
#include <string>

#include "base/app_log.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// The 32 x 32 teal square with an upright white rectangle holding a teal slot.
Image generated_icon() {
  std::string name = call({"image", "create", "photo", "-width", 32, "-height", 32});
  Image img(name);
  call({name, "put", TEAL, "-to", 0, 0, 32, 32});
  call({name, "put", "#ffffff", "-to", 12, 8, 20, 24});
  call({name, "put", TEAL, "-to", 15, 11, 17, 21});
  return img;
}

}  // namespace

void build_window_icon(WindowContext& c) {
  auto [ico, png] = _find_icon_paths();
  (void)ico;  // an ICO file is of no use to the window manager here
  std::optional<Image> icon;
  if (png) {
    try {
      std::ifstream in(*png, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.good() || in.eof()) icon = tk_photo_from_png(bytes);
    } catch (...) {
      icon.reset();
    }
  }
  if (!icon) icon = generated_icon();
  auto& attrs = root_attrs();
  attrs._qw_icon = std::move(icon);
  // The two icon calls are guarded each on its own; on X11 the photo is the window's icon.
  try {
    call({"wm", "iconphoto", c.root, "-default", attrs._qw_icon->name()});
  } catch (...) {
    base::log_caught("setting the window's icon photo");
  }
}

}  // namespace meridoka::window
