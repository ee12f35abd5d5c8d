// The builder's hold on the drawing in force (internal to desktop/window).
#pragma once

#include <memory>

#include "desktop/window/context.h"

namespace meridoka::window {

// Makes c the drawing in force; the previous one is released on the next pass of the event loop,
// or later, when the last of its callbacks that holds it (DrawingRef) returns.
void set_current_context(std::shared_ptr<WindowContext> c);
// The drawing held, or nothing before the first one: the reset before a redraw, the root's
// <Map> (a height fit put off while hidden) and the last-resort window's quit reach it.
WindowContext* held_drawing();

}  // namespace meridoka::window
