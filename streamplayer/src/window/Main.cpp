// The player's entry point. Its caller hands over the Windows command-line text as ONE
// argument, which the start-up splits the way the Windows program always has.
#include "window/MainWindow.h"

int main(int argc, char** argv) { return PlayerMain(argc > 1 ? argv[1] : ""); }
