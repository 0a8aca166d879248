// Not built for Windows: it raises POSIX signals
#include "launcher/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "launcher/headless_modes.h"
#include "support/child_process.h"

namespace kt2l {
namespace {

int cancels = 0;

bool countCancel() {
    ++cancels;
    return true;
}

TEST(ConsoleCancel, FirstCtrlCCancelsAndTheSecondEndsTheLauncher) {
    kt3test::ChildResult r = kt3test::runInChild([] {
        installConsoleCancelHandler(countCancel);
        std::raise(SIGINT);
        std::fprintf(stderr, "cancels %d\n", cancels);
        std::raise(SIGINT);
        std::fprintf(stderr, "still running\n");
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.standardError, "cancels 1\n");
}

TEST(ConsoleCancel, NothingToCancelEndsTheLauncherAtOnce) {
    kt3test::ChildResult r = kt3test::runInChild([] {
        installConsoleCancelHandler(consoleCtrlHandler);
        std::raise(SIGTERM);
        std::fprintf(stderr, "still running\n");
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.standardError, "");
}

} // namespace
} // namespace kt2l
