// What readers take from the context after a function returns: small modules built word by word,
// each case naming the registers that the callee at its second function start must leave exact.
#include "recompiler/return_demand.h"

#include "recompiler/call_summary.h"
#include "recompiler/module_analysis.h"
#include "recompiler/psp_module.h"
#include "support/mips_words.h"
#include "support/word_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using namespace mips;

constexpr u32 B = 0x08804000;
constexpr u32 kStub = B + 0x1F8;
constexpr u32 at = 1, v0 = 2, a0 = 4, t0 = 8, t4 = 12, t9 = 25, ra = 31;
constexpr u64 bit(u32 r) { return u64(1) << r; }
constexpr u64 kArguments = 0x0FF0; // a0-t3

struct Module : kt3test::WordModule {
    kt2l::CallSummaries summaries;
    Module(const std::vector<u32>& words, const std::vector<u32>& starts)
        : WordModule(B, words, starts, kStub), summaries(module, analysis, nullptr) {}
    u64 demand(u32 start) const {
        return kt2l::returnDemands({{&module, &analysis, &summaries}}, nullptr).at(start);
    }
};

TEST(ReturnDemand, WhatIsReadAfterTheCalleeReturns) {
    // The callee, last: a0 == 0 ? return : at = 5, t0 = 6; it changes at and t0 on one path only.
    const std::vector<u32> callee = {beq(a0, 0, 2), 0, addiu(at, 0, 5), addiu(t0, 0, 6), jr(ra), 0};
    constexpr u32 kCallee = B + 0x100;
    const u32 callIt = jal(kCallee);
    const struct {
        const char* name;
        std::vector<std::vector<u32>> callers; // functions before the callee
        u64 demanded, free;
        // clang-format off
    } cases[] = {
        {"nothing reads them", {{callIt, 0, jr(ra), 0}}, bit(v0), bit(at) | bit(t0) | bit(a0)},
        {"read after the call", {{callIt, 0, addu(v0, at, t0), jr(ra), 0}}, bit(at) | bit(t0), bit(a0)},
        {"overwritten first", {{callIt, 0, addiu(at, 0, 1), addu(v0, at, 0), jr(ra), 0}}, 0, bit(at) | bit(t0)},
        {"read on one path", {{callIt, 0, beq(a0, 0, 2), 0, addiu(t0, 0, 1), addu(v0, t0, 0), jr(ra), 0}}, bit(t0),
         bit(at)},
        {"a library call takes its arguments", {{callIt, 0, jal(kStub), 0, jr(ra), 0}}, kArguments, bit(at)},
        {"the VFPU reads the base register of a load", {{callIt, 0, iType(50, t0, 0, 0), jr(ra), 0}}, bit(t0),
         bit(at)},
        {"another runtime call reads them all", {{callIt, 0, mips::brk(0), jr(ra), 0}}, bit(at) | bit(t0), 0},
        {"a call through a register reads what some function reads on entry",
         {{callIt, 0, jalr(ra, t9), 0, jr(ra), 0}, {addu(v0, t4, 0), jr(ra), 0}}, bit(t4) | kArguments, bit(at)},
        {"after a call through a register, every function's demand",
         {{callIt, 0, jr(ra), 0}, {jalr(ra, t9), 0, addu(v0, at, 0), jr(ra), 0}}, bit(at), bit(t0)},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<u32> words, starts;
        for (const std::vector<u32>& f : c.callers) {
            starts.push_back(u32(words.size()));
            words.insert(words.end(), f.begin(), f.end());
        }
        words.resize((kCallee - B) / 4, 0);
        starts.push_back(u32(words.size()));
        words.insert(words.end(), callee.begin(), callee.end());
        const Module m(words, starts);
        const u64 d = m.demand(kCallee);
        EXPECT_EQ(d & c.demanded, c.demanded) << c.name;
        EXPECT_EQ(d & c.free, 0u) << c.name;
    }
}

// A tail call hands on what its caller's callers read: f calls g and reads at after it; g leaves
// to the callee with a jump.
TEST(ReturnDemand, ATailCallHandsOnItsCallersDemand) {
    const Module m({jal(B + 20), 0, addu(v0, at, 0), jr(ra), 0, // f
                    j(B + 32), 0, 0,                            // g
                    addiu(at, 0, 5), jr(ra), 0},                // the callee
                   {0, 5, 8});
    EXPECT_NE(m.demand(B + 32) & bit(at), 0u);
    EXPECT_NE(m.demand(B + 20) & bit(at), 0u);
}

// A function that calls itself (or an entry of its own) is a call like any other: what it reads
// after that call is its own demand, not every function's.
TEST(ReturnDemand, ACallToItselfIsNoCallThroughTheTable) {
    const Module m({jal(B), 0, addu(v0, at, 0), jr(ra), 0, // f calls itself, reads at after
                    addiu(at, 0, 5), jr(ra), 0},           // g, called by nobody
                   {0, 5});
    EXPECT_NE(m.demand(B) & bit(at), 0u);
    EXPECT_EQ(m.demand(B + 20) & bit(at), 0u);
}

} // namespace
