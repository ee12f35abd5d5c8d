// The window tests of this folder draw on the same display helpers as the toolkit's tests.
#include "tests/toolkit/display.cpp"
