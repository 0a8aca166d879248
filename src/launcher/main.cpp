// KT3Launcher: turns the player's disc image into a native game.
#include <cstdio>
#include <cstring>

#include "recompiler/build_info.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(buildInfoText().c_str(), stdout);
            return 0;
        }
    }
    std::printf("%s %s\n", buildInfo().product, versionLine().c_str());
    return 0;
}
