// The window tests of this folder draw on the same private display as the toolkit's tests.
#include "tests/toolkit/display.cpp"  // NOLINT(bugprone-suspicious-include)
