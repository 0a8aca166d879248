// Which functions get direct forms and what their callers may keep in locals across a call:
// small modules built word by word, each case naming the first function's summary.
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
constexpr u32 sp = 29, ra = 31, s0 = 16, a0 = 4, a1 = 5, v0 = 2;
constexpr u64 bit(u32 r) { return u64(1) << r; }

constexpr u32 sw(u32 rt, u32 base, u32 off) { return iType(43, base, rt, off & 0xFFFF); }
constexpr u32 lwAt(u32 rt, u32 base, u32 off) { return lw(rt, base, off & 0xFFFF); }

struct Case {
    std::string name;
    std::vector<u32> words;
    std::vector<u32> starts; // function starts as word indexes; the last ends at the stub
    bool summarised;
    u64 preserved = 0; // must be preserved (of the general registers checked)
    u64 notPreserved = 0;
};

// addiu sp,-8; sw s0,4(sp); <body>; lw s0,4(sp); jr ra; addiu sp,8
std::vector<u32> savingS0(const std::vector<u32>& body) {
    std::vector<u32> w = {addiu(sp, sp, 0xFFF8), sw(s0, sp, 4)};
    w.insert(w.end(), body.begin(), body.end());
    w.insert(w.end(), {lwAt(s0, sp, 4), jr(ra), addiu(sp, sp, 8)});
    return w;
}

