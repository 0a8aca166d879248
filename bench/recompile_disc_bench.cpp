// recompileDisc on test discs whose module is the generated PRX of generated_prx.h: one million
// instructions, and beside it the same program at a quarter of the size, so the ratio shows
// whether the cost grows linearly. Prints the time and the size of the sources written. Peak
// memory: run it under /usr/bin/time -v. The sources of the full program stay in <dir>/full/src
// (dir is the first argument, default ./recompile_bench), so that their compile can be timed,
// e.g. with 8 jobs:
//   cd recompile_bench/full/src && ls *.c | xargs -P8 -I{} gcc -c -std=gnu11 -O2 -w
//       -fno-strict-aliasing -fwrapv -ffp-contract=off -I <sdk> {} -o {}.o
#include "recompiler/recompile_disc.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

#include "generated_prx.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace bench;

struct Disc {
    fs::path dir;
    std::vector<double> seconds;
    kt2l::RecompileResult result;

    Disc(const fs::path& where, u32 instructions) : dir(where) {
        fs::create_directories(dir);
        kt3test::IsoWriter iso("KESTRADA3");
        iso.addFile("PSP_GAME/PARAM.SFO", kt3test::makeDiscParamSfo("ULJQ40417", "Kestrada III"));
        iso.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", Generator(instructions).build());
        iso.build().write(dir / "disc.iso");
    }
    void runOnce() {
        const auto t0 = std::chrono::steady_clock::now();
        result = kt2l::recompileDisc(dir / "disc.iso", dir / "src", {});
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!result.ok) {
            std::fprintf(stderr, "recompileDisc failed: %s\n", result.error.c_str());
            std::exit(1);
        }
    }
    double median() const {
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::uintmax_t sourceBytes() const {
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(dir / "src")) bytes += e.file_size();
        return bytes;
    }
};

} // namespace

int main(int argc, char** argv) {
    constexpr u32 kFull = 1000000;
    constexpr int kRuns = 3;
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("recompile_bench");
    Disc quarter(dir / "quarter", kFull / 4);
    Disc full(dir / "full", kFull);
    // Alternating, so that both sizes see the same machine load.
    for (int i = 0; i < kRuns; ++i) {
        quarter.runOnce();
        full.runOnce();
    }
    const kt2l::RecompileResult& r = full.result;
    std::printf("recompileDisc: %.3f s for %llu instructions in %llu functions, %.3f s for 250K "
                "(growth x%.2f for 4x the code); medians of %d alternating runs\n",
                full.median(), static_cast<unsigned long long>(r.instructionCount),
                static_cast<unsigned long long>(r.functionCount), quarter.median(),
                full.median() / quarter.median(), kRuns);
    std::printf(
        "generated sources: %zu files listed (code files, tables.c, main.c) and funcs.h, %.1f MB in %s\n",
        r.files.size(), double(full.sourceBytes()) / 1e6, (dir / "full" / "src").string().c_str());
    return 0;
}
