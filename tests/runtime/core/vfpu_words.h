#pragma once
// Encoders of VFPU instruction words and a guest context to run them on.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>

#include "psp_recomp.h"

namespace kt2test {

inline u32 bitsOf(float x) { return std::bit_cast<u32>(x); }
inline float floatOf(u32 b) { return std::bit_cast<float>(b); }

// Size bits 7 and 15 of a word: 1 scalar, 2 pair, 3 triple, 4 quad.
inline u32 sizeBits(int size) {
    constexpr u32 kBits[5] = {0, 0, 0x80, 0x8000, 0x8080};
    return kBits[size];
}

// An arithmetic word: base holds the opcode and operation bits.
inline u32 vop(u32 base, int size, u32 vd, u32 vs = 0, u32 vt = 0) {
    return base | sizeBits(size) | vd | vs << 8 | vt << 16;
}

inline u32 vpfxs(u32 imm20) { return 0xDC000000 | imm20; }
inline u32 vpfxt(u32 imm20) { return 0xDD000000 | imm20; }
inline u32 vpfxd(u32 imm12) { return 0xDE000000 | imm12; }

// Scalar register number of v index i (i = matrix*16 + column*4 + row).
inline u32 scalarReg(int i) { return static_cast<u32>((i >> 2) | (i & 3) << 5); }

struct VfpuContext {
    PspContext c{};

    VfpuContext() {
        c.vcr[0] = c.vcr[1] = 0xE4;
        c.vcr[3] = 0x3F;
        c.pc = 0x08804000;
    }
    void run(u32 word) { psp_vfpu(&c, word); }
    u32 bits(int index) const { return bitsOf(c.v[index]); }
    void set(int index, u32 bits) { c.v[index] = floatOf(bits); }
    void setFloat(int index, float x) { c.v[index] = x; }
    // Four consecutive indices from first (a column vector of matrix first / 16).
    void setQuad(int first, const u32 (&w)[4]) {
        for (int i = 0; i < 4; ++i) set(first + i, w[i]);
    }
};

constexpr u32 kKeep = 0xEEEEEEEE; // destination lanes that must not be written

namespace vfpu_values {
// Float bit patterns of the case tables.
constexpr u32 F0 = 0x00000000, N0 = 0x80000000, F1 = 0x3F800000, N1 = 0xBF800000;
constexpr u32 F2 = 0x40000000, N2 = 0xC0000000, F3 = 0x40400000, N3 = 0xC0400000;
constexpr u32 F4 = 0x40800000, FH = 0x3F000000, NH = 0xBF000000, F1H = 0x3FC00000;
constexpr u32 FQ = 0x3E800000, F8 = 0x41000000, F12 = 0x41400000, F5 = 0x40A00000;
constexpr u32 NaN = 0x7FC00000, Inf = 0x7F800000, NInf = 0xFF800000;
} // namespace vfpu_values

// s is vector 0x00 (v[0..3]), t is vector 0x01 (v[4..7]), the result goes to 0x04 (v[16..19]).
inline u32 op3(u32 base, int size) { return vop(base, size, 0x04, 0x00, 0x01); }
inline u32 op2(u32 base, int size) { return vop(base, size, 0x04, 0x00); }

struct OpCase {
    const char* name;
    u32 word;
    u32 s[4];
    u32 t[4];
    u32 out[4];
    u32 sPrefix = 0xE4;
    u32 tPrefix = 0xE4;
    u32 dPrefix = 0;
};

inline void runCases(const OpCase* cases, size_t count) {
    for (size_t n = 0; n < count; ++n) {
        const OpCase& k = cases[n];
        VfpuContext c;
        c.setQuad(0, k.s);
        c.setQuad(4, k.t);
        c.setQuad(16, {kKeep, kKeep, kKeep, kKeep});
        c.c.vcr[0] = k.sPrefix;
        c.c.vcr[1] = k.tPrefix;
        c.c.vcr[2] = k.dPrefix;
        c.run(k.word);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.bits(16 + i), k.out[i]) << k.name << " lane " << i << std::hex << " got 0x"
                                                << c.bits(16 + i) << " want 0x" << k.out[i];
        }
        EXPECT_EQ(c.c.vcr[0], 0xE4u) << k.name;
        EXPECT_EQ(c.c.vcr[2], 0u) << k.name;
    }
}

} // namespace kt2test
