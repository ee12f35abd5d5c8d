// The builder's hold on the drawing in force (internal to desktop/window).
#pragma once

#include <memory>

#include "desktop/window/context.h"

namespace meridoka::window {

// Holds c, the drawing just given its actions; the previous one is released on the next pass of
// the event loop, or later, when the last of its callbacks that holds it (DrawingRef) returns.
// The drawing in force is drawing_in_force() (context.h).
void set_current_context(std::shared_ptr<WindowContext> c);

}  // namespace meridoka::window
