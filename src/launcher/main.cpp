// KT3Launcher: turns the player's disc image into a native game.
#include "launcher/launcher_main.h"

int main(int argc, char** argv) { return kt2l::launcherMain(argc, argv); }
