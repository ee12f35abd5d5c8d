// A fixture of the include check: the tray, bound to Tk.
#pragma once
#include "platform/shell.h"
