/*
 * Runs single vector instructions on a small register context and compares the result, written as
 * 32-bit words, with worked values; words rather than floats let a row tell -0 from +0. Rows of
 * OpCase give an instruction, its S and T lanes, the expected destination lanes and optional S, T
 * and destination prefixes, and runCases plays them. Comparisons and conditional moves drive a
 * VfpuContext by hand, because they also need the condition code in vcr[3]: sources, prefixes and
 * condition code are loaded first, then the instruction runs, then the result is read. A lane
 * expected to be kKeep must come through unwritten, which is how sizes, write masks and moves that
 * do not happen are checked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vfpu_words.h"

namespace {

using namespace kt2test::vfpu_values;
using kt2test::op2;
using kt2test::op3;
using kt2test::kKeep;
using kt2test::OpCase;
using kt2test::runCases;
using kt2test::VfpuContext;
using kt2test::vop;

// The condition code that vcmp with code leaves on s (vector 0x00) and t (0x01), from 0.
u32 compareBits(u32 code, int size, const u32 (&s)[4], const u32 (&t)[4], u32 sPrefix = 0xE4,
                u32 tPrefix = 0xE4) {
    VfpuContext c;
    c.setQuad(0, s);
    // Vector 0x00 starts at register 0 and vector 0x01 at register 4, so the two quads are the
    // operands named in the instruction.
    c.setQuad(4, t);
    // The default 0xE4 is the identity swizzle: read two bits at a time from the bottom it selects
    // lanes 0, 1, 2, 3, with no absolute, constant or negate bits set.
    c.c.vcr[0] = sPrefix;
    c.c.vcr[1] = tPrefix;
    // A compare leaves the bits of lanes beyond its size as they were, so the code starts from 0
    // to make the returned value depend on this compare alone.
    c.c.vcr[3] = 0;
    // The condition sits in the low bits of the instruction word, so it can simply be ORed in.
    c.run(vop(0x6C000000 | code, size, 0, 0x00, 0x01));
    return c.c.vcr[3];
}

TEST(VfpuVectorOps, TwoSourceGroups) {
    // clang-format off
    const OpCase cases[] = {
        {"vadd.q, S = 1/2 everywhere", op3(0x60000000, 4), {F4, F4, F4, F4}, {F1, F2, F3, F4},
         {F1H, 0x40200000, 0x40600000, 0x40900000}, 0xF0FF},
        {"vsub.q saturated to [0, 1]", op3(0x60800000, 4), {FH, F3, N2, F1}, {F1, F1, F1, FQ},
         {F0, F1, F0, 0x3F400000}, 0xE4, 0xE4, 0x55},
        {"vsub.t, T negated", op3(0x60800000, 3), {F1, F1, F1, F1}, {F1, F2, F3, F4},
         {F2, F3, F4, kKeep}, 0xE4, 0xE4 | 0xF0000},
        {"vdiv.p", op3(0x63800000, 2), {F1, F3}, {F2, F0}, {FH, Inf, kKeep, kKeep}},
        {"vsbn.s", op3(0x61000000, 1), {F1H}, {3}, {F12, kKeep, kKeep, kKeep}},
        {"vsbn.p keeps a zero", op3(0x61000000, 2), {F0, F1}, {3, 3}, {F0, F1, kKeep, kKeep}},
        {"vmul.t", op3(0x64000000, 3), {F2, N1, FH}, {F3, F4, F4}, {0x40C00000, 0xC0800000, F2, kKeep}},
        {"vdot.q in double", op3(0x64800000, 4), {0x4CBEBC20, F1, 0xCCBEBC20, F0}, {F1, F1, F1, F0},
         {F1, kKeep, kKeep, kKeep}},
        {"vscl.q", op3(0x65000000, 4), {F1, F2, F3, F4}, {FH, F8, F8, F8}, {FH, F1, F1H, F2}},
        {"vhdp.q", op3(0x66000000, 4), {F1, F2, F3, 0x41100000}, {F1, F1, F1, 0x41200000},
         {0x41800000, kKeep, kKeep, kKeep}},
        {"vcrs.t", op3(0x66800000, 3), {F1, F2, F3}, {F4, F5, 0x40C00000}, {F12, F12, F5, kKeep}},
        {"vdet.p", op3(0x67000000, 2), {F1, F2}, {F3, F4}, {N2, kKeep, kKeep, kKeep}},
        {"vmin.p: -0 and +0 give the second", op3(0x6D000000, 2), {N0, F1}, {F0, NaN}, {F0, F1, kKeep, kKeep}},
        {"vmax.p: NaN beyond 1", op3(0x6D800000, 2), {F1, N0}, {NaN, F0}, {NaN, F0, kKeep, kKeep}},
        {"vmin.q subnormals equal zero, -inf lowest", op3(0x6D000000, 4), {0x00000001, NInf, F1, NaN},
         {F0, N1, Inf, Inf}, {F0, NInf, F1, Inf}},
        {"vscmp.q", op3(0x6E800000, 4), {F1, F1, F2, NaN}, {F2, F1, F1, F1}, {N1, F0, F1, F1}},
        {"vscmp.p equal infinities", op3(0x6E800000, 2), {Inf, NaN}, {Inf, NaN}, {F0, F0, kKeep, kKeep}},
        {"vsge.q", op3(0x6F000000, 4), {F1, F2, NaN, F3}, {F2, F2, F1, NaN}, {F0, F1, F0, F0}},
        {"vslt.q", op3(0x6F800000, 4), {F1, F2, NaN, F3}, {F2, F2, F1, NaN}, {F1, F0, F0, F0}},
    };
    // clang-format on
    runCases(cases, std::size(cases));
}

// Every family that reads a source or writes through the destination prefix, with a prefix of
// each kind it honours; each result differs from the one without the prefix.
TEST(VfpuVectorOps, EveryFamilyHonoursItsPrefixes) {
    // A source prefix holds a two-bit lane selector per lane from bit 0. The low bits of 0xE1 are
    // 00 01, so lane 0 reads lane 1 and lane 1 reads lane 0, while lanes 2 and 3 stay in place.
    constexpr u32 kSwapPair = 0xE1;          // lanes 0 and 1 exchanged
    // Negate flags are one bit per lane from bit 16, so 0x10000 alone negates lane 0 and 0xF0000
    // negates four lanes.
    constexpr u32 kNegPair = 0xE4 | 0x30000; // lanes 0 and 1 negated
    // Absolute flags are one bit per lane from bit 8. On a lane that is also marked constant the
    // flag picks from a second set of constants instead: 0x1100 gives 3 where 0x1000 gives 0.
    constexpr u32 kAbsPair = 0xE4 | 0x300;   // lanes 0 and 1 absolute
    // Constant flags are one bit per lane from bit 12, and the lane's selector then names a value
    // instead of a lane: 0, 1, 2 and 3 give 0, 1, 2 and 1/2. The low nibble of 0xEF is 11 11,
    // selector 3 for both lanes.
    constexpr u32 kHalfPair = 0xEF | 0x3000; // lanes 0 and 1 the constant 1/2
    // The destination prefix has its own layout: a two-bit saturation mode per lane from bit 0,
    // where 1 means [0, 1], and a write mask from bit 8, so 0x900 leaves lanes 0 and 3 unwritten.
    constexpr u32 kClampUnitPair = 0x05;     // lanes 0 and 1 saturated to [0, 1]
    // Mode 3 in both lanes, binary 11 11, is the signed range.
    constexpr u32 kClampSignedPair = 0x0F;   // lanes 0 and 1 saturated to [-1, 1]
    constexpr u32 F6 = 0x40C00000, F7 = 0x40E00000, F10 = 0x41200000;
    auto v4 = [](u32 op, int size) { return op2(0xD0000000 | op << 16, size); };
    // The sub-operation goes in from bit 21 and a five-bit immediate from bit 16. vwbn has an
    // eight-bit exponent that spans both fields, hence the split in its rows: 130 becomes sub 24 +
    // 4 and immediate 2, which together equal 130 shifted to bit 16.
    auto jump = [](u32 sub, u32 imm, int size) {
        return op2(0xD0000000 | sub << 21 | imm << 16, size);
    };
    // Single results use the prefix of lane 0: vdot.p gives 1 + 2 = 3, saturated to 1. Where an
    // instruction replaces a lane, the prefix comes first: vhdp.t turns S into -1, 2, -3, the last
    // lane then becomes 1, and the sum is -1 + 2 + 4 = 5. vsocp.s saturates on its own: with S
    // negated to -1/4, 1 + 1/4 gives 1 and -1/4 gives 0.
    auto v9 = [](u32 op, int size) { return op2(0xD0400000 | op << 16, size); };
    // clang-format off
    const OpCase cases[] = {
        // vfpu0
        {"vadd.q masked lanes 0 and 3", op3(0x60000000, 4), {F1, F1, F1, F1}, {F1, F1, F1, F1},
         {kKeep, F2, F2, kKeep}, 0xE4, 0xE4, 0x900},
        {"vdiv.p, T the constant 2", op3(0x63800000, 2), {F1, F4}, {F3, F3}, {FH, F2, kKeep, kKeep},
         0xE4, 0xEA | 0x3000},
        {"vsbn.s, S negated", op3(0x61000000, 1), {F1H}, {3}, {0xC1400000, kKeep, kKeep, kKeep},
         0xE4 | 0x10000},
        // vfpu1
        {"vmul.p, S swizzled", op3(0x64000000, 2), {F2, F3}, {F2, F2}, {F6, F4, kKeep, kKeep}, kSwapPair},
        {"vdot.t, T absolute", op3(0x64800000, 3), {F1, F2, F3}, {N1, N1, N1}, {F6, kKeep, kKeep, kKeep},
         0xE4, 0xE4 | 0x700},
        {"vdot.p saturated by lane 0's mode", op3(0x64800000, 2), {F1, F2}, {F1, F1},
         {F1, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x01},
        {"vscl.p, T on the copied scalar", op3(0x65000000, 2), {F2, F4}, {F8}, {0x41800000, 0xC2000000, kKeep, kKeep},
         0xE4, 0xE4 | 0x20000},
        {"vhdp.t, S before the last lane becomes 1", op3(0x66000000, 3), {F1, F2, F3}, {F1, F1, F4},
         {F5, kKeep, kKeep, kKeep}, 0xE4 | 0x50000},
        {"vcrs.t masked lane 1", op3(0x66800000, 3), {F1, F2, F3}, {F4, F5, F6}, {F12, kKeep, F5, kKeep},
         0xE4, 0xE4, 0x200},
        {"vdet.p, S absolute", op3(0x67000000, 2), {N1, F2}, {F3, F4}, {N2, kKeep, kKeep, kKeep}, kAbsPair},
        // vfpu3
        {"vmin.p, T negated", op3(0x6D000000, 2), {F1, F2}, {F2, F1}, {N2, N1, kKeep, kKeep}, 0xE4, kNegPair},
        {"vmax.p saturated to [-1, 1]", op3(0x6D800000, 2), {F3, N3}, {F0, N2}, {F1, N1, kKeep, kKeep},
         0xE4, 0xE4, kClampSignedPair},
        {"vscmp.p, S swizzled", op3(0x6E800000, 2), {F1, F2}, {F1, F1}, {F1, F0, kKeep, kKeep}, kSwapPair},
        {"vsge.p, S the constant 0", op3(0x6F000000, 2), {F2, F2}, {F1, F1}, {F0, F1, kKeep, kKeep}, 0xE4 | 0x1000},
        {"vslt.p masked lane 0", op3(0x6F800000, 2), {F1, F1}, {F2, F2}, {kKeep, F1, kKeep, kKeep},
         0xE4, 0xE4, 0x100},
        // vfpu4
        {"vneg.p of absolute values", v4(2, 2), {N1, F2}, {}, {N1, N2, kKeep, kKeep}, kAbsPair},
        {"vabs.p then negated", v4(1, 2), {N1, F2}, {}, {N1, N2, kKeep, kKeep}, kNegPair},
        {"vrcp.p saturated to [0, 1]", v4(16, 2), {FH, N2}, {}, {F1, F0, kKeep, kKeep}, 0xE4, 0xE4, kClampUnitPair},
        {"vsqrt.p, S absolute", v4(22, 2), {0xC0800000, F4}, {}, {F2, F2, kKeep, kKeep}, kAbsPair},
        {"vsin.s, S the constant 1", v4(18, 1), {F0}, {}, {F1, kKeep, kKeep, kKeep}, 0xE5 | 0x1000},
        {"vzero.q masked lane 2", v4(6, 4), {F4, F4, F4, F4}, {}, {F0, F0, kKeep, F0}, 0xE4, 0xE4, 0x400},
        // Further operations of opcode 0x34
        {"vcst.p saturated on lane 1", jump(3, 9, 2), {}, {}, {0x40490FDB, F1, kKeep, kKeep}, 0xE4, 0xE4, 0x4},
        {"vf2iz.p, S negated", jump(17, 0, 2), {F1H, F3}, {}, {0xFFFFFFFF, 0xFFFFFFFD, kKeep, kKeep}, kNegPair},
        {"vi2f.p, S swizzled", jump(20, 0, 2), {1, 2}, {}, {F2, F1, kKeep, kKeep}, kSwapPair},
        {"vi2f.p saturated to [0, 1]", jump(20, 0, 2), {2, 0xFFFFFFFF}, {}, {F1, F0, kKeep, kKeep},
         0xE4, 0xE4, kClampUnitPair},
        {"vcmovt.p, S negated", jump(21, 0, 2), {F1, F2}, {}, {N1, N2, kKeep, kKeep}, kNegPair},
        {"vcmovt.p saturated and masked", jump(21, 0, 2), {F2, NH}, {}, {F1, kKeep, kKeep, kKeep},
         0xE4, 0xE4, 0x200 | kClampUnitPair},
        {"vwbn.s, S negated", jump(24 + (130 >> 5), 130 & 31, 1), {F1H}, {}, {0xC1180000, kKeep, kKeep, kKeep},
         0xE4 | 0x10000},
        // vfpu9
        {"vsrt1.q, S negated", v9(0, 4), {F1, F2, F3, F4}, {}, {N2, N1, 0xC0800000, N3}, 0xE4 | 0xF0000},
        {"vsrt4.q saturated to [0, 1]", v9(9, 4), {F1, F3, F2, F4}, {}, {F1, F1, F1, F1}, 0xE4, 0xE4, 0x55},
        {"vbfy1.q masked lanes 1 and 3", v9(2, 4), {F1, F2, F3, F4}, {}, {F3, kKeep, F7, kKeep},
         0xE4, 0xE4, 0xA00},
        {"vocp.p, S the constant 1/2", v9(4, 2), {F4, F4}, {}, {FH, FH, kKeep, kKeep}, kHalfPair},
        {"vsocp.s, S negated", v9(5, 1), {FQ}, {}, {F1, F0, kKeep, kKeep}, 0xE4 | 0x10000},
        {"vfad.q, S absolute", v9(6, 4), {N1, N2, N3, 0xC0800000}, {}, {F10, kKeep, kKeep, kKeep}, 0xE4 | 0xF00},
        {"vavg.p saturated", v9(7, 2), {F2, F4}, {}, {F1, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x1},
        {"vsgn.p, S negated", v9(10, 2), {F2, N1}, {}, {N1, F1, kKeep, kKeep}, kNegPair},
    };
    // clang-format on
    runCases(cases, std::size(cases));

    // vcmp reads both sources through their prefixes.
    EXPECT_EQ(compareBits(2, 2, {F1, F2}, {F0, F3}, kNegPair), 0x33u) << "lt.p, S negated";
    // Without the prefix -1 would differ from 1 and the code would be 0x12: lane 1 and the any
    // bit. With T read as 1, 2 both lanes match, which adds lane 0 and the all bit and gives 0x33.
    EXPECT_EQ(compareBits(1, 2, {F1, F2}, {N1, F2}, 0xE4, kAbsPair), 0x33u) << "eq.p, T absolute";
    // Only lane 0 becomes the constant 0; lane 1 still reads 1, so the result is bit 0 plus the
    // any bit, 0x11.
    EXPECT_EQ(compareBits(8, 2, {F1, F1}, {}, 0xE4 | 0x1000), 0x11u) << "zero.p, S the constant 0";
}

// Min, max, the sort rows and the comparisons order signed zeros and subnormals: the sort key
// makes zeros and subnormals equal (min and max then give the second operand), the comparisons
// and vscmp take them as the floats they are. Each pair appears in both orders.
TEST(VfpuVectorOps, SignedZerosAndSubnormalsInBothOrders) {
    // The smallest positive and negative subnormals and the largest subnormal; 0x00800000 in the
    // rows is the smallest normal float and so no longer ties with zero. When keys tie, a sort
    // writes the second operand of the pair for both its min and its max: the pair -0, +0 comes
    // out as +0, +0, and the reversed pair as -0, -0.
    constexpr u32 Sub = 0x00000001, NSub = 0x80000001, BigSub = 0x007FFFFF;
    // clang-format off
    const OpCase cases[] = {
        {"vmin.q", op3(0x6D000000, 4), {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, {F0, N0, F0, Sub}},
        {"vmin.q negative subnormals", op3(0x6D000000, 4), {NSub, F0, BigSub, 0x00800000},
         {F0, NSub, NSub, BigSub}, {F0, NSub, NSub, BigSub}},
        {"vmax.q", op3(0x6D800000, 4), {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, {F0, N0, F0, Sub}},
        {"vmax.q negative subnormals", op3(0x6D800000, 4), {NSub, F0, BigSub, 0x00800000},
         {F0, NSub, NSub, BigSub}, {F0, NSub, NSub, 0x00800000}},
        {"vsrt1.q", 0xD0400000 | kt2test::sizeBits(4) | 0x04, {N0, F0, Sub, F0}, {}, {F0, F0, F0, F0}},
        {"vsrt1.q reversed", 0xD0400000 | kt2test::sizeBits(4) | 0x04, {F0, N0, F0, Sub}, {}, {N0, N0, Sub, Sub}},
        {"vsrt3.q", 0xD0480000 | kt2test::sizeBits(4) | 0x04, {N0, F0, NSub, F0}, {}, {F0, F0, F0, F0}},
        {"vsrt3.q reversed", 0xD0480000 | kt2test::sizeBits(4) | 0x04, {F0, N0, F0, NSub}, {}, {N0, N0, NSub, NSub}},
        {"vscmp.q", op3(0x6E800000, 4), {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, {F0, F0, F1, N1}},
        {"vsge.q", op3(0x6F000000, 4), {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, {F1, F1, F1, F0}},
        {"vslt.q", op3(0x6F800000, 4), {N0, F0, NSub, F0}, {F0, N0, F0, NSub}, {F0, F0, F1, F0}},
    };
    // clang-format on
    runCases(cases, std::size(cases));

    struct CmpCase {
        const char* name;
        u32 code;
        u32 s[4];
        u32 t[4];
        // Bits 0 to 3 are the lanes, bit 4 is set when any compared lane holds and bit 5 when all
        // of them do.
        u32 cc;
    };
    const CmpCase cmps[] = {
        {"eq: zeros equal, a subnormal is not zero", 1, {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, 0x13},
        {"lt", 2, {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, 0x18},
        {"le", 3, {N0, F0, NSub, F0}, {F0, N0, F0, NSub}, 0x17},
        {"gt", 7, {N0, F0, Sub, F0}, {F0, N0, F0, Sub}, 0x14},
        {"zero", 8, {N0, F0, Sub, NSub}, {}, 0x13},
        {"not zero", 12, {N0, F0, Sub, NSub}, {}, 0x1C},
    };
    // For the eq row the two zero pairs match and the two subnormal pairs do not: bits 0 and 1
    // plus the any bit give 0x13.
    for (const CmpCase& k : cmps) EXPECT_EQ(compareBits(k.code, 4, k.s, k.t), k.cc) << k.name;
}

// Runs each of the sixteen conditions and checks the whole condition code. The any and all bits
// are formed from the compared lanes alone: eq.t on equal vectors gives 0x37 when bit 3 was clear,
// with the all bit set, and 0x3F when it was set. NaN makes the ordered conditions and eq false
// but ne true, and it counts as not zero.
TEST(VfpuVectorOps, CompareSetsConditionBits) {
    struct Case {
        const char* name;
        u32 code;
        int size;
        u32 s[4];
        u32 t[4];
        // The code before the compare. A nonzero value shows what survives: 0x08 keeps lane 3
        // through a three-lane compare, and 0x3F shows that a four-lane "never" clears the any and
        // all bits too.
        u32 ccBefore;
        u32 ccAfter;
    };
    const Case cases[] = {
        {"eq.t on equal vectors keeps bit 3", 1, 3, {F1, F2, F3, F4}, {F1, F2, F3, F1}, 0x08, 0x3F},
        {"eq.t, bit 3 clear stays clear", 1, 3, {F1, F2, F3, F4}, {F1, F2, F3, F1}, 0x00, 0x37},
        {"eq.p with a NaN", 1, 2, {NaN, F1}, {NaN, F1}, 0x00, 0x12},
        {"never", 0, 4, {F1, F1, F1, F1}, {F1, F1, F1, F1}, 0x3F, 0x00},
        {"always.s", 4, 1, {F1}, {F2}, 0x00, 0x31},
        {"lt.q, NaN is false", 2, 4, {F1, F2, NaN, F1}, {F2, F2, F1, NaN}, 0x00, 0x11},
        {"le.q", 3, 4, {F1, F2, F3, NaN}, {F2, F2, F2, F1}, 0x00, 0x13},
        {"ne.q, NaN is true", 5, 4, {F1, F2, NaN, F1}, {F1, F1, F1, NaN}, 0x00, 0x1E},
        {"ge.q", 6, 4, {F1, F2, F3, NaN}, {F2, F2, F2, F1}, 0x00, 0x16},
        {"gt.q", 7, 4, {F1, F2, F3, NaN}, {F2, F2, F2, F1}, 0x00, 0x14},
        {"zero.q", 8, 4, {F0, N0, F1, NaN}, {}, 0x00, 0x13},
        {"nan.q", 9, 4, {F0, NaN, Inf, 0xFF800001}, {}, 0x00, 0x1A},
        {"inf.q", 10, 4, {F0, NaN, Inf, NInf}, {}, 0x00, 0x1C},
        {"nan or inf.q", 11, 4, {F0, NaN, Inf, NInf}, {}, 0x00, 0x1E},
        {"not zero.t: NaN counts", 12, 3, {NaN, F0, F1}, {}, 0x08, 0x1D},
        {"not NaN.t", 13, 3, {NaN, F0, F1}, {}, 0x08, 0x1E},
        {"not inf.q", 14, 4, {F0, NaN, Inf, NInf}, {}, 0x00, 0x13},
        {"finite.q", 15, 4, {F0, NaN, Inf, F1}, {}, 0x00, 0x19},
    };
    for (const Case& k : cases) {
        // A fresh context for each row keeps condition bits of one compare from reaching the next,
        // where they would survive in lanes beyond the size.
        VfpuContext c;
        c.setQuad(0, k.s);
        c.setQuad(4, k.t);
        c.c.vcr[3] = k.ccBefore;
        c.run(vop(0x6C000000 | k.code, k.size, 0, 0x00, 0x01));
        EXPECT_EQ(c.c.vcr[3], k.ccAfter) << k.name;
    }
}

// Checks the operations that take S alone or no source at all. Angles are in quarter turns, so
// vsin of 1 is 1, vcos of 1 is exactly 0, and vasin of 1/2 is 1/3. Sign operations touch just the
// sign bit, even on a NaN, and the saturating ones pass a NaN through. The swizzle 0x1B reads the
// lanes in reverse, and an operation that is not implemented must leave the destination as it was.
TEST(VfpuVectorOps, OneOperandGroup) {
    auto v4 = [](u32 op, int size) { return op2(0xD0000000 | op << 16, size); };
    // clang-format off
    const OpCase cases[] = {
        {"vmov.q swizzled", v4(0, 4), {F1, F2, F3, F4}, {}, {F4, F3, F2, F1}, 0x1B},
        {"vabs.q", v4(1, 4), {N1, F2, N0, 0xFFC00000}, {}, {F1, F2, F0, NaN}},
        {"vabs.s of the constant 3", v4(1, 1), {F0}, {}, {F3, kKeep, kKeep, kKeep}, 0x1100},
        {"vneg.q", v4(2, 4), {N1, F2, F0, NaN}, {}, {F1, 0xC0000000, N0, 0xFFC00000}},
        {"vidt.q", v4(3, 4), {F4, F4, F4, F4}, {}, {F1, F0, F0, F0}},
        {"vsat0.q", v4(4, 4), {N0, FH, F1H, NaN}, {}, {F0, FH, F1, NaN}},
        {"vsat1.q", v4(5, 4), {0xBFC00000, FH, F1H, NaN}, {}, {N1, FH, F1, NaN}},
        {"vzero.t", v4(6, 3), {F4, F4, F4}, {}, {F0, F0, F0, kKeep}},
        {"vone.p", v4(7, 2), {F4, F4}, {}, {F1, F1, kKeep, kKeep}},
        {"vrcp.p", v4(16, 2), {F2, F0}, {}, {FH, Inf, kKeep, kKeep}},
        {"vrsq.p", v4(17, 2), {F4, 0x3E800000}, {}, {FH, F2, kKeep, kKeep}},
        {"vsin.q", v4(18, 4), {F1, F2, N0, Inf}, {}, {F1, F0, N0, NaN}},
        {"vsin.p of 3 and -1", v4(18, 2), {F3, N1}, {}, {N1, N1, kKeep, kKeep}},
        {"vcos.q", v4(19, 4), {F1, F0, F2, NaN}, {}, {F0, F1, N1, NaN}},
        {"vexp2.p", v4(20, 2), {F3, N1}, {}, {F8, FH, kKeep, kKeep}},
        {"vlog2.p", v4(21, 2), {F8, FH}, {}, {F3, N1, kKeep, kKeep}},
        {"vsqrt.p", v4(22, 2), {F4, 0x40100000}, {}, {F2, F1H, kKeep, kKeep}},
        {"vasin.p in quarter turns", v4(23, 2), {F1, FH}, {}, {F1, 0x3EAAAAAB, kKeep, kKeep}},
        {"vnrcp.p", v4(24, 2), {F2, 0xC0800000}, {}, {NH, FQ, kKeep, kKeep}},
        {"vnsin.s", v4(26, 1), {F1}, {}, {N1, kKeep, kKeep, kKeep}},
        {"vrexp2.p", v4(28, 2), {F1, N2}, {}, {FH, F4, kKeep, kKeep}},
        {"not implemented writes nothing", v4(25, 4), {F1, F1, F1, F1}, {}, {kKeep, kKeep, kKeep, kKeep}},
    };
    // clang-format on
    runCases(cases, std::size(cases));

    // These two results are tested with isnan outside the table, since a row would demand one
    // exact NaN word, sign and payload included.
    VfpuContext c;
    c.set(0, N1);
    c.run(v4(17, 1));
    EXPECT_TRUE(std::isnan(c.c.v[16])); // vrsq of a negative
    c.set(0, N1);
    c.run(v4(22, 1));
    EXPECT_TRUE(std::isnan(c.c.v[16])); // vsqrt of a negative
}

// Checks constants, float to integer conversions and back, and vwbn. Conversions clamp: 3e9 gives
// 0x7FFFFFFF, -3e9 gives 0x80000000, and NaN gives the positive limit. The immediate scales by a
// power of two, so 1.5 with 16 becomes 98304, or 0x18000, and vi2f divides by it again. The
// rounding modes differ on the same kind of input: vf2in takes 2.5 to 2 and 3.5 to 4, vf2iu takes
// 1.1 to 2, and vf2id takes -1.1 to -2. The destination prefix masks integer results but does not
// saturate them.
TEST(VfpuVectorOps, ConstantsConversionsAndExponentWrap) {
    // vwbn sets the exponent and shifts the mantissa, hidden bit included, by the distance. For
    // 1.5 and exponent 130 the distance is 3: 0xC00000 >> 3 is 0x180000, giving 0x41180000. For
    // 150 the distance 23 counts as 7, so the mantissa is 0x18000. Zero has no hidden bit and
    // yields the bare exponent. In the two-lane row lane 1 comes out as it went in.
    auto jump = [](u32 sub, u32 imm, int size) {
        return op2(0xD0000000 | sub << 21 | imm << 16, size);
    };
    // clang-format off
    const OpCase cases[] = {
        {"vcst.q pi", jump(3, 9, 4), {}, {}, {0x40490FDB, 0x40490FDB, 0x40490FDB, 0x40490FDB}},
        {"vcst.p largest float", jump(3, 1, 2), {}, {}, {0x7F7FFFFF, 0x7F7FFFFF, kKeep, kKeep}},
        {"vcst.s beyond the table", jump(3, 25, 1), {}, {}, {F0, kKeep, kKeep, kKeep}},
        {"vf2iz.q limits", jump(17, 0, 4), {0x4F32D05E, 0xCF32D05E, NaN, 0xC02CCCCD}, {},
         {0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFE}},
        {"vf2iz.s scaled by 2^16", jump(17, 16, 1), {F1H}, {}, {0x18000, kKeep, kKeep, kKeep}},
        {"vf2iz.p is never saturated", jump(17, 0, 2), {0x406CCCCD, N1}, {}, {3, 0xFFFFFFFF, kKeep, kKeep},
         0xE4, 0xE4, 0x55},
        {"vf2iz.p write mask", jump(17, 0, 2), {F3, F4}, {}, {kKeep, 4, kKeep, kKeep}, 0xE4, 0xE4, 0x100},
        {"vf2in.q ties to even", jump(16, 0, 4), {0x40200000, 0x40600000, 0xC0200000, FH}, {}, {2, 4, 0xFFFFFFFE, 0}},
        {"vf2iu.p", jump(18, 0, 2), {0x3F8CCCCD, 0xBF8CCCCD}, {}, {2, 0xFFFFFFFF, kKeep, kKeep}},
        {"vf2id.p", jump(19, 0, 2), {0x3F8CCCCD, 0xBF8CCCCD}, {}, {1, 0xFFFFFFFE, kKeep, kKeep}},
        {"vi2f.p scaled by 2^-16", jump(20, 16, 2), {0x10000, 0xFFFF0000}, {}, {F1, N1, kKeep, kKeep}},
        {"vi2f.s", jump(20, 0, 1), {0xFFFFFFFE}, {}, {N2, kKeep, kKeep, kKeep}},
        {"vwbn.s exponent up", jump(24 + (130 >> 5), 130 & 31, 1), {F1H}, {}, {0x41180000, kKeep, kKeep, kKeep}},
        {"vwbn.s same exponent", jump(24 + (127 >> 5), 127 & 31, 1), {F1H}, {}, {F1H, kKeep, kKeep, kKeep}},
        {"vwbn.p exponent down", jump(24 + (126 >> 5), 126 & 31, 2), {0xBFC00000, F2}, {}, {N0 | 0x3F000000, F2, kKeep, kKeep}},
        {"vwbn.s of zero", jump(24 + (130 >> 5), 130 & 31, 1), {F0}, {}, {0x41000000, kKeep, kKeep, kKeep}},
        {"vwbn.s shifts by the distance modulo 16", jump(24 + (150 >> 5), 150 & 31, 1), {F1H}, {},
         {0x4B018000, kKeep, kKeep, kKeep}},
    };
    // clang-format on
    runCases(cases, std::size(cases));

    // The whole vcst table; indices 20 to 31 give 0.
    const u32 constants[20] = {
        0x00000000, 0x7F7FFFFF, 0x3FB504F3, 0x3F3504F3, 0x3F906EBB, 0x3F22F983, 0x3EA2F983,
        0x3F490FDB, 0x3FC90FDB, 0x40490FDB, 0x402DF854, 0x3FB8AA3B, 0x3EDE5BD9, 0x3F317218,
        0x40135D8E, 0x40C90FDB, 0x3F060A92, 0x3E9A209B, 0x40549A78, 0x3F5DB3D7,
    };
    // Goes through every value of the five-bit immediate, including those past the end of the
    // table.
    for (u32 index = 0; index < 32; ++index) {
        VfpuContext c;
        // The marker tells a 0 that was really written from a destination left alone, which
        // matters for index 0 and for 20 to 31.
        c.set(16, kKeep);
        c.run(jump(3, index, 1));
        EXPECT_EQ(c.bits(16), index < 20 ? constants[index] : 0u) << "vcst " << index;
    }
}

// Checks vcmovt and vcmovf against one fixed condition code. Immediates 0 to 5 test that single
// bit for the whole vector, 6 tests each lane's own bit, and 7 acts as a bit that is always clear,
// so vcmovt never moves and vcmovf always does. A lane that is not moved is still written, with
// the old destination value read through the T prefix.
TEST(VfpuVectorOps, ConditionalMoves) {
    struct Case {
        const char* name;
        u32 imm3;
        // 0 moves when the tested bit is set (vcmovt), 1 when it is clear (vcmovf).
        u32 tf;
        u32 out[4];
        u32 tPrefix = 0xE4;
    };
    const u32 s[4] = {F1, F2, F3, F4};
    // The marker with its sign bit flipped, which is what a negating T prefix makes of a kept
    // lane.
    const u32 kNeg = kKeep ^ 0x80000000;
    const Case cases[] = {
        {"vcmovt per lane", 6, 0, {F1, kKeep, F3, kKeep}},
        {"vcmovf per lane", 6, 1, {kKeep, F2, kKeep, F4}},
        {"vcmovt on a set bit", 0, 0, {F1, F2, F3, F4}},
        {"vcmovt on a clear bit", 1, 0, {kKeep, kKeep, kKeep, kKeep}},
        {"vcmovf on a clear bit", 1, 1, {F1, F2, F3, F4}},
        {"vcmovt on the any bit", 4, 0, {F1, F2, F3, F4}},
        {"vcmovt 7 never", 7, 0, {kKeep, kKeep, kKeep, kKeep}},
        {"vcmovf 7 always", 7, 1, {F1, F2, F3, F4}},
        {"the kept value gets the T prefix", 1, 0, {kNeg, kNeg, kNeg, kNeg}, 0xE4 | 0xF0000},
    };
    for (const Case& k : cases) {
        VfpuContext c;
        c.setQuad(0, s);
        // The old destination is an input here, so it has to be loaded before the move runs.
        c.setQuad(16, {kKeep, kKeep, kKeep, kKeep});
        // Binary 01 0101: bits 1, 3 and the all bit are clear, so the rows can pick a set or a
        // clear bit by number.
        c.c.vcr[3] = 0x15; // lanes 0 and 2, and the any bit
        c.c.vcr[1] = k.tPrefix;
        // The set/clear choice is bit 19 and the condition number takes bits 16 to 18.
        c.run(op2(0xD2A00000 | k.tf << 19 | k.imm3 << 16, 4));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.bits(16 + i), k.out[i]) << k.name << " lane " << i;
    }
}

// Checks operations that combine lanes of one source. vsrt1 and vsrt3 order the neighbours 0/1 and
// 2/3, vsrt2 and vsrt4 the pairs 0/3 and 1/2; the first two put the smaller value first, the last
// two the larger. vbfy2 adds and subtracts lanes two apart: 1 + 3, 2 + 4, 1 - 3, 2 - 4. vsocp
// writes twice as many lanes as it reads, 1 - x then x, each held to [0, 1], so 2 gives 0 and 1.
// vavg divides by the operand size: (1 + 2 + 3) / 3 = 2. vsgn takes a subnormal as 0 and a
// positive NaN as 1.
TEST(VfpuVectorOps, SortButterflyAndSums) {
    auto v9 = [](u32 op, int size) { return op2(0xD0400000 | op << 16, size); };
    const OpCase cases[] = {
        {"vsrt1.q", v9(0, 4), {F2, F1, F3, N1}, {}, {F1, F2, N1, F3}},
        {"vsrt2.q", v9(1, 4), {F4, F3, F1, F2}, {}, {F2, F1, F3, F4}},
        {"vbfy1.q", v9(2, 4), {F1, F2, F3, F4}, {}, {F3, N1, 0x40E00000, N1}},
        {"vbfy2.q", v9(3, 4), {F1, F2, F3, F4}, {}, {F4, 0x40C00000, N2, N2}},
        {"vbfy1.p reads zeros beyond the size",
         v9(2, 2),
         {F1, F2, F3, F4},
         {},
         {F3, N1, kKeep, kKeep}},
        {"vocp.p", v9(4, 2), {FQ, F2}, {}, {0x3F400000, N1, kKeep, kKeep}},
        {"vsocp.p", v9(5, 2), {FQ, F2}, {}, {0x3F400000, FQ, F0, F1}},
        {"vsocp.s", v9(5, 1), {F1H}, {}, {F0, F1, kKeep, kKeep}},
        {"vfad.q in double",
         v9(6, 4),
         {0x4CBEBC20, F1, 0xCCBEBC20, F0},
         {},
         {F1, kKeep, kKeep, kKeep}},
        {"vavg.q", v9(7, 4), {F1, F2, F3, F4}, {}, {0x40200000, kKeep, kKeep, kKeep}},
        {"vavg.t", v9(7, 3), {F1, F2, F3, F4}, {}, {F2, kKeep, kKeep, kKeep}},
        {"vsrt3.q", v9(8, 4), {F1, F2, N1, F3}, {}, {F2, F1, F3, N1}},
        {"vsrt4.q", v9(9, 4), {F1, F3, F2, F4}, {}, {F4, F3, F2, F1}},
        {"vsgn.q", v9(10, 4), {0x00000001, NInf, N0, NaN}, {}, {F0, N1, F0, F1}},
    };
    runCases(cases, std::size(cases));
}

} // namespace
