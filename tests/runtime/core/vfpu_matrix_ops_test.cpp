/*
 * Runs single VFPU instruction words and compares the registers they leave, for random numbers,
 * conversions, rotations and matrix operations. The conversion and rotation words sit in tables
 * handed to runCases, where kKeep marks a destination lane that must stay untouched and the
 * trailing numbers are the S, T and D prefixes. The random tests depend on state kept in the
 * control words, which seeding fills and a draw advances, so a sequence can be compared only after
 * seeding again. The matrix tests start from MatrixFixture, with known numbers in matrices 0 and 1
 * and results in matrix 2.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "guest_image.h"
#include "runtime/core/vfpu_testing.h"
#include "support/child_process.h"
#include "vfpu_words.h"

namespace {

using namespace kt2test::vfpu_values;
using kt2test::kKeep;
using kt2test::op2;
using kt2test::op3;
using kt2test::OpCase;
using kt2test::runCases;
using kt2test::VfpuContext;
using kt2test::vop;

// Builds a one-source word with op in the bits from 16 up. Values up to 31 stay below bit 21,
// which the base already sets: v7(18, 4) starts from 0xD0320000 before op2 adds the size and
// registers.
u32 v7(u32 op, int size) { return op2(0xD0200000 | op << 16, size); }

// ---- Random numbers ----------------------------------------------------------------------------

u32 vrnds() { return v7(0, 1); } // seed from scalar 0x00 (v[0])

// One scalar seed fills all eight state words, vcr[8] to vcr[15]. The exact bits are pinned
// because a changed seeding step would alter each later sequence.
TEST(VfpuRandom, SeedingFillsTheStateWords) {
    VfpuContext c;
    c.set(0, 0);
    c.run(vrnds());
    const u32 expected[8] = {0x3F88D225, 0x3F89A44B, 0x3F8E979D, 0x3F8B4897,
                             0x3F8C69CD, 0x3F8D2F3A, 0x3F85C37A, 0x3F86912E};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(c.c.vcr[8 + k], expected[k]) << k;
    // The seed goes through the S prefix: constant 1.0 seeds like the bits 0x3F800000.
    c.c.vcr[0] = 0x1001;
    // v[0] still holds 0 here, so a seeding that ignored the prefix would produce 0x3F88D225
    // again. In 0x1001, bit 12 turns lane 0 into a constant and selector 1 picks 1.0.
    c.run(vrnds());
    EXPECT_EQ(c.c.vcr[8], 0x3F8F6625u);
    EXPECT_EQ(c.c.vcr[15], 0x3F875D2Eu);
}

// The same seed is set before each variant, so the integer, 1-to-2 and 2-to-4 forms all draw the
// same raw outputs and can be checked against each other. The results land in matrix 1, column 0,
// from v[16] on.
TEST(VfpuRandom, SequencesRepeatAfterTheSameSeed) {
    VfpuContext c;
    c.set(0, 0);
    c.run(vrnds());
    c.run(v7(1, 1)); // vrndi.s
    u32 first = c.bits(16);
    c.run(v7(1, 1));
    u32 second = c.bits(16);
    EXPECT_NE(first, second);
    // Seeding put 0x3F8B4897 in this word. After two draws only its low four bits may differ from
    // the bits of 1.0.
    EXPECT_EQ(c.c.vcr[11] & 0xFFFFFFF0, 0x3F800000u); // the state words stay floats in [1, 2)

    c.run(vrnds());
    c.run(v7(1, 4)); // vrndi.q: the first output lands in lane 3
    EXPECT_EQ(c.bits(19), first);
    EXPECT_EQ(c.bits(18), second);
    // The integer outputs are kept as the reference for the float forms below. They are in lane
    // order, so raw[3] is the first draw and raw[0] the fourth.
    u32 raw[4] = {c.bits(16), c.bits(17), c.bits(18), c.bits(19)};

    c.run(vrnds());
    c.run(v7(2, 4)); // vrndf1.q
    for (int i = 0; i < 4; ++i) {
        // The float form keeps the low 23 bits of the integer as its mantissa and forces the
        // exponent of 1.0. A raw 0x12345678 would become 0x3FB45678, which is why the range is at
        // least 1 and below 2.
        EXPECT_EQ(c.bits(16 + i), (raw[i] & 0x7FFFFF) | 0x3F800000) << i;
        EXPECT_GE(c.c.v[16 + i], 1.0f);
        EXPECT_LT(c.c.v[16 + i], 2.0f);
    }
    c.run(vrnds());
    c.run(v7(3, 2)); // vrndf2.p
    // A pair is filled from its last lane down as well, so lane 1 takes the first draw, raw[3],
    // and lane 0 the second, raw[2]. The exponent bits 0x40000000 put the values in [2, 4).
    EXPECT_EQ(c.bits(17), (raw[3] & 0x7FFFFF) | 0x40000000);
    EXPECT_EQ(c.bits(16), (raw[2] & 0x7FFFFF) | 0x40000000);
}

// Drawing without seeding must behave as if vcr[8] to vcr[11] held the four words below, instead
// of getting stuck on an all-zero state.
TEST(VfpuRandom, ZeroStateUsesTheFixedStart) {
    VfpuContext zero;
    zero.run(v7(1, 1));
    VfpuContext start;
    const u32 words[4] = {0x3F8A7C15, 0x3F8B97F4, 0x3F8E3779, 0x3F800009};
    for (int k = 0; k < 4; ++k) start.c.vcr[8 + k] = words[k];
    start.run(v7(1, 1));
    VfpuContext other;
    // One non-zero word is enough to count as a state. The other three stay zero, and the draw
    // must not fall back to the fixed start.
    other.c.vcr[8] = 0x3F800001;
    other.run(v7(1, 1));
    EXPECT_EQ(zero.bits(16), start.bits(16));
    EXPECT_NE(zero.bits(16), other.bits(16));
    // Equal outputs alone could hide a different state, so the four words left after the draw must
    // agree too.
    for (int k = 8; k < 12; ++k) EXPECT_EQ(zero.c.vcr[k], start.c.vcr[k]) << k;
}

// Clamping would treat the random integers as floats and change them, so only the write mask of
// the D prefix applies. Both contexts draw from the same unseeded state. Lanes 0, 2 and 3 must
// therefore match, which also shows that masking lane 1 does not shift the sequence for the lanes
// after it.
TEST(VfpuRandom, IntegersIgnoreSaturation) {
    VfpuContext plain, saturated;
    plain.run(v7(1, 4));
    saturated.c.vcr[2] = 0x055 | 0x200; // clamp every lane, mask lane 1
    saturated.set(17, kKeep);
    saturated.run(v7(1, 4));
    for (int i : {0, 2, 3}) EXPECT_EQ(saturated.bits(16 + i), plain.bits(16 + i)) << i;
    EXPECT_EQ(saturated.bits(17), kKeep);
}

// ---- Conversions and colour packing ----------------------------------------------------------

TEST(VfpuConversions, HalvesBytesAndExponents) {
    // clang-format off
    const OpCase cases[] = {
        {"vf2h.q", v7(18, 4), {F1, N2, 0x47800000, 0x2EDBE6FF}, {}, {0xC0003C00, 0x00007C00, kKeep, kKeep}},
        {"vf2h.t pads with zero", v7(18, 3), {F1, F1, F1}, {}, {0x3C003C00, 0x00003C00, kKeep, kKeep}},
        {"vf2h.p is never saturated", v7(18, 2), {F2, F2}, {}, {0x40004000, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x5},
        {"vh2f.s", v7(19, 1), {0x3C003C00}, {}, {F1, F1, kKeep, kKeep}},
        {"vh2f.p", v7(19, 2), {0x3C00C000, 0x7C000000}, {}, {N2, F1, F0, Inf}},
        {"vh2f.p saturated", v7(19, 2), {0x3C00C000, 0x7C000000}, {}, {N1, F1, F0, F1}, 0xE4, 0xE4, 0xFF},
        {"vsbz.p", v7(22, 2), {0xC1400000, F12}, {}, {F1H, F12, kKeep, kKeep}},
        {"vsbz.s of infinity", v7(22, 1), {Inf}, {}, {F1, kKeep, kKeep, kKeep}},
        {"vsbz.s keeps a NaN", v7(22, 1), {0xFFC00001}, {}, {0xFFC00001, kKeep, kKeep, kKeep}},
        {"vsbz.s keeps a zero", v7(22, 1), {N0}, {}, {N0, kKeep, kKeep, kKeep}},
        {"vlgb.p", v7(23, 2), {F12, F12}, {}, {F3, F12, kKeep, kKeep}},
        {"vlgb.s of zero", v7(23, 1), {F0}, {}, {NInf, kKeep, kKeep, kKeep}},
        {"vlgb.s of a half", v7(23, 1), {FH}, {}, {N1, kKeep, kKeep, kKeep}},
        {"vlgb.s of infinity", v7(23, 1), {Inf}, {}, {Inf, kKeep, kKeep, kKeep}},
        {"vuc2i.s writes a quad", v7(24, 1), {0x000000FF}, {}, {0x7FFFFFFF, 0, 0, 0}},
        {"vuc2i.s", v7(24, 1), {0x80FF017F}, {}, {0x3FBFBFBF, 0x00808080, 0x7FFFFFFF, 0x40404040}},
        {"signed bytes", v7(25, 1), {0x80FF017F}, {}, {0x7F000000, 0x01000000, 0xFF000000, 0x80000000}},
        {"vus2i.s", v7(26, 1), {0xFFFF0001}, {}, {0x00008000, 0x7FFF8000, kKeep, kKeep}},
        {"vs2i.p", v7(27, 2), {0xFFFF0001, 0x80007FFF}, {}, {0x00010000, 0xFFFF0000, 0x7FFF0000, 0x80000000}},
        {"vi2uc.q", v7(28, 4), {0x7F800000, 0x80000000, 0x00800000, 0x12345678}, {}, {0x240100FF, kKeep, kKeep, kKeep}},
        {"vi2uc.s reads a quad", v7(28, 1), {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000}, {},
         {0xFFFFFFFF, kKeep, kKeep, kKeep}},
        {"vi2uc.q masked", v7(28, 4), {F1, F1, F1, F1}, {}, {kKeep, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x100},
        {"vi2c.q", v7(29, 4), {0x7F000000, 0x80000000, 0x01FFFFFF, 0xFF000000}, {}, {0xFF01807F, kKeep, kKeep, kKeep}},
        {"vi2us.q", v7(30, 4), {0x7FFF8000, 0x80000000, 0x00008000, 0x12345678}, {}, {0x0000FFFF, 0x24680001, kKeep, kKeep}},
        {"vi2s.t", v7(31, 3), {0x7FFF0000, 0x80000000, 0x12345678}, {}, {0x80007FFF, 0x00001234, kKeep, kKeep}},
        {"vt5650.q", op2(0xD0400000 | 27 << 16, 4), {0xFFFFFFFF, 0, 0x000000F8, 0x0000FC00}, {},
         {0x0000FFFF, 0x07E0001F, kKeep, kKeep}},
        {"vt5551.q", op2(0xD0400000 | 26 << 16, 4), {0x80000000, 0x7FFFFFFF, 0xFF000000, 0x00FF0000}, {},
         {0x7FFF8000, 0x7C008000, kKeep, kKeep}},
        {"vt4444.s", op2(0xD0400000 | 25 << 16, 1), {0x12345678, 0xABCDEF01, 0, 0}, {},
         {0xACE01357, kKeep, kKeep, kKeep}},
    };
    // clang-format on
    runCases(cases, std::size(cases));
}

// Every row that reads a source or writes through the destination prefix, with a prefix of each
// kind it honours; each result differs from the one without the prefix.
TEST(VfpuConversions, EveryRowHonoursItsPrefixes) {
    // Identity swizzle plus the negate bits of lanes 0 and 1. For vf2h.p it turns 1.0 and 2.0 into
    // -1.0 and -2.0, packed as 0xC000BC00. For vi2uc.q it sets the sign bit of lanes 0 and 1, so
    // those two count as negative integers and give byte 0, while lanes 2 and 3 give 0x3F800000 >>
    // 23 = 0x7F, hence 0x7F7F0000.
    constexpr u32 kNegPair = 0xE4 | 0x30000;
    // clang-format off
    const OpCase cases[] = {
        {"vrndf1.p saturated", v7(2, 2), {}, {}, {F1, F1, kKeep, kKeep}, 0xE4, 0xE4, 0x0F},
        {"vf2h.p, S negated", v7(18, 2), {F1, F2}, {}, {0xC000BC00, kKeep, kKeep, kKeep}, kNegPair},
        {"vh2f.s masked lane 1", v7(19, 1), {0x4000BC00}, {}, {N1, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x200},
        {"vh2f.s, S absolute", v7(19, 1), {0xC000BC00}, {}, {N1, F2, kKeep, kKeep}, 0xE4 | 0x100},
        {"vsbz.s, S the constant 3", v7(22, 1), {F2}, {}, {F1H, kKeep, kKeep, kKeep}, 0xE4 | 0x1100},
        {"vlgb.s saturated", v7(23, 1), {F12}, {}, {F1, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x1},
        {"vuc2i.s, a swizzle to lane 1 reads 0", v7(24, 1), {0x000000FF}, {}, {0, 0, 0, 0}, 0xE5},
        {"vuc2i.s masked lane 2", v7(24, 1), {0x80FF017F}, {}, {0x3FBFBFBF, 0x00808080, kKeep, 0x40404040},
         0xE4, 0xE4, 0x400},
        {"vus2i.s, S absolute", v7(26, 1), {0xFFFF0001}, {}, {0x00008000, 0x3FFF8000, kKeep, kKeep}, 0xE4 | 0x100},
        {"vs2i.p masked lane 3", v7(27, 2), {0xFFFF0001, 0x80007FFF}, {}, {0x00010000, 0xFFFF0000, 0x7FFF0000, kKeep},
         0xE4, 0xE4, 0x800},
        {"vi2uc.q, S negated", v7(28, 4), {F1, F1, F1, F1}, {}, {0x7F7F0000, kKeep, kKeep, kKeep}, kNegPair},
        {"vi2c.q, S the constant 1", v7(29, 4), {0, 0, 0, 0}, {}, {0x0000003F, kKeep, kKeep, kKeep}, 0xE5 | 0x1000},
        {"vi2us.p, S negated", v7(30, 2), {0x7FFF8000, 0x7FFF8000}, {}, {0xFFFF0000, kKeep, kKeep, kKeep},
         0xE4 | 0x10000},
        {"vi2s.p masked", v7(31, 2), {0x7FFF0000, 0x80000000}, {}, {kKeep, kKeep, kKeep, kKeep}, 0xE4, 0xE4, 0x100},
        {"vt5650.q, S reversed", op2(0xD0400000 | 27 << 16, 4), {0xFFFFFFFF, 0, 0x000000F8, 0x0000FC00}, {},
         {0x001F07E0, 0xFFFF0000, kKeep, kKeep}, 0x1B},
        {"vt4444.q masked lane 0", op2(0xD0400000 | 25 << 16, 4), {0x12345678, 0xABCDEF01, 0, 0}, {},
         {kKeep, 0, kKeep, kKeep}, 0xE4, 0xE4, 0x100},
    };
    // clang-format on
    runCases(cases, std::size(cases));
}

// ---- Matrix group ------------------------------------------------------------------------------

TEST(VfpuMatrix, RotationCrossAndQuaternionProducts) {
    // c names the lane that receives the cosine and k the lane that receives the sine; negate
    // flips the sine. The angle is in quarter turns, so an input of 1 gives cosine 0 and sine 1.
    // When c and k are equal, that lane gets the cosine and the remaining lanes all get the sine.
    // Otherwise the unnamed lanes are 0: vrot(2, 3, false, 4) with input 3 gives 0, 0, 0, -1.
    auto vrot = [](u32 c, u32 k, bool negate, int size) {
        return op2(0xF3A00000 | (negate ? 1u : 0u) << 20 | k << 18 | c << 16, size);
    };
    // clang-format off
    const OpCase cases[] = {
        {"vrot.p quarter turn", vrot(0, 1, false, 2), {F1}, {}, {F0, F1, kKeep, kKeep}},
        {"vrot.q sine everywhere", vrot(0, 0, false, 4), {F1}, {}, {F0, F1, F1, F1}},
        {"vrot.q negated sine", vrot(0, 0, true, 4), {F1}, {}, {F0, N1, N1, N1}},
        {"vrot.q three quarters", vrot(2, 3, false, 4), {F3}, {}, {F0, F0, F0, N1}},
        {"vrot.t negated angle", vrot(1, 0, false, 3), {F3}, {}, {F1, F0, F0, kKeep}, 0x10000, 0xE4, 0x15},
        {"vcrsp.t", op3(0xF2800000, 3), {F1, F2, F3}, {F4, F5, 0x40C00000}, {N3, 0x40C00000, N3, kKeep}},
        {"vcrsp.t, T swizzled to (0, 1, 0)", op3(0xF2800000, 3), {F1, F0, F0}, {F1, F0, F0}, {F0, F0, F1, kKeep},
         0xE4, 0x21},
        {"vqmul.q identity", op3(0xF2800000, 4), {F0, F0, F0, F1}, {F1, F2, F3, F4}, {F1, F2, F3, F4}},
        {"vqmul.q i*j = k", op3(0xF2800000, 4), {F1, F0, F0, F0}, {F0, F1, F0, F0}, {F0, F0, F1, F0}},
        {"vqmul.q, S negated", op3(0xF2800000, 4), {F1, F0, F0, F0}, {F0, F1, F0, F0}, {F0, F0, N1, F0},
         0xE4 | 0x10000},
        {"vcrsp.t saturated to [0, 1]", op3(0xF2800000, 3), {F1, F2, F3}, {F4, F5, 0x40C00000},
         {F0, F1, F0, kKeep}, 0xE4, 0xE4, 0x15},
        {"vrot.p masked lane 0", vrot(0, 1, false, 2), {F1}, {}, {kKeep, F1, kKeep, kKeep}, 0xE4, 0xE4, 0x100},
    };
    // clang-format on
    runCases(cases, std::size(cases));
}

// Matrix 0 = A (columns (1,2,3,4), (5,6,7,8), ...), matrix 1 = B; results go to matrix 2.
struct MatrixFixture {
    VfpuContext c;
    MatrixFixture() {
        // v[0] to v[15] become 1 to 16 and v[16] to v[31] become 17 to 32, so each source element
        // has its own value and a swapped index shows in the result.
        for (int i = 0; i < 32; ++i) c.setFloat(i, static_cast<float>(i + 1));
        // The result matrix starts as the marker, which lets a test see the elements an
        // instruction did not write.
        for (int i = 32; i < 48; ++i) c.set(i, kKeep);
    }
    // Matrix 2 begins at v[32] and its vectors are four apart whatever the operation's size, so
    // r(1, 0) reads v[36].
    float r(int vector, int element) const { return c.c.v[32 + vector * 4 + element]; }
};

// l goes into the bits from 21 up: 28 gives 0xF3800000. The default registers are matrix 2 for the
// result and matrices 0 and 1 for the sources. With l = 28 the vt field is no register but selects
// the operation, for example 0 for vmmov and 3 for vmidt.
u32 matrixWord(u32 l, int size, u32 vd = 0x08, u32 vs = 0x00, u32 vt = 0x04) {
    return vop(0xF0000000 | l << 21, size, vd, vs, vt);
}

// Element i of result vector j is the dot product of A's vector i with B's vector j.
TEST(VfpuMatrix, MultiplyIsTransposeOfATimesB) {
    MatrixFixture m;
    m.c.run(matrixWord(0, 2));
    // A's vectors (1,2), (5,6); B's (17,18), (21,22).
    EXPECT_EQ(m.r(0, 0), 1 * 17 + 2 * 18.0f);
    // A's vector 1 times B's vector 0: 85 + 108 = 193. A plain column-by-column product would give
    // 2 * 17 + 6 * 18 = 142 here, so this element tells the two orders apart.
    EXPECT_EQ(m.r(0, 1), 5 * 17 + 6 * 18.0f);
    EXPECT_EQ(m.r(1, 0), 1 * 21 + 2 * 22.0f);
    EXPECT_EQ(m.r(1, 1), 5 * 21 + 6 * 22.0f);
    EXPECT_EQ(m.c.bits(34), kKeep); // outside the 2x2 result

    MatrixFixture t; // vs transposed: its vectors are rows (1,5), (2,6)
    // Bit 5 of the register number (0x20) selects the transposed view of matrix 0, so element (0,
    // 0) becomes 17 + 90 = 107 instead of 53.
    t.c.run(matrixWord(0, 2, 0x08, 0x20));
    EXPECT_EQ(t.r(0, 0), 1 * 17 + 5 * 18.0f);
    EXPECT_EQ(t.r(1, 1), 2 * 21 + 6 * 22.0f);

    MatrixFixture id;
    // Matrix 0 is overwritten with the identity first, so the product must return matrix 1
    // unchanged, the numbers 17 to 32.
    id.c.run(matrixWord(28, 4, 0x00, 0x00, 3)); // vmidt.q into matrix 0
    id.c.run(matrixWord(0, 4));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(id.c.c.v[32 + i], static_cast<float>(17 + i)) << i;
}

TEST(VfpuMatrix, Transforms) {
    struct Case {
        const char* name;
        // Sets the order of the matrix: 4, 8 and 12 stand for 2x2, 3x3 and 4x4. A size equal to
        // the order uses u as it is. With a smaller size the last coordinate counts as 1 and those
        // between as 0, so vhtfm4.p works with (17, 18, 0, 1) and its first lane is 17 + 36 + 0 +
        // 4 = 57.
        u32 l;
        int size;
        // Lanes the instruction must write, one for each vector of the matrix rather than one for
        // each source lane: vhtfm2.s reads one lane and writes two.
        std::vector<float> out;
    };
    // A = matrix 0 with vectors a_j; u = vector 0x04 = (17, 18, 19, 20).
    // clang-format off
    const Case cases[] = {
        {"vtfm2.p", 4, 2, {1 * 17 + 2 * 18.0f, 5 * 17 + 6 * 18.0f}},
        {"vhtfm2.s", 4, 1, {1 * 17 + 2.0f, 5 * 17 + 6.0f}},
        {"vtfm3.t", 8, 3, {1 * 17 + 2 * 18 + 3 * 19.0f, 5 * 17 + 6 * 18 + 7 * 19.0f, 9 * 17 + 10 * 18 + 11 * 19.0f}},
        {"vhtfm3.p", 8, 2, {1 * 17 + 2 * 18 + 3.0f, 5 * 17 + 6 * 18 + 7.0f, 9 * 17 + 10 * 18 + 11.0f}},
        {"vtfm4.q", 12, 4,
         {1 * 17 + 2 * 18 + 3 * 19 + 4 * 20.0f, 5 * 17 + 6 * 18 + 7 * 19 + 8 * 20.0f,
          9 * 17 + 10 * 18 + 11 * 19 + 12 * 20.0f, 13 * 17 + 14 * 18 + 15 * 19 + 16 * 20.0f}},
        {"vhtfm4.t", 12, 3,
         {1 * 17 + 2 * 18 + 3 * 19 + 4.0f, 5 * 17 + 6 * 18 + 7 * 19 + 8.0f,
          9 * 17 + 10 * 18 + 11 * 19 + 12.0f, 13 * 17 + 14 * 18 + 15 * 19 + 16.0f}},
        {"vhtfm4.p: lanes between are zero", 12, 2,
         {1 * 17 + 2 * 18 + 4.0f, 5 * 17 + 6 * 18 + 8.0f, 9 * 17 + 10 * 18 + 12.0f, 13 * 17 + 14 * 18 + 16.0f}},
    };
    // clang-format on
    for (const Case& k : cases) {
        MatrixFixture m;
        m.c.c.vcr[2] = 0xF00; // matrix results take no mask
        // As a vector, the default destination 0x08 is the first column of matrix 2, so the
        // results appear in r(0, j).
        m.c.run(matrixWord(k.l, k.size));
        for (size_t j = 0; j < 4; ++j) {
            if (j < k.out.size())
                EXPECT_EQ(m.r(0, static_cast<int>(j)), k.out[j]) << k.name << " lane " << j;
            else EXPECT_EQ(m.c.bits(32 + static_cast<int>(j)), kKeep) << k.name << " lane " << j;
        }
    }
}

TEST(VfpuMatrix, ScaleMovesAndConstantMatrices) {
    MatrixFixture scl;
    scl.c.setFloat(4, 0.5f); // scalar 0x01 is v[4]
    // The factor's register v[4] is also element 0 of A's vector 1, so the 5 there is gone. The
    // two elements checked do not depend on it: 1 * 0.5 and 6 * 0.5.
    scl.c.run(matrixWord(16, 2, 0x08, 0x00, 0x01));
    EXPECT_EQ(scl.r(0, 0), 0.5f);
    EXPECT_EQ(scl.r(1, 1), 3.0f);

    MatrixFixture mov; // vmmov of the transposed matrix 0
    mov.c.run(matrixWord(28, 4, 0x08, 0x20, 0));
    // Element i of vector j comes from element j of source vector i, so r(0, 1) must be 5, the
    // first number of A's second vector.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(mov.r(j, i), static_cast<float>(i * 4 + j + 1));

    struct Case {
        // Passed in the vt field, where it picks which constant matrix is written.
        u32 sub;
        int size;
        float inside;
        bool identity;
    };
    for (const Case& k :
         {Case{3, 3, 1.0f, true}, Case{6, 4, 0.0f, false}, Case{7, 2, 1.0f, false}}) {
        MatrixFixture m;
        m.c.run(matrixWord(28, k.size, 0x08, 0, k.sub));
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                // Only the size-by-size corner may change. With size 3, element 3 of each vector
                // and the whole of vector 3 must still hold the marker.
                bool inside = i < k.size && j < k.size;
                float want = k.identity && i != j ? 0.0f : k.inside;
                if (inside) EXPECT_EQ(m.r(j, i), want) << k.sub << " " << j << "," << i;
                else EXPECT_EQ(m.c.bits(32 + j * 4 + i), kKeep) << k.sub << " " << j << "," << i;
            }
        }
    }
}

// A matrix instruction does not apply S and D prefixes but still uses them up, and it logs a
// warning for only the first eight times. The child process keeps this log apart, so the lines can
// be counted exactly.
TEST(VfpuMatrix, PrefixesAreIgnoredWithAFewWarnings) {
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt2rt::resetMatrixWarningsForTesting();
        for (int n = 0; n < 10; ++n) {
            MatrixFixture m;
            m.c.c.vcr[0] = 0x1B;
            m.c.c.vcr[2] = 0x0FF;
            m.c.run(matrixWord(28, 4, 0x08, 0x00, 0)); // vmmov.q
            for (int i = 0; i < 16; ++i) {
                // Had the prefixes been applied, the lanes would come out reversed by 0x1B or
                // clamped to [-1, 1] by 0x0FF. A plain copy of 1 to 16 proves neither happened.
                if (m.c.c.v[32 + i] != static_cast<float>(i + 1)) std::exit(2);
            }
            // Although ignored, the prefixes must be back at identity, or they would act on the
            // next instruction. Exit codes 2 and 3 tell the two failures apart.
            if (m.c.c.vcr[0] != 0xE4 || m.c.c.vcr[2] != 0) std::exit(3);
        }
        MatrixFixture quiet; // identity prefixes, also stored as 0, warn about nothing
        quiet.c.c.vcr[0] = 0;
        // The loop above has used up the warnings. Without this reset the quiet case would stay
        // silent even if it wrongly counted as prefixed.
        kt2rt::resetMatrixWarningsForTesting();
        quiet.c.run(matrixWord(28, 4, 0x08, 0x00, 0));
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.exitCode << child.standardError;
    EXPECT_EQ(kt2test::countOf(child.standardError,
                               " W VFPU     prefix (s=0001b t=000e4 d=0ff) on matrix instruction "
                               "f3808088 at 08804000 ignored\n"),
              8)
        << child.standardError;
    // The total equals the count of the exact line, so the quiet case added no warning and no
    // other wording appeared.
    EXPECT_EQ(kt2test::countOf(child.standardError, "ignored"), 8);
}

} // namespace
