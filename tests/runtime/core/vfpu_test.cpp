/*
 * Checks the ground rules of the VFPU emulation: how register numbers map to v[], what the control
 * words keep, how prefixes act and when they are used up, half-float conversion, loads and stores,
 * and the report for instructions that are not implemented. Most checks put values into a
 * VfpuContext, run one instruction word and read registers back. The prefixes live in control
 * words 0 to 2 and carry over from one run to the next until an instruction consumes them. Tests
 * that touch guest memory must call requireGuestMemory first, and tests that count log lines run
 * in a child process.
 */
#include "runtime/core/vfpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/vfpu_testing.h"
#include "support/child_process.h"
#include "vfpu_words.h"

namespace {

using kt2test::bitsOf;
using kt2test::countOf;
using kt2test::floatOf;
using kt2test::VfpuContext;
using kt2test::vop;

// The index is matrix * 16 + column * 4 + row. Bits 2-4 of the number give the matrix and bits 0-1
// the column. For a scalar, bits 5-6 are the row: 0x65 is 16 + 4 + 3 = 23. For longer vectors bit
// 5 swaps rows and columns, and bit 6 moves the start by two for a pair or quad and by one for a
// triple.
TEST(VfpuRegisters, VectorAddressing) {
    struct Case {
        u32 n;
        int size;
        std::vector<int> indices;
    };
    // clang-format off
    const Case cases[] = {
        {0x65, 1, {23}},            // scalar: matrix 1, column 1, row 3
        {0x00, 4, {0, 1, 2, 3}},    // column vector
        {0x40, 4, {2, 3, 0, 1}},    // quad starting at row 2 wraps
        {0x41, 2, {6, 7}},          // pair in rows 2-3
        {0x45, 3, {21, 22, 23}},    // triple in rows 1-3
        {0x20, 4, {0, 4, 8, 12}},   // row vector
        {0x63, 2, {11, 15}},        // row 3, columns 2-3
        {0x7F, 3, {119, 123, 127}},   // matrix 7, row 3, columns 1-3
    };
    // clang-format on
    for (const Case& k : cases) {
        int out[4] = {};
        kt2rt::vfpuVectorRegs(k.n, k.size, out);
        // Only the first size entries are compared; what the function leaves in the rest of out is
        // not tested.
        EXPECT_EQ(std::vector<int>(out, out + k.size), k.indices) << std::hex << k.n;
    }
}

// The same number bits apply as for vectors, and the swapped view lists rows as vectors: 0x24
// names the elements of 0x04 in the order 16, 20, 17, 21.
TEST(VfpuRegisters, MatrixAddressing) {
    struct Case {
        u32 n;
        int size;
        std::vector<int> indices; // vector by vector
    };
    // clang-format off
    const Case cases[] = {
        {0x04, 2, {16, 17, 20, 21}},
        {0x24, 2, {16, 20, 17, 21}},                               // transposed
        {0x45, 3, {21, 22, 23, 25, 26, 27, 29, 30, 31}},           // columns 1-3, rows 1-3
        {0x00, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {0x20, 4, {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}},
    };
    // clang-format on
    for (const Case& k : cases) {
        int out[16] = {};
        kt2rt::vfpuMatrixRegs(k.n, k.size, out);
        std::vector<int> got;
        // The function fills out with four slots per vector for each size, so a 2x2 matrix sits in
        // slots 0, 1, 4 and 5. The loop closes these gaps before comparing.
        for (int j = 0; j < k.size; ++j)
            for (int i = 0; i < k.size; ++i) got.push_back(out[j * 4 + i]);
        EXPECT_EQ(got, k.indices) << std::hex << k.n;
    }
}

// mtv/mtvc (rs 7) and mfv/mfvc (rs 3) through CPU register rt.
u32 mtv(u32 rt, u32 k) { return 0x48E00000 | rt << 16 | k; }
// k below 0x80 is a scalar register number, and from 0x80 on it is a control word: 0x83 reads word
// 3. Writing the result to register 0 has no effect.
u32 mfv(u32 rt, u32 k) { return 0x48600000 | rt << 16 | k; }

TEST(VfpuControl, ReadAndWriteRules) {
    // A zero in the stored prefix word means no prefix was set and reads as the identity swizzle
    // 0xE4, so a context cleared to zero works without further setup.
    PspContext zeroed{};
    EXPECT_EQ(kt2rt::vfpuReadControl(&zeroed, 0), 0xE4u);
    EXPECT_EQ(kt2rt::vfpuReadControl(&zeroed, 1), 0xE4u);

    struct Case {
        u32 index;
        u32 written;
        // What vcr holds afterwards, which can differ from what a read returns. A prefix of 0 is
        // kept as 0x80000000 because a stored 0 already means identity, and word 7 reads as a
        // constant whatever is stored. Word 8 keeps 20 bits below the top bits of 1.0, so
        // 0xFFFFFFFF becomes 0x3F8FFFFF.
        u32 stored;
        u32 read;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0x00000000, 0x80000000, 0x00000},  // explicit zero prefix stays distinguishable
        {0, 0xFFF00000, 0x80000000, 0x00000},
        {0, 0x000000E4, 0x000000E4, 0x000E4},
        {1, 0xFFFFFFFF, 0x000FFFFF, 0xFFFFF},
        {2, 0xFFFFFFFF, 0x00000FFF, 0x00FFF},
        {3, 0xFFFFFFFF, 0x0000003F, 0x0003F},
        {4, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF},
        {5, 0x12345678, 0x00000000, 0x00000},  // reserved: write ignored
        {7, 0x00000000, 0x00000000, 0x7772CEAB},
        {8, 0xFFFFFFFF, 0x3F8FFFFF, 0x3F8FFFFF}, // 20 bits of random state
        {15, 0x00000001, 0x3F800001, 0x3F800001},
    };
    // clang-format on
    for (const Case& k : cases) {
        VfpuContext t;
        // Cleared so that the stored value can only come from the write under test; for reserved
        // word 5 it has to stay 0.
        t.c.vcr[k.index] = 0;
        t.c.r[9] = k.written;
        t.run(mtv(9, 0x80 + k.index));
        EXPECT_EQ(t.c.vcr[k.index], k.stored) << k.index;
        t.run(mfv(10, 0x80 + k.index));
        EXPECT_EQ(t.c.r[10], k.read) << k.index;
        // vmfvc and vmtvc follow the same rules through a VFPU register.
        t.run(vop(0xD0500000, 1, 0x05, k.index)); // vmfvc to scalar 5
        // For word 2 the control word now holds 0xFFF, which masks all lanes. The value must
        // arrive all the same, so vmfvc does not obey the D prefix.
        EXPECT_EQ(t.bits(20), k.read) << k.index;
        // Cleared again, otherwise the value left by mtvc would hide a vmtvc that writes nothing.
        t.c.vcr[k.index] = 0;
        t.set(21, k.written);
        t.run(vop(0xD0510000, 1, k.index, 0x25)); // vmtvc from scalar 0x25 (index 21)
        EXPECT_EQ(t.c.vcr[k.index], k.stored) << k.index;
    }
}

TEST(VfpuControl, MovesBetweenCpuAndVfpu) {
    VfpuContext t;
    t.c.r[8] = 0xC0490FDB;
    t.run(mtv(8, 0x65)); // scalar 0x65 is v[23]
    EXPECT_EQ(t.bits(23), 0xC0490FDBu);
    t.run(mfv(9, 0x65));
    EXPECT_EQ(t.c.r[9], 0xC0490FDBu);
    t.run(mfv(0, 0x65)); // r0 stays 0
    EXPECT_EQ(t.c.r[0], 0u);
    t.c.r[9] = 1;
    // 0x90 is control word 16, one past the last. The 1 placed in r9 must survive, so the move may
    // not write a default value either.
    t.run(mfv(9, 0x90)); // beyond the control words: nothing
    EXPECT_EQ(t.c.r[9], 1u);
    t.run(vop(0xD0500000, 1, 0x05, 20)); // vmfvc of word 20 gives 0
    EXPECT_EQ(t.bits(20), 0u);
}

// Each lane owns two selector bits in bits 0-7, then one bit each for absolute value (8-11),
// constant (12-15) and negate (16-19). With the constant bit set, the selector picks 0, 1, 2 or
// 1/2, and the absolute bit switches to 3, 1/3, 1/4 or 1/6. Negation comes last, so it applies to
// constants and absolute values as well.
TEST(VfpuPrefixes, SourcePrefix) {
    const u32 in[4] = {0x3F800000, 0xC0000000, 0x40400000, 0xC0800000}; // 1, -2, 3, -4
    struct Case {
        const char* name;
        u32 prefix;
        int size;
        u32 out[4];
    };
    const Case cases[] = {
        {"identity", 0xE4, 4, {0x3F800000, 0xC0000000, 0x40400000, 0xC0800000}},
        {"reversed", 0x1B, 4, {0xC0800000, 0x40400000, 0xC0000000, 0x3F800000}},
        {"lane 3 of a pair reads 0", 0x0C, 2, {0x3F800000, 0x00000000, 0, 0}},
        {"abs", 0xE4 | 0xF00, 4, {0x3F800000, 0x40000000, 0x40400000, 0x40800000}},
        {"negate", 0xE4 | 0xF0000, 4, {0xBF800000, 0x40000000, 0xC0400000, 0x40800000}},
        {"constant 1/6", 0x3 | 0x100 | 0x1000, 1, {0x3E2AAAAB, 0, 0, 0}},
        {"constant -1/6", 0x3 | 0x100 | 0x1000 | 0x10000, 1, {0xBE2AAAAB, 0, 0, 0}},
        {"constants 0 1 2 1/2", 0xE4 | 0xF000, 4, {0x00000000, 0x3F800000, 0x40000000, 0x3F000000}},
        {"constants 3 1/3 1/4", 0xE4 | 0x7700, 3, {0x40400000, 0x3EAAAAAB, 0x3E800000, 0}},
        {"negated constant zero", 0x1000 | 0x10000, 1, {0x80000000, 0, 0, 0}},
        {"explicit zero prefix", 0x00000, 3, {0x3F800000, 0x3F800000, 0x3F800000, 0}},
    };
    for (const Case& k : cases) {
        float lanes[4];
        for (int i = 0; i < 4; ++i) lanes[i] = floatOf(in[i]);
        // The lanes are changed in place. All four are compared even for short vectors, because
        // lanes past the size must come back as 0: a single keeps none of the inputs -2, 3 and -4.
        kt2rt::vfpuApplySourcePrefix(lanes, k.size, k.prefix);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bitsOf(lanes[i]), k.out[i]) << k.name << " lane " << i;
    }
    float nan[4] = {floatOf(0x7FC00001), 0, 0, 0};
    kt2rt::vfpuApplySourcePrefix(nan, 1, 0x10000);
    EXPECT_EQ(bitsOf(nan[0]), 0xFFC00001u); // negate flips a NaN's sign too
}

