// The builder's hold on the drawing in force (internal to desktop/window).
#pragma once

#include <memory>

#include "desktop/window/context.h"

namespace meridoka::window {

// Makes c the drawing in force; the previous one is released on the next pass of the event loop.
void set_current_context(std::shared_ptr<WindowContext> c);

}  // namespace meridoka::window
