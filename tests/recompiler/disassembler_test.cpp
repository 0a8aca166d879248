/*
 * Pins the exact text that kt2l::disassemble returns for a single MIPS word at a given address.
 * Most of the checking is a table of words, put together from their bit fields, next to the
 * expected text; one loop runs them all at the same address, so branch and jump rows can be worked
 * out by hand. Two further tests leave that address or the sensible field values: one puts jumps
 * and branches at the edges of the address space, the other gives ins a bit range that runs
 * backwards. The tests share only the constant address and no state, so they can run in any order.
 */
#include "recompiler/disassembler.h"

#include "support/mips_words.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using u32 = std::uint32_t;
using mips::iType;
using mips::rType;

// The address that table words are disassembled at. Branch targets in the expected texts are kPc +
// 4 plus the signed 16-bit offset times 4: offset 0x0010 gives 0x08804004 + 0x40 = 0x08804044, and
// 0x8000 gives 0x08804004 - 0x20000 = 0x087e4004. Changing this value means working out the
// expected target of the relative branches again.
constexpr u32 kPc = 0x08804000;

// One row per format of the instruction table, plus the fallbacks of each group.
TEST(Disassembler, EveryFormatRow) {
    // Fields are passed as rType(opcode, rs, rt, rd, sa, funct) and iType(opcode, rs, rt,
    // immediate), while the text usually puts the destination first. Some rows rely on less
    // obvious fields: rs = 1 turns srl into rotr, and sa = 1 turns srlv into rotrv. For ext, rd
    // holds the size minus one, so 7 prints as 8; for ins it holds the last bit, so rd 11 with sa
    // 4 prints 11 - 4 + 1 = 8. Arithmetic immediates and memory offsets print as signed decimals,
    // those of andi, ori, xori and lui in hex. Only the all-zero word is nop; sll zero, zero, 1
    // prints in full.
    struct Case {
        u32 word;
        const char* text;
    } cases[] = {
        {0x00000000, "nop"},
        // SPECIAL
        {rType(0, 0, 9, 8, 4, 0), "sll t0, t1, 4"},
        {rType(0, 0, 0, 0, 1, 0), "sll zero, zero, 1"},
        {rType(0, 0, 9, 8, 31, 2), "srl t0, t1, 31"},
        {rType(0, 1, 9, 8, 3, 2), "rotr t0, t1, 3"},
        {rType(0, 0, 9, 8, 2, 3), "sra t0, t1, 2"},
        {rType(0, 10, 9, 8, 0, 4), "sllv t0, t1, t2"},
        {rType(0, 10, 9, 8, 0, 6), "srlv t0, t1, t2"},
        {rType(0, 10, 9, 8, 1, 6), "rotrv t0, t1, t2"},
        {rType(0, 10, 9, 8, 0, 7), "srav t0, t1, t2"},
        {rType(0, 31, 0, 0, 0, 8), "jr ra"},
        {rType(0, 25, 0, 31, 0, 9), "jalr ra, t9"},
        {rType(0, 4, 5, 2, 0, 10), "movz v0, a0, a1"},
        {rType(0, 4, 5, 2, 0, 11), "movn v0, a0, a1"},
        {0x0000000c | (0x2345u << 6), "syscall 0x2345"},
        {0x0000000d | (0xFFFFFu << 6), "break 0xfffff"},
        {rType(0, 0, 0, 0, 0, 15), "sync"},
        {rType(0, 0, 0, 3, 0, 16), "mfhi v1"},
        {rType(0, 6, 0, 0, 0, 17), "mthi a2"},
        {rType(0, 0, 0, 3, 0, 18), "mflo v1"},
        {rType(0, 6, 0, 0, 0, 19), "mtlo a2"},
        {rType(0, 16, 0, 17, 0, 22), "clz s1, s0"},
        {rType(0, 16, 0, 17, 0, 23), "clo s1, s0"},
        {rType(0, 4, 5, 0, 0, 24), "mult a0, a1"},
        {rType(0, 4, 5, 0, 0, 25), "multu a0, a1"},
        {rType(0, 4, 5, 0, 0, 26), "div a0, a1"},
        {rType(0, 4, 5, 0, 0, 27), "divu a0, a1"},
        {rType(0, 4, 5, 0, 0, 28), "madd a0, a1"},
        {rType(0, 4, 5, 0, 0, 29), "maddu a0, a1"},
        {rType(0, 4, 5, 0, 0, 46), "msub a0, a1"},
        {rType(0, 4, 5, 0, 0, 47), "msubu a0, a1"},
        {rType(0, 28, 29, 30, 0, 32), "add fp, gp, sp"},
        {rType(0, 26, 27, 24, 0, 33), "addu t8, k0, k1"},
        {rType(0, 1, 2, 3, 0, 34), "sub v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 35), "subu v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 36), "and v1, at, v0"},
        {rType(0, 0, 0, 4, 0, 37), "or a0, zero, zero"},
        {rType(0, 1, 2, 3, 0, 38), "xor v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 39), "nor v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 42), "slt v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 43), "sltu v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 44), "max v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 45), "min v1, at, v0"},
        {rType(0, 1, 2, 3, 0, 1), "special.01"},
        {rType(0, 1, 2, 3, 0, 63), "special.3f"},
        // REGIMM: a branch back by one names its own address
        {iType(1, 4, 0, 0xFFFF), "bltz a0, 0x08804000"},
        {iType(1, 4, 1, 0x0010), "bgez a0, 0x08804044"},
        {iType(1, 4, 2, 0x0001), "bltzl a0, 0x08804008"},
        {iType(1, 4, 3, 0x8000), "bgezl a0, 0x087e4004"},
        {iType(1, 4, 16, 0), "bltzal a0, 0x08804004"},
        {iType(1, 0, 17, 2), "bgezal zero, 0x0880400c"},
        {iType(1, 4, 18, 0), "bltzall a0, 0x08804004"},
        {iType(1, 4, 19, 0), "bgezall a0, 0x08804004"},
        {iType(1, 4, 4, 0), "regimm.04"},
        {iType(1, 4, 31, 0), "regimm.1f"},
        // jumps keep the top four bits of pc + 4
        {0x08000000 | (0x08804100u >> 2), "j 0x08804100"},
        {0x0C000000 | 0x03FFFFFF, "jal 0x0ffffffc"},
        {iType(4, 4, 5, 0xFFFE), "beq a0, a1, 0x08803ffc"},
        {iType(5, 4, 5, 1), "bne a0, a1, 0x08804008"},
        {iType(20, 4, 5, 1), "beql a0, a1, 0x08804008"},
        {iType(21, 4, 5, 1), "bnel a0, a1, 0x08804008"},
        {iType(6, 4, 0, 1), "blez a0, 0x08804008"},
        {iType(7, 4, 0, 1), "bgtz a0, 0x08804008"},
        {iType(22, 4, 0, 1), "blezl a0, 0x08804008"},
        {iType(23, 4, 0, 1), "bgtzl a0, 0x08804008"},
        {iType(8, 29, 29, 0xFFF0), "addi sp, sp, -16"},
        {iType(9, 29, 29, 0x7FFF), "addiu sp, sp, 32767"},
        {iType(10, 4, 2, 0x8000), "slti v0, a0, -32768"},
        {iType(11, 4, 2, 10), "sltiu v0, a0, 10"},
        {iType(12, 4, 2, 0xFFFF), "andi v0, a0, 0xffff"},
        {iType(13, 4, 2, 0x5678), "ori v0, a0, 0x5678"},
        {iType(14, 4, 2, 0), "xori v0, a0, 0x0"},
        {iType(15, 0, 4, 0x8880), "lui a0, 0x8880"},
        // COP1
        {rType(17, 0, 2, 12, 0, 0), "mfc1 v0, f12"},
        {rType(17, 4, 2, 31, 0, 0), "mtc1 v0, f31"},
        {rType(17, 2, 2, 31, 0, 0), "cfc1 v0, fcr31"},
        {rType(17, 6, 2, 31, 0, 0), "ctc1 v0, fcr31"},
        {iType(17, 8, 0, 1), "bc1f 0x08804008"},
        {iType(17, 8, 1, 1), "bc1t 0x08804008"},
        {iType(17, 8, 2, 1), "bc1fl 0x08804008"},
        {iType(17, 8, 3, 0xFFFF), "bc1tl 0x08804000"},
        {rType(17, 16, 3, 2, 1, 0), "add.s f1, f2, f3"},
        {rType(17, 16, 3, 2, 1, 1), "sub.s f1, f2, f3"},
        {rType(17, 16, 3, 2, 1, 2), "mul.s f1, f2, f3"},
        {rType(17, 16, 3, 2, 1, 3), "div.s f1, f2, f3"},
        {rType(17, 16, 0, 2, 1, 4), "sqrt.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 5), "abs.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 6), "mov.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 7), "neg.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 12), "round.w.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 13), "trunc.w.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 14), "ceil.w.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 15), "floor.w.s f1, f2, f0"},
        {rType(17, 16, 0, 2, 1, 36), "cvt.w.s f1, f2"},
        {rType(17, 16, 5, 4, 0, 50), "c.2.s f4, f5"},
        {rType(17, 16, 5, 4, 0, 63), "c.15.s f4, f5"},
        {rType(17, 16, 0, 2, 1, 8), "cop1.s.08"},
        {rType(17, 16, 0, 2, 1, 47), "cop1.s.2f"},
        {rType(17, 20, 0, 2, 1, 32), "cvt.s.w f1, f2"},
        {rType(17, 20, 0, 2, 1, 33), "cop1.w.21"},
        {rType(17, 17, 0, 2, 1, 0), "cop1 0x46201040"},
        // COP2 (VFPU) branches and the rest by major opcode
        {iType(18, 8, 0, 1) | (5u << 18), "bvf 5, 0x08804008"},
        {iType(18, 8, 1, 1), "bvt 0, 0x08804008"},
        {iType(18, 8, 2, 1) | (7u << 18), "bvfl 7, 0x08804008"},
        {iType(18, 8, 3, 1), "bvtl 0, 0x08804008"},
        {iType(18, 3, 0, 0x1234), "vfpu.cop2 0x48601234"},
        {rType(28, 1, 2, 3, 4, 0x3F), "special2.3f"},
        // SPECIAL3
        {rType(31, 4, 2, 7, 3, 0), "ext v0, a0, 3, 8"},
        {rType(31, 4, 2, 11, 4, 4), "ins v0, a0, 4, 8"},
        {rType(31, 0, 5, 2, 2, 32), "wsbh v0, a1"},
        {rType(31, 0, 5, 2, 3, 32), "wsbw v0, a1"},
        {rType(31, 0, 5, 2, 16, 32), "seb v0, a1"},
        {rType(31, 0, 5, 2, 20, 32), "bitrev v0, a1"},
        {rType(31, 0, 5, 2, 24, 32), "seh v0, a1"},
        {rType(31, 0, 5, 2, 4, 32), "special3 0x7c051120"},
        {rType(31, 0, 5, 2, 4, 1), "special3 0x7c051101"},
        // loads and stores
        {iType(32, 29, 2, 0xFFFC), "lb v0, -4(sp)"},
        {iType(33, 29, 2, 2), "lh v0, 2(sp)"},
        {iType(34, 29, 2, 3), "lwl v0, 3(sp)"},
        {iType(35, 29, 31, 0x7FFC), "lw ra, 32764(sp)"},
        {iType(36, 4, 2, 0), "lbu v0, 0(a0)"},
        {iType(37, 4, 2, 0), "lhu v0, 0(a0)"},
        {iType(38, 4, 2, 0), "lwr v0, 0(a0)"},
        {iType(40, 4, 2, 1), "sb v0, 1(a0)"},
        {iType(41, 4, 2, 1), "sh v0, 1(a0)"},
        {iType(42, 4, 2, 1), "swl v0, 1(a0)"},
        {iType(43, 29, 31, 16), "sw ra, 16(sp)"},
        {iType(46, 4, 2, 1), "swr v0, 1(a0)"},
        {iType(48, 4, 2, 0), "ll v0, 0(a0)"},
        {iType(56, 4, 2, 0), "sc v0, 0(a0)"},
        {iType(47, 4, 20, 0), "cache"},
        {iType(49, 4, 12, 8), "lwc1 f12, 8(a0)"},
        {iType(57, 4, 12, 0xFFF8), "swc1 f12, -8(a0)"},
        // VFPU opcodes print as raw words with their opcode
        {iType(24, 0, 0, 1), "vfpu.18 0x60000001"},
        {iType(25, 0, 0, 1), "vfpu.19 0x64000001"},
        {iType(27, 0, 0, 1), "vfpu.1b 0x6c000001"},
        {iType(50, 0, 0, 1), "vfpu.32 0xc8000001"},
        {iType(52, 0, 0, 1), "vfpu.34 0xd0000001"},
        {iType(53, 0, 0, 1), "vfpu.35 0xd4000001"},
        {iType(54, 0, 0, 1), "vfpu.36 0xd8000001"},
        {iType(55, 0, 0, 1), "vfpu.37 0xdc000001"},
        {iType(58, 0, 0, 1), "vfpu.3a 0xe8000001"},
        {iType(60, 0, 0, 1), "vfpu.3c 0xf0000001"},
        {iType(61, 0, 0, 1), "vfpu.3d 0xf4000001"},
        {iType(62, 0, 0, 1), "vfpu.3e 0xf8000001"},
        {iType(63, 0, 0, 1), "vfpu.3f 0xfc000001"},
        // everything else is data: COP0, opcode 26 and the holes of the table
        {iType(16, 0, 0, 1), ".word 0x40000001"},
        {iType(26, 0, 0, 1), ".word 0x68000001"},
        {iType(19, 0, 0, 1), ".word 0x4c000001"},
        {iType(29, 0, 0, 1), ".word 0x74000001"},
        {iType(30, 0, 0, 1), ".word 0x78000001"},
        {iType(39, 0, 0, 1), ".word 0x9c000001"},
        {iType(44, 0, 0, 1), ".word 0xb0000001"},
        {iType(45, 0, 0, 1), ".word 0xb4000001"},
        {iType(51, 0, 0, 1), ".word 0xcc000001"},
        {iType(59, 0, 0, 1), ".word 0xec000001"},
    };
    // EXPECT_EQ, unlike ASSERT_EQ, lets the loop go on after a mismatch, so one run lists the
    // failing rows together. Rows have no name, so the failure message gives the word in hex;
    // search by its fields, since most rows are written as rType or iType calls and not as plain
    // numbers.
    for (const Case& c : cases) {
        EXPECT_EQ(kt2l::disassemble(kPc, c.word), c.text) << std::hex << "word 0x" << c.word;
    }
}

