// The launcher's window is built later; until then a start without a headless mode says so.
#include <cstdio>

#include "launcher/launcher_main.h"

namespace kt2l {

int runGui(const LaunchOptions&) {
    std::fputs("The launcher's window is not available yet: use --build, --prepare or --play "
               "(see --help).\n",
               stderr);
    return 1;
}

}  // namespace kt2l