TEST(VfpuPrefixes, DestinationPrefixThroughVmov) {
    const u32 vmovQ = vop(0xD0000000, 4, 0x04, 0x00); // matrix 0 column 0 to matrix 1 column 0
    const u32 in[4] = {0x3FC00000, 0xBF000000, 0x7FC00000, 0x80000000}; // 1.5 -0.5 NaN -0
    struct Case {
        const char* name;
        // Two mode bits per lane in bits 0-7 and one mask bit per lane in bits 8-11. Mode 1 clamps
        // to [0, 1] and mode 3 to [-1, 1], both letting NaN and -0 through. 0x255 is mode 1 in all
        // lanes plus the mask of lane 1.
        u32 d;
        u32 out[4];
    };
    const u32 kOld = 0x12345678;
    const Case cases[] = {
        {"none", 0x000, {0x3FC00000, 0xBF000000, 0x7FC00000, 0x80000000}},
        {"clamp to [0, 1]", 0x055, {0x3F800000, 0x00000000, 0x7FC00000, 0x80000000}},
        {"clamp to [-1, 1]", 0x0FF, {0x3F800000, 0xBF000000, 0x7FC00000, 0x80000000}},
        {"modes 0 and 2 leave lanes", 0x088, {0x3FC00000, 0xBF000000, 0x7FC00000, 0x80000000}},
        {"mask lane 1", 0x255, {0x3F800000, kOld, 0x7FC00000, 0x80000000}},
        {"mask all", 0xF00, {kOld, kOld, kOld, kOld}},
    };
    for (const Case& k : cases) {
        VfpuContext t;
        t.setQuad(0, in);
        // The destination starts with a known value, since a masked lane is recognised by still
        // holding it.
        t.setQuad(16, {kOld, kOld, kOld, kOld});
        t.run(kt2test::vpfxd(k.d));
        t.run(vmovQ);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(t.bits(16 + i), k.out[i]) << k.name << " lane " << i;
        EXPECT_EQ(t.c.vcr[2], 0u) << k.name; // the prefix was used up
    }
    VfpuContext t;
    t.set(0, 0x40000000);
    t.run(kt2test::vpfxd(0x3)); // scalar results use lane 0's mode
    t.run(vop(0xD0000000, 1, 0x04, 0x00));
    EXPECT_EQ(t.bits(16), 0x3F800000u);
}

