// Loads and analyses a generated PRX of one million instructions shaped like compiled code:
// functions of 16 to 400 words with loops and forward branches, calls (some through import
// stubs), switch tables, HI16/LO16 address pairs, function pointers and pointers to labels (which
// cost extra passes). The same program at a quarter of the size runs beside it, so the ratio
// shows whether the cost grows linearly. Peak memory: run it under /usr/bin/time -v.
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"

#include "generated_prx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace bench;

constexpr u32 kLoad = 0x08804000;

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Program {
    u32 instructions;
    std::vector<uint8_t> prx;
    u32 generatedFunctions;
    std::vector<double> loads, analyses;
    PspModule module;
    kt2l::ModuleAnalysis analysis;

    explicit Program(u32 n) : instructions(n) {
        Generator generator(n);
        prx = generator.build();
        generatedFunctions = generator.functions();
    }
    void runOnce() {
        module = PspModule{};
        std::string error;
        auto t0 = std::chrono::steady_clock::now();
        if (!loadPspModule(prx, kLoad, module, &error)) {
            std::fprintf(stderr, "load failed: %s\n", error.c_str());
            std::exit(1);
        }
        loads.push_back(millisecondsSince(t0));
        analysis = kt2l::ModuleAnalysis{};
        t0 = std::chrono::steady_clock::now();
        if (!kt2l::analyzeModule(module, analysis, &error)) {
            std::fprintf(stderr, "analysis failed: %s\n", error.c_str());
            std::exit(1);
        }
        analyses.push_back(millisecondsSince(t0));
    }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void report() const {
        const kt2l::ModuleAnalysis& a = analysis;
        size_t labels = 0, entries = 0, targets = 0;
        for (const auto& f : a.functions) {
            labels += f.labels.size();
            entries += f.entries.size();
        }
        for (const auto& [jr, table] : a.jumpTables) targets += table.targets.size();
        std::printf(
            "module: %llu instructions, %zu bytes, %zu relocation records, %u generated functions\n",
            static_cast<unsigned long long>(a.instructionCount), prx.size(),
            module.relocations.size(), generatedFunctions);
        std::printf(
            "result: %zu functions, %zu labels, %zu entries, %zu stubs, %zu jump tables (%zu targets), "
            "%llu unresolved, %llu cross-function, %zu warnings\n",
            a.functions.size(), labels, entries, a.stubs.size(), a.jumpTables.size(), targets,
            static_cast<unsigned long long>(a.unresolvedJumps),
            static_cast<unsigned long long>(a.crossFunctionBranches), a.warnings.size());
    }
};

} // namespace

int main() {
    constexpr u32 kFull = 1000000;
    constexpr int kRuns = 7;
    Program quarter(kFull / 4);
    Program full(kFull);
    // Alternating, so that both sizes see the same machine load.
    for (int i = 0; i < kRuns; ++i) {
        quarter.runOnce();
        full.runOnce();
    }
    full.report();
    const double load = Program::median(full.loads), load4 = Program::median(quarter.loads);
    const double analyse = Program::median(full.analyses),
                 analyse4 = Program::median(quarter.analyses);
    std::printf(
        "loadPspModule: %7.1f ms for 1M instructions, %7.1f ms for 250K (growth x%.2f for 4x the code)\n",
        load, load4, load / load4);
    std::printf(
        "analyzeModule: %7.1f ms for 1M instructions, %7.1f ms for 250K (growth x%.2f for 4x the code)\n",
        analyse, analyse4, analyse / analyse4);
    std::printf("medians of %d alternating runs; %.1f ns per instruction analysed\n", kRuns,
                analyse * 1e6 / kFull);
    return 0;
}