// A jump holds only 26 bits of word index, and the top four address bits come from the address of
// its delay slot, not its own. Here 0x0FFFFFFC + 4 = 0x10000000 supplies the top digit 1 and index
// 1 supplies the 4, giving 0x10000004. Taking the digit from the jump's own address would print
// 0x00000004.
TEST(Disassembler, TargetsWrapAndKeepTheRegionOfTheNextInstruction) {
    // A jump in the last word of a 256 MB region lands in the next one.
    EXPECT_EQ(kt2l::disassemble(0x0FFFFFFC, 0x08000001), "j 0x10000004");
    // A branch is relative, so it has no region to keep and its sum simply wraps at 32 bits: 0 + 4
    // - 0x20000 becomes 0xfffe0004. The offset 0x8000 is the most negative one, -32768 words.
    EXPECT_EQ(kt2l::disassemble(0x00000000, iType(4, 0, 0, 0x8000)), "beq zero, zero, 0xfffe0004");
}

// The size printed for ins is rd - sa + 1. With rd 0 and sa 31 that is -30, which as an unsigned
// 32-bit number is 4294967266, ten digits where a valid size needs two at most. Such words can
// turn up when data is disassembled as code, so the result has to be a complete string even then.
TEST(Disassembler, InsWithSizeBelowPositionStaysInItsBuffer) {
    // rd < sa has no meaning; the text must still be printed whole and short.
    std::string text = kt2l::disassemble(kPc, rType(31, 4, 2, 0, 31, 4));
    // The wrapped number is expected as it stands. Printing the size as signed, or clamping it,
    // would change this text and needs a new expected value here.
    EXPECT_EQ(text, "ins v0, a0, 31, 4294967266");
    // The text above has 26 characters, far below this limit. The limit is checked apart from the
    // exact wording, so it still holds the length down if the expected text is changed one day.
    EXPECT_LE(text.size(), 95u);
}

} // namespace
