// A fixture of the include check: a facility over the session bus, for the desktop only.
#pragma once
#include "platform/shell.h"
