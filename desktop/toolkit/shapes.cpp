// Rounded shapes and the round button.
#include "desktop/toolkit/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace meridoka::toolkit {

// Builds the outlines of rounded shapes as point lists and draws them as smoothed canvas polygons;
// the round button is one such shape with a text over it. round_rect leaves the rounding to Tk's
// smoothing around sharp corner points, while round_box computes the arcs itself, so its corners
// follow the clamped radius closely. Both go through polygon, which returns the item id that the
// button keeps for recolouring on hover. make_round_btn creates the canvas first, draws on it and
// binds the mouse last.
std::vector<std::pair<double, double>> round_rect_points(double x1, double y1, double x2, double y2,
                                                         double r) {
  return {{x1 + r, y1}, {x2 - r, y1}, {x2, y1},     {x2, y1 + r}, {x2, y2 - r}, {x2, y2},
          {x2 - r, y2}, {x1 + r, y2}, {x1, y2},     {x1, y2 - r}, {x1, y1 + r}, {x1, y1}};
}

std::vector<std::pair<double, double>> round_box_points(double x1, double y1, double x2, double y2,
                                                        double r, int steps) {
  if (steps < 1) steps = 1;
  // The lower bound is applied last, so a box less than 2 wide or high still gets radius 1.
  r = std::max(1.0, std::min({r, (x2 - x1) / 2.0, (y2 - y1) / 2.0}));
  struct Corner {
    double cx, cy, from, to;
  } corners[] = {{x2 - r, y1 + r, -90, 0},
                 {x2 - r, y2 - r, 0, 90},
                 {x1 + r, y2 - r, 90, 180},
                 {x1 + r, y1 + r, 180, 270}};
  std::vector<std::pair<double, double>> pts;
  for (const auto& c : corners) {
    // Both ends of an arc are included, which makes steps + 1 points: 8 steps give 36 points over
    // the four corners, and the straight sides are the lines between neighbouring arcs.
    for (int i = 0; i <= steps; ++i) {
      double a = (c.from + (c.to - c.from) * i / steps) * std::numbers::pi / 180.0;
      pts.emplace_back(c.cx + r * std::cos(a), c.cy + r * std::sin(a));
    }
  }
  return pts;
}

namespace {
long long polygon(std::string_view cv, const std::vector<std::pair<double, double>>& pts,
                  const Options& opts) {
  std::vector<Obj> words{Obj::text(cv), Obj::text("create"), Obj::text("polygon")};
  for (const auto& [x, y] : pts) {
    words.push_back(Obj::real(x));
    words.push_back(Obj::real(y));
  }
  words.push_back(Obj::text("-smooth"));
  words.push_back(Obj::text("1"));
  for (const auto& o : opts.items()) {
    // A callback has no Obj and cannot be given to a canvas item here, so it is passed over like a
    // value of none.
    if (o.value.is_none() || !o.value.obj()) continue;
    words.push_back(Obj::text("-" + o.name));
    words.push_back(*o.value.obj());
  }
  return to_int(eval(words));
}
}  // namespace

long long round_rect(std::string_view cv, double x1, double y1, double x2, double y2, double r,
                     const Options& opts) {
  return polygon(cv, round_rect_points(x1, y1, x2, y2, r), opts);
}

long long round_box(std::string_view cv, double x1, double y1, double x2, double y2, double r,
                    int steps, const Options& opts) {
  return polygon(cv, round_box_points(x1, y1, x2, y2, r, steps), opts);
}

std::shared_ptr<RoundBtn> make_round_btn(std::string_view master, std::string_view text) {
  return make_round_btn(master, text, RoundBtnParams{});
}

std::shared_ptr<RoundBtn> make_round_btn(std::string_view master, std::string_view text,
                                         RoundBtnParams p) {
  auto b = std::make_shared<RoundBtn>();
  Font f = p.fnt ? *p.fnt : font(11, true);
  int h = px(p.h);
  int pad = px(p.padx_);
  long long w = to_int(eval({"font", "measure", f, "-displayof", master, text})) + 2 * pad;
  b->path = new_path(master, "rbtn");
  create("canvas", b->path,
         {{"width", static_cast<long long>(w)}, {"height", h},
          {"bg", p.bg.empty() ? std::string(CARD) : p.bg}, {"bd", 0}, {"highlightthickness", 0},
          {"cursor", "hand2"}});
  // h is already in screen pixels and is halved as a whole number (41 gives 20), while a given
  // radius is still in design pixels.
  double r = (p.radius && *p.radius != 0) ? px(*p.radius) : static_cast<double>(h / 2);
  b->fill = p.fill;
  b->hover = p.hover;
  b->command = p.command;
  b->shape = round_box(b->path, 1, 1, static_cast<double>(w - 1), h - 1, r, 8,
                       {{"fill", p.fill}, {"outline", ""}});
  b->label = to_int(eval({b->path, "create", "text", static_cast<double>(w) / 2.0, h / 2.0, "-text",
                          text, "-fill", p.fg.empty() ? std::string(BLUE) : p.fg, "-font", f,
                          "-anchor", "center"}));
  // The handlers hold the button, so it stays alive as long as the canvas keeps their commands,
  // even when the caller drops its handle.
  std::shared_ptr<RoundBtn> self = b;
  bind_event(b->path, "<Button-1>", [self](Event&) { self->invoke(); });
  bind_event(b->path, "<Enter>", [self](Event&) {
    // The colour is read when the event comes, so a later change of hover is used from the next
    // event on.
    try_call({self->path, "itemconfigure", self->shape, "-fill", self->hover});
  });
  bind_event(b->path, "<Leave>", [self](Event&) {
    try_call({self->path, "itemconfigure", self->shape, "-fill", self->fill});
  });
  return b;
}

}  // namespace meridoka::toolkit
