// A fixture of the include check: a route that reaches for the file manager over the session
// bus, a facility that only the desktop may use.
#include "platform/services/file_manager.h"
#include "platform/shell.h"