std::vector<u32> join(std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr u64 kt2lGprs = 0xFFFFFFFEull;

u64 movedRegisters(const kt2l::CallSummary& f) {
    u64 out = 0;
    for (const kt2l::MovedStore& m : f.moved) out |= bit(m.reg);
    return out;
}

// The words from B, functions starting at the given word indexes (the last ends at the stub).
struct Module : kt3test::WordModule {
    kt2l::CallSummaries summaries;
    Module(const std::vector<u32>& words, const std::vector<u32>& starts)
        : WordModule(B, words, starts, kStub), summaries(module, analysis, nullptr) {}
};

TEST(CallSummary, CleanFunctionsAndWhatTheyPreserve) {
    const std::vector<u32> leafClobbering = {addiu(s0, 0, 1), jr(ra), 0}; // 3 words
    // Word indexes of the callee in the cases with two functions.
    const u32 afterSaving = 7, second = 6;
    // clang-format off
    const std::vector<Case> cases = {
        {"saves and restores s0", savingS0({addiu(s0, 0, 5), addu(v0, s0, a0)}), {0}, true,
         bit(s0) | bit(sp) | bit(ra), bit(v0)},
        {"stores through a pointer", savingS0({sw(a1, a0, 0)}), {0}, false},
        {"stores into its caller's frame", {sw(s0, sp, 0), jr(ra), 0}, {0}, false},
        {"overwrites the slot before loading it back", savingS0({sw(a1, sp, 4)}), {0}, true, bit(sp), bit(s0)},
        {"calls an import", savingS0({jal(kStub), 0}), {0}, false},
        {"falls off its end", {addiu(v0, 0, 1), 0}, {0}, false},
        {"calls a clean function that changes s0",
         join(savingS0({jal(B + afterSaving * 4), 0}), leafClobbering), {0, afterSaving}, true, bit(s0) | bit(sp),
         bit(ra)},
        {"calls a function that stores through a pointer",
         join(savingS0({jal(B + afterSaving * 4), 0}), {sw(a1, a0, 0), jr(ra), 0}), {0, afterSaving}, false},
        {"a slot below the stack pointer does not survive a call",
         join({sw(s0, sp, 0xFFFC), jal(B + second * 4), 0, lwAt(s0, sp, 0xFFFC), jr(ra), 0}, leafClobbering),
         {0, second}, true, bit(sp), bit(s0)},
        {"calls itself",
         {addiu(sp, sp, 0xFFF8), sw(ra, sp, 4), sw(s0, sp, 0), addiu(s0, a0, 0xFFFF), beq(a0, 0, 3), 0,
          jal(B), addu(a0, s0, 0), lwAt(s0, sp, 0), lwAt(ra, sp, 4), jr(ra), addiu(sp, sp, 8)},
         {0}, true, bit(s0) | bit(sp) | bit(ra), bit(a0)},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Module m(c.words, c.starts);
        const kt2l::CallSummary* f = m.summaries.find(B);
        ASSERT_EQ(f != nullptr, c.summarised) << c.name;
        if (!f) continue;
        EXPECT_EQ(f->preserved & c.preserved, c.preserved) << c.name;
        EXPECT_EQ(f->preserved & c.notPreserved, 0u) << c.name;
        // Whatever it preserves but changes on the way is read to be put back, by the function or
        // by its callers' stores into its frame.
        EXPECT_EQ((f->params | movedRegisters(*f)) & f->preserved & f->writes,
                  f->preserved & f->writes)
            << c.name;
    }
}

// The prologue stores that callers make: only those of registers the body does not read, and
// none where a branch leads back into the prologue.
TEST(CallSummary, CallersMakeThePrologueStoresOfRegistersTheBodyDoesNotRead) {
    const std::vector<u32> recursive = {addiu(sp, sp, 0xFFF8),
                                        sw(ra, sp, 4),
                                        sw(s0, sp, 0),
                                        addiu(s0, a0, 0xFFFF),
                                        beq(a0, 0, 3),
                                        0,
                                        jal(B),
                                        addu(a0, s0, 0),
                                        lwAt(s0, sp, 0),
                                        lwAt(ra, sp, 4),
                                        jr(ra),
                                        addiu(sp, sp, 8)};
    std::vector<u32> loopsToStart = recursive;
    loopsToStart[4] = beq(a0, 0, 0xFFFD); // back to the second store
    const struct {
        const char* name;
        std::vector<u32> words;
        u64 moved, params;
        std::vector<u32> offsets;
        // clang-format off
    } cases[] = {
        {"recursive", recursive, bit(ra) | bit(s0), bit(a0) | bit(sp), {0xFFFFFFFCu, 0xFFFFFFF8u}},
        {"reads the saved register", savingS0({addu(v0, s0, a0)}), 0, bit(s0) | bit(a0) | bit(sp), {}},
        {"branches into its prologue", loopsToStart, 0, bit(ra) | bit(s0) | bit(a0) | bit(sp), {}},
        {"no frame first", {sw(s0, sp, 0xFFFC), addiu(s0, 0, 1), lwAt(s0, sp, 0xFFFC), jr(ra), 0}, 0,
         bit(s0) | bit(sp), {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Module m(c.words, {0});
        const kt2l::CallSummary* f = m.summaries.find(B);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(movedRegisters(*f), c.moved) << c.name;
        EXPECT_EQ(f->params & kt2lGprs, c.params) << c.name;
        std::vector<u32> offsets;
        for (const kt2l::MovedStore& s : f->moved) offsets.push_back(s.offset);
        EXPECT_EQ(offsets, c.offsets) << c.name;
    }
}

// What a function reads before it writes it must reach it from its callers: a general or FPU
// register as an argument, HI and LO (bit 0) in the context, which its callers then write back
// before the call; so such a register does not count as overwritten, even where every path
// writes it afterwards. A call reads what its callee reads first.
TEST(CallSummary, WhatIsReadBeforeItIsOverwrittenReachesTheFunction) {
    const u32 mflo = special(0, 0, v0, 0, 18), mfhi = special(0, 0, v0, 0, 16),
              mthi = special(a0, 0, 0, 0, 17), mult = special(a0, a1, 0, 0, 24);
    const u32 callee = 8; // where the callee starts after a caller of callingFirst, in words
    const auto callingFirst = [&](const std::vector<u32>& before, const std::vector<u32>& after) {
        std::vector<u32> w = {addiu(sp, sp, 0xFFF8), sw(ra, sp, 4)};
        w.insert(w.end(), before.begin(), before.end());
        w.insert(w.end(), {jal(B + callee * 4), 0});
        w.insert(w.end(), after.begin(), after.end());
        w.insert(w.end(), {lwAt(ra, sp, 4), jr(ra), addiu(sp, sp, 8)});
        return w;
    };
    const std::vector<u32> loThenMult = {mflo, mult, jr(ra), 0};
    const struct {
        const char* name;
        std::vector<u32> words;
        std::vector<u32> starts;
        u64 reg;
        bool readFirst;
        // clang-format off
    } cases[] = {
        {"reads LO, then multiplies", {mflo, mult, jr(ra), 0}, {0}, 1, true},
        {"reads HI, then divides", {mfhi, special(a0, a1, 0, 0, 26), jr(ra), 0}, {0}, 1, true},
        {"sets HI alone, keeping LO, then multiplies", {mthi, mult, jr(ra), 0}, {0}, 1, true},
        {"multiplies, then reads LO", {mult, mflo, jr(ra), 0}, {0}, 1, false},
        {"calls one that reads LO first, then multiplies", join(callingFirst({}, {mult}), loThenMult), {0, callee},
         1, true},
        {"multiplies, then calls one that reads LO first", join(callingFirst({mult}, {}), loThenMult), {0, callee},
         1, false},
        {"reads a0, then overwrites it", {addu(v0, a0, 0), addiu(a0, 0, 1), jr(ra), 0}, {0}, bit(a0), true},
        {"reads f12, then overwrites it", {cop1(16, 0, 12, 0, 6), cop1(16, 0, 0, 12, 6), jr(ra), 0}, {0}, bit(32 + 12),
         true},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Module m(c.words, c.starts);
        const kt2l::CallSummary* f = m.summaries.find(B);
        ASSERT_NE(f, nullptr) << c.name;
        if (c.readFirst) {
            EXPECT_TRUE((f->params & c.reg) != 0 || (f->overwrites & c.reg) == 0) << c.name;
        } else {
            EXPECT_EQ(f->overwrites & c.reg, c.reg) << c.name;
        }
    }
}

} // namespace
