// The operator window on the most common laptop screen, 1366x768: its dialogs laid out within
// the smaller screen and root font (the tests of quit_dialog_test.cpp).

#include "tests/gui/WindowTest.h"

int main(int argc, char** argv) { return window_test::run_all(argc, argv, 1366, 768); }