// Arithmetic words consume the prefixes even when they are not implemented, so a skipped
// instruction cannot leave its prefix to the next one. Register moves, loads, stores, nop and sync
// leave them for the instruction that follows.
TEST(VfpuPrefixes, WhichInstructionsResetThem) {
    struct Case {
        const char* name;
        u32 word;
        bool resets;
    };
    const Case cases[] = {
        {"vadd", vop(0x60000000, 4, 0x08, 0x00, 0x04), true},
        {"not implemented in vfpu0", vop(0x61800000, 4, 0x08), true},
        {"not implemented in vfpu4jump", 0xD0800000, true},
        {"vmmul", vop(0xF0000000, 4, 0x08, 0x00, 0x04), true},
        {"viim", 0xDF000000 | 0x08 << 16 | 3, true},
        {"sync form of 0x3F broken", 0xFC000000, true},
        {"nop", 0xFFFF0000, false},
        {"sync", 0xFFFF0320, false},
        {"mfv", 0x48600000 | 8 << 16 | 0x00, false},
        {"mtvc", 0x48E00000 | 8 << 16 | 0x84, false},
        {"cop2", 0x48000000, false},
        {"vmfvc", vop(0xD0500000, 1, 0x08, 3), false},
        {"vmtvc", vop(0xD0510000, 1, 4, 0x08), false},
        {"lv.q", 0xD8000000 | 4 << 21, false},
        {"sv.s", 0xE8000000 | 4 << 21, false},
        {"unknown", 0x00000000, false},
    };
    // The lv.q and sv.s rows really access memory at the address placed in r4 below.
    kt2test::requireGuestMemory();
    for (const Case& k : cases) {
        VfpuContext t;
        t.c.r[4] = 0x08800000;
        t.c.vcr[0] = 0x1B;
        // The explicit zero prefix. It must survive in this stored form, since a plain 0 would
        // turn into identity.
        t.c.vcr[1] = 0x80000000;
        t.c.vcr[2] = 0xF00; // masks every lane, so reset is the only visible change
        t.run(k.word);
        bool reset = t.c.vcr[0] == 0xE4 && t.c.vcr[1] == 0xE4 && t.c.vcr[2] == 0;
        // All three words must be unchanged. Checking this apart from the reset makes a partial
        // reset fail in both kinds of row. The mtvc and vmtvc rows write word 4, so they do not
        // disturb the prefixes themselves.
        bool kept = t.c.vcr[0] == 0x1B && t.c.vcr[1] == 0x80000000 && t.c.vcr[2] == 0xF00;
        EXPECT_TRUE(k.resets ? reset : kept) << k.name;
    }
}

