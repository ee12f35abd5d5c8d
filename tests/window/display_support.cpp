// The toolkit tests' display helpers (private Xvfb, programs run beside the event loop,
// screenshots), built into this folder's test program too.
#include "tests/toolkit/display.cpp"  // NOLINT(bugprone-suspicious-include)
