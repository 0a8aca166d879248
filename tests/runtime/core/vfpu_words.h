#pragma once
// Encoders of VFPU instruction words and a guest context to run them on.

#include <gtest/gtest.h>

#include <bit>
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

} // namespace kt2test
