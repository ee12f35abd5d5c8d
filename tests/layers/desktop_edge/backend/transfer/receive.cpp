// A fixture of the include check: a transfer file that reaches for the tray, a Tk-bound
// facility that only the desktop may use.
#include "platform/desktop/tray.h"
#include "platform/shell.h"
