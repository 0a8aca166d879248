// VFPU registers, prefixes, control words, the top-level decoder, the CPU moves, the loads and
// stores and the immediate loads.

#include "runtime/core/vfpu.h"

#include <array>
#include <atomic>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/core/vfpu_testing.h"

namespace kt2rt {

namespace {

constexpr u32 kRevision = 0x7772CEAB;
// Marks a source prefix that was set to zero, since a stored 0 stands for the default 0xE4. Bit 31
// lies above the 20 prefix bits, so the marker reads back as 0.
constexpr u32 kExplicitZeroPrefix = 0x80000000;

// Constants a source prefix can substitute, indexed by swizzle + 4 * abs.
constexpr u32 kPrefixConstants[8] = {0x00000000, 0x3F800000, 0x40000000, 0x3F000000,
                                     0x40400000, 0x3EAAAAAB, 0x3E800000, 0x3E2AAAAB};

// Only the first 128 reported words are remembered and kept from repeating; the reports after
// them, up to kMaxReports in all, are logged even when their word came before.
constexpr u32 kMaxRecordedWords = 128;
constexpr u32 kMaxReports = 161;
u32 recordedWords[kMaxRecordedWords];
std::atomic<u32> reportCount{0};

// Start of vector n's elements: bit 6, doubled for pairs and quads.
int vectorStart(u32 n, int size) {
    // A triple starts at element 0 or 1, a pair or quad at 0 or 2.
    int bit6 = static_cast<int>((n >> 6) & 1);
    return size == 3 ? bit6 : 2 * bit6;
}

// ---- Guest memory words: each one masked into the block, wrapping bytes at its end ----------

u32 loadWord(u32 address) {
    u32 masked = address & kGuestAddressMask;
    u32 w = 0;
    if (masked <= kGuestMemorySize - 4) {
        std::memcpy(&w, guestBase + masked, 4);
        return w;
    }
    // Byte k lands at bit 8 * k, the guest's little-endian order; storeWord splits a word the same
    // way.
    for (u32 k = 0; k < 4; ++k) w |= static_cast<u32>(*guestPointer(address + k)) << (8 * k);
    return w;
}

void storeWord(u32 address, u32 w) {
    u32 masked = address & kGuestAddressMask;
    if (masked <= kGuestMemorySize - 4) {
        std::memcpy(guestBase + masked, &w, 4);
        return;
    }
    for (u32 k = 0; k < 4; ++k) *guestPointer(address + k) = static_cast<u8>(w >> (8 * k));
}

u32 regBits(const PspContext* c, int index) { return floatBits(c->v[index]); }
void setRegBits(PspContext* c, int index, u32 bits) { c->v[index] = bitsFloat(bits); }

// ---- Opcode 0x12: moves between CPU and VFPU registers --------------------------------------

void execCpuMove(PspContext* c, u32 word) {
    u32 rs = (word >> 21) & 0x1F;
    u32 rt = (word >> 16) & 0x1F;
    u32 k = word & 0xFF;
    if (rs == 3) {
        // Register 0 of a MIPS CPU is always zero, so a move into it must not change c->r[0].
        if (rt == 0) return;
        // Numbers below 0x80 name a VFPU scalar, 0x80 to 0x8F control words 0 to 15; anything
        // higher does nothing.
        if (k < 0x80) c->r[rt] = regBits(c, vfpuScalarIndex(k));
        else if (k < 0x90) c->r[rt] = vfpuReadControl(c, k - 0x80);
    } else if (rs == 7) {
        if (k < 0x80) setRegBits(c, vfpuScalarIndex(k), c->r[rt]);
        else if (k < 0x90) vfpuWriteControl(c, k - 0x80, c->r[rt]);
    } else {
        vfpuNotImplemented(c, word, "cop2");
    }
}

// ---- Loads and stores: raw bits, no prefixes ---------------------------------------------------

u32 memoryAddress(const PspContext* c, u32 word) {
    u32 rs = (word >> 21) & 0x1F;
    // The low two bits of the offset field carry register or direction bits, so they are cleared
    // after sign extension: 0xFFFD gives -4, not -3.
    u32 offset = static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF))) & ~3u;
    return c->r[rs] + offset;
}

