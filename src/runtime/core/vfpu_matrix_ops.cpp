// VFPU random numbers, half-precision and integer packing conversions (group vfpu7), colour
// packing (group vfpu9) and the matrix group of opcode 0x3C.
//
// The random generator is xorshift64* on a 64-bit state kept in the low 20 bits of control words
// 8 to 11 (4 bits of word 11); each word keeps 0x3F800000 in its high bits so that it reads as a
// float in [1, 2).

#include <atomic>
#include <cstdint>

#include "runtime/core/log.h"
#include "runtime/core/vfpu.h"
#include "runtime/core/vfpu_testing.h"

namespace kt2rt {

namespace {

// Replaces an all-zero state, which the xor and shift steps would otherwise map to zero on each
// call.
constexpr u64 kRandomStart = 0x9E3779B97F4A7C15ull;
constexpr u32 kMaxMatrixWarnings = 8;
std::atomic<u32> matrixWarnings{0};

// ---- Random numbers ----------------------------------------------------------------------------

u32 nextRandom(PspContext* c) {
    // Words 8, 9 and 10 supply 20 bits each from the bottom up and word 11 the top 4, which makes
    // 64. The masks strip the 0x3F800000 stored in each word.
    u64 state = (static_cast<u64>(c->vcr[11] & 0xF) << 60) |
                (static_cast<u64>(c->vcr[10] & 0xFFFFF) << 40) |
                (static_cast<u64>(c->vcr[9] & 0xFFFFF) << 20) | (c->vcr[8] & 0xFFFFF);
    if (state == 0) state = kRandomStart;
    // The three shifts must run in this order, each on the result of the one before. The state is
    // saved before the final multiplication, which shapes only the returned value.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c->vcr[8] = static_cast<u32>(state & 0xFFFFF) | 0x3F800000;
    c->vcr[9] = static_cast<u32>((state >> 20) & 0xFFFFF) | 0x3F800000;
    c->vcr[10] = static_cast<u32>((state >> 40) & 0xFFFFF) | 0x3F800000;
    c->vcr[11] = static_cast<u32>(state >> 60) | 0x3F800000;
    // Keeps the upper half of the 64-bit product, whose bits depend on more of the state than the
    // lower ones do.
    return static_cast<u32>((state * 0x2545F4914F6CDD1Dull) >> 32);
}

// Raw bits of the scalar vs after the S prefix, applied to a one-lane vector.
u32 prefixedScalarBits(const PspContext* c, u32 word) {
    float s[4];
    vfpuReadSource(c, vfpuVs(word), 1, 0, s);
    return floatBits(s[0]);
}

// Seeds the generator without touching any vector register. Words 8 to 11 become the state
// nextRandom reads, so equal seeds restart the same sequence; words 12 to 15 are filled by the
// same formula.
void execVrnds(PspContext* c, u32 word) {
    u32 seed = prefixedScalarBits(c, word);
    for (u32 k = 0; k < 8; ++k) {
        // k + 1 keeps the xor constant nonzero for the first word too. Only 20 low bits are kept,
        // and low bits of a product depend only on low bits of its factors, so h >> 13 folds the
        // upper bits in; without it the top of the seed would have no effect.
        u32 h = (seed ^ ((k + 1) * 0x9E3779B9u)) * 0x85EBCA6Bu;
        c->vcr[8 + k] = ((h ^ (h >> 13)) & 0xFFFFF) | 0x3F800000;
    }
}

// vrndi (op 1), vrndf1 (2), vrndf2 (3): outputs fill the lanes from the last down.
void execRandom(PspContext* c, u32 word, u32 op) {
    int size = vfpuSize(word);
    u32 r[4] = {};
    // The draw order is visible to the guest: for a quad the first number lands in lane 3 and the
    // fourth in lane 0.
    for (int i = size - 1; i >= 0; --i) {
        u32 x = nextRandom(c);
        // Random mantissa bits under a fixed exponent give [1, 2) for op 2 and [2, 4) for op 3.
        // With x = 0x00400000 these are 1.5 and 3.0.
        r[i] = op == 1 ? x : op == 2 ? (x & 0x7FFFFF) | 0x3F800000 : (x & 0x7FFFFF) | 0x40000000;
    }
    // Integers take the raw path, since saturation would treat their bits as a float and change
    // them.
    if (op == 1) {
        vfpuWriteRaw(c, vfpuVd(word), size, r);
        return;
    }
    float f[4];
    for (int i = 0; i < 4; ++i) f[i] = bitsFloat(r[i]);
    vfpuWriteResult(c, vfpuVd(word), size, f);
}

// ---- Conversions -------------------------------------------------------------------------------

struct Source {
    int size;
    u32 s[4]; // raw bits after the S prefix
};

// Lanes beyond size come back as zero bits, and packHalves depends on that for odd sizes.
Source readSourceBits(const PspContext* c, u32 word, int size) {
    Source src{size, {}};
    float f[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, f);
    for (int i = 0; i < 4; ++i) src.s[i] = floatBits(f[i]);
    return src;
}

// Counterpart of readSourceBits for results that are real floats: they pass saturation as well as
// the write mask, unlike those sent to vfpuWriteRaw.
void writeFloats(PspContext* c, u32 word, int size, const u32 bits[4]) {
    float f[4];
    for (int i = 0; i < 4; ++i) f[i] = bitsFloat(bits[i]);
    vfpuWriteResult(c, vfpuVd(word), size, f);
}

// Pairs of 16-bit values joined per output word (vf2h, vi2us, vi2s).
void packHalves(PspContext* c, u32 word, u32 (*half)(u32)) {
    // The even lane of each pair fills the low half, so half must return at most 0xFFFF or it
    // would spill into its partner. A triple gives two words, the second pairing lane 2 with the
    // zero in lane 3.
    Source src = readSourceBits(c, word, vfpuSize(word));
    int outSize = (src.size + 1) / 2;
    u32 r[4] = {};
    for (int m = 0; m < outSize; ++m) r[m] = half(src.s[2 * m]) | half(src.s[2 * m + 1]) << 16;
    vfpuWriteRaw(c, vfpuVd(word), outSize, r);
}

// Halves of the first one or two source lanes spread over two or four lanes (vh2f, vus2i, vs2i).
void unpackHalves(PspContext* c, u32 word, u32 (*widen)(u32), bool floats) {
    Source src = readSourceBits(c, word, vfpuSize(word));
    // Two source lanes already fill a quad, so sizes 3 and 4 use just lanes 0 and 1.
    int sources = src.size == 1 ? 1 : 2;
    u32 r[4] = {};
    for (int i = 0; i < sources; ++i) {
        r[2 * i] = widen(src.s[i] & 0xFFFF);
        r[2 * i + 1] = widen(src.s[i] >> 16);
    }
    if (floats) writeFloats(c, word, 2 * sources, r);
    else vfpuWriteRaw(c, vfpuVd(word), 2 * sources, r);
}

// vuc2i and the signed-byte form: the bytes of one scalar spread over a quad.
void unpackBytes(PspContext* c, u32 word, u32 (*widen)(u32)) {
    // The size bits of the word play no part: one scalar is read and four lanes are written, lane
    // 0 from the lowest byte.
    u32 x = prefixedScalarBits(c, word);
    u32 r[4];
    for (int i = 0; i < 4; ++i) r[i] = widen((x >> (8 * i)) & 0xFF);
    vfpuWriteRaw(c, vfpuVd(word), 4, r);
}

// vi2uc and vi2c: one byte of each lane of a quad packed into a scalar.
void packBytes(PspContext* c, u32 word, u32 (*narrow)(u32)) {
    // Four lanes are read and one scalar written whatever size the word encodes. narrow must
    // return at most 0xFF, because the bytes are simply or-ed together.
    Source src = readSourceBits(c, word, 4);
    u32 r[4] = {};
    for (int i = 0; i < 4; ++i) r[0] |= narrow(src.s[i]) << (8 * i);
    vfpuWriteRaw(c, vfpuVd(word), 1, r);
}

// Only lane 0 goes through lane0; the others are copied with just the prefixes acting on them.
void execLaneZero(PspContext* c, u32 word, u32 (*lane0)(u32)) {
    Source src = readSourceBits(c, word, vfpuSize(word));
    src.s[0] = lane0(src.s[0]);
    writeFloats(c, word, src.size, src.s);
}

u32 sbzLane(u32 b) {
    bool nan = (b & 0x7FFFFFFF) > 0x7F800000;
    return nan || ((b >> 23) & 0xFF) == 0 ? b : (b & 0x7FFFFF) | 0x3F800000;
}

// Returns the unbiased exponent as a float: 12.0 has field 130 and gives 3.0. Zeros and subnormals
// give minus infinity; infinities and NaNs are returned as they are.
u32 lgbLane(u32 b) {
    u32 e = (b >> 23) & 0xFF;
    if (e == 0) return 0xFF800000;
    if (e == 255) return b;
    return floatBits(static_cast<float>(static_cast<int>(e) - 127));
}

bool negative(u32 x) { return static_cast<s32>(x) < 0; }

void execVfpu7Row(PspContext* c, u32 word, u32 op) {
    switch (op) {
    case 18:
        packHalves(c, word, [](u32 x) { return static_cast<u32>(floatToHalf(x)); });
        break;
    case 19:
        unpackHalves(
            c, word, [](u32 h) { return halfToFloat(static_cast<u16>(h)); }, true);
        break;
    case 22:
        execLaneZero(c, word, sbzLane);
        break;
    case 23:
        execLaneZero(c, word, lgbLane);
        break;
    // Repeats the byte four times, then clears the sign bit by the shift, so the full range is
    // reached: 0xFF becomes 0x7FFFFFFF and 0x80 becomes 0x40404040. Case 28 recovers the byte from
    // bits 23 to 30.
    case 24:
        unpackBytes(c, word, [](u32 b) { return (b * 0x01010101u) >> 1; });
        break;
    case 25:
        unpackBytes(c, word, [](u32 b) { return b << 24; });
        break;
    // The shift by 15 keeps the result non-negative: 0xFFFF becomes 0x7FFF8000. Case 27 shifts by
    // 16 instead, so that bit 15 becomes the sign.
    case 26:
        unpackHalves(
            c, word, [](u32 h) { return h << 15; }, false);
        break;
    case 27:
        unpackHalves(
            c, word, [](u32 h) { return h << 16; }, false);
        break;
    case 28:
        packBytes(c, word, [](u32 x) { return negative(x) ? 0 : (x >> 23) & 0xFF; });
        break;
    case 29:
        packBytes(c, word, [](u32 x) { return x >> 24; });
        break;
    // Negative lanes clamp to 0 and the rest keep bits 15 to 30, the reverse of case 26.
    case 30:
        packHalves(c, word, [](u32 x) { return negative(x) ? 0 : (x >> 15) & 0xFFFF; });
        break;
    case 31:
        packHalves(c, word, [](u32 x) { return x >> 16; });
        break;
    default:
        vfpuNotImplemented(c, word, "vfpu7");
        break;
    }
}

// ---- Colour packing ----------------------------------------------------------------------------

using ColourPack = u32 (*)(u32 colour);

// Indexed by row number minus 25, so the order is fixed. Each entry keeps the top bits of every
// component without rounding and returns at most 16 bits, which lets two results share a word. For
// 0xFF804020 the three give 0xF842, 0xC104 and 0x8204; the last drops the top byte.
constexpr ColourPack kColourPacks[3] = {
    [](u32 x) { // vt4444
        return ((x >> 4) & 0xF) | ((x >> 12) & 0xF) << 4 | ((x >> 20) & 0xF) << 8 |
               ((x >> 28) & 0xF) << 12;
    },
    [](u32 x) { // vt5551
        return ((x >> 3) & 0x1F) | ((x >> 11) & 0x1F) << 5 | ((x >> 19) & 0x1F) << 10 |
               ((x >> 31) & 1) << 15;
    },
    [](u32 x) { // vt5650
        return ((x >> 3) & 0x1F) | ((x >> 10) & 0x3F) << 5 | ((x >> 19) & 0x1F) << 11;
    },
};

// ---- Matrix group ------------------------------------------------------------------------------

void execVrot(PspContext* c, u32 word) {
    float angle = bitsFloat(prefixedScalarBits(c, word));
    float sine = vfpuSinCos(angle, VfpuTrig::kSine);
    float cosine = vfpuSinCos(angle, VfpuTrig::kCosine);
    // Bit 20 negates the sine alone; the cosine is unaffected.
    if ((word >> 20) & 1) sine = -sine;
    int size = vfpuSize(word);
    int col = static_cast<int>((word >> 16) & 3);
    int k = static_cast<int>((word >> 18) & 3);
    float r[4];
    // Equal lane numbers mean every lane but the cosine one holds the sine. For a triple, col 0
    // with k 1 gives (cos, sin, 0), and col 0 with k 0 gives (cos, sin, sin). The cosine has to be
    // stored last to win that second case.
    for (float& x : r) x = k == col ? sine : 0.0f;
    r[k] = sine;
    r[col] = cosine;
    vfpuWriteResult(c, vfpuVd(word), size, r);
}

// The operand size picks the operation: 3 is a cross product, 4 a quaternion product. Both
// operands are copied out before the write, so vd may overlap them, and sums are formed in double
// and rounded once.
void execCrossOrQuaternion(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    if (size != 3 && size != 4) {
        vfpuNotImplemented(c, word, "vcrsp/vqmul size");
        return;
    }
    float sf[4], tf[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, sf);
    vfpuReadSource(c, vfpuVt(word), size, 1, tf);
    double s[4], t[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = sf[i];
        t[i] = tf[i];
    }
    double r[4] = {};
    if (size == 3) {
        r[0] = s[1] * t[2] - s[2] * t[1];
        r[1] = s[2] * t[0] - s[0] * t[2];
        r[2] = s[0] * t[1] - s[1] * t[0];
    } else {
        // Lanes 0 to 2 are the vector part and lane 3 the scalar part of s times t. Order matters:
        // (1,0,0,0) times (0,1,0,0) gives (0,0,1,0), and swapping the operands negates it.
        r[0] = s[0] * t[3] + s[1] * t[2] - s[2] * t[1] + s[3] * t[0];
        r[1] = -s[0] * t[2] + s[1] * t[3] + s[2] * t[0] + s[3] * t[1];
        r[2] = s[0] * t[1] - s[1] * t[0] + s[2] * t[3] + s[3] * t[2];
        r[3] = -s[0] * t[0] - s[1] * t[1] - s[2] * t[2] + s[3] * t[3];
    }
    float out[4];
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(r[i]);
    vfpuWriteResult(c, vfpuVd(word), size, out);
}

// Matrix operations ignore the prefixes; a game that sets one anyway hears about it a few times.
void warnIgnoredPrefixes(const PspContext* c, u32 word) {
    // A stored 0 counts as unset, matching vfpuSourcePrefix; 0xE4 is the identity.
    auto sourceSet = [](u32 stored) { return stored != 0 && (stored & 0xFFFFF) != 0xE4; };
    if (!sourceSet(c->vcr[0]) && !sourceSet(c->vcr[1]) && (c->vcr[2] & 0xFFF) == 0) return;
    // fetch_add returns the old count, so values 0 to 7 get logged and later calls return here.
    if (matrixWarnings.fetch_add(1, std::memory_order_relaxed) >= kMaxMatrixWarnings) return;
    logMessage(kLogWarning, "VFPU",
               "prefix (s=%05x t=%05x d=%03x) on matrix instruction %08x at %08x ignored",
               vfpuReadControl(c, 0), vfpuReadControl(c, 1), c->vcr[2] & 0xFFF, word, c->pc);
}

void execVmmul(PspContext* c, u32 word, int size) {
    float a[4][4], b[4][4], r[4][4];
    vfpuReadMatrix(c, vfpuVs(word), size, a);
    vfpuReadMatrix(c, vfpuVt(word), size, b);
    // Element i of result vector k is vector i of vs dotted with vector k of vt. The product is
    // built in r first, so vd may name one of the sources.
    for (int k = 0; k < size; ++k)
        for (int i = 0; i < size; ++i) r[k][i] = vfpuDot(a[i], b[k], size);
    vfpuWriteMatrix(c, vfpuVd(word), size, r);
}

// The matrix dimension n comes from the opcode (2 to 4 for the values routed here), the vector
// length from the size bits. When the vector is shorter, its last element is taken as 1: n = 4
// with a pair gives (x, y, 0, 1).
void execTransform(PspContext* c, u32 word, int size) {
    int n = static_cast<int>((word >> 23) & 3) + 1;
    float a[4][4];
    vfpuReadMatrix(c, vfpuVs(word), n, a);
    int lanes = size < n ? size : n;
    float u[4];
    vfpuReadVector(c, vfpuVt(word), lanes, u);
    if (size < n) u[n - 1] = 1.0f; // homogeneous form; lanes between stay 0
    float r[4];
    for (int j = 0; j < n; ++j) r[j] = vfpuDot(a[j], u, n);
    int regs[4];
    vfpuVectorRegs(vfpuVd(word), n, regs);
    // Stored directly, so neither saturation nor the write mask applies. All the dot products are
    // finished by now, which allows vd to overlap vt or the matrix.
    for (int j = 0; j < n; ++j) c->v[regs[j]] = r[j];
}

void execVmscl(PspContext* c, u32 word, int size) {
    float a[4][4];
    vfpuReadMatrix(c, vfpuVs(word), size, a);
    // Fetched before the matrix is written, since the scalar may lie inside vd.
    float x = c->v[vfpuScalarIndex(vfpuVt(word))];
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) a[j][i] *= x;
    vfpuWriteMatrix(c, vfpuVd(word), size, a);
}

void execMatrixMove(PspContext* c, u32 word, int size) {
    float r[4][4];
    switch ((word >> 16) & 0xF) {
    case 0:
        vfpuReadMatrix(c, vfpuVs(word), size, r);
        break;
    case 3:
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) r[j][i] = i == j ? 1.0f : 0.0f;
        break;
    case 6:
    case 7: {
        // Bit 16 is the only difference between selectors 6 and 7: all zeros or all ones.
        float x = (word >> 16) & 1 ? 1.0f : 0.0f;
        for (auto& vector : r)
            for (float& e : vector) e = x;
        break;
    }
    default:
        vfpuNotImplemented(c, word, "matrix");
        // r is still unset here, so this must leave before the write.
        return;
    }
    vfpuWriteMatrix(c, vfpuVd(word), size, r);
}

} // namespace