// The first half checks how the setters store their values. The second loads immediates, which
// obey the D prefix like other results: viim takes a signed 16-bit integer, so 0xFFFD is -3, and
// vfim a half float, so 0xC000 is -2.
TEST(VfpuPrefixes, SettersAndImmediateLoads) {
    VfpuContext t;
    t.run(kt2test::vpfxs(0));
    EXPECT_EQ(t.c.vcr[0], 0x80000000u);
    EXPECT_EQ(kt2rt::vfpuReadControl(&t.c, 0), 0u);
    t.run(kt2test::vpfxs(0xE4));
    EXPECT_EQ(kt2rt::vfpuReadControl(&t.c, 0), 0xE4u);
    t.run(kt2test::vpfxt(0xFFFFF));
    EXPECT_EQ(t.c.vcr[1], 0xFFFFFu);
    t.run(kt2test::vpfxd(0xFFF));
    EXPECT_EQ(t.c.vcr[2], 0xFFFu);
    EXPECT_EQ(t.c.vcr[0], 0xE4u); // setters leave the other prefixes

    struct Case {
        u32 word;
        u32 d;
        u32 out;
    };
    const u32 target = 0x65 << 16; // scalar 0x65 is v[23]
    // clang-format off
    const Case cases[] = {
        {0xDF000000 | target | 0xFFFD, 0, 0xC0400000},   // viim -3
        {0xDF000000 | target | 0x7FFF, 0, 0x46FFFE00},   // viim 32767
        {0xDF000000 | target | 0x0005, 0x1, 0x3F800000}, // saturated to 1
        {0xDF000000 | target | 0x0005, 0x100, 0xEEEEEEEE}, // masked
        {0xDF800000 | target | 0x3C00, 0, 0x3F800000},   // vfim 1.0
        {0xDF800000 | target | 0xC000, 0, 0xC0000000},   // vfim -2.0
        {0xDF800000 | target | 0xC000, 0x3, 0xBF800000}, // saturated to -1
    };
    // clang-format on
    for (const Case& k : cases) {
        VfpuContext u;
        u.set(23, 0xEEEEEEEE);
        u.c.vcr[2] = k.d;
        u.run(k.word);
        EXPECT_EQ(u.bits(23), k.out) << std::hex << k.word;
        // The prefix is used up even in the masked row, where no register was written.
        EXPECT_EQ(u.c.vcr[2], 0u);
    }
}

