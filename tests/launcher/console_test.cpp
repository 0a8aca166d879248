// Not built for Windows: it raises POSIX signals
#include "launcher/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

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

// A handler on another thread (as Windows runs it) that takes the builder just as the mode ends
// must not find it destroyed under it; AddressSanitizer reports the use if it does.
TEST(ConsoleCancel, AHandlerRacingTheEndOfTheBuildNeverReachesADestroyedBuilder) {
    std::atomic<bool> stop{false};
    std::atomic<int> cancelled{0};
    std::thread handler([&] {
        while (!stop.load()) {
            if (consoleCtrlHandler()) cancelled.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        PublishedBuilder builder;
        // Cancelled at least once, and ended while the handler still tries.
        const int before = cancelled.load();
        while (cancelled.load() == before) std::this_thread::yield();
    }
    stop.store(true);
    handler.join();
    EXPECT_GE(cancelled.load(), 200);
    EXPECT_FALSE(consoleCtrlHandler()) << "nothing is published once the last builder ended";
}

} // namespace
} // namespace kt2l