// Indices of the quad named by bits 16-20 and bit 0.
void quadRegs(u32 word, int out[4]) {
    // Registers lie as matrix * 16 + column * 4 + element. With 6 in bits 16-20 (matrix 1, column
    // 2) the quad is 24, 25, 26, 27; with bit 0 set it is the row 18, 22, 26, 30.
    int m = static_cast<int>((word >> 18) & 7);
    int col = static_cast<int>((word >> 16) & 3);
    bool row = word & 1;
    for (int i = 0; i < 4; ++i) out[i] = row ? m * 16 + i * 4 + col : m * 16 + col * 4 + i;
}

// Bits 0-1 of the word become bits 5-6 of the scalar's number, above the five from bits 16-20.
int loadStoreScalar(u32 word) { return vfpuScalarIndex(((word >> 16) & 0x1F) | ((word & 3) << 5)); }

void execLoadStore(PspContext* c, u32 word) {
    u32 op = word >> 26;
    u32 a = memoryAddress(c, word);
    if (op == 0x32) {
        setRegBits(c, loadStoreScalar(word), loadWord(a));
        return;
    }
    if (op == 0x3A) {
        storeWord(a, regBits(c, loadStoreScalar(word)));
        return;
    }
    int q[4];
    quadRegs(word, q);
    bool store = op == 0x3E || op == 0x3D;
    auto move = [&](int element, u32 address) {
        if (store) storeWord(address, regBits(c, q[element]));
        else setRegBits(c, q[element], loadWord(address));
    };
    if (op == 0x36 || op == 0x3E) {
        // Each word is masked on its own, and no 16-byte alignment is required here.
        for (int i = 0; i < 4; ++i) move(i, a + 4 * i);
        return;
    }
    // lvl/lvr and svl/svr: the part of the quad on one side of the word at a within its
    // 16-byte line; a base register off the word boundary still names whole words.
    const u32 f = a & ~3u;
    int k = static_cast<int>((f >> 2) & 3);
    // At line offset 8 (k = 2), bit 1 set moves elements 0 and 1 at offsets 8 and 12; clear, it
    // moves elements 3, 2 and 1 at 8, 4 and 0. A pair of both forms covers an unaligned quad: for
    // one at offset 4, the first form at 4 moves elements 0 to 2 and the second at 16 moves
    // element 3.
    if (word & 2) {
        for (int i = 0; i <= 3 - k; ++i) move(i, f + 4 * i);
    } else {
        for (int i = 0; i <= k; ++i) move(3 - i, f - 4 * i);
    }
}

// ---- Opcode 0x37: prefix setters and immediate loads -------------------------------------------

void writeImmediate(PspContext* c, u32 word, float x) {
    float lanes[4] = {x, 0, 0, 0};
    // The value passes through the destination prefix, so saturation and the write mask of lane 0
    // apply. The reset must follow here because the table row of opcode 0x37 has none.
    vfpuWriteResult(c, (word >> 16) & 0x7F, 1, lanes);
    vfpuResetPrefixes(c);
}

// The setters leave their prefix standing for the next instruction, which is why this opcode's row
// must not reset prefixes; only the two immediate loads use them up.
void execPrefixOrImmediate(PspContext* c, u32 word) {
    u32 imm20 = word & 0xFFFFF;
    switch ((word >> 23) & 7) {
    case 0:
    case 1:
        c->vcr[0] = imm20 ? imm20 : kExplicitZeroPrefix;
        break;
    case 2:
    case 3:
        c->vcr[1] = imm20 ? imm20 : kExplicitZeroPrefix;
        break;
    case 4:
    case 5:
        // The destination prefix needs no zero marker: 0 already means no saturation and no mask.
        c->vcr[2] = word & 0xFFF;
        break;
    case 6:
        writeImmediate(c, word, static_cast<float>(static_cast<s16>(word & 0xFFFF)));
        break;
    case 7:
        // The immediate is a half float: 0x3C00 becomes 0x3F800000, which is 1.0.
        writeImmediate(c, word, bitsFloat(halfToFloat(static_cast<u16>(word & 0xFFFF))));
        break;
    }
}

// ---- Opcode 0x3F: no-operation, sync and flush forms ----------------------------------------

