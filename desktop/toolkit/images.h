// Window icons and PNG images: where icon.ico and icon.png are, giving a window the program's
// icon, and Tk photo images made from PNG bytes without ever raising for bad data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

// The icon files once found (never changed afterwards); nothing while not found.
extern std::optional<std::filesystem::path> QW_ICO_PATH;  // formerly `_QW_ICO_PATH`
extern std::optional<std::filesystem::path> QW_PNG_PATH;  // formerly `_QW_PNG_PATH`

// Looks for icon.ico and icon.png beside the executable, then in its build_assets folder (regular
// files only), storing each first hit; returns (ICO path, PNG path).
std::pair<std::optional<std::filesystem::path>, std::optional<std::filesystem::path>>
_find_icon_paths();

// The folder searched instead of the executable's (tests); empty restores the executable's.
void set_icon_base_for_test(const std::filesystem::path& dir);

// Gives the window the program icon. On X11 that is icon.png through "wm iconphoto" (Tk shows no
// .ico here). Failures are ignored; without an icon file the window keeps Tk's default.
void apply_win_icon(std::string_view w);

// A photo image of the PNG bytes, or nothing after one line in app.log.
std::optional<Image> tk_photo_from_png(std::string_view data);

}  // namespace meridoka::toolkit
