// Scaling, fonts and palette: every size is written in design pixels (96 DPI) and scaled by px;
// every font comes from font or mono; the windows' main colours are the palette below.
#pragma once

#include <string>
#include <string_view>

#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

// The palette.
inline constexpr std::string_view BG = "#F4F6F8";
inline constexpr std::string_view CARD = "#FFFFFF";
inline constexpr std::string_view LINE = "#E3E8EE";
inline constexpr std::string_view INK = "#1B2430";
inline constexpr std::string_view MUTED = "#6B7887";
inline constexpr std::string_view TEAL = "#2FB8A6";
inline constexpr std::string_view BLUE = "#2F8FD8";
inline constexpr std::string_view OK = "#28A67B";
inline constexpr std::string_view WARN = "#B8791F";
inline constexpr std::string_view ERR = "#D14343";
inline constexpr std::string_view GREY = "#4B5563";
inline constexpr std::string_view GREY_D = "#3E4854";

// The scale factor, at least 1.0: set once at start-up from enable_dpi, before any window.
extern double S;
// From a design font size to the font's size in design pixels.
inline constexpr double FONT_SCALE = 1.2;

// Declares the process DPI-aware and returns max(1.0, system DPI / 96), or 1.0 when the DPI
// cannot be read. Never fails.
double enable_dpi();

// n design pixels in screen pixels: n x S to the nearest integer, a tie going to the even one.
int px(double n);
// A design font size in design pixels: size x FONT_SCALE rounded the same way, at least 9.
int _fs(double size);

// A Tk font description: family, negative pixel size, and "bold" when bold.
struct Font {
  std::string family;
  int size = 0;
  bool bold = false;
  [[nodiscard]] Obj to_obj() const;
  bool operator==(const Font&) const = default;
};

inline constexpr std::string_view UI_FAMILY = "Microsoft YaHei UI";
// The same design for the languages whose punctuation is narrow: its quote marks, apostrophes
// and middle dot are proportional, where the Chinese face sets them full-width.
inline constexpr std::string_view UI_FAMILY_NARROW_MARKS = "Meridoka UI";
inline constexpr std::string_view MONO_FAMILY = "Consolas";

// The window font: UI_FAMILY while the texts take full-width punctuation, else
// UI_FAMILY_NARROW_MARKS.
Font font(double size, bool bold = false);
Font mono(double size, bool bold = false);

// Gives the windows' font families a fontconfig alias to the CJK fonts installed here, so that
// every language draws real glyphs. The bridge calls it before Tk starts; a second call does
// nothing. Returns whether the aliases are in place.
bool install_font_aliases();

}  // namespace meridoka::toolkit