void execSpecial(PspContext* c, u32 word) {
    if ((word >> 16) != 0xFFFF) vfpuResetPrefixes(c);
}

void execUnknown(PspContext* c, u32 word) { vfpuNotImplemented(c, word, "unknown"); }

// ---- Top-level decode table --------------------------------------------------------------------

using Exec = void (*)(PspContext*, u32);

struct PrimaryRow {
    u32 opcode;
    Exec exec;
    bool resetsPrefixes; // after the instruction (the handler resets itself where it depends)
};

// clang-format off
constexpr PrimaryRow kPrimaryRows[] = {
    {0x12, execCpuMove, false},
    {0x18, vfpuExec0, true},
    {0x19, vfpuExec1, true},
    {0x1B, vfpuExec3, true},
    {0x32, execLoadStore, false},
    {0x35, execLoadStore, false},
    {0x36, execLoadStore, false},
    {0x3A, execLoadStore, false},
    {0x3D, execLoadStore, false},
    {0x3E, execLoadStore, false},
    {0x34, vfpuExec4Jump, true},
    {0x37, execPrefixOrImmediate, false},
    {0x3C, vfpuExecMatrix, true},
    {0x3F, execSpecial, false},
};
// clang-format on

constexpr std::array<PrimaryRow, 64> buildPrimaryTable() {
    std::array<PrimaryRow, 64> table{};
    // Every opcode gets a handler first, so the six-bit index in psp_vfpu can never meet a null
    // function; the known rows then replace theirs.
    for (u32 op = 0; op < 64; ++op) table[op] = {op, execUnknown, false};
    for (const PrimaryRow& row : kPrimaryRows) table[row.opcode] = row;
    return table;
}
constexpr std::array<PrimaryRow, 64> kPrimaryTable = buildPrimaryTable();

// vmfvc and vmtvc: the control moves of group vfpu9 keep the prefixes.
bool isControlMove(u32 word) {
    u32 sub = (word >> 16) & 0x1F;
    return (word >> 26) == 0x34 && ((word >> 21) & 0x1F) == 2 && (sub == 16 || sub == 17);
}

} // namespace

// ---- Registers ---------------------------------------------------------------------------------

void vfpuVectorRegs(u32 n, int size, int out[4]) {
    // Bits 0-1 of n pick the column, 2-4 the matrix, 5 the row form and 6 the start. For a pair, n
    // = 0x45 gives registers 22 and 23, and n = 0x65 gives 25 and 29. A quad with bit 6 set wraps,
    // in element order 2, 3, 0, 1.
    if (size == 1) {
        out[0] = vfpuScalarIndex(n);
        return;
    }
    int m = static_cast<int>((n >> 2) & 7);
    int c = static_cast<int>(n & 3);
    int s = vectorStart(n, size);
    bool row = (n >> 5) & 1;
    for (int i = 0; i < size; ++i) {
        int e = (s + i) & 3;
        out[i] = row ? m * 16 + e * 4 + c : m * 16 + c * 4 + e;
    }
}

// The result always has a stride of 4, and slots outside size by size stay unset, so callers must
// not read them. Bit 5 swaps the two directions: a 2x2 at n = 0x24 gives 16, 20 and then 17, 21.
void vfpuMatrixRegs(u32 n, int size, int out[16]) {
    int m = static_cast<int>((n >> 2) & 7);
    int c = static_cast<int>(n & 3);
    int s = vectorStart(n, size);
    bool transposed = (n >> 5) & 1;
    for (int j = 0; j < size; ++j) {
        int v = (c + j) & 3;
        for (int i = 0; i < size; ++i) {
            int e = (s + i) & 3;
            out[j * 4 + i] = transposed ? m * 16 + e * 4 + v : m * 16 + v * 4 + e;
        }
    }
}

void vfpuReadVector(const PspContext* c, u32 n, int size, float out[4]) {
    int regs[4];
    vfpuVectorRegs(n, size, regs);
    for (int i = 0; i < 4; ++i) out[i] = i < size ? c->v[regs[i]] : 0.0f;
}

void vfpuReadMatrix(const PspContext* c, u32 n, int size, float m[4][4]) {
    int regs[16];
    vfpuMatrixRegs(n, size, regs);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) m[j][i] = i < size && j < size ? c->v[regs[j * 4 + i]] : 0.0f;
}

