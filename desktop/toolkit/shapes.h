// Rounded shapes on a canvas and the round button drawn on a canvas of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

// The twelve points of round_rect: each corner as its two tangent points around the corner point.
std::vector<std::pair<double, double>> round_rect_points(double x1, double y1, double x2, double y2,
                                                         double r);
// The points of round_box: four quarter circles of steps segments each, clockwise from the top
// edge; the radius clamped to [1, half the width or height].
std::vector<std::pair<double, double>> round_box_points(double x1, double y1, double x2, double y2,
                                                        double r, int steps = 8);

// A smoothed polygon of those points on canvas cv with the caller's options; returns its id.
long long round_rect(std::string_view cv, double x1, double y1, double x2, double y2, double r,
                     const Options& opts = {});
long long round_box(std::string_view cv, double x1, double y1, double x2, double y2, double r,
                    int steps = 8, const Options& opts = {});

// A button drawn on a canvas: a rounded shape with centred text, a hover colour, and a click
// that runs on press. Lives as long as its canvas or the last handle.
struct RoundBtn {
  std::string path;  // the canvas, not yet placed
  long long shape = 0;
  long long label = 0;
  std::string fill, hover;
  Callback command;
  // Runs the command as a click does, without any change of colour.
  void invoke() const {
    if (command) command();
  }
  [[nodiscard]] Obj to_obj() const { return Obj::text(path); }
};

struct RoundBtnParams {
  Callback command;
  std::string bg;                 // empty: CARD
  std::string fill = "#EAF2FA";
  std::string hover = "#DCE9F6";
  std::string fg;                 // empty: BLUE
  std::optional<Font> fnt;        // nothing: font(11, bold)
  double h = 40;
  double padx_ = 24;
  std::optional<double> radius;   // nothing or 0: half the height
};

std::shared_ptr<RoundBtn> make_round_btn(std::string_view master, std::string_view text,
                                         RoundBtnParams p);
std::shared_ptr<RoundBtn> make_round_btn(std::string_view master, std::string_view text);

}  // namespace meridoka::toolkit
