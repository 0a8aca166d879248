// What the launcher window costs while nobody uses it: the CPU time of the launcher process over a
// stretch of seconds on the Install tab with nothing happening (no build, no toast, the compiler
// search over, the pointer still), as a share of one core. Once without a disc (the placeholder
// disc) and once with the demo disc. The goal: a few percent of a core at most.
// Run it on a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24" bench/launcher_idle_bench
// Usage: launcher_idle_bench [seconds] [launcher program] [demo disc]   (from the build folder)
#include "launcher/launcher_utils.h"
#include "launcher/process_runner.h"
#include "support/temp_dir.h"

#include "child_usage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The window opens and the compiler search ends (slow on a loaded machine): rested once a second
// goes by at under a tenth of a core, or after the longest wait.
constexpr double kRestedShare = 0.1;
constexpr int kLongestSettleSeconds = 60;

// Share of one core, in percent, that the launcher used over `seconds` of rest.
double idleShare(const fs::path& launcher, const std::vector<std::string>& extra,
                 const fs::path& work, double seconds) {
    kt2l::CommandLine command = {launcher.string(), "--out", (work / "install").string(), "--size",
                                 "1280x900"};
    command.insert(command.end(), extra.begin(), extra.end());
    kt2l::KillOnCloseJob job = kt2l::createKillOnCloseJob();
    kt2l::SpawnedProcess spawned;
    std::string error;
    if (!kt2l::spawnAttached(command, work, &job, spawned, &error)) {
        std::fprintf(stderr, "cannot start %s: %s\n", launcher.string().c_str(), error.c_str());
        std::exit(1);
    }
    double before = bench::processCpuSeconds(spawned.pid);
    for (int second = 0; second < kLongestSettleSeconds && before >= 0; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double now = bench::processCpuSeconds(spawned.pid);
        const bool rested = now - before < kRestedShare;
        before = now;
        if (rested) break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = bench::processCpuSeconds(spawned.pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    job.reset(); // ends the launcher
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "the launcher ended early (no display?)\n");
        std::exit(1);
    }
    return 100.0 * (after - before) / wall;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const fs::path launcher = argc > 2 ? fs::path(argv[2]) : fs::path(KT3_DIST_DIR) / "KT3Launcher";
    const fs::path demo =
        argc > 3 ? fs::path(argv[3]) : fs::path(KT3_BINARY_DIR) / "demo" / "kt3-demo.iso";
    kt3test::TempDir work;
    // A launcher.ini of its own, so no disc or folder of a person's own run is shown; and since
    // the launcher writes it beside itself, it runs from a copy, leaving the build's folder as it
    // was.
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    const fs::path copy = work / "KT3Launcher";
    fs::copy_file(launcher, copy);
    const double noDisc = idleShare(copy, {}, work.path(), seconds);
    const double withDisc = idleShare(copy, {"--iso", demo.string()}, work.path(), seconds);
    std::printf("idle launcher over %.0f s, share of one core: no disc %.2f%%, demo disc %.2f%% "
                "(goal <= 3%%); load average %.1f\n",
                seconds, noDisc, withDisc, bench::loadAverage());
    return 0;
}
