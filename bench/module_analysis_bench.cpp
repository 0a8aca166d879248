// Analyses a generated module of one million instructions shaped like compiled code: functions
// of 16 to 400 words with loops and forward branches, calls, switch tables, function pointers and
// pointers to labels (which cost extra passes), and prints the time next to that of reading every
// word once. Peak memory: run it under /usr/bin/time -v.
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"
#include "support/mips_words.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using u32 = std::uint32_t;
using namespace mips;

constexpr u32 kCode = 0x08804000;
constexpr u32 kInstructions = 1000000;
constexpr u32 kData = kCode + kInstructions * 4;
constexpr u32 kDataBytes = 4u << 20;

struct Generator {
    std::mt19937 rng{20261215};
    std::vector<u32> words;
    std::vector<u32> starts;      // word indexes of the function starts
    std::vector<u32> calls;       // word indexes of JALs, patched once all starts are known
    PspModule m;
    u32 dataUsed = 0;

    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); }
    static u32 at(u32 index) { return kCode + index * 4; }
    void pointer(u32 value) {
        m.relocations.push_back({kData + dataUsed, value, true});
        dataUsed += 4;
    }
    void emitSwitch(u32 start, u32 end) {
        const u32 cases = pick(4, 24);
        const u32 base = kData + dataUsed;
        words.push_back(sltiu(1, 4, cases));
        words.push_back(beq(1, 0, 5));
        words.push_back(rType(0, 0, 4, 4, 2, 0)); // sll a0, a0, 2
        m.relocations.push_back({at(u32(words.size())), base, false});
        words.push_back(lui(1, base >> 16));
        words.push_back(addu(1, 1, 4));
        words.push_back(lw(1, 1, base & 0xFFFF));
        words.push_back(jr(1));
        words.push_back(nop());
        for (u32 i = 0; i < cases; ++i) pointer(at(pick(start, end - 1)));
    }
    void emitFunction(u32 size) {
        const u32 start = u32(words.size());
        const u32 end = start + size;
        starts.push_back(start);
        words.push_back(iType(9, 29, 29, u32(-32)));  // addiu sp, sp, -32
        words.push_back(iType(43, 29, 31, 28));       // sw ra, 28(sp)
        bool hasSwitch = pick(0, 7) == 0;
        while (words.size() + 3 < end) {
            const u32 here = u32(words.size());
            const u32 r = pick(0, 99);
            if (hasSwitch && end - here > 12) {
                emitSwitch(start, end);
                hasSwitch = false;
            } else if (r < 10) {
                const u32 target = pick(start, end - 1);
                words.push_back(bne(4, 5, target - here - 1));
            } else if (r < 14) {
                calls.push_back(here);
                words.push_back(0);
            } else if (r < 16) {
                m.relocations.push_back({at(here), kData, false}); // an address of data
                words.push_back(lui(2, kData >> 16));
            } else {
                words.push_back(addu(2, 2, pick(3, 15)));
            }
            if (r == 99) pointer(at(pick(start, end - 1))); // a pointer to a label
        }
        words.push_back(iType(35, 29, 31, 28));  // lw ra, 28(sp)
        words.push_back(jr(31));
        words.push_back(iType(9, 29, 29, 32));
        if (pick(0, 3) == 0) pointer(at(start));  // a function pointer
    }
    void build() {
        words.reserve(kInstructions);
        while (words.size() < kInstructions) {
            u32 left = kInstructions - u32(words.size());
            u32 size = std::min(left, pick(16, 400));
            if (left - size < 16) size = left;
            emitFunction(size);
        }
        for (u32 c : calls) words[c] = jal(at(starts[pick(0, u32(starts.size()) - 1)]));
        PspSegment code;
        code.vaddr = kCode;
        code.fileSize = code.memSize = kInstructions * 4;
        code.flags = 5;
        code.data.resize(code.memSize);
        for (size_t i = 0; i < words.size(); ++i) {
            for (int b = 0; b < 4; ++b) code.data[i * 4 + b] = uint8_t(words[i] >> (8 * b));
        }
        PspSegment data;
        data.vaddr = kData;
        data.fileSize = data.memSize = kDataBytes;
        data.data.resize(kDataBytes);
        m.segments = {std::move(code), std::move(data)};
        m.textStart = kCode;
        m.textEnd = kData;
        m.entry = m.moduleStart = kCode;
        m.exports.emplace_back();
        for (size_t i = 0; i < starts.size(); i += 50) m.exports[0].functions.push_back({u32(i), at(starts[i])});
        if (dataUsed > kDataBytes) {
            std::fprintf(stderr, "data area too small\n");
            std::exit(1);
        }
        words = {};
    }
};

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    Generator g;
    g.build();
    const PspModule& m = g.m;

    // Reading every word once, the least any analysis of the code must do.
    auto t0 = std::chrono::steady_clock::now();
    u32 sum = 0;
    for (u32 a = m.textStart; a < m.textEnd; a += 4) sum += m.read32(a);
    const double readMs = millisecondsSince(t0);

    constexpr int kRuns = 5;
    std::vector<double> times;
    kt2l::ModuleAnalysis a;
    for (int i = 0; i < kRuns; ++i) {
        a = kt2l::ModuleAnalysis{};
        t0 = std::chrono::steady_clock::now();
        if (!kt2l::analyzeModule(m, a)) return 1;
        times.push_back(millisecondsSince(t0));
    }
    std::sort(times.begin(), times.end());
    size_t labels = 0, entries = 0, tableTargets = 0;
    for (const auto& f : a.functions) {
        labels += f.labels.size();
        entries += f.entries.size();
    }
    for (const auto& [jr, table] : a.jumpTables) tableTargets += table.targets.size();

    std::printf("module: %llu instructions, %zu relocations, %zu generated functions (checksum %08x)\n",
                static_cast<unsigned long long>(a.instructionCount), m.relocations.size(), g.starts.size(), sum);
    std::printf("result: %zu functions, %zu labels, %zu entries, %zu jump tables (%zu targets), "
                "%llu unresolved, %llu cross-function, %zu warnings\n",
                a.functions.size(), labels, entries, a.jumpTables.size(), tableTargets,
                static_cast<unsigned long long>(a.unresolvedJumps),
                static_cast<unsigned long long>(a.crossFunctionBranches), a.warnings.size());
    std::printf("read32 of every word: %.1f ms\n", readMs);
    std::printf("analyzeModule: median %.1f ms, best %.1f ms of %d runs (%.1fx one read of every word)\n",
                times[kRuns / 2], times[0], kRuns, times[kRuns / 2] / readMs);
    return 0;
}
