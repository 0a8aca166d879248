// VFPU lane-by-lane and scalar-result operations: groups vfpu0, vfpu1, vfpu3, vfpu4, the further
// operations of opcode 0x34 and the arithmetic of group vfpu9.

#include <cmath>
#include <cstdint>

#include "runtime/core/vfpu.h"

namespace kt2rt {

namespace {

// Radians in a quarter turn, the angle unit of the sine, cosine and arcsine operations.
constexpr double kHalfPi = 1.5707963267948966;

// Operands of a two-source instruction with their prefixes applied.
struct Operands {
    int size;
    float s[4];
    float t[4];
};

// Takes vs through the S prefix and vt through the T prefix. Both are copied out before a caller
// writes, so vd may overlap either one.
Operands readOperands(const PspContext* c, u32 word) {
    Operands o{};
    o.size = vfpuSize(word);
    vfpuReadSource(c, vfpuVs(word), o.size, 0, o.s);
    vfpuReadSource(c, vfpuVt(word), o.size, 1, o.t);
    return o;
}

// Writes a single lane whatever the source size was, still with saturation and write mask.
void writeScalar(PspContext* c, u32 word, float x) {
    float lanes[4] = {x, 0, 0, 0};
    vfpuWriteResult(c, vfpuVd(word), 1, lanes);
}

// Raw biased exponent: 0 means zero or subnormal, 255 infinity or NaN.
u32 exponentField(float x) { return (floatBits(x) >> 23) & 0xFF; }
bool isNan(float x) { return std::isnan(x); }

// Orders all finite values numerically, both zeros and all subnormals as equal, infinities beyond
// every finite value and NaNs beyond the infinities of their sign.
s32 sortKey(float x) {
    // The magnitude bits of a float rise with its value, so they can serve as an integer key once
    // the sign is applied: 1.0 gives 0x3F800000 and -1.0 its negative. Keys below 0x00800000, the
    // smallest normal number, collapse to 0.
    u32 b = floatBits(x);
    s32 k = static_cast<s32>(b & 0x7FFFFFFF);
    if (k < 0x00800000) k = 0;
    return (b & 0x80000000) ? -k : k;
}
// Compares keys rather than floats, so a NaN has a definite place in the order. On equal keys both
// this and sortMax return b.
float sortMin(float a, float b) { return sortKey(a) < sortKey(b) ? a : b; }
float sortMax(float a, float b) { return sortKey(b) < sortKey(a) ? a : b; }

// A NaN fails both comparisons and yields 0.
float signOf(double d) { return d > 0 ? 1.0f : d < 0 ? -1.0f : 0.0f; }

// ---- Group vfpu0 (opcode 0x18) and the lane-wise rows of vfpu1 and vfpu3 ------------------------

using LaneOp = float (*)(float s, float t);

float laneAdd(float s, float t) { return s + t; }
float laneSub(float s, float t) { return s - t; }
float laneDiv(float s, float t) { return s / t; }
float laneMul(float s, float t) { return s * t; }
float laneMin(float s, float t) { return sortMin(s, t); }
float laneMax(float s, float t) { return sortMax(s, t); }
float laneScmp(float s, float t) {
    if (!isNan(s) && !isNan(t)) return signOf(s - t);
    return signOf(static_cast<double>(sortKey(s)) - static_cast<double>(sortKey(t)));
}
// Not the complement of laneSlt: when either operand is NaN, both return 0.
float laneSge(float s, float t) { return s >= t ? 1.0f : 0.0f; }
float laneSlt(float s, float t) { return s < t ? 1.0f : 0.0f; }

void runLaneOp(PspContext* c, u32 word, LaneOp op) {
    Operands o = readOperands(c, word);
    float r[4] = {};
    for (int i = 0; i < o.size; ++i) r[i] = op(o.s[i], o.t[i]);
    vfpuWriteResult(c, vfpuVd(word), o.size, r);
}

// Sets the exponent of lane 0 from the low 8 bits of lane 0 of vt, read as an integer, and keeps
// sign and mantissa. The other lanes are copied from vs.
void execVsbn(PspContext* c, u32 word) {
    Operands o = readOperands(c, word);
    u32 e = exponentField(o.s[0]);
    if (e != 0 && e != 255) {
        // Adds the bias modulo 256, so small negative integers work too: with s = 1.5, the integer
        // 3 gives field 130 and 12.0, and -1 gives field 126 and 0.75.
        u32 exponent = ((floatBits(o.t[0]) & 0xFF) + 127) & 0xFF;
        o.s[0] = bitsFloat((floatBits(o.s[0]) & 0x807FFFFF) | (exponent << 23));
    }
    vfpuWriteResult(c, vfpuVd(word), o.size, o.s);
}

// Rows of one group by operation number: a lane operation, a whole-instruction handler, or
// neither (not implemented).
struct GroupRow {
    LaneOp lane;
    void (*exec)(PspContext*, u32);
};

// Bits 23 to 25 choose the row, and the parameter type demands exactly eight rows, so the index
// cannot leave the table. A lane operation takes precedence over exec.
void runGroup(PspContext* c, u32 word, const GroupRow (&rows)[8], const char* group) {
    const GroupRow& row = rows[(word >> 23) & 7];
    if (row.lane) runLaneOp(c, word, row.lane);
    else if (row.exec) row.exec(c, word);
    else vfpuNotImplemented(c, word, group);
}

// The position in the table is the operation number; an empty row is reported as not implemented.
constexpr GroupRow kGroup0[8] = {
    {laneAdd, nullptr}, {laneSub, nullptr}, {nullptr, execVsbn}, {}, {}, {}, {}, {laneDiv, nullptr},
};

// ---- Group vfpu1 (opcode 0x19) ------------------------------------------------------------------

void execVdot(PspContext* c, u32 word) {
    Operands o = readOperands(c, word);
    writeScalar(c, word, vfpuDot(o.s, o.t, o.size));
}

void execVscl(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    float s[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, s);
    // The scalar is read without a prefix and copied to all lanes before the T prefix is applied.
    // Swizzling between equal lanes changes nothing, but absolute value and negation still act on
    // each lane.
    float x = c->v[vfpuScalarIndex(vfpuVt(word))];
    float t[4] = {x, x, x, x};
    vfpuApplySourcePrefix(t, size, vfpuSourcePrefix(c, 1));
    float r[4] = {};
    for (int i = 0; i < size; ++i) r[i] = s[i] * t[i];
    vfpuWriteResult(c, vfpuVd(word), size, r);
}

void execVhdp(PspContext* c, u32 word) {
    Operands o = readOperands(c, word);
    // Replaces the last lane of vs after its prefix was applied, so the last lane of vt is added
    // unscaled: a quad gives s0*t0 + s1*t1 + s2*t2 + t3.
    o.s[o.size - 1] = 1.0f;
    writeScalar(c, word, vfpuDot(o.s, o.t, o.size));
}

// Gives only the added products of a cross product. Running it again with the operands swapped
// gives the products to subtract.
void execVcrs(PspContext* c, u32 word) {
    Operands o = readOperands(c, word);
    float r[4] = {o.s[1] * o.t[2], o.s[2] * o.t[0], o.s[0] * o.t[1], 0.0f};
    vfpuWriteResult(c, vfpuVd(word), o.size, r);
}

// Determinant of the 2x2 matrix with rows s and t; further lanes are ignored. A product of two
// floats is exact in double, so nothing is lost before the subtraction.
void execVdet(PspContext* c, u32 word) {
    Operands o = readOperands(c, word);
    double d = static_cast<double>(o.s[0]) * o.t[1] - static_cast<double>(o.t[0]) * o.s[1];
    writeScalar(c, word, static_cast<float>(d));
}

constexpr GroupRow kGroup1[8] = {
    {laneMul, nullptr},  {nullptr, execVdot}, {nullptr, execVscl}, {},
    {nullptr, execVhdp}, {nullptr, execVcrs}, {nullptr, execVdet}, {},
};

// ---- Group vfpu3 (opcode 0x1B) ------------------------------------------------------------------

using Condition = bool (*)(float s, float t);

// vcmp conditions by code; ordered comparisons are false for a NaN.
constexpr Condition kConditions[16] = {
    [](float, float) { return false; },
    [](float s, float t) { return s == t; },
    [](float s, float t) { return s < t; },
    [](float s, float t) { return s <= t; },
    [](float, float) { return true; },
    [](float s, float t) { return !(s == t); },
    [](float s, float t) { return s >= t; },
    [](float s, float t) { return s > t; },
    [](float s, float) { return s == 0.0f; },
    [](float s, float) { return std::isnan(s); },
    [](float s, float) { return std::isinf(s); },
    [](float s, float) { return !std::isfinite(s); },
    [](float s, float) { return s != 0.0f; },
    [](float s, float) { return !std::isnan(s); },
    [](float s, float) { return !std::isinf(s); },
    [](float s, float) { return std::isfinite(s); },
};

void execVcmp(PspContext* c, u32 word) {
    Operands o = readOperands(c, word);
    // The condition code sits in the low bits of the vd field, as a comparison has no destination
    // register.
    Condition test = kConditions[word & 0xF];
    // Clears the summary bits 4 and 5 but keeps bits 0 to 3, so lanes beyond the operand size
    // retain their earlier result.
    u32 cc = c->vcr[3] & 0x3F & ~0x30u;
    bool any = false;
    bool all = true;
    for (int i = 0; i < o.size; ++i) {
        bool bit = test(o.s[i], o.t[i]);
        cc = (cc & ~(1u << i)) | (static_cast<u32>(bit) << i);
        any = any || bit;
        all = all && bit;
    }
    // Bit 4 says some lane passed, bit 5 that all of them did. A quad passing in lanes 0 and 2
    // leaves 0x15. execVcmov reads these bits.
    c->vcr[3] = cc | (any ? 0x10u : 0) | (all ? 0x20u : 0);
}

constexpr GroupRow kGroup3[8] = {
    {nullptr, execVcmp},
    {},
    {laneMin, nullptr},
    {laneMax, nullptr},
    {},
    {laneScmp, nullptr},
    {laneSge, nullptr},
    {laneSlt, nullptr},
};

// ---- Group vfpu4 (opcode 0x34, bits 21-25 = 0) ----------------------------------------------

using UnaryOp = float (*)(float x);

// Tells vfpuExec4 how to adjust the S prefix. kAbs and kNegated add prefix bits, which is why
// those rows can use a plain copy as their operation; for kNone the source value does not
// influence the result.
enum class Source { kPrefixed, kAbs, kNegated, kNone };

struct UnaryRow {
    UnaryOp op; // null: not implemented
    Source source;
};

// Works in double and rounds to float at the end. Zero gives an infinity of the same sign and
// negative numbers give NaN.
float unaryVrsq(float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); }

// clang-format off
constexpr UnaryRow kGroup4[32] = {
    /* 0 vmov */ {[](float x) { return x; }, Source::kPrefixed},
    /* 1 vabs */ {[](float x) { return x; }, Source::kAbs},
    /* 2 vneg */ {[](float x) { return x; }, Source::kNegated},
    /* 3 vidt */ {[](float x) { return x; }, Source::kNone},
    /* 4 vsat0 */ {[](float x) { return x <= 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }, Source::kPrefixed},
    /* 5 vsat1 */ {[](float x) { return x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x; }, Source::kPrefixed},
    /* 6 vzero */ {[](float) { return 0.0f; }, Source::kNone},
    /* 7 vone */ {[](float) { return 1.0f; }, Source::kNone},
    {}, {}, {}, {}, {}, {}, {}, {},
    /* 16 vrcp */ {[](float x) { return 1.0f / x; }, Source::kPrefixed},
    /* 17 vrsq */ {unaryVrsq, Source::kPrefixed},
    /* 18 vsin */ {[](float x) { return vfpuSinCos(x, VfpuTrig::kSine); }, Source::kPrefixed},
    /* 19 vcos */ {[](float x) { return vfpuSinCos(x, VfpuTrig::kCosine); }, Source::kPrefixed},
    /* 20 vexp2 */ {[](float x) { return std::exp2(x); }, Source::kPrefixed},
    /* 21 vlog2 */ {[](float x) { return std::log2(x); }, Source::kPrefixed},
    /* 22 vsqrt */ {[](float x) { return std::sqrt(x); }, Source::kPrefixed},
    /* 23 vasin */
    {[](float x) { return static_cast<float>(std::asin(static_cast<double>(x)) / kHalfPi); },
     Source::kPrefixed},
    /* 24 vnrcp */ {[](float x) { return -1.0f / x; }, Source::kPrefixed},
    {},
    /* 26 vnsin */ {[](float x) { return -vfpuSinCos(x, VfpuTrig::kSine); }, Source::kPrefixed},
    {},
    /* 28 vrexp2 */ {[](float x) { return std::exp2(-x); }, Source::kPrefixed},
    {}, {}, {},
};
// clang-format on

// ---- Further operations of opcode 0x34 ----------------------------------------------------------

constexpr u32 kConstants[32] = {
    0x00000000, 0x7F7FFFFF, 0x3FB504F3, 0x3F3504F3, 0x3F906EBB, 0x3F22F983, 0x3EA2F983,
    0x3F490FDB, 0x3FC90FDB, 0x40490FDB, 0x402DF854, 0x3FB8AA3B, 0x3EDE5BD9, 0x3F317218,
    0x40135D8E, 0x40C90FDB, 0x3F060A92, 0x3E9A209B, 0x40549A78, 0x3F5DB3D7,
};

u32 imm5(u32 word) { return (word >> 16) & 0x1F; }

void execVcst(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    float r[4];
    // Every lane gets the same constant. Only the first twenty entries are listed; the rest are
    // zero-initialised, so numbers 20 to 31 load 0.0.
    for (float& x : r) x = bitsFloat(kConstants[imm5(word)]);
    vfpuWriteResult(c, vfpuVd(word), size, r);
}

// Spelled out with floor so that it does not depend on the host rounding mode. Ties go to the even
// neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 starts from -3, which is odd, and gives -2.
double roundNearestEven(double y) {
    double r = std::floor(y);
    double diff = y - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return r;
}

using Rounding = double (*)(double);
// Ordered by the opcode value minus 16, as execFloatToInt indexes it.
constexpr Rounding kRoundings[4] = {
    roundNearestEven,
    [](double y) { return std::trunc(y); },
    [](double y) { return std::ceil(y); },
    [](double y) { return std::floor(y); },
};

// Multiplies by 2 to the power scale, rounds, and clamps to the signed 32-bit range: 1.5 with
// scale 8 gives 384.
u32 floatToInt(float x, u32 scale, Rounding round) {
    // Must come first: a NaN would pass both range checks and reach the cast, which is undefined
    // for it.
    if (std::isnan(x)) return 0x7FFFFFFF;
    double y = std::ldexp(static_cast<double>(x), static_cast<int>(scale));
    // Checking before rounding is enough. A value strictly between the limits cannot round past
    // either of them, so the cast below stays in range.
    if (y >= 2147483647.0) return 0x7FFFFFFF;
    if (y <= -2147483648.0) return 0x80000000;
    return static_cast<u32>(static_cast<s32>(round(y)));
}

void execFloatToInt(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    float s[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, s);
    // vfpuExec4Jump sends only opcodes 16 to 19 here, which keeps the index within 0 to 3.
    Rounding round = kRoundings[((word >> 21) & 0x1F) - 16];
    u32 r[4] = {};
    for (int i = 0; i < size; ++i) r[i] = floatToInt(s[i], imm5(word), round);
    vfpuWriteRaw(c, vfpuVd(word), size, r);
}

void execVi2f(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    float s[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, s);
    float r[4] = {};
    for (int i = 0; i < size; ++i) {
        // The lane carries integer bits, so it is reinterpreted rather than converted. Double
        // holds any 32-bit integer exactly, which leaves the final cast as the only rounding: 384
        // with scale 8 gives 1.5.
        double x = static_cast<s32>(floatBits(s[i]));
        r[i] = static_cast<float>(std::ldexp(x, -static_cast<int>(imm5(word))));
    }
    vfpuWriteResult(c, vfpuVd(word), size, r);
}

void execVcmov(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    float s[4], d[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, s);
    // The old destination is read as the second operand, through the T prefix, because lanes that
    // do not move are written back from it.
    vfpuReadSource(c, vfpuVd(word), size, 1, d);
    u32 imm3 = (word >> 16) & 7;
    u32 tf = (word >> 19) & 1;
    u32 cc = c->vcr[3] & 0x3F;
    for (int i = 0; i < size; ++i) {
        // Selector 6 tests each lane against its own condition bit; other values apply one bit to
        // all lanes, 4 being the any bit and 5 the all bit.
        u32 bit = imm3 == 6 ? (cc >> i) & 1 : (cc >> imm3) & 1;
        // tf = 0 moves where the condition held, tf = 1 where it did not. With condition bits
        // 0x15, selector 6 and tf = 0, a quad takes lanes 0 and 2 from vs.
        if (bit != tf) d[i] = s[i];
    }
    vfpuWriteResult(c, vfpuVd(word), size, d);
}

// Forces the exponent field of lane 0 to n and shifts the mantissa by the difference; the other
// lanes pass through.
void execVwbn(PspContext* c, u32 word) {
    int size = vfpuSize(word);
    float s[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, s);
    u32 n = (word >> 16) & 0xFF;
    u32 b = floatBits(s[0]);
    u32 e = (b >> 23) & 0xFF;
    u32 sign = b & 0x80000000;
    // Restores the implicit leading one so that it takes part in the shifts.
    u32 m = (b & 0x7FFFFF) | 0x800000;
    // These values have no implicit one to shift, so n is only or-ed into the exponent field.
    if (e == 0 || e == 255) b |= n << 23;
    else if (n > e) b = sign | (n << 23) | ((m >> ((n - e) & 15)) & 0x7FFFFF);
    else b = sign | (n << 23) | ((m << ((e - n) & 15)) & 0x7FFFFF);
    s[0] = bitsFloat(b);
    vfpuWriteResult(c, vfpuVd(word), size, s);
}

// ---- Group vfpu9 (opcode 0x34, bits 21-25 = 2) ----------------------------------------------

using Quad = void (*)(const float s[4], float r[4]);

// Rows 0 to 3 of the group. Each reads s and fills a separate r, so no lane is overwritten before
// its partner is used. The sorts order two pairs, not the whole vector: vsrt1 turns (4,3,2,1) into
// (3,4,1,2). The butterflies yield sums and differences: (1,2,3,4) becomes (3,-1,7,-1) under vbfy1
// and (4,6,-2,-2) under vbfy2.
constexpr Quad kSortRows[4] = {
    [](const float s[4], float r[4]) { // vsrt1
        r[0] = sortMin(s[0], s[1]);
        r[1] = sortMax(s[0], s[1]);
        r[2] = sortMin(s[2], s[3]);
        r[3] = sortMax(s[2], s[3]);
    },
    [](const float s[4], float r[4]) { // vsrt2
        r[0] = sortMin(s[0], s[3]);
        r[1] = sortMin(s[1], s[2]);
        r[2] = sortMax(s[1], s[2]);
        r[3] = sortMax(s[0], s[3]);
    },
    [](const float s[4], float r[4]) { // vbfy1
        r[0] = s[0] + s[1];
        r[1] = s[0] - s[1];
        r[2] = s[2] + s[3];
        r[3] = s[2] - s[3];
    },
    [](const float s[4], float r[4]) { // vbfy2
        r[0] = s[0] + s[2];
        r[1] = s[1] + s[3];
        r[2] = s[0] - s[2];
        r[3] = s[1] - s[3];
    },
};

// Rows 8 and 9: the same pairings as vsrt1 and vsrt2, with the larger value first.
constexpr Quad kSortRowsHigh[2] = {
    [](const float s[4], float r[4]) { // vsrt3
        r[0] = sortMax(s[0], s[1]);
        r[1] = sortMin(s[0], s[1]);
        r[2] = sortMax(s[2], s[3]);
        r[3] = sortMin(s[2], s[3]);
    },
    [](const float s[4], float r[4]) { // vsrt4
        r[0] = sortMax(s[0], s[3]);
        r[1] = sortMax(s[1], s[2]);
        r[2] = sortMin(s[1], s[2]);
        r[3] = sortMin(s[0], s[3]);
    },
};

// A NaN fails both comparisons and passes through.
float clampUnit(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

double laneSum(const float s[4], int size) {
    double sum = 0.0;
    for (int i = 0; i < size; ++i) sum += s[i];
    return sum;
}

// Copies raw bits between a control word and a scalar register, with no prefix in either
// direction. Row 16 takes the control index from the vs field; row 17 takes it from the vd field.
void execControlMove(PspContext* c, u32 word) {
    if (((word >> 16) & 0x1F) == 16) {
        u32 k = (word >> 8) & 0x7F;
        c->v[vfpuScalarIndex(vfpuVd(word))] = bitsFloat(vfpuReadControl(c, k));
    } else {
        vfpuWriteControl(c, vfpuVd(word), floatBits(c->v[vfpuScalarIndex(vfpuVs(word))]));
    }
}

} // namespace

float vfpuDot(const float* a, const float* b, int n) {
    double sum = 0.0;
    // Widening one factor makes the product exact in double, so rounding can occur only in the sum
    // and in the final cast.
    for (int i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
    return static_cast<float>(sum);
}

float vfpuSinCos(float x, VfpuTrig which) {
    // An infinity or NaN has no quadrant, and the integer cast below would be undefined for it.
    if (!std::isfinite(x)) return bitsFloat(0x7FC00000);
    // Reduces to one full turn of four quarters. fmod is exact, so large arguments lose nothing
    // here.
    double d = std::fmod(static_cast<double>(x), 4.0);
    if (d < 0) d += 4.0;
    double q = std::floor(d);
    double f = (d - q) * kHalfPi;
    // Cosine is sine one quarter turn further on, hence the added 1; the mask wraps 4 back to 0.
    // Odd quadrants use cos and the upper two are negated. The cosine of 2 has q = 2, f = 0 and k
    // = 3, giving -cos(0) = -1.
    int k = (static_cast<int>(q) + (which == VfpuTrig::kCosine ? 1 : 0)) & 3;
    double r = (k & 1) ? std::cos(f) : std::sin(f);
    if (k >= 2) r = -r;
    // Turns a negative zero left by the negation into a positive one.
    if (r == 0.0) r = 0.0;
    // The sine of a zero keeps that zero's sign, which the reduction above would lose.
    if (which == VfpuTrig::kSine && x == 0.0f) return x;
    return static_cast<float>(r);
}

void vfpuExec0(PspContext* c, u32 word) { runGroup(c, word, kGroup0, "vfpu0"); }
void vfpuExec1(PspContext* c, u32 word) { runGroup(c, word, kGroup1, "vfpu1"); }
void vfpuExec3(PspContext* c, u32 word) { runGroup(c, word, kGroup3, "vfpu3"); }

void vfpuExec4(PspContext* c, u32 word) {
    const UnaryRow& row = kGroup4[(word >> 16) & 0x1F];
    if (!row.op) {
        vfpuNotImplemented(c, word, "vfpu4");
        return;
    }
    int size = vfpuSize(word);
    u32 prefix = vfpuSourcePrefix(c, 0);
    // Sets the absolute-value bits of all four lanes on top of the guest's prefix.
    if (row.source == Source::kAbs) prefix |= 0xF00;
    // The bits are or-ed, not toggled, so a lane the prefix already negates is still negated once.
    if (row.source == Source::kNegated) prefix |= 0xF0000;
    float s[4];
    vfpuReadVector(c, vfpuVs(word), size, s);
    vfpuApplySourcePrefix(s, size, prefix);
    float r[4] = {};
    if (((word >> 16) & 0x1F) == 3) { // vidt
        // The low bits of the register number choose the lane holding 1, so consecutive registers
        // form an identity matrix: a quad written to register 2 gets (0,0,1,0). A pair uses just
        // one bit.
        u32 one = vfpuVd(word) & (size == 2 ? 1 : 3);
        for (int i = 0; i < size; ++i) r[i] = static_cast<u32>(i) == one ? 1.0f : 0.0f;
    } else {
        for (int i = 0; i < size; ++i) r[i] = row.op(s[i]);
    }
    vfpuWriteResult(c, vfpuVd(word), size, r);
}

void vfpuExec4Jump(PspContext* c, u32 word) {
    u32 sub = (word >> 21) & 0x1F;
    // Only the top two of these five bits mark vwbn; the lower three belong to its 8-bit exponent.
    // This test therefore precedes the table, which has just 24 rows.
    if (sub >= 24) {
        execVwbn(c, word);
        return;
    }
    using Exec = void (*)(PspContext*, u32);
    // clang-format off
    static constexpr Exec kRows[24] = {
        vfpuExec4, vfpuExec7, vfpuExec9, execVcst, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        execFloatToInt, execFloatToInt, execFloatToInt, execFloatToInt, execVi2f, execVcmov,
        nullptr, nullptr,
    };
    // clang-format on
    if (kRows[sub]) kRows[sub](c, word);
    else vfpuNotImplemented(c, word, "vfpu4jump");
}

void vfpuExec9(PspContext* c, u32 word) {
    u32 op = (word >> 16) & 0x1F;
    if (op == 16 || op == 17) {
        execControlMove(c, word);
        return;
    }
    // Keeps the row within the range vfpuExecColourPack needs for its table index.
    if (op >= 25 && op <= 27) {
        vfpuExecColourPack(c, word);
        return;
    }
    if (op > 10) {
        vfpuNotImplemented(c, word, "vfpu9");
        return;
    }
    int size = vfpuSize(word);
    float s[4];
    vfpuReadSource(c, vfpuVs(word), size, 0, s);
    float r[4] = {};
    // Starts as the source size; the branches that widen or reduce the vector change it before the
    // write.
    int outSize = size;
    if (op <= 3) kSortRows[op](s, r);
    else if (op == 8 || op == 9) kSortRowsHigh[op - 8](s, r);
    else if (op == 4) {
        for (int i = 0; i < size; ++i) r[i] = 1.0f - s[i];
    } else if (op == 5) { // vsocp
        // Each source lane yields two results, 1 - s and s, both clamped to [0, 1]: 0.25 gives
        // (0.75, 0.25). Two lanes already fill a quad, so lanes 2 and 3 are not used.
        int sources = size == 1 ? 1 : 2;
        for (int i = 0; i < sources; ++i) {
            r[2 * i] = clampUnit(1.0f - s[i]);
            r[2 * i + 1] = clampUnit(s[i]);
        }
        outSize = 2 * sources;
    } else if (op == 6 || op == 7) { // vfad, vavg
        double sum = laneSum(s, size);
        // The sum stays in double through the division, and size is at least 1.
        r[0] = static_cast<float>(op == 6 ? sum : sum / size);
        outSize = 1;
    } else { // vsgn
        for (int i = 0; i < size; ++i) {
            // Zeros and subnormals give 0. Everything else, NaN included, is decided by its sign
            // bit.
            r[i] = exponentField(s[i]) == 0 ? 0.0f : (floatBits(s[i]) >> 31) ? -1.0f : 1.0f;
        }
    }
    vfpuWriteResult(c, vfpuVd(word), outSize, r);
}

} // namespace kt2rt
