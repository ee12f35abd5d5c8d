// The preview of one listed item: a text message's text, an image's thumbnail, or a file's
// details, with buttons that show the file in its folder and open it with its default program
// (asking once more first when the file is rated risky). Not modal; every click opens a new one.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "base/json.h"
#include "desktop/dialogs/drawing_parts.h"

namespace meridoka::dialogs {

// Builds and shows the preview of it, from a copy of its own. A text or a file is shown before
// this returns; an image's thumbnail is made on a worker thread, which hands it back to a timer
// of the drawing, and the window is built from that timer once it has come (never, when the
// drawing went meanwhile). The Tk thread never waits for the worker.
void preview_item(const DrawingParts& c, Json it);

// Hands a file to the desktop: shown selected in its folder (folder true) or opened with the
// default program of its type. Returns at once; failures are dropped.
void open_with(const std::filesystem::path& path, bool folder = false);

// The sizes the preview works out from the screen (sw x sh) and its kind.
enum class PreviewKind { text, image, other };
struct PreviewBox {
  int box_w = 0, box_h = 0;  // the thumbnail's box
};
PreviewBox thumb_box(int sw, int sh);
// The window's width, height, x and y for the kind (image: the thumbnail's w x h), with the
// warning label's extra height when warned.
struct PreviewGeometry {
  int w = 0, h = 0, x = 0, y = 0;
  [[nodiscard]] std::string text() const;  // "WxH+X+Y"
};
PreviewGeometry preview_geometry(PreviewKind kind, int sw, int sh, int img_w = 0, int img_h = 0, bool warned = false);

// Where the item came from: its phone name, the registered name of its phone id, its stored
// sender, or "手机" (none of them translated).
std::string preview_origin(const Json& it);

// The meta line: "{meta} · {when} · 来自 {src}" translated and filled.
std::string preview_meta(const Json& it);

}  // namespace meridoka::dialogs
