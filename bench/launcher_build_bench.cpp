// The launcher's build of the demo disc and of discs around generated PRX modules of 235,000 and
// one million instructions: a full build (every file compiled, linked, installed) beside a no-op rebuild (everything
// from the object cache, no link), each timed. The pool's goal: a full build within 1.2 times the
// compilers' CPU time divided by the cores, a no-op rebuild within a second. Beside the no-op, what
// its checks of the files it reuses cost (every cached object, the game and the runtime copy are
// hashed against what the last build recorded), timed on their own.
// Usage: launcher_build_bench [work folder] [demo disc] [instructions...]   (run from the build
// folder; the instruction counts choose the generated modules, 235000 and 1000000 when none is
// given)
#include "launcher/builder.h"
#include "launcher/compile_stage.h"
#include "launcher/launcher_utils.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

#include "child_usage.h"
#include "generated_prx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    double wall = 0;
    double cpu = 0;
    kt2l::BuildSnapshot s;
    // From the per-file lines "[k/n] name  t s": when the last compiler started and when the last
    // one ended (seconds since the build started), and the compilers' summed wall time.
    double lastStart = 0, lastEnd = 0, compileSum = 0;
};

void readCompileLines(const kt2l::Builder& builder, Run& r) {
    std::vector<kt2l::LogLine> lines;
    builder.copyLog(0, lines);
    for (const kt2l::LogLine& line : lines) {
        unsigned done = 0, total = 0;
        char name[256];
        double took = 0;
        if (line.level != kt2l::kLineDetail ||
            std::sscanf(line.text.c_str(), "[%u/%u] %255s %lf s", &done, &total, name, &took) != 4)
            continue;
        r.lastStart = std::max(r.lastStart, line.seconds - took);
        r.lastEnd = std::max(r.lastEnd, line.seconds);
        r.compileSum += took;
    }
}

Run build(const fs::path& iso, const fs::path& out, bool full) {
    kt2l::BuildOptions options;
    options.iso = iso;
    options.outDir = out;
    options.launcherDir = KT3_DIST_DIR;
    options.fullRebuild = full;
    const bench::Usage before = bench::usageNow();
    const auto t0 = std::chrono::steady_clock::now();
    kt2l::Builder builder;
    builder.start(options);
    builder.join();
    Run r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = bench::usageNow().childCpuSeconds - before.childCpuSeconds;
    r.s = builder.snapshot();
    if (!r.s.succeeded) {
        std::fprintf(stderr, "build of %s failed: %s\n", iso.string().c_str(), r.s.error.c_str());
        std::exit(1);
    }
    readCompileLines(builder, r);
    return r;
}

// Hashes what a no-op rebuild checks; the best of three, in seconds, and the bytes.
double reuseCheckSeconds(const fs::path& out, std::uint64_t& bytes, int& files) {
    std::vector<fs::path> checked = {kt2l::gameExePath(out), out / "libkt3runtime.so",
                                     fs::path(KT3_DIST_DIR) / "sdk" / "libkt3runtime.so"};
    for (const auto& entry : fs::directory_iterator(out / "build" / "obj"))
        checked.push_back(entry.path());
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        bytes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const fs::path& file : checked) {
            kt2l::FileRecord record;
            if (kt2l::recordFile(file, record)) bytes += record.size;
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    files = static_cast<int>(checked.size());
    return best;
}

void report(const char* name, const fs::path& iso, const fs::path& out) {
    const double loadBefore = bench::loadAverage();
    const Run full = build(iso, out, true);
    // The first no-op rebuild is the figure; the best of three shows what the machine's load added.
    const Run noop = build(iso, out, false);
    double bestNoop = noop.wall;
    for (int round = 0; round < 2; ++round)
        bestNoop = std::min(bestNoop, build(iso, out, false).wall);
    const int cores = kt2l::hardwareThreads();
    const double compile = full.s.stageSeconds[kt2l::kStageCompile];
    std::printf("%s: full build %.2f s (compile stage %.2f s, %d files, compiler CPU %.2f s; "
                "compile / (CPU / %d cores) = %.2f, goal <= 1.2; the last compiler started "
                "%.2f s before the pool ended, compilers busy %.0f%% of %d x the stage); "
                "no-op rebuild %.3f s (best of 3 %.3f s; %d cached, up to date: %s, goal <= 1 s); "
                "load average %.1f before, %.1f after; largest tool so far %.1f MB\n",
                name, full.wall, compile, full.s.filesCompiled, full.cpu, cores,
                full.cpu > 0 ? compile / (full.cpu / cores) : 0.0, full.lastEnd - full.lastStart,
                compile > 0 ? 100.0 * full.compileSum / (full.s.jobs * compile) : 0.0, full.s.jobs,
                noop.wall, bestNoop, noop.s.filesCached, noop.s.upToDate ? "yes" : "no", loadBefore,
                bench::loadAverage(), double(bench::usageNow().childPeakKb) / 1024.0);
    std::uint64_t bytes = 0;
    int files = 0;
    const double check = reuseCheckSeconds(out, bytes, files);
    std::printf("%s: the no-op's checks of what it reuses: %d files, %.1f MB hashed in %.3f s "
                "(best of 3), %.0f%% of the best no-op rebuild\n",
                name, files, double(bytes) / 1048576.0, check, 100.0 * check / bestNoop);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("launcher_build_bench"));
    const fs::path demo =
        argc > 2 ? fs::path(argv[2]) : fs::path(KT3_BINARY_DIR) / "demo" / "kt3-demo.iso";
    std::vector<unsigned long> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {235000, 1000000};

    report("demo disc", demo, dir / "demo-install");
    for (unsigned long instructions : sizes) {
        const std::string name = std::to_string(instructions);
        fs::create_directories(dir / name);
        kt3test::IsoWriter iso("KESTRADA3");
        iso.addFile("PSP_GAME/PARAM.SFO", kt3test::makeDiscParamSfo("ULJQ40417", "Kestrada III"));
        iso.addFile("PSP_GAME/SYSDIR/EBOOT.OLD",
                    bench::Generator(static_cast<std::uint32_t>(instructions)).build());
        iso.build().write(dir / name / "disc.iso");
        report((name + "-instruction module").c_str(), dir / name / "disc.iso",
               dir / (name + "-install"));
    }
    const bench::Usage u = bench::usageNow();
    std::printf("peak memory: largest compiler %.1f MB, the launcher itself %.1f MB\n",
                double(u.childPeakKb) / 1024.0, double(u.selfPeakKb) / 1024.0);
    return 0;
}