// Writes the registers directly: neither saturation nor the write mask of the destination prefix
// applies.
void vfpuWriteMatrix(PspContext* c, u32 n, int size, const float m[4][4]) {
    int regs[16];
    vfpuMatrixRegs(n, size, regs);
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) c->v[regs[j * 4 + i]] = m[j][i];
}

// ---- Prefixes ----------------------------------------------------------------------------------

void vfpuApplySourcePrefix(float lanes[4], int size, u32 prefix) {
    for (int i = size; i < 4; ++i) lanes[i] = 0.0f;
    // 0xE4 is the identity swizzle (lane i takes element i, no flags), so the lanes are already
    // right.
    if (prefix == 0xE4) return;
    // A swizzle may need a lane that the loop has already overwritten, hence the copy: 0x1B
    // reverses a quad.
    float in[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
    for (int i = 0; i < size; ++i) {
        u32 k = (prefix >> (2 * i)) & 3;
        u32 abs = (prefix >> (8 + i)) & 1;
        u32 constant = (prefix >> (12 + i)) & 1;
        u32 negate = (prefix >> (16 + i)) & 1;
        u32 bits;
        if (constant) {
            // For a constant the abs bit selects the upper half of the table instead: k = 1 gives
            // 1.0 without it and one third with it.
            bits = kPrefixConstants[k + 4 * abs];
        } else {
            // A swizzle that names an element beyond the vector's size reads 0.
            bits = static_cast<int>(k) < size ? floatBits(in[k]) : 0;
            if (abs) bits &= 0x7FFFFFFF;
        }
        // Negation comes last, so it also applies to constants and turns an absolute value
        // negative.
        if (negate) bits ^= 0x80000000;
        lanes[i] = bitsFloat(bits);
    }
}

void vfpuApplyDestPrefix(float lanes[4], int size, u32 prefix) {
    // Only the saturation bits matter here; the mask in bits 8-11 is left to vfpuWriteRaw. Mode 2
    // changes nothing.
    if ((prefix & 0xFF) == 0) return;
    for (int i = 0; i < size; ++i) {
        u32 mode = (prefix >> (2 * i)) & 3;
        float x = lanes[i];
        // Comparisons are false for a NaN, which therefore passes unchanged; -0 is not below 0.
        if (mode == 1) lanes[i] = x >= 1.0f ? 1.0f : x < 0.0f ? 0.0f : x;
        else if (mode == 3) lanes[i] = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
    }
}

void vfpuReadSource(const PspContext* c, u32 n, int size, int which, float out[4]) {
    vfpuReadVector(c, n, size, out);
    vfpuApplySourcePrefix(out, size, vfpuSourcePrefix(c, which));
}

void vfpuWriteResult(PspContext* c, u32 n, int size, const float lanes[4]) {
    float out[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
    vfpuApplyDestPrefix(out, size, c->vcr[2]);
    u32 words[4];
    for (int i = 0; i < 4; ++i) words[i] = floatBits(out[i]);
    vfpuWriteRaw(c, n, size, words);
}

// Takes bits as they are, without saturation, but honours the mask: a destination prefix of 0x500
// leaves the registers of lanes 0 and 2 untouched.
void vfpuWriteRaw(PspContext* c, u32 n, int size, const u32 words[4]) {
    int regs[4];
    vfpuVectorRegs(n, size, regs);
    u32 d = c->vcr[2];
    for (int i = 0; i < size; ++i) {
        if (!((d >> (8 + i)) & 1)) setRegBits(c, regs[i], words[i]);
    }
}

// ---- Control words -----------------------------------------------------------------------------

u32 vfpuReadControl(const PspContext* c, u32 index) {
    if (index >= 16) return 0;
    u32 stored = c->vcr[index];
    switch (index) {
    case 0:
    case 1:
        // A stored 0 is an unset prefix and reads as the identity; the explicit zero marker loses
        // bit 31 in the mask and reads as 0.
        return stored == 0 ? 0xE4 : stored & 0xFFFFF;
    case 2:
        return stored & 0xFFF;
    case 3:
        return stored & 0x3F;
    case 7:
        return kRevision;
    default:
        return stored;
    }
}

void vfpuWriteControl(PspContext* c, u32 index, u32 value) {
    if (index >= 16) return;
    switch (index) {
    case 0:
    case 1:
        c->vcr[index] = (value & 0xFFFFF) ? value & 0xFFFFF : kExplicitZeroPrefix;
        break;
    case 2:
        c->vcr[2] = value & 0xFFF;
        break;
    case 3:
        c->vcr[3] = value & 0x3F;
        break;
    case 4:
        c->vcr[4] = value;
        break;
    // Writes to these three are dropped; word 7 reads as kRevision whatever is stored.
    case 5:
    case 6:
    case 7:
        break;
    default:
        // Words 8 to 15 keep 20 bits under the exponent of 1.0, so as a float the word stays from
        // 1.0 up to just below 1.125.
        c->vcr[index] = (value & 0xFFFFF) + 0x3F800000;
        break;
    }
}

// ---- Half precision ----------------------------------------------------------------------------

u16 floatToHalf(u32 bits) {
    u32 sign = (bits >> 16) & 0x8000;
    u32 e = (bits >> 23) & 0xFF;
    u32 mantissa = bits & 0x7FFFFF;
    if (e == 255) {
        // The low mantissa bits are kept; a NaN that has none of them (the standard quiet NaN)
        // stays a quiet NaN instead of turning into infinity.
        u32 low = mantissa & 0x3FF;
        if (mantissa != 0 && low == 0) low = 0x200;
        return static_cast<u16>(sign | 0x7C00 | low);
    }
    // Values too small for a normal half become a signed zero, those from 65536 up infinity. The
    // rest are truncated, not rounded: 65535.0 gives 0x7BFF, which is 65504.
    if (e < 113) return static_cast<u16>(sign);
    if (e >= 143) return static_cast<u16>(sign | 0x7C00);
    return static_cast<u16>(sign | ((e - 112) << 10) | (mantissa >> 13));
}

u32 halfToFloat(u16 half) {
    u32 sign = static_cast<u32>(half & 0x8000) << 16;
    u32 e = (half >> 10) & 0x1F;
    u32 mantissa = half & 0x3FF;
    if (e == 0) return sign;
    // The mantissa stays in the low bits, where floatToHalf looks for it, so a NaN such as 0x7E00
    // survives the round trip.
    if (e == 31) return sign | 0x7F800000 | mantissa;
    return ((e + 112) << 23) | (mantissa << 13) | sign;
}

// ---- Not-implemented report --------------------------------------------------------------------

void vfpuNotImplemented(const PspContext* c, u32 word, const char* group) {
    u32 seen = reportCount.load(std::memory_order_relaxed);
    if (seen > kMaxRecordedWords) seen = kMaxRecordedWords;
    for (u32 i = 0; i < seen; ++i) {
        if (recordedWords[i] == word) return;
    }
    // The count stops once reports end, so it never wraps round to logging again.
    u32 number = reportCount.load(std::memory_order_relaxed);
    // A failed exchange reloads number, so the limit is tested afresh and each report gets a
    // number, and with it a slot, of its own.
    do {
        if (number >= kMaxReports) return;
    } while (!reportCount.compare_exchange_weak(number, number + 1, std::memory_order_relaxed));
    if (number < kMaxRecordedWords) recordedWords[number] = word;
    logMessage(kLogWarning, "VFPU", "%s VFPU instruction %08x at %08x not implemented", group, word,
               c->pc);
}

// The recorded words can stay, as the search for repeats stops at the count.
void resetVfpuReportsForTesting() { reportCount.store(0); }

void setVfpuReportCountForTesting(unsigned count) { reportCount.store(count); }

} // namespace kt2rt

extern "C" void psp_vfpu(PspContext* c, u32 word) {
    const kt2rt::PrimaryRow& row = kt2rt::kPrimaryTable[word >> 26];
    // The handler must run before the reset, since it reads the prefixes that earlier instructions
    // set. The control moves share opcode 0x34 with resetting instructions and need the exception.
    row.exec(c, word);
    if (row.resetsPrefixes && !kt2rt::isControlMove(word)) kt2rt::vfpuResetPrefixes(c);
}
