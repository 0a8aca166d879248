// What the translated statements do once a real C compiler has built them against the SDK
// header: each case sets up a context and a small guest memory block, runs the statements of
// its words and checks the result. The program is built with gcc and clang at -O2 under
// UndefinedBehaviorSanitizer (float-to-integer overflow included) and stops at the first report,
// so a macro with undefined behaviour fails here even where it happens to give the right value.
#include "recompiler/emitter.h"

#include "support/mips_words.h"
#include "support/c_compiler.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using u32 = std::uint32_t;
using mips::cop1;
using mips::iType;
using mips::rType;
using mips::special;
using kt2l::formatText;

// Holds one check of the translator as fragments of C source around a list of MIPS words. The add
// functions fill a vector of these, harness pastes them all into the main of one C program, and
// the test builds and runs that program once per compiler, then counts its "ok" lines. The strings
// are not parsed on the C++ side, so a mistake in one shows up only when the generated program is
// built. Context and guest memory are zeroed before each case, so a setup names only what differs
// from zero.
struct SemanticCase {
    // Pasted into both a C comment and a string literal, so it must not contain a double quote, a
    // backslash or a comment terminator.
    std::string name;
    std::string setup;        // C statements on c and guest memory (through the SDK macros)
    // Registers and memory carry over from one word to the next. The list may be empty when the
    // check alone exercises a macro, as in the VCC cases.
    std::vector<u32> program; // translated one after the other
    // Becomes an argument of a function call, so a comma is allowed only inside parentheses, as in
    // VCC(c, 0).
    std::string check;        // C expression that must hold afterwards
};

// Register numbers used below.
constexpr u32 v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7;

// The base register goes in the rs field and the offset in the low 16 bits; a negative offset is
// passed as its 16-bit pattern.
constexpr u32 lwl(u32 rt, u32 base, u32 off) { return iType(34, base, rt, off); }
constexpr u32 lwr(u32 rt, u32 base, u32 off) { return iType(38, base, rt, off); }
constexpr u32 swl(u32 rt, u32 base, u32 off) { return iType(42, base, rt, off); }
constexpr u32 swr(u32 rt, u32 base, u32 off) { return iType(46, base, rt, off); }
constexpr u32 sw(u32 rt, u32 base, u32 off) { return iType(43, base, rt, off); }
// Takes fd, fs, ft in assembler order, while the word stores ft, fs, fd. Format 16 is single
// precision; operations with one operand leave ft at 0.
constexpr u32 fpuS(u32 funct, u32 fd, u32 fs, u32 ft = 0) { return cop1(16, ft, fs, fd, funct); }

// The u suffix keeps comparisons in the generated C unsigned.
std::string hex(u32 v) { return formatText("0x%08xu", v); }