// Normal numbers lose their low 13 mantissa bits without rounding. A NaN instead carries its low
// ten bits over unshifted: 0xFFC00001 becomes 0xFC01. When those bits are all zero the result
// would look like infinity, so 0x7FC00000 becomes 0x7E00. The way back also leaves the bits low,
// so 0xFE01 gives 0xFF800201. The two tables are separate because not all rows survive a round
// trip.
TEST(VfpuHalf, Conversions) {
    struct Case {
        u32 f;
        u16 h;
    };
    // clang-format off
    const Case toHalf[] = {
        {0x3F800000, 0x3C00}, {0xC0000000, 0xC000}, {0x477FE000, 0x7BFF}, // 65504
        {0x47800000, 0x7C00}, // 65536 overflows to infinity
        {0x2EDBE6FF, 0x0000}, // 1e-10
        {0xB8800000, 0x8400}, // smallest normal half, negative
        {0x38000000, 0x0000}, // below: signed zero
        {0x3F801FFF, 0x3C00}, // mantissa truncated
        {0x387FE000, 0x0000}, // exponent 112 with a full mantissa: still zero
        {0x7F800000, 0x7C00}, {0xFFC00001, 0xFC01}, // infinity, NaN keeps its low mantissa bits
        {0x7FC00000, 0x7E00}, {0xFF802000, 0xFE00}, // NaNs without low bits stay NaNs
    };
    // clang-format on
    for (const Case& k : toHalf) EXPECT_EQ(kt2rt::floatToHalf(k.f), k.h) << std::hex << k.f;
    // clang-format off
    const Case toFloat[] = {
        {0x3F800000, 0x3C00}, {0xC0000000, 0xC000}, {0x477FE000, 0x7BFF},
        {0x80000000, 0x8001}, // subnormal half becomes zero
        {0x7F800000, 0x7C00}, {0xFF800201, 0xFE01},
    };
    // clang-format on
    for (const Case& k : toFloat) EXPECT_EQ(kt2rt::halfToFloat(k.h), k.f) << std::hex << k.h;
}

