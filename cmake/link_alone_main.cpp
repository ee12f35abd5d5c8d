// The program of a link check: it calls nothing; the library under test is linked whole, so
// every one of its objects must find what it calls in the library itself or the layers below.
int main() { return 0; }