void addMemoryCases(std::vector<SemanticCase>& cases) {
    // Unaligned word forms for every byte offset k, on the word 0x44332211 at 0x100 and the
    // register value 0xAABBCCDD.
    const u32 lwlResult[4] = {0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211};
    // Memory is little-endian, so 0x100 to 0x103 hold 11 22 33 44. For k = 1, LWL puts bytes 11 22
    // in the top half of the register (0x2211CCDD), while LWR puts 22 33 44 in the low three bytes
    // and keeps AA on top (0xAA443322).
    const u32 lwrResult[4] = {0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44};
    const u32 swlResult[4] = {0x443322AA, 0x4433AABB, 0x44AABBCC, 0xAABBCCDD};
    // For k = 1, SWL writes the top register bytes AA BB to 0x101 and 0x100, giving 0x4433AABB.
    // SWR writes the low three bytes from 0x101 upwards and leaves 11 at 0x100, giving 0xBBCCDD11.
    const u32 swrResult[4] = {0xAABBCCDD, 0xBBCCDD11, 0xCCDD2211, 0xDD332211};
    for (u32 k = 0; k < 4; ++k) {
        std::string setup = formatText(
            "SW(0x100u, 0x44332211u); c->r[4] = 0x%xu; c->r[2] = 0xAABBCCDDu;", 0x100 + k);
        // Guest memory starts zeroed, so a store that spills over either edge of the word leaves a
        // nonzero neighbour.
        std::string untouched = " && LW(0xfcu) == 0 && LW(0x104u) == 0";
        cases.push_back({formatText("LWL k=%u", k),
                         setup,
                         {lwl(v0, a0, 0)},
                         "c->r[2] == " + hex(lwlResult[k])});
        cases.push_back({formatText("LWR k=%u", k),
                         setup,
                         {lwr(v0, a0, 0)},
                         "c->r[2] == " + hex(lwrResult[k])});
        cases.push_back({formatText("SWL k=%u", k),
                         setup,
                         {swl(v0, a0, 0)},
                         "LW(0x100u) == " + hex(swlResult[k]) + untouched});
        cases.push_back({formatText("SWR k=%u", k),
                         setup,
                         {swr(v0, a0, 0)},
                         "LW(0x100u) == " + hex(swrResult[k]) + untouched});
    }
    // LWL at 0x104 supplies only the top byte 44 and LWR at 0x101 the low three bytes 33 22 11.
    // Each must keep the part of the register that the other fills.
    cases.push_back({"LWL and LWR load an unaligned word",
                     "SW(0x100u, 0x33221100u); SW(0x104u, 0x77665544u); c->r[4] = 0x101u;",
                     {lwl(v0, a0, 3), lwr(v0, a0, 0)},
                     "c->r[2] == 0x44332211u"});
    // SWR writes AA BB CC to 0x101 to 0x103 and SWL writes DD to 0x104; the byte at 0x100 and the
    // upper three bytes of the next word must survive.
    cases.push_back({"SWL and SWR store an unaligned word",
                     "SW(0x100u, 0x33221100u); SW(0x104u, 0x77665544u); c->r[4] = 0x101u; c->r[2] "
                     "= 0xDDCCBBAAu;",
                     {swl(v0, a0, 3), swr(v0, a0, 0)},
                     "LW(0x100u) == 0xCCBBAA00u && LW(0x104u) == 0x776655DDu"});

    // Bits 29-31 of an address select views of the same byte.
    for (u32 view : {0x20000000u, 0x40000000u, 0x80000000u, 0xE0000000u}) {
        // The load goes through the view to a word written at the plain address, and the store
        // goes the other way, so both directions must reach the same small guest block.
        cases.push_back({formatText("address view %08x", view),
                         formatText("SW(0x200u, 0xCAFEF00Du); c->r[4] = 0x%08xu;", view | 0x200),
                         {mips::lw(v0, a0, 0), sw(v0, a0, 4)},
                         "c->r[2] == 0xCAFEF00Du && LW(0x204u) == 0xCAFEF00Du"});
    }
    // 0xFFF0 sign-extends to -16, so 0x110 becomes 0x100.
    cases.push_back({"negative offset",
                     "SW(0x100u, 7u); c->r[4] = 0x110u;",
                     {mips::lw(v0, a0, 0xFFF0)},
                     "c->r[2] == 7u"});
    // The bytes from 0x100 are 80 FF 00 80. LB and LBU read the first, LH and LHU the halfword
    // 0x8000 at offset 2. The last LH has an odd address and takes bytes FF 00, giving 0x00FF
    // without a trap.
    cases.push_back({"sign and zero extension of loads",
                     "SW(0x100u, 0x8000FF80u); c->r[4] = 0x100u;",
                     {iType(32, a0, v0, 0), iType(36, a0, v1, 0), iType(33, a0, a1, 2),
                      iType(37, a0, a2, 2), iType(33, a0, a3, 1)},
                     "c->r[2] == 0xFFFFFF80u && c->r[3] == 0x80u && c->r[5] == 0xFFFF8000u && "
                     "c->r[6] == 0x8000u && c->r[7] == 0xFFu"});
    // SB stores 78 at 0x100 and SH stores 0x5678 at 0x102; the byte between them stays 0.
    cases.push_back({"byte and halfword stores",
                     "c->r[4] = 0x100u; c->r[2] = 0x12345678u;",
                     {iType(40, a0, v0, 0), iType(41, a0, v0, 2)},
                     "LW(0x100u) == 0x56780078u"});
    // The same register holds the value to store and receives the success flag, so the store of 7
    // must come before the write of 1. No LL is needed first.
    cases.push_back({"SC stores and succeeds",
                     "c->r[4] = 0x100u; c->r[2] = 7u;",
                     {iType(56, a0, v0, 0)},
                     "LW(0x100u) == 7u && c->r[2] == 1u"});
    cases.push_back({"LWC1 and SWC1",
                     "SW(0x100u, 0x3F800000u); c->r[4] = 0x100u;",
                     {iType(49, a0, 12, 0), iType(57, a0, 12, 4)},
                     "c->f[12] == 1.0f && LW(0x104u) == 0x3F800000u"});
    // The slot for register 0 is planted with 0x1234. Results of 5 and 0 show that reads do not
    // use the slot, and its unchanged value shows that the load and the ADDIU did not write it.
    cases.push_back({"register 0 reads as 0 and is never written",
                     "c->r[0] = 0x1234u; c->r[4] = 5u;",
                     {special(0, a0, v0, 0, 33), mips::lw(0, a0, 0), special(0, 0, v1, 0, 37),
                      iType(9, 0, 0, 1)},
                     "c->r[2] == 5u && c->r[3] == 0u && c->r[0] == 0x1234u"});
}

