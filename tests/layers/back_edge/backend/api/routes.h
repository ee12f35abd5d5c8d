// A fixture of the include check: the phone interface's routes.
#pragma once
#include "base/json.h"
