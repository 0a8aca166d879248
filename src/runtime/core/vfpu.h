#pragma once
// The VFPU interpreter. Generated code hands every VFPU instruction word to psp_vfpu, which
// decodes it here on the guest context: 128 float registers in PspContext::v, 16 control words in
// PspContext::vcr (S, T and D prefixes, condition code, random-number state).
//
// Register number n (7 bits): column = bits 0-1, matrix = bits 2-4, row = bits 5-6; the register
// lives at v[matrix*16 + column*4 + row]. Vector and matrix operands are lists of such indices.
//
// Emulation thread only. The not-implemented record and the matrix-warning counter are
// process-wide and counted atomically.

#include <bit>

#include "psp_recomp.h"

namespace kt2rt {

// ---- Registers ---------------------------------------------------------------------------------

inline constexpr int vfpuScalarIndex(u32 n) {
    return static_cast<int>(((n & 0x1F) << 2) | ((n >> 5) & 3));
}

// Indices of the size elements of vector n (size 1 gives the scalar).
void vfpuVectorRegs(u32 n, int size, int out[4]);
// Indices of matrix n: out[j*4 + i] is element i of its vector j, for i, j < size.
void vfpuMatrixRegs(u32 n, int size, int out[16]);

// size lanes of vector n, lanes beyond size 0; no prefix.
void vfpuReadVector(const PspContext* c, u32 n, int size, float out[4]);
// m[j][i] = element i of vector j, size x size, no prefix, no mask.
void vfpuReadMatrix(const PspContext* c, u32 n, int size, float m[4][4]);
void vfpuWriteMatrix(PspContext* c, u32 n, int size, const float m[4][4]);

// ---- Prefixes and control words ----------------------------------------------------------------

// The 20-bit source prefix p applied to the first size lanes (lanes beyond size become 0).
void vfpuApplySourcePrefix(float lanes[4], int size, u32 prefix);
// The saturation part of the destination prefix d; the write mask is applied by the writers.
void vfpuApplyDestPrefix(float lanes[4], int size, u32 prefix);

u32 vfpuReadControl(const PspContext* c, u32 index);
void vfpuWriteControl(PspContext* c, u32 index, u32 value);

// The S (which = 0) or T (which = 1) prefix in effect: identity when none is set.
inline u32 vfpuSourcePrefix(const PspContext* c, int which) {
    u32 stored = c->vcr[which];
    return stored == 0 ? 0xE4u : stored & 0xFFFFFu;
}
inline void vfpuResetPrefixes(PspContext* c) {
    c->vcr[0] = 0xE4;
    c->vcr[1] = 0xE4;
    c->vcr[2] = 0;
}

// ---- Shared helpers of the instruction groups --------------------------------------------------

inline u32 floatBits(float x) { return std::bit_cast<u32>(x); }
inline float bitsFloat(u32 b) { return std::bit_cast<float>(b); }

inline u32 vfpuVd(u32 word) { return word & 0x7F; }
inline u32 vfpuVs(u32 word) { return (word >> 8) & 0x7F; }
inline u32 vfpuVt(u32 word) { return (word >> 16) & 0x7F; }
inline int vfpuSize(u32 word) {
    return 1 + static_cast<int>((word >> 7) & 1) + 2 * static_cast<int>((word >> 15) & 1);
}

// Vector n read with size lanes and the S (which = 0) or T (which = 1) prefix applied.
void vfpuReadSource(const PspContext* c, u32 n, int size, int which, float out[4]);
// Writes size lanes to vector n through the destination prefix (saturation and write mask).
void vfpuWriteResult(PspContext* c, u32 n, int size, const float lanes[4]);
// Writes size raw words to vector n with the write mask only (integer and packed results).
void vfpuWriteRaw(PspContext* c, u32 n, int size, const u32 words[4]);

// Logs the first reports of an instruction word that is not implemented; changes no register.
void vfpuNotImplemented(const PspContext* c, u32 word, const char* group);

// Half precision: truncating, subnormal halves read as zero.
u16 floatToHalf(u32 bits);
u32 halfToFloat(u16 half);

// ---- Instruction groups ------------------------------------------------------------------------

enum class VfpuTrig { kSine, kCosine };

// Sum of a[i]*b[i], products and sum in double from 0, rounded to float at the end.
float vfpuDot(const float* a, const float* b, int n);
// Sine or cosine of x quarter turns; whole quarter turns are exact.
float vfpuSinCos(float x, VfpuTrig which);

void vfpuExec0(PspContext* c, u32 word);
void vfpuExec1(PspContext* c, u32 word);
void vfpuExec3(PspContext* c, u32 word);
void vfpuExec4Jump(PspContext* c, u32 word);
void vfpuExec4(PspContext* c, u32 word);
void vfpuExec7(PspContext* c, u32 word);
void vfpuExec9(PspContext* c, u32 word);
void vfpuExecMatrix(PspContext* c, u32 word);

// The colour-packing rows of group vfpu9 (bits 16-20 = 25 to 27).
void vfpuExecColourPack(PspContext* c, u32 word);

} // namespace kt2rt
