// The window tests' display now lives with the shared test support.
#pragma once

#include "tests/support/display.h"