void addIntegerCases(std::vector<SemanticCase>& cases) {
    // DIV and DIVU: lo, hi; the edges must not trap.
    const struct {
        // funct 26 is DIV and 27 is DIVU; lo gets the quotient and hi the remainder. Signed
        // division truncates, so -7 / 2 gives -3 and -1. A zero divisor leaves the dividend in hi
        // and gives lo all ones, or 1 for a negative dividend of DIV. 0x80000000 / -1 gives
        // 0x80000000 and 0. In plain C both the zero divisor and that last signed division are
        // undefined.
        u32 funct, a, b, lo, hi;
    } divisions[] = {
        {26, 7, 2, 3, 1},
        {26, static_cast<u32>(-7), 2, static_cast<u32>(-3), static_cast<u32>(-1)},
        {26, 7, static_cast<u32>(-2), static_cast<u32>(-3), 1},
        {26, 5, 0, 0xFFFFFFFF, 5},
        {26, static_cast<u32>(-5), 0, 1, static_cast<u32>(-5)},
        {26, 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
        {26, 0x80000000, 1, 0x80000000, 0},
        {27, 7, 2, 3, 1},
        {27, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {27, 5, 0, 0xFFFFFFFF, 5},
        {27, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
    };
    for (const auto& d : divisions) {
        cases.push_back({formatText("%s %08x / %08x", d.funct == 26 ? "DIV" : "DIVU", d.a, d.b),
                         formatText("c->r[4] = 0x%08xu; c->r[5] = 0x%08xu;", d.a, d.b),
                         {special(a0, a1, 0, 0, d.funct)},
                         "c->lo == " + hex(d.lo) + " && c->hi == " + hex(d.hi)});
    }
    // Also presets hi:lo to 10. The product is -6, so MADD gives 10 - 6 = 4 and MSUB gives 10 + 6
    // = 16, while MULT and MULTU must overwrite the 10.
    const char* minusTwoAndThree = "c->r[4] = 0xFFFFFFFEu; c->r[5] = 3u; c->hi = 0; c->lo = 10;";
    cases.push_back({"MULT", minusTwoAndThree, {special(a0, a1, 0, 0, 24)}, "HILO(c) == (u64)-6"});
    cases.push_back({"MULTU",
                     minusTwoAndThree,
                     {special(a0, a1, 0, 0, 25)},
                     "c->hi == 2u && c->lo == 0xFFFFFFFAu"});
    cases.push_back({"MADD", minusTwoAndThree, {special(a0, a1, 0, 0, 28)}, "HILO(c) == 4u"});
    cases.push_back({"MSUB", minusTwoAndThree, {special(a0, a1, 0, 0, 46)}, "HILO(c) == 16u"});
    // The unsigned product is 0xFFFFFFFE00000001, and the 1 already in lo is added across the full
    // 64 bits.
    cases.push_back({"MADDU",
                     "c->r[4] = 0xFFFFFFFFu; c->r[5] = 0xFFFFFFFFu; c->lo = 1;",
                     {special(a0, a1, 0, 0, 29)},
                     "HILO(c) == 0xFFFFFFFE00000002ull"});
    // 0 - 1 borrows through lo into hi, so all 64 bits end up set.
    cases.push_back({"MSUBU",
                     "c->r[4] = 1u; c->r[5] = 1u;",
                     {special(a0, a1, 0, 0, 47)},
                     "HILO(c) == ~(u64)0"});
    // The reads are crossed, MFLO into r2 and MFHI into r3, so swapping hi and lo anywhere would
    // show.
    cases.push_back({"MTHI MTLO MFHI MFLO",
                     "c->r[4] = 1u; c->r[5] = 2u;",
                     {special(a0, 0, 0, 0, 17), special(a1, 0, 0, 0, 19), special(0, 0, v0, 0, 18),
                      special(0, 0, v1, 0, 16)},
                     "c->r[2] == 2u && c->r[3] == 1u"});

    // r4 is 0 from the reset, and CLZ of 0 must give 32. CLO of all ones is the same edge after
    // inversion. The compiler builtin for counting leading zeros is undefined for 0, so the macros
    // have to treat it apart.
    cases.push_back(
        {"CLZ and CLO",
         "c->r[5] = 1u; c->r[6] = 0xFFFFFFFFu; c->r[7] = 0xF0000000u;",
         {special(a0, 0, v0, 0, 22), special(a1, 0, v1, 0, 22), special(a2, 0, 8, 0, 23),
          special(a3, 0, 9, 0, 23), special(a3, 0, 10, 0, 22)},
         "c->r[2] == 32u && c->r[3] == 31u && c->r[8] == 32u && c->r[9] == 4u && c->r[10] == 0u"});
    // A 1 in the rs field turns SRL into ROTR, and a 1 in the sa field turns SRLV into ROTRV. Only
    // the low five bits of the amount count: 32 acts as 0 and 36 as 4. For amount 0, a left shift
    // by 32 - n would be undefined in C.
    cases.push_back(
        {"ROTR and ROTRV",
         "c->r[4] = 0x12345678u; c->r[5] = 32u; c->r[6] = 36u;",
         {special(1, a0, v0, 0, 2), special(1, a0, v1, 8, 2), special(a1, a0, 8, 1, 6),
          special(a2, a0, 9, 1, 6), special(0, a0, 10, 1, 6)},
         "c->r[2] == 0x12345678u && c->r[3] == 0x78123456u && c->r[8] == 0x12345678u && "
         "c->r[9] == 0x81234567u && c->r[10] == 0x12345678u"});
    // These share one funct value and are told apart by the sa field: 2, 3, 20, 16 and 24 in the
    // order of the name. The last word reverses a zero register.
    cases.push_back(
        {"WSBH WSBW BITREV SEB SEH",
         "c->r[4] = 0x11223344u; c->r[5] = 0x12345678u; c->r[6] = 0x8080u;",
         {rType(31, 0, a0, v0, 2, 32), rType(31, 0, a0, v1, 3, 32), rType(31, 0, a1, 8, 20, 32),
          rType(31, 0, a2, 9, 16, 32), rType(31, 0, a2, 10, 24, 32), rType(31, 0, 7, 11, 20, 32)},
         "c->r[2] == 0x22114433u && c->r[3] == 0x44332211u && c->r[8] == 0x1E6A2C48u && "
         "c->r[9] == 0xFFFFFF80u && c->r[10] == 0xFFFF8080u && c->r[11] == 0u"});
    cases.push_back({"BITREV of one bit",
                     "c->r[4] = 1u;",
                     {rType(31, 0, a0, v0, 20, 32)},
                     "c->r[2] == 0x80000000u"});
    // Variable shifts use the low five bits, so 36 shifts by 4. The arithmetic forms copy the sign
    // bit down (0xF8000001), while SRLV fills with zeros (0x08000001).
    cases.push_back(
        {"shifts",
         "c->r[4] = 0x80000010u; c->r[5] = 36u;",
         {special(0, a0, v0, 4, 3), special(a1, a0, v1, 0, 7), special(a1, a0, 8, 0, 4),
          special(a1, a0, 9, 0, 6), special(0, a0, 10, 31, 0), special(0, a0, 11, 31, 2)},
         "c->r[2] == 0xF8000001u && c->r[3] == 0xF8000001u && c->r[8] == 0x00000100u && "
         "c->r[9] == 0x08000001u && c->r[10] == 0u && c->r[11] == 1u"});
    // 0xFFFFFFFF is -1 for SLT but the largest value for SLTU. Immediates are sign-extended even
    // for SLTIU, which then compares unsigned: 0x8000 becomes 0xFFFF8000, so 1 is below it. SLTI
    // sees 0xFFFB as -5, and -1 is not below that.
    cases.push_back(
        {"set on less than, signed and unsigned",
         "c->r[4] = 0xFFFFFFFFu; c->r[5] = 1u;",
         {special(a0, a1, v0, 0, 42), special(a0, a1, v1, 0, 43), iType(10, a0, 8, 0xFFFB),
          iType(11, a0, 9, 0xFFFF), iType(11, a1, 10, 0x8000), iType(10, a0, 11, 0)},
         "c->r[2] == 1u && c->r[3] == 0u && c->r[8] == 0u && c->r[9] == 0u && c->r[10] == 1u && "
         "c->r[11] == 1u"});
    cases.push_back({"MAX and MIN are signed",
                     "c->r[4] = 0xFFFFFFFFu; c->r[5] = 1u;",
                     {special(a0, a1, v0, 0, 44), special(a0, a1, v1, 0, 45)},
                     "c->r[2] == 1u && c->r[3] == 0xFFFFFFFFu"});
    // r5 is 0, so MOVZ copies the 9 and MOVN must leave its destination at 1.
    cases.push_back({"MOVZ and MOVN",
                     "c->r[4] = 9u; c->r[5] = 0u; c->r[2] = 1u; c->r[3] = 1u;",
                     {special(a0, a1, v0, 0, 10), special(a0, a1, v1, 0, 11)},
                     "c->r[2] == 9u && c->r[3] == 1u"});
    // EXT encodes size - 1 and the low bit: 7 and 4 take eight bits from bit 4, 0x67. INS encodes
    // the highest and lowest bit: 15 and 8 replace bits 8 to 15 with 0x78. The full 32-bit forms
    // are the edge where a mask built as 1 << 32 would be undefined.
    cases.push_back({"EXT and INS",
                     "c->r[4] = 0x12345678u; c->r[2] = 0xAAAAAAAAu; c->r[3] = 0xAAAAAAAAu;",
                     {rType(31, a0, 8, 7, 4, 0), rType(31, a0, 9, 31, 0, 0),
                      rType(31, a0, v0, 15, 8, 4), rType(31, a0, v1, 31, 0, 4)},
                     "c->r[8] == 0x67u && c->r[9] == 0x12345678u && c->r[2] == 0xAAAA78AAu && "
                     "c->r[3] == 0x12345678u"});
    // Signed overflow is undefined in C, so the sum has to be formed on unsigned values.
    cases.push_back({"ADD and ADDI wrap without a trap",
                     "c->r[4] = 0x7FFFFFFFu; c->r[5] = 1u;",
                     {special(a0, a1, v0, 0, 32), iType(8, a0, v1, 1), special(0, a1, 8, 0, 34)},
                     "c->r[2] == 0x80000000u && c->r[3] == 0x80000000u && c->r[8] == 0xFFFFFFFFu"});
    // Logical immediates are zero-extended: sign-extending 0xFF00 would make the ANDI result
    // 0xF0F0F000 instead of 0xF000.
    cases.push_back(
        {"LUI ORI ANDI XORI NOR",
         "c->r[4] = 0xF0F0F0F0u;",
         {iType(15, 0, v0, 0x8880), iType(13, v0, v0, 0x1234), iType(12, a0, v1, 0xFF00),
          iType(14, a0, 8, 0xFFFF), special(a0, 0, 9, 0, 39)},
         "c->r[2] == 0x88801234u && c->r[3] == 0xF000u && c->r[8] == 0xF0F00F0Fu && c->r[9] == "
         "0x0F0F0F0Fu"});
    // The syscall code sits above the six funct bits. lastPc is the address of the first word,
    // because the two calls after it do not record one.
    cases.push_back({"runtime calls",
                     "c->r[4] = 1u;",
                     {0x12345u << 6 | 12, rType(28, 0, v0, 0, 0, 36), rType(28, 0, a0, 0, 0, 38)},
                     "calls == 3 && lastCode == 0x12345u && lastPc == 0x08804000u && c->r[2] == 1u "
                     "&& mticValue == 1u"});
    cases.push_back({"untranslated word reports itself",
                     "",
                     {0x7C000001u},
                     "calls == 1 && lastWord == 0x7C000001u"});
    // psp_vfpu gets no address argument, so its recorder takes the address from c->pc.
    cases.push_back({"VFPU word passes its address",
                     "",
                     {0xD0000000u | 0x1234},
                     "c->pc == lastPc && lastWord == 0xD0001234u"});
}

void addFpuCases(std::vector<SemanticCase>& cases) {
    // FCMP with a NaN: only the unordered conditions (odd cond) hold. Bit 23 starts set on one
    // run and clear on the other, so both setting and clearing are seen; other bits stay.
    for (u32 cond = 0; cond < 8; ++cond) {
        for (u32 start : {0x00000E03u, 0x00800E03u}) {
            // Condition 1 from 0x00000E03 gives 0x00800E03, and condition 0 from 0x00800E03 gives
            // 0x00000E03.
            u32 expected = (start & ~0x00800000u) | ((cond & 1) << 23);
            cases.push_back(
                {formatText("FCMP NaN cond %u from %08x", cond, start),
                 formatText("c->fcr31 = 0x%08xu; c->f[12] = NAN; c->f[14] = 1.0f;", start),
                 {fpuS(48 + cond, 0, 12, 14)},
                 "c->fcr31 == " + hex(expected)});
        }
    }
    // Ordered operands: 1 < 2 holds for cond bit 2, 2 == 2 for cond bit 1.
    for (u32 cond = 0; cond < 8; ++cond) {
        // The first compare is copied to r2 with CFC1 before the second overwrites the flag. For
        // cond 5 (binary 101) the 1 < 2 compare is true and the 2 == 2 compare is false.
        cases.push_back({formatText("FCMP ordered cond %u", cond),
                         "c->f[12] = 1.0f; c->f[14] = 2.0f; c->f[16] = 2.0f;",
                         {fpuS(56 + cond, 0, 12, 14), special(0, 0, 0, 0, 0),
                          rType(17, 2, v0, 31, 0, 0), fpuS(48 + cond, 0, 14, 16)},
                         formatText("((c->r[2] >> 23) & 1u) == %uu && FCOND(c) == %uu",
                                    (cond >> 2) & 1, (cond >> 1) & 1)});
    }

    // FCVTWS under each rounding mode (the mode bits live among others in fcr31).
    const float values[] = {2.5f, -2.5f, 1.5f, -1.7f, 3.2f, 0.5f, -0.5f};
    // clang-format off
    const int expected[4][7] = {
        {2, -2, 2, -2, 3, 0, 0},   // nearest, ties to even
        {2, -2, 1, -1, 3, 0, 0},   // toward zero
        {3, -2, 2, -1, 4, 1, 0},   // toward plus infinity
        {2, -3, 1, -2, 3, 0, -1},  // toward minus infinity
    };
    // clang-format on
    for (u32 mode = 0; mode < 4; ++mode) {
        for (int i = 0; i < 7; ++i) {
            // %.9g has enough digits to restore the exact float. Values need a fractional part,
            // since 2.0f would print as 2 and the pasted "2f" is not valid C. The mode goes in the
            // low two bits of fcr31.
            cases.push_back(
                {formatText("FCVTWS mode %u of %g", mode, values[i]),
                 formatText("c->fcr31 = 0x01000E00u | %uu; c->f[12] = %.9gf;", mode, values[i]),
                 {fpuS(36, 1, 12)},
                 formatText("(s32)c->fi[1] == %d", expected[mode][i])});
        }
    }
    // The four fixed-mode conversions, including the values a plain C cast would make undefined.
    const struct {
        // Kept as C source text so that NAN and INFINITY can be used and the literal is read by
        // the compiler under test. Out-of-range values saturate, and NaN gives INT32_MAX.
        // 0.49999997f catches rounding done as "add 0.5 and floor", because that sum rounds to
        // 1.0f.
        const char* value;
        int round, trunc, ceil, floor;
    } conversions[] = {
        {"1.5f", 2, 1, 2, 1},
        {"3.5f", 4, 3, 4, 3},
        {"-1.0f", -1, -1, -1, -1},
        {"-0.0f", 0, 0, 0, 0},
        {"1e-30f", 0, 0, 1, 0},
        {"-1e-30f", 0, 0, 0, -1},
        {"8388607.5f", 8388608, 8388607, 8388608, 8388607},
        {"-8388607.5f", -8388608, -8388607, -8388607, -8388608},
        {"16777216.0f", 16777216, 16777216, 16777216, 16777216},
        {"-1.5f", -2, -1, -1, -2},
        {"0.49999997f", 0, 0, 1, 0},
        {"-0.49999997f", 0, 0, 0, -1},
        {"2147483520.0f", 2147483520, 2147483520, 2147483520, 2147483520},
        {"-2147483648.0f", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"3e9f", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"-3e9f", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"INFINITY", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"-INFINITY", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"NAN", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const auto& v : conversions) {
        // fcr31 = 1 selects rounding toward zero, so the mode-dependent conversion in f5 must
        // agree with the truncation in f2. Results are read through fi, the integer view of the
        // registers.
        cases.push_back(
            {std::string("conversions of ") + v.value,
             std::string("c->f[12] = ") + v.value + "; c->fcr31 = 1u;",
             {fpuS(12, 1, 12), fpuS(13, 2, 12), fpuS(14, 3, 12), fpuS(15, 4, 12), fpuS(36, 5, 12)},
             formatText("(s32)c->fi[1] == %d && (s32)c->fi[2] == %d && (s32)c->fi[3] == %d && "
                        "(s32)c->fi[4] == %d && c->fi[5] == c->fi[2]",
                        v.round, v.trunc, v.ceil, v.floor)});
    }

    // The guest's rounding mode is fcr31, never the host's.
    cases.push_back(
        {"conversions ignore the host rounding mode",
         "fesetround(FE_UPWARD); c->f[12] = 2.5f; c->f[13] = -2.5f;",
         {fpuS(12, 1, 12), fpuS(12, 2, 13), fpuS(13, 3, 13), fpuS(15, 4, 12), fpuS(36, 5, 12)},
         "fesetround(FE_TONEAREST) == 0 && c->fi[1] == 2u && (s32)c->fi[2] == -2 && "
         "(s32)c->fi[3] == -2 && c->fi[4] == 2u && c->fi[5] == 2u"});
    // Compared as bits, because a NaN never equals itself. ABS clears the sign bit and NEG flips
    // it, which gives the same word for this negative NaN.
    cases.push_back(
        {"ABS NEG MOV keep a NaN payload",
         "c->fi[12] = 0xFFC01234u;",
         {fpuS(5, 1, 12), fpuS(7, 2, 12), fpuS(6, 3, 12)},
         "c->fi[1] == 0x7FC01234u && c->fi[2] == 0x7FC01234u && c->fi[3] == 0xFFC01234u"});
    // Operands and results are exact in binary, so comparing with == needs no tolerance.
    cases.push_back({"float arithmetic",
                     "c->f[12] = 1.5f; c->f[14] = 0.25f; c->f[16] = 2.25f;",
                     {fpuS(0, 1, 12, 14), fpuS(1, 2, 12, 14), fpuS(2, 3, 12, 14),
                      fpuS(3, 4, 12, 14), fpuS(4, 5, 16)},
                     "c->f[1] == 1.75f && c->f[2] == 1.25f && c->f[3] == 0.375f && c->f[4] == 6.0f "
                     "&& c->f[5] == 1.5f"});
    // MTC1 moves raw bits without converting; CVT.S.W then reads them as the integer -1, and MFC1
    // returns the bits of -1.0f.
    cases.push_back({"CVT.S.W MTC1 MFC1",
                     "c->r[4] = 0xFFFFFFFFu;",
                     {cop1(4, a0, 12, 0, 0), cop1(20, 0, 12, 1, 32), cop1(0, v0, 1, 0, 0)},
                     "c->f[1] == -1.0f && c->r[2] == 0xBF800000u"});
    // Writing all ones leaves only the bits of 0x0183FFFF set. Control register 0 reads as 0x3351,
    // and the final write to register 25 must not disturb fcr31.
    cases.push_back({"CTC1 keeps the writable bits, CFC1 reads them",
                     "c->r[4] = 0xFFFFFFFFu;",
                     {cop1(6, a0, 31, 0, 0), cop1(2, v0, 31, 0, 0), cop1(2, v1, 0, 0, 0),
                      cop1(6, a0, 25, 0, 0)},
                     "c->fcr31 == 0x0183FFFFu && c->r[2] == 0x0183FFFFu && c->r[3] == 0x3351u"});
    // 0x25 is binary 100101, so bits 0, 2 and 5 are set.
    cases.push_back({"VCC reads the six stored condition bits",
                     "c->vcr[3] = 0x25u;",
                     {},
                     "VCC(c, 0) == 1u && VCC(c, 1) == 0u && VCC(c, 2) == 1u && VCC(c, 5) == 1u && "
                     "VCC(c, 6) == 0u"});
    cases.push_back({"VCC bits 6 and 7 are 0",
                     "c->vcr[3] = 0xFFFFFFFFu;",
                     {},
                     "VCC(c, 5) == 1u && VCC(c, 6) == 0u && VCC(c, 7) == 0u"});
}

std::vector<SemanticCase> semanticCases() {
    std::vector<SemanticCase> cases;
    addMemoryCases(cases);
    addIntegerCases(cases);
    addFpuCases(cases);
    return cases;
}

// Stand-ins for the runtime's exports record what generated code passed them.
const char* const kHarnessHead = R"(#include "psp_recomp.h"
#include <fenv.h>
#include <stdio.h>
#include <string.h>

u8* psp_mem;
static u8 guest[0x10000];
static u32 calls, lastPc, lastWord, lastCode, mticValue;

void psp_hle_call(PspContext* c, u32 index) { (void)c; (void)index; calls++; }
void psp_call_indirect(PspContext* c, u32 target) { (void)c; (void)target; calls++; }
void psp_jump_indirect(PspContext* c, u32 target) { (void)c; (void)target; calls++; }
void psp_syscall(PspContext* c, u32 pc, u32 code) { (void)c; lastPc = pc; lastCode = code; calls++; }
void psp_break(PspContext* c, u32 pc, u32 code) { (void)c; lastPc = pc; lastCode = code; calls++; }
void psp_unhandled(PspContext* c, u32 pc, u32 word) { (void)c; lastPc = pc; lastWord = word; calls++; }
void psp_vfpu(PspContext* c, u32 word) { lastPc = c->pc; lastWord = word; calls++; }
u32 psp_mfic(PspContext* c) { (void)c; calls++; return 1; }
void psp_mtic(PspContext* c, u32 value) { (void)c; mticValue = value; calls++; }
void psp_hook(PspContext* c, u32 pc) { (void)c; (void)pc; }

static int failures;
static void report(const char* name, int ok) {
    printf("%s %s\n", ok ? "ok" : "FAIL", name);
    failures += !ok;
}

int main(void) {
    PspContext ctx;
    PspContext* c = &ctx;
    psp_mem = guest;
)";

std::string harness(const std::vector<SemanticCase>& cases) {
    std::ostringstream out;
    out << kHarnessHead;
    u32 base = 0x08804000;
    for (const SemanticCase& sc : cases) {
        // The reset covers the context, guest memory and recorders, but not the host's
        // floating-point environment. A case that changes the rounding mode must restore it
        // itself, as the host rounding case does in its check.
        out << "    /* " << sc.name << " */\n"
            << "    memset(&ctx, 0, sizeof ctx);\n    memset(guest, 0, sizeof guest);\n"
            << "    calls = lastPc = lastWord = lastCode = mticValue = 0;\n"
            << "    { " << sc.setup << " }\n";
        // Addresses restart at the same base for each case, so a check can name the address of its
        // first word as a constant.
        u32 pc = base;
        for (u32 w : sc.program) {
            // Braces give each statement its own scope, so locals declared by one cannot clash
            // with the next.
            out << "    { " << kt2l::Emitter::statement(pc, w).text << " }\n";
            pc += 4;
        }
        out << "    report(\"" << sc.name << "\", " << sc.check << ");\n";
    }
    out << "    return failures != 0;\n}\n";
    return out.str();
}

TEST(InstructionSemantics, StatementsDoWhatTheGuestCpuDoes) {
    std::vector<CCompiler> compilers = hostCCompilers();
    // Without a compiler nothing can be checked, so the test counts as skipped, not passed.
    if (compilers.empty()) GTEST_SKIP() << "no gcc or clang on PATH";
    std::vector<SemanticCase> cases = semanticCases();
    std::filesystem::path dir = testWorkDir();
    kt3test::writeFileBytes(dir / "semantics.c", harness(cases));
    for (const CCompiler& cc : compilers) {
        SCOPED_TRACE(cc.name);
        std::filesystem::path exe = dir / ("semantics_" + cc.name);
        // Contraction is off so that a multiply and an add are not fused into one rounding.
        // float-cast-overflow is named separately because gcc does not include it in undefined.
        // With recovery disabled, the first report ends the program with a failing status.
        CommandResult build =
            runCommand({cc.path.string(), "-std=c11", "-O2", "-ffp-contract=off",
                        "-fsanitize=undefined,float-cast-overflow", "-fno-sanitize-recover=all",
                        "-I" + (std::filesystem::path(KT3_SOURCE_DIR) / "sdk").string(),
                        (dir / "semantics.c").string(), "-lm", "-o", exe.string()},
                       dir);
        // A failed build ends the whole test, so later compilers are not tried.
        ASSERT_TRUE(build.ok) << build.output;
        CommandResult run = runCommand({exe.string()}, dir);
        EXPECT_TRUE(run.ok) << run.output;
        size_t passed = 0;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            // Any line without the "ok " prefix is a failure of its own, which puts the name of
            // the failing case in the test output.
            if (line.rfind("ok ", 0) == 0) ++passed;
            else ADD_FAILURE() << line;
        }
        // Catches a program that stopped early: its missing cases print no FAIL line, but the
        // count falls short.
        EXPECT_EQ(passed, cases.size());
    }
}

} // namespace