void vfpuExec7(PspContext* c, u32 word) {
    u32 op = (word >> 16) & 0x1F;
    if (op == 0) execVrnds(c, word);
    else if (op <= 3) execRandom(c, word, op);
    else execVfpu7Row(c, word, op);
}

void vfpuExecColourPack(PspContext* c, u32 word) {
    // The caller must have checked that the row is 25 to 27, as vfpuExec9 does; another value
    // would index outside the table.
    ColourPack pack = kColourPacks[((word >> 16) & 0x1F) - 25];
    Source src = readSourceBits(c, word, 4);
    // Four colours are read whatever the size. Size 1 stores only the word made from lanes 0 and
    // 1.
    u32 r[4] = {pack(src.s[0]) | pack(src.s[1]) << 16, pack(src.s[2]) | pack(src.s[3]) << 16, 0, 0};
    vfpuWriteRaw(c, vfpuVd(word), vfpuSize(word) == 1 ? 1 : 2, r);
}

void vfpuExecMatrix(PspContext* c, u32 word) {
    u32 l = (word >> 21) & 0x1F;
    // Rotation and the cross or quaternion products honour prefixes, so they are split off before
    // the warning about ignored ones.
    if (l == 29) {
        execVrot(c, word);
        return;
    }
    if ((l >> 2) == 5) {
        execCrossOrQuaternion(c, word);
        return;
    }
    warnIgnoredPrefixes(c, word);
    int size = vfpuSize(word);
    if (l <= 3) execVmmul(c, word, size);
    else if (l <= 15) execTransform(c, word, size);
    else if (l <= 19) execVmscl(c, word, size);
    else if (l == 28) execMatrixMove(c, word, size);
    else vfpuNotImplemented(c, word, "vfpu6");
}

void resetMatrixWarningsForTesting() { matrixWarnings.store(0); }

} // namespace kt2rt