// ---- Loads and stores --------------------------------------------------------------------------

constexpr u32 kBase = 0x08800000;

// Copies four adjacent host bytes, so the address needs no alignment, but a word that wraps round
// the end of the block cannot be read this way.
u32 memWord(u32 address) {
    u32 w;
    std::memcpy(&w, kt2rt::guestPointer(address), 4);
    return w;
}
void setMemWord(u32 address, u32 w) { std::memcpy(kt2rt::guestPointer(address), &w, 4); }

// op | rs = 4 | register bits 16-20 | offset with the two flag bits.
u32 loadStore(u32 op, u32 reg5, u32 offsetAndFlags) {
    // The mask lets a negative offset be written as 0xFFE0 for -32 without spilling into the
    // register field. The two lowest bits are flags. For lv.s they extend the register number, so
    // register 5 with flag 1 is scalar 0x25, v[21]. For quads bit 0 selects a row, and in the
    // lvl/lvr and svl/svr pairs bit 1 selects the right-hand form.
    return op | 4 << 21 | reg5 << 16 | (offsetAndFlags & 0xFFFF);
}

// lvl.q starts with the addressed word in lane 3 and walks down to the start of its 16-byte line.
// lvr.q starts with it in lane 0 and walks up to the end of the line. At word 1, lvl fills lanes 3
// and 2 from words 1 and 0, and lvr fills lanes 0 to 2 from words 1 to 3. Other lanes keep their
// value. The top address bit of the kernel view is dropped.
TEST(VfpuMemory, Loads) {
    kt2test::requireGuestMemory();
    struct Case {
        const char* name;
        u32 r4;
        u32 word;
        std::vector<std::pair<int, int>> written; // v index, word number loaded into it
    };
    // clang-format off
    const Case cases[] = {
        {"lv.s", kBase, loadStore(0xC8000000, 5, 8 | 1), {{21, 2}}},
        {"lv.q column", kBase, loadStore(0xD8000000, 1 << 2 | 2, 0x10), {{24, 4}, {25, 5}, {26, 6}, {27, 7}}},
        {"lv.q row", kBase, loadStore(0xD8000000, 1 << 2 | 2, 0x10 | 1), {{18, 4}, {22, 5}, {26, 6}, {30, 7}}},
        {"lv.q negative offset", kBase + 0x20, loadStore(0xD8000000, 0, 0xFFE0), {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"lv.q kernel view", kBase | 0x80000000, loadStore(0xD8000000, 0, 0), {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"lvl.q word 1 of the line", kBase + 4, loadStore(0xD4000000, 0, 0), {{3, 1}, {2, 0}}},
        {"lvr.q word 1 of the line", kBase + 4, loadStore(0xD4000000, 0, 2), {{0, 1}, {1, 2}, {2, 3}}},
        {"lvl.q word 3", kBase, loadStore(0xD4000000, 0, 12), {{3, 3}, {2, 2}, {1, 1}, {0, 0}}},
        {"lvr.q word 3 row", kBase, loadStore(0xD4000000, 1, 12 | 2 | 1), {{1, 3}}},
        // A base off the word boundary names the word it lies in.
        {"lvl.q unaligned base", kBase + 7, loadStore(0xD4000000, 0, 0), {{3, 1}, {2, 0}}},
        {"lvr.q unaligned base", kBase + 6, loadStore(0xD4000000, 0, 2), {{0, 1}, {1, 2}, {2, 3}}},
    };
    // clang-format on
    for (u32 i = 0; i < 8; ++i) setMemWord(kBase + 4 * i, 0x1000 + i);
    for (const Case& k : cases) {
        VfpuContext t;
        for (int i = 0; i < 128; ++i) t.set(i, 0xEEEEEEEE);
        t.c.r[4] = k.r4;
        t.run(k.word);
        std::vector<u32> expected(128, 0xEEEEEEEE);
        for (auto [index, number] : k.written) expected[index] = 0x1000 + number;
        // All 128 registers are compared, so a load that also writes a neighbouring lane or matrix
        // fails.
        for (int i = 0; i < 128; ++i) EXPECT_EQ(t.bits(i), expected[i]) << k.name << " v" << i;
    }
}

// The partial stores mirror the loads: svl.q at word 2 writes lanes 3, 2 and 1 to words 2, 1 and
// 0, and svr.q writes lanes 0 and 1 to words 2 and 3.
TEST(VfpuMemory, Stores) {
    kt2test::requireGuestMemory();
    struct Case {
        const char* name;
        u32 r4;
        u32 word;
        std::vector<std::pair<int, int>> written; // word number, v index stored there
    };
    const Case cases[] = {
        {"sv.s", kBase, loadStore(0xE8000000, 5, 4 | 1), {{1, 21}}},
        {"sv.q column", kBase, loadStore(0xF8000000, 1, 0), {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
        {"sv.q row", kBase, loadStore(0xF8000000, 1, 0x10 | 1), {{4, 1}, {5, 5}, {6, 9}, {7, 13}}},
        {"svl.q word 2", kBase + 8, loadStore(0xF4000000, 0, 0), {{2, 3}, {1, 2}, {0, 1}}},
        {"svr.q word 2", kBase + 8, loadStore(0xF4000000, 0, 2), {{2, 0}, {3, 1}}},
        {"svl.q unaligned base", kBase + 9, loadStore(0xF4000000, 0, 0), {{2, 3}, {1, 2}, {0, 1}}},
        {"svr.q unaligned base", kBase + 11, loadStore(0xF4000000, 0, 2), {{2, 0}, {3, 1}}},
    };
    for (const Case& k : cases) {
        // Refilled for each case, because the words written by the previous row would otherwise
        // count as stray writes.
        for (u32 i = 0; i < 8; ++i) setMemWord(kBase + 4 * i, 0xEEEEEEEE);
        VfpuContext t;
        // Each register holds its own index, so a wrong word in memory tells which register it
        // came from.
        for (int i = 0; i < 128; ++i) t.set(i, 0xA000 + i);
        t.c.r[4] = k.r4;
        t.run(k.word);
        std::vector<u32> expected(8, 0xEEEEEEEE);
        // The pairs run the other way round from the load table: the memory word comes first, then
        // the register.
        for (auto [number, index] : k.written) expected[number] = 0xA000 + index;
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(memWord(kBase + 4 * i), expected[i]) << k.name << " word " << i;
    }
}

// Addresses are reduced to a 0x20000000-byte block, so 0xFFFFFFFE lands at 0x1FFFFFFE and the
// word's last two bytes continue at offset 0. Unlike the partial quads, sv.s and lv.s do not round
// the address down to a word.
TEST(VfpuMemory, WordsAtTheEndOfTheBlockWrapToItsStart) {
    kt2test::requireGuestMemory();
    u8* base = kt2rt::guestBase;
    // The first two bytes of the block are put back at the end, since the guest memory outlives
    // this test.
    u8 savedStart[2] = {base[0], base[1]};
    VfpuContext t;
    t.c.r[4] = 0xFFFFFFFE; // unaligned, two bytes before the end after masking
    t.set(0, 0x44332211);
    t.run(loadStore(0xE8000000, 0, 0)); // sv.s
    EXPECT_EQ(base[0x1FFFFFFE], 0x11);
    EXPECT_EQ(base[0x1FFFFFFF], 0x22);
    EXPECT_EQ(base[0], 0x33);
    EXPECT_EQ(base[1], 0x44);
    // Cleared so that the value checked next can only come from the wrapped load.
    t.set(1, 0);
    t.run(loadStore(0xC8000000, 0, 1)); // lv.s into scalar 0x20, v[1]
    EXPECT_EQ(t.bits(1), 0x44332211u);
    base[0] = savedStart[0];
    base[1] = savedStart[1];
}

// ---- Not-implemented report ----------------------------------------------------------------

TEST(VfpuReport, FirstReportsOfEachWordAreLogged) {
    // Two limits meet here: 128 distinct words are remembered, and 161 reports are printed. A
    // remembered word is silent when it comes again, while one that no longer fitted is reported
    // again.
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt2rt::resetVfpuReportsForTesting();
        VfpuContext t;
        for (u32 i = 0; i < 130; ++i) t.run(i); // opcode 0: "unknown"
        t.run(5);                               // recorded: silent
        t.run(128); // the 129th distinct word was reported but not recorded
        for (u32 i = 130; i < 200; ++i) t.run(i);
    });
    const std::string& log = child.standardError;
    EXPECT_EQ(
        countOf(log, " W VFPU     unknown VFPU instruction 00000005 at 08804000 not implemented\n"),
        1)
        << log;
    // 130 first reports, one repeat of word 128 and then 30 more words, 130 to 159, make 161.
    // Words 160 to 199 are silent.
    EXPECT_EQ(countOf(log, "not implemented"), 161);
    EXPECT_EQ(countOf(log, "instruction 00000080 "), 2);
    EXPECT_EQ(countOf(log, "instruction 0000009f "), 1); // the 161st report
    EXPECT_EQ(countOf(log, "instruction 000000a0 "), 0);
}

TEST(VfpuReport, TheReportCountStopsInsteadOfWrapping) {
    kt3test::ChildResult child = kt3test::runInChild([] {
        // With the count at its maximum, one more step would wrap it to 0 and open the log again.
        // That is why two words are run: the first would cause the wrap and the second would then
        // be printed.
        kt2rt::setVfpuReportCountForTesting(0xFFFFFFFF);
        VfpuContext t;
        t.run(0x300);
        t.run(0x301);
    });
    EXPECT_EQ(countOf(child.standardError, "not implemented"), 0) << child.standardError;
}

TEST(VfpuReport, NotImplementedChangesNoRegisterAndNamesItsGroup) {
    struct Case {
        u32 word;
        const char* group;
    };
    const Case cases[] = {
        {0x48000000, "cop2"},   {0x61800000, "vfpu0"},     {0x65800000, "vfpu1"},
        {0x6C800000, "vfpu3"},  {0xD0080000, "vfpu4"},     {0xD0240000, "vfpu7"},
        {0xD04B0000, "vfpu9"},  {0xD0800000, "vfpu4jump"}, {0xF2800000, "vcrsp/vqmul size"},
        {0xF3810000, "matrix"}, {0xF3000000, "vfpu6"},     {0x70000000, "unknown"},
    };
    kt3test::ChildResult child = kt3test::runInChild([&] {
        kt2rt::resetVfpuReportsForTesting();
        for (const Case& k : cases) {
            VfpuContext t;
            // Distinct values in each register make even a copy from one register to another
            // visible.
            for (int i = 0; i < 128; ++i) t.set(i, 0x1000 + i);
            t.c.vcr[3] = 0x15;
            PspContext before = t.c;
            t.run(k.word);
            // Some of these words reset the prefixes and others keep them. Setting both outcomes
            // to identity leaves that difference out of the comparison below.
            t.c.vcr[0] = t.c.vcr[1] = 0xE4;
            t.c.vcr[2] = 0;
            // Compares the whole context, CPU registers and control words included, against the
            // copy taken before the run.
            if (std::memcmp(&before, &t.c, sizeof before) != 0) std::exit(2);
        }
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.standardError;
    for (const Case& k : cases) {
        char line[96];
        std::snprintf(line, sizeof line, "%s VFPU instruction %08x at 08804000 not implemented\n",
                      k.group, k.word);
        // Exactly one line per word: the group name must be right, and a second report would fail
        // as well.
        EXPECT_EQ(countOf(child.standardError, line), 1) << line;
    }
}

} // namespace
