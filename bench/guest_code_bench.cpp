// Recompiled code against native code: the same C (guest_speed/speed_work.c: integer loops,
// recursive calls, memory copies, a jump-table switch, float math) is built for the guest with
// the guest toolchain, put on a test disc, recompiled and linked into a game by the launcher and
// run in the runtime; and built for the host with the flags the launcher compiles generated code
// with. Both time their rounds; the best rounds, their ratio and both checksums are printed. The
// goal: the game within 1.1 times the native time, with equal checksums.
//
// Usage: guest_code_bench [launcher...]   (under xvfb-run, in a Release build)
// Each launcher given (default: the one of this build) builds and runs its own game, so a
// launcher built from other sources can be compared in the same run.
#include "guest_speed/speed_work.h"

#include "best_time.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_disc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5; // as many as the guest program runs
constexpr int kKinds = KT3_SPEED_KINDS;
const char* const kKindNames[kKinds] = KT3_SPEED_KIND_NAMES;
volatile u32 seed = 12345; // the guest program's seed

struct Times {
    double best[kKinds] = {}; // seconds of the fastest round of each kind
    double total() const {
        double t = 0;
        for (double b : best) t += b;
        return t;
    }
};

struct GuestRun {
    bool ok = false;
    Times times;
    std::string checksum;
};

// The game's standard output ("kind <k> <us>" lines and "checksum <hex>") from its log.
GuestRun readGameOutput(const std::string& log) {
    GuestRun run;
    const std::string marker = " I STDOUT   ";
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        const std::string line = log.substr(start, log.find('\n', start) - start);
        unsigned kind = 0;
        long micros = 0;
        char hex[16];
        if (std::sscanf(line.c_str(), "kind %u %ld", &kind, &micros) == 2 && kind < kKinds) {
            double& best = run.times.best[kind];
            const double seconds = double(micros) / 1e6;
            if (best == 0 || seconds < best) best = seconds;
        } else if (std::sscanf(line.c_str(), "checksum %15s", hex) == 1) {
            run.checksum = hex;
            run.ok = run.times.total() > 0;
        }
    }
    return run;
}

GuestRun runGame(const fs::path& launcher, const fs::path& disc, const fs::path& out) {
    std::error_code ec;
    fs::remove_all(out, ec);
    const kt3test::ChildResult build = kt3test::runProgram(
        {launcher.string(), "--iso", disc.string(), "--out", out.string(), "--build"}, {}, 600000);
    if (build.exitCode != 0) {
        std::fprintf(stderr, "%s could not build the game:\n%s\n", launcher.string().c_str(),
                     build.standardError.c_str());
        return {};
    }
    const kt3test::ChildResult game = kt3test::runProgram(
        {(out / "KT3Recompiled").string()}, {"CI=1", "SDL_AUDIO_DRIVER=dummy"}, 600000);
    GuestRun run = readGameOutput(game.standardError);
    if (game.exitCode != 0 || !run.ok)
        std::fprintf(stderr, "the game of %s failed (exit %d):\n%s\n", launcher.string().c_str(),
                     game.exitCode, game.standardError.c_str());
    return run;
}

} // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("note: a sanitised build; its native figure is not comparable (measure Release)\n");
#endif
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "the game needs a display: run under xvfb-run\n");
        return 1;
    }
    std::vector<fs::path> launchers;
    for (int i = 1; i < argc; ++i) launchers.push_back(fs::absolute(argv[i]));
    if (launchers.empty()) launchers.push_back(fs::path(KT3_DIST_DIR) / "KT3Launcher");

    Times native;
    u32 nativeSum = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        u32 result = 0;
        native.best[kind] =
            kt3bench::bestSeconds(kRounds, [&] { result = speedWork(u32(kind), seed); });
        nativeSum = nativeSum * 31u + result;
    }
    char nativeHex[16];
    std::snprintf(nativeHex, sizeof nativeHex, "%08x", nativeSum);

    const std::vector<std::uint8_t> prx = kt3test::readGuestProgram("speed_guest.prx");
    if (prx.empty()) {
        std::fprintf(stderr, "speed_guest.prx is missing (build the guest programs)\n");
        return 1;
    }
    // The launcher builds only outside a source repository. KT3_BENCH_DIR keeps the games (and
    // their generated C) in a folder of one's choice.
    const kt3test::TempDir temp;
    const char* keep = std::getenv("KT3_BENCH_DIR");
    const fs::path dir = keep && *keep ? fs::absolute(keep) : temp.path();
    fs::create_directories(dir);
    kt3test::writeTestDisc(dir / "disc.iso", prx);

    bool allOk = true;
    for (std::size_t i = 0; i < launchers.size(); ++i) {
        const GuestRun run =
            runGame(launchers[i], dir / "disc.iso", dir / ("game" + std::to_string(i)));
        allOk &= run.ok && run.checksum == nativeHex;
        std::printf("%s:\n", launchers[i].string().c_str());
        for (int kind = 0; kind < kKinds; ++kind) {
            std::printf("  %-18s recompiled %.3f s, native %.3f s, ratio %.3f\n", kKindNames[kind],
                        run.times.best[kind], native.best[kind],
                        run.times.best[kind] / native.best[kind]);
        }
        std::printf(
            "  all (best of %d rounds each) recompiled %.3f s, native %.3f s, ratio %.3f (goal <= 1.1); "
            "checksums %s recompiled, %s native%s\n",
            kRounds, run.times.total(), native.total(),
            run.ok ? run.times.total() / native.total() : 0.0, run.ok ? run.checksum.c_str() : "-",
            nativeHex, run.checksum == nativeHex ? "" : " DIFFER");
    }
    return allOk ? 0 : 1;
}
