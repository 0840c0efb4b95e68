/*
 * Passes the detection's exit status straight on, ignoring the command line.
 */
#include "korvane.h"

int main(int, char **) { return korvane_detect_main(); }
