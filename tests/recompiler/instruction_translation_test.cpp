/*
 * Pins down, character for character, the C text that the emitter produces for single MIPS
 * instruction words. Rows pair an encoded word with its expected text and are run through
 * Emitter::statement, first in the form that reads registers from the context c, then in the form
 * that names locals and also reports which registers, memory and runtime calls the statement
 * involves. The last tests check the pieces underneath: the operand helpers, and formatText, which
 * also builds part of the expected text here. Because whole strings are compared, a change of
 * spacing, hex width or literal suffix in the emitter shows up as a failure.
 */
#include "recompiler/emitter.h"

#include "support/mips_words.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace {

using u32 = std::uint32_t;
using mips::cop1;
using mips::iType;
using mips::rType;
using mips::special;
using kt2l::Emitter;
using kt2l::formatText;

// Only statements that hand their address to the runtime show this value. The helpers below follow
// the constant, but the syscall and break rows spell it out as 0x08804000u, so changing it means
// changing those rows too.
constexpr u32 kPc = 0x08804000;

struct Case {
    std::string name;
    u32 word;
    // Empty when there is nothing to emit. That covers results aimed at register 0, even for loads
    // such as lw zero, and also sync, cache and the cop0 word. A store still has to happen, so sc
    // zero keeps its SW and drops only the assignment of 1; the space that separated the two stays
    // at the end of the expected text.
    std::string text;
};

// The runtime call receives both the address and the raw word, each as eight hex digits. The
// literal in the OperandTexts test fixes the same format without going through formatText.
std::string unhandled(u32 w) { return formatText("psp_unhandled(c, 0x%08xu, 0x%08xu);", kPc, w); }
// The address is stored in c->pc before the call, since psp_vfpu is passed only the context and
// the word, whereas psp_unhandled takes the address as an argument.
std::string vfpu(u32 w) { return formatText("c->pc = 0x%08xu; psp_vfpu(c, 0x%08xu);", kPc, w); }

// The worked examples, then one row (or a loop over the fields it covers) for every form.
// Registers: rs = a0 (4), rt = a1 (5), rd = v0 (2) unless a row needs others.
std::vector<Case> exactTextCases() {
    // The encoders take fields in the order special(rs, rt, rd, sa, funct), iType(op, rs, rt,
    // imm), rType(op, rs, rt, rd, sa, funct) and cop1(fmt, ft, fs, fd, funct). Bit-field rows
    // reuse rd and sa as numbers. In the ext row rd = 7 is the width minus one and sa = 4 the
    // lowest bit, giving (x >> 4) & 0xff. In the ins row rd = 15 is the highest bit and sa = 8 the
    // lowest, so bits 8 to 15 are replaced: 0x0000ff00 selects the new bits and 0xffff00ff keeps
    // the rest.
    std::vector<Case> cases = {
        {"nop", 0, ""},
        {"sll with rd 0", 0x00000040, ""},
        {"addiu t0, zero, -1", iType(9, 0, 8, 0xFFFF), "c->r[8] = 0u + 0xffffffffu;"},
        {"addiu sp, sp, -32", iType(9, 29, 29, 0xFFE0), "c->r[29] = c->r[29] + 0xffffffe0u;"},
        {"addu v0, zero, zero", special(0, 0, 2, 0, 33), "c->r[2] = 0u + 0u;"},
        {"or v0, zero, zero", special(0, 0, 2, 0, 37), "c->r[2] = 0u;"},
        {"sra v0, a0, 0", special(0, 4, 2, 0, 3), "c->r[2] = (u32)((s32)c->r[4] >> 0);"},
        {"slti v0, a0, -5", iType(10, 4, 2, 0xFFFB), "c->r[2] = (u32)((s32)c->r[4] < -5);"},
        {"sltiu v0, a0, -1", iType(11, 4, 2, 0xFFFF), "c->r[2] = (u32)(c->r[4] < 0xffffffffu);"},
        {"lui a0, 0x0880", iType(15, 0, 4, 0x0880), "c->r[4] = 0x08800000u;"},
        {"lw zero, 0(sp)", iType(35, 29, 0, 0), ""},
        {"sw zero, 4(sp)", iType(43, 29, 0, 4), "SW(c->r[29] + 0x00000004u, 0u);"},
        {"sc zero, 0(a0)", iType(56, 4, 0, 0), "SW(c->r[4], 0u); "},
        {"ext v0, a0, 0, 32", rType(31, 4, 2, 31, 0, 0), "c->r[2] = (c->r[4] >> 0) & 0xffffffffu;"},
        {"mult a0, a1", special(4, 5, 0, 0, 24),
         "SETHILO(c, (u64)((s64)(s32)c->r[4] * (s64)(s32)c->r[5]));"},
        {"cfc1 v0, fs 0", cop1(2, 2, 0, 0, 0), "c->r[2] = 0x00003351u;"},
        {"ctc1 v0, fs 25", cop1(6, 2, 25, 0, 0), ""},
        {"c.lt.s f12, f14", cop1(16, 14, 12, 0, 60), "FCMP(c, c->f[12], c->f[14], 4u);"},

        // SPECIAL
        {"sll", special(0, 5, 2, 3, 0), "c->r[2] = c->r[5] << 3;"},
        {"sll by 0", special(0, 5, 2, 0, 0), "c->r[2] = c->r[5];"},
        {"srl", special(0, 5, 2, 3, 2), "c->r[2] = c->r[5] >> 3;"},
        {"srl by 0", special(0, 5, 2, 0, 2), "c->r[2] = c->r[5];"},
        {"rotr", special(1, 5, 2, 3, 2), "c->r[2] = ROTR(c->r[5], 3);"},
        {"rotr by 0", special(1, 5, 2, 0, 2), "c->r[2] = ROTR(c->r[5], 0);"},
        {"sra", special(0, 5, 2, 3, 3), "c->r[2] = (u32)((s32)c->r[5] >> 3);"},
        {"sllv", special(4, 5, 2, 0, 4), "c->r[2] = c->r[5] << (c->r[4] & 31);"},
        {"srlv", special(4, 5, 2, 0, 6), "c->r[2] = c->r[5] >> (c->r[4] & 31);"},
        {"rotrv", special(4, 5, 2, 1, 6), "c->r[2] = ROTR(c->r[5], c->r[4]);"},
        {"srav", special(4, 5, 2, 0, 7), "c->r[2] = (u32)((s32)c->r[5] >> (c->r[4] & 31));"},
        {"movz", special(4, 5, 2, 0, 10), "if (c->r[5] == 0) c->r[2] = c->r[4];"},
        {"movz to zero", special(4, 5, 0, 0, 10), ""},
        {"movn", special(4, 5, 2, 0, 11), "if (c->r[5] != 0) c->r[2] = c->r[4];"},
        {"movn to zero", special(4, 5, 0, 0, 11), ""},
        {"syscall", 0x12345u << 6 | 12, "psp_syscall(c, 0x08804000u, 0x12345u);"},
        {"break", 0xFFFFFu << 6 | 13, "psp_break(c, 0x08804000u, 0xfffffu);"},
        {"sync", 15, ""},
        {"mfhi", special(0, 0, 2, 0, 16), "c->r[2] = c->hi;"},
        {"mfhi to zero", special(0, 0, 0, 0, 16), ""},
        {"mthi", special(4, 0, 0, 0, 17), "c->hi = c->r[4];"},
        {"mflo", special(0, 0, 2, 0, 18), "c->r[2] = c->lo;"},
        {"mtlo zero", special(0, 0, 0, 0, 19), "c->lo = 0u;"},
        {"clz", special(4, 0, 2, 0, 22), "c->r[2] = CLZ(c->r[4]);"},
        {"clo", special(4, 0, 2, 0, 23), "c->r[2] = CLZ(~c->r[4]);"},
        {"multu", special(4, 5, 0, 0, 25), "SETHILO(c, (u64)c->r[4] * (u64)c->r[5]);"},
        {"div", special(4, 5, 0, 0, 26), "DIV(c, c->r[4], c->r[5]);"},
        {"divu", special(4, 0, 0, 0, 27), "DIVU(c, c->r[4], 0u);"},
        {"madd", special(4, 5, 0, 0, 28),
         "SETHILO(c, HILO(c) + (u64)((s64)(s32)c->r[4] * (s64)(s32)c->r[5]));"},
        {"maddu", special(4, 5, 0, 0, 29), "SETHILO(c, HILO(c) + (u64)c->r[4] * (u64)c->r[5]);"},
        {"add", special(4, 5, 2, 0, 32), "c->r[2] = c->r[4] + c->r[5];"},
        {"addu", special(4, 5, 2, 0, 33), "c->r[2] = c->r[4] + c->r[5];"},
        {"sub", special(4, 5, 2, 0, 34), "c->r[2] = c->r[4] - c->r[5];"},
        {"subu", special(0, 5, 2, 0, 35), "c->r[2] = 0u - c->r[5];"},
        {"and", special(4, 5, 2, 0, 36), "c->r[2] = c->r[4] & c->r[5];"},
        {"or", special(4, 5, 2, 0, 37), "c->r[2] = c->r[4] | c->r[5];"},
        {"or with rt 0", special(4, 0, 2, 0, 37), "c->r[2] = c->r[4];"},
        {"or with rs 0", special(0, 5, 2, 0, 37), "c->r[2] = c->r[5];"},
        {"xor", special(4, 5, 2, 0, 38), "c->r[2] = c->r[4] ^ c->r[5];"},
        {"nor", special(4, 5, 2, 0, 39), "c->r[2] = ~(c->r[4] | c->r[5]);"},
        {"nor with zero", special(0, 0, 2, 0, 39), "c->r[2] = ~(0u | 0u);"},
        {"slt", special(4, 5, 2, 0, 42), "c->r[2] = (u32)((s32)c->r[4] < (s32)c->r[5]);"},
        {"slt with zero", special(0, 5, 2, 0, 42), "c->r[2] = (u32)(0 < (s32)c->r[5]);"},
        {"sltu", special(4, 5, 2, 0, 43), "c->r[2] = (u32)(c->r[4] < c->r[5]);"},
        {"max", special(4, 5, 2, 0, 44),
         "c->r[2] = ((s32)c->r[4] > (s32)c->r[5]) ? c->r[4] : c->r[5];"},
        {"min", special(4, 5, 2, 0, 45),
         "c->r[2] = ((s32)c->r[4] < (s32)c->r[5]) ? c->r[4] : c->r[5];"},
        {"msub", special(4, 5, 0, 0, 46),
         "SETHILO(c, HILO(c) - (u64)((s64)(s32)c->r[4] * (s64)(s32)c->r[5]));"},
        {"msubu", special(4, 5, 0, 0, 47), "SETHILO(c, HILO(c) - (u64)c->r[4] * (u64)c->r[5]);"},
        {"add to zero", special(4, 5, 0, 0, 33), ""},

        // Immediates
        {"addi", iType(8, 4, 2, 0x10), "c->r[2] = c->r[4] + 0x00000010u;"},
        {"addiu", iType(9, 4, 2, 0xFFF0), "c->r[2] = c->r[4] + 0xfffffff0u;"},
        {"addiu 0", iType(9, 4, 2, 0), "c->r[2] = c->r[4];"},
        {"addiu to zero", iType(9, 4, 0, 1), ""},
        {"slti", iType(10, 4, 2, 100), "c->r[2] = (u32)((s32)c->r[4] < 100);"},
        {"slti with zero", iType(10, 0, 2, 0x8000), "c->r[2] = (u32)(0 < -32768);"},
        {"sltiu", iType(11, 4, 2, 0x10), "c->r[2] = (u32)(c->r[4] < 0x00000010u);"},
        {"sltiu negative", iType(11, 4, 2, 0x8000), "c->r[2] = (u32)(c->r[4] < 0xffff8000u);"},
        {"andi", iType(12, 4, 2, 0xFF00), "c->r[2] = c->r[4] & 0xff00u;"},
        {"andi 0", iType(12, 4, 2, 0), "c->r[2] = c->r[4] & 0x0u;"},
        {"ori", iType(13, 4, 2, 0x8000), "c->r[2] = c->r[4] | 0x8000u;"},
        {"ori 0", iType(13, 4, 2, 0), "c->r[2] = c->r[4];"},
        {"ori from zero", iType(13, 0, 2, 0x1234), "c->r[2] = 0u | 0x1234u;"},
        {"xori", iType(14, 4, 2, 1), "c->r[2] = c->r[4] ^ 0x1u;"},
        {"lui 0xffff", iType(15, 0, 2, 0xFFFF), "c->r[2] = 0xffff0000u;"},

        // Loads and stores
        {"lb", iType(32, 29, 2, 0x10), "c->r[2] = LB(c->r[29] + 0x00000010u);"},
        {"lb to zero", iType(32, 29, 0, 0x10), ""},
        {"lh", iType(33, 29, 2, 0x10), "c->r[2] = LH(c->r[29] + 0x00000010u);"},
        {"lwl", iType(34, 29, 2, 0x13), "c->r[2] = LWL(c->r[29] + 0x00000013u, c->r[2]);"},
        {"lw", iType(35, 29, 2, 0), "c->r[2] = LW(c->r[29]);"},
        {"lw from zero", iType(35, 0, 2, 0x7FFC), "c->r[2] = LW(0u + 0x00007ffcu);"},
        {"lbu", iType(36, 29, 2, 0xFFFF), "c->r[2] = LBU(c->r[29] + 0xffffffffu);"},
        {"lhu", iType(37, 29, 2, 2), "c->r[2] = LHU(c->r[29] + 0x00000002u);"},
        {"lwr", iType(38, 29, 2, 0x10), "c->r[2] = LWR(c->r[29] + 0x00000010u, c->r[2]);"},
        {"sb", iType(40, 29, 2, 0xFFFC), "SB(c->r[29] + 0xfffffffcu, c->r[2]);"},
        {"sh", iType(41, 29, 2, 0), "SH(c->r[29], c->r[2]);"},
        {"swl", iType(42, 29, 2, 3), "SWL(c->r[29] + 0x00000003u, c->r[2]);"},
        {"sw", iType(43, 29, 2, 8), "SW(c->r[29] + 0x00000008u, c->r[2]);"},
        {"swr", iType(46, 29, 2, 0), "SWR(c->r[29], c->r[2]);"},
        {"ll", iType(48, 29, 2, 0x10), "c->r[2] = LW(c->r[29] + 0x00000010u);"},
        {"lwc1", iType(49, 29, 12, 0x10), "c->fi[12] = LW(c->r[29] + 0x00000010u);"},
        {"lwc1 f0 from zero", iType(49, 0, 0, 0), "c->fi[0] = LW(0u);"},
        {"sc", iType(56, 4, 2, 0), "SW(c->r[4], c->r[2]); c->r[2] = 1u;"},
        {"swc1", iType(57, 29, 12, 0xFFF0), "SW(c->r[29] + 0xfffffff0u, c->fi[12]);"},

        // SPECIAL2 and SPECIAL3
        {"mfic", rType(28, 0, 2, 0, 0, 36), "c->r[2] = psp_mfic(c);"},
        {"mfic to zero", rType(28, 0, 0, 0, 0, 36), ""},
        {"mtic", rType(28, 0, 4, 0, 0, 38), "psp_mtic(c, c->r[4]);"},
        {"ext", rType(31, 4, 2, 7, 4, 0), "c->r[2] = (c->r[4] >> 4) & 0x000000ffu;"},
        {"ext one bit", rType(31, 4, 2, 0, 31, 0), "c->r[2] = (c->r[4] >> 31) & 0x00000001u;"},
        {"ins", rType(31, 4, 2, 15, 8, 4),
         "c->r[2] = (c->r[2] & 0xffff00ffu) | ((c->r[4] << 8) & 0x0000ff00u);"},
        {"ins whole word", rType(31, 4, 2, 31, 0, 4),
         "c->r[2] = (c->r[2] & 0x00000000u) | ((c->r[4] << 0) & 0xffffffffu);"},
        {"ins with msb below lsb", rType(31, 4, 2, 3, 8, 4),
         "c->r[2] = (c->r[2] & 0x000000ffu) | ((c->r[4] << 8) & 0xffffff00u);"},
        {"ins from zero", rType(31, 0, 2, 0, 0, 4),
         "c->r[2] = (c->r[2] & 0xfffffffeu) | ((0u << 0) & 0x00000001u);"},
        {"wsbh", rType(31, 0, 5, 2, 2, 32), "c->r[2] = WSBH(c->r[5]);"},
        {"wsbw", rType(31, 0, 5, 2, 3, 32), "c->r[2] = WSBW(c->r[5]);"},
        {"seb", rType(31, 0, 5, 2, 16, 32), "c->r[2] = (u32)(s32)(s8)c->r[5];"},
        {"bitrev", rType(31, 0, 5, 2, 20, 32), "c->r[2] = BITREV(c->r[5]);"},
        {"seh", rType(31, 0, 5, 2, 24, 32), "c->r[2] = (u32)(s32)(s16)c->r[5];"},
        {"seh to zero", rType(31, 0, 5, 0, 24, 32), ""},
        {"vfpu cop2", 0x48000000u | 0x1234, vfpu(0x48001234)},
        {"cop0", 0x40806000, ""},
        {"cache", iType(47, 4, 0x14, 0), ""},

        // FPU
        {"mfc1", cop1(0, 2, 12, 0, 0), "c->r[2] = c->fi[12];"},
        {"mfc1 to zero", cop1(0, 0, 12, 0, 0), ""},
        {"cfc1 fcr31", cop1(2, 2, 31, 0, 0), "c->r[2] = c->fcr31;"},
        {"cfc1 other", cop1(2, 2, 25, 0, 0), "c->r[2] = 0;"},
        {"cfc1 to zero", cop1(2, 0, 31, 0, 0), ""},
        {"mtc1", cop1(4, 4, 12, 0, 0), "c->fi[12] = c->r[4];"},
        {"mtc1 zero", cop1(4, 0, 12, 0, 0), "c->fi[12] = 0u;"},
        {"ctc1 fcr31", cop1(6, 4, 31, 0, 0), "c->fcr31 = c->r[4] & 0x0183FFFFu;"},
        {"add.s", cop1(16, 14, 12, 0, 0), "c->f[0] = c->f[12] + c->f[14];"},
        {"sub.s", cop1(16, 14, 12, 0, 1), "c->f[0] = c->f[12] - c->f[14];"},
        {"mul.s", cop1(16, 14, 12, 0, 2), "c->f[0] = c->f[12] * c->f[14];"},
        {"div.s", cop1(16, 14, 12, 31, 3), "c->f[31] = c->f[12] / c->f[14];"},
        {"sqrt.s", cop1(16, 0, 12, 1, 4), "c->f[1] = sqrtf(c->f[12]);"},
        {"abs.s", cop1(16, 0, 12, 1, 5), "c->fi[1] = c->fi[12] & 0x7FFFFFFFu;"},
        {"mov.s", cop1(16, 0, 12, 1, 6), "c->fi[1] = c->fi[12];"},
        {"neg.s", cop1(16, 0, 12, 1, 7), "c->fi[1] = c->fi[12] ^ 0x80000000u;"},
        {"round.w.s", cop1(16, 0, 12, 1, 12), "c->fi[1] = FROUNDW(c->f[12]);"},
        {"trunc.w.s", cop1(16, 0, 12, 1, 13), "c->fi[1] = FTRUNCW(c->f[12]);"},
        {"ceil.w.s", cop1(16, 0, 12, 1, 14), "c->fi[1] = FCEILW(c->f[12]);"},
        {"floor.w.s", cop1(16, 0, 12, 1, 15), "c->fi[1] = FFLOORW(c->f[12]);"},
        {"cvt.w.s", cop1(16, 0, 12, 1, 36), "c->fi[1] = FCVTWS(c, c->f[12]);"},
        {"cvt.s.w", cop1(20, 0, 12, 1, 32), "c->f[1] = (float)(s32)c->fi[12];"},
    };

    // Words that are not translated, by the field that selects them.
    auto untranslated = [&](const std::string& name, u32 w) {
        // The expected text contains the word itself, so the operand fields must survive
        // unchanged. For special funct 8 with rs 4, rt 5 and rd 2 the word is 0x00851008, and the
        // row expects psp_unhandled(c, 0x08804000u, 0x00851008u);.
        cases.push_back({name, w, unhandled(w)});
    };
    // These are the gaps left by the SPECIAL rows above; together with the loop from 48 to 63 they
    // bring the coverage to all 64 funct values. Functs 8 and 9 are jr and jalr, so a register
    // jump gets no translation from statement().
    for (u32 funct : {1, 5, 8, 9, 14, 20, 21, 30, 31, 40, 41})
        untranslated("special funct " + std::to_string(funct), special(4, 5, 2, 0, funct));
    // A funct given a translation in this range has to leave the loop and gain a row of its own,
    // otherwise both expectations cannot hold.
    for (u32 funct = 48; funct < 64; ++funct)
        untranslated("special funct " + std::to_string(funct), special(4, 5, 2, 0, funct));
    // Opcodes 1 to 7 and 20 to 23 are the MIPS jumps and branches, which statement() does not
    // translate. With the rows above and the VFPU loop below, each of the 64 primary opcodes
    // occurs at least once, so moving an opcode from one group to another must be mirrored here.
    for (u32 op : {1, 2, 3, 4, 5, 6, 7, 19, 20, 21, 22, 23, 26, 29, 30, 39, 44, 45, 51, 59})
        untranslated("opcode " + std::to_string(op), iType(op, 4, 5, 0x10));
    // Here the primary opcode is one that has translations, and a second field rules the word out:
    // funct, the sa field for funct 32 of opcode 31, or the rs/fmt field of a coprocessor word.
    // For example, 0x48001234 has rs 0 and goes to psp_vfpu, while 0x49000010 has rs 8 and must
    // come out as unhandled.
    const struct {
        const char* name;
        u32 word;
    } others[] = {
        {"special2 funct 0", rType(28, 4, 5, 2, 0, 0)},
        {"special2 funct 37", rType(28, 4, 5, 2, 0, 37)},
        {"special3 funct 1", rType(31, 4, 5, 2, 0, 1)},
        {"bshfl sa 0", rType(31, 0, 5, 2, 0, 32)},
        {"bshfl sa 17", rType(31, 0, 5, 2, 17, 32)},
        {"vfpu branch (cop2 rs 8)", 0x49000010u},
        {"fpu s funct 8", cop1(16, 14, 12, 0, 8)},
        {"fpu s funct 37", cop1(16, 14, 12, 0, 37)},
        {"fpu w funct 33", cop1(20, 0, 12, 1, 33)},
        {"fpu branch (fmt 8)", cop1(8, 0, 0, 0, 4)},
        {"fpu fmt 17", cop1(17, 14, 12, 0, 0)},
        {"fpu fmt 1", cop1(1, 2, 12, 0, 0)},
    };
    for (const auto& other : others) untranslated(other.name, other.word);

    // Every VFPU opcode is handed to the interpreter with its address.
    for (u32 op : {24, 25, 27, 50, 52, 53, 54, 55, 58, 60, 61, 62, 63}) {
        // The operand bits stay the same so that only the opcode varies. For opcode 24 the word is
        // 0x60851234, and it must reach psp_vfpu undecoded.
        u32 w = iType(op, 4, 5, 0x1234);
        cases.push_back({"vfpu opcode " + std::to_string(op), w, vfpu(w)});
    }
    // C.cond.S: the signalling compares (56-63) give the conditions of the quiet ones.
    for (u32 funct = 48; funct < 64; ++funct) {
        // Masking with 7 drops the bit that separates the two groups: funct 52 and funct 60 both
        // expect 4u. The operands appear as fs then ft, f12 before f14, although the encoder takes
        // ft first.
        cases.push_back({"c.cond.s funct " + std::to_string(funct), cop1(16, 14, 12, 0, funct),
                         formatText("FCMP(c, c->f[12], c->f[14], %uu);", funct & 7)});
    }
    return cases;
}

// Calls statement() with two arguments, which must keep meaning the context form with c->r[n] and
// c->f[n]. EXPECT_EQ carries on after a mismatch, so one run lists each row that differs, with its
// name and word.
TEST(InstructionTranslation, EveryFormHasItsExactText) {
    // The range-for keeps the returned vector alive for the whole loop, so the reference to each
    // row stays valid.
    for (const Case& c : exactTextCases())
        EXPECT_EQ(Emitter::statement(kPc, c.word).text, c.text)
            << c.name << formatText(" (word %08x)", c.word);
}

// Checks only that the two entry points agree; the exact texts of these four words are fixed by
// the table above. The last one is an FPU branch, so the unhandled fallback has to match as well.
TEST(InstructionTranslation, FpuWordsGiveTheSameTextThroughEitherEntry) {
    for (u32 w : {cop1(0, 2, 12, 0, 0), cop1(16, 14, 12, 0, 0), cop1(16, 14, 12, 0, 63),
                  cop1(8, 0, 0, 0, 4)})
        EXPECT_EQ(Emitter::fpuStatement(kPc, w).text, Emitter::statement(kPc, w).text);
}

// In a function that keeps its registers in locals, a statement names them there, and says what
// it reads, writes and always writes (register sets: bit n general register n, bit 32 + n FPU
// register n, bit 0 HI and LO); one that calls into the runtime stays on the context.
TEST(InstructionTranslation, StatementsNameLocalsAndSayWhatTheyUse) {
    // The shifts are unsigned on purpose: 1u << 31 widens to 0x80000000, while a negative int
    // would sign-extend and set the bits of all FPU registers too. Register 0 always reads as zero
    // and needs no tracking, which leaves bit 0 free for HI and LO.
    constexpr std::uint64_t a0 = 1u << 4, a1 = 1u << 5, v0 = 1u << 2, sp = 1u << 29, ra = 1u << 31,
                            hiLo = 1;
    // Bit 32 and above need a 64-bit operand, hence 1ull; f12 is bit 32 + 12 = 44.
    constexpr std::uint64_t f2 = 1ull << 34, f3 = 1ull << 35, f12 = 1ull << 44;
    struct Row {
        const char* name;
        u32 word;
        // Local FPU registers are floats with no integer view like c->fi, so mfc1, mtc1 and lwc1
        // go through a union that keeps the bits instead of converting the value. HI and LO share
        // the 64-bit hl_, HI in the upper half, which is why mthi masks the low 32 bits and shifts
        // its operand by 32. Accesses based on r29 use the _SP forms with the offset as a separate
        // argument, written 0u when it is zero.
        std::string text;
        // A register belongs in kills only if its old value can never outlive the statement. For
        // movz, v0 is in writes but not in kills, and it is not in reads either, so the missing
        // kill is the only sign that the old v0 may remain. lwl kills a1 yet also reads it,
        // because the loaded bytes are merged into it. mthi reads hiLo and does not kill it, since
        // LO is kept.
        std::uint64_t reads, writes, kills;
        // The runtime flag marks statements that are handed the context. div is false even though
        // its text calls psp_div64_, because that call takes r4 and r5 by value. mtic is true and
        // takes its operand from c->r[5], yet a1 still counts as read.
        bool memory, runtime;
    };
    // clang-format off
    const Row rows[] = {
        {"addu", special(4, 5, 2, 0, 33), "r2 = r4 + r5;", a0 | a1, v0, v0, false, false},
        {"addu to zero reads nothing", special(4, 5, 0, 0, 33), "", 0, 0, 0, false, false},
        {"movz may keep v0", special(4, 5, 2, 0, 10), "if (r5 == 0) r2 = r4;", a0 | a1, v0, 0, false, false},
        {"lwl merges into a1", iType(34, 4, 5, 3), "r5 = LWL_AT(m_, r4 + 0x00000003u, r5);", a0 | a1, a1, a1, true,
         false},
        {"sw on sp", iType(43, 29, 31, 0xFFFC), "SW_SP(m_, r29, 0xfffffffcu, r31);", sp | ra, 0, 0, true, false},
        {"lw on sp", iType(35, 29, 4, 0), "r4 = LW_SP(m_, r29, 0u);", sp, a0, a0, true, false},
        {"mthi keeps lo", special(4, 0, 0, 0, 17), "hl_ = (hl_ & 0xFFFFFFFFull) | ((u64)(r4) << 32);", a0 | hiLo, hiLo,
         0, false, false},
        {"madd", special(4, 5, 0, 0, 28), "hl_ = (hl_ + (u64)((s64)(s32)r4 * (s64)(s32)r5));", hiLo | a0 | a1, hiLo,
         hiLo, false, false},
        {"div", special(4, 5, 0, 0, 26), "hl_ = psp_div64_(r4, r5);", a0 | a1, hiLo, hiLo, false, false},
        {"mfc1", cop1(0, 2, 12, 0, 0), "r2 = ((union { float f; u32 u; }){ .f = f12 }).u;", f12, v0, v0, false, false},
        {"mtc1", cop1(4, 4, 2, 0, 0), "f2 = ((union { u32 u; float f; }){ .u = r4 }).f;", a0, f2, f2, false, false},
        {"lwc1 on sp", iType(49, 29, 3, 8), "f3 = ((union { u32 u; float f; }){ .u = LW_SP(m_, r29, 0x00000008u) }).f;",
         sp, f3, f3, true, false},
        {"syscall", special(0, 0, 0, 0, 12) | (0x2015u << 6), formatText("psp_syscall(c, 0x%08xu, 0x2015u);", kPc), 0,
         0, 0, false, true},
        {"mtic reads the context", rType(28, 0, 5, 0, 0, 38), "psp_mtic(c, c->r[5]);", a1, 0, 0, false, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        // The third argument selects the form with locals.
        const Emitter::Statement s = Emitter::statement(kPc, row.word, true);
        EXPECT_EQ(s.text, row.text) << row.name;
        EXPECT_EQ(s.use.reads, row.reads) << row.name;
        EXPECT_EQ(s.use.writes, row.writes) << row.name;
        EXPECT_EQ(s.use.kills, row.kills) << row.name;
        EXPECT_EQ(s.use.memory, row.memory) << row.name;
        EXPECT_EQ(s.callsRuntime, row.runtime) << row.name;
    }
}

TEST(InstructionTranslation, OperandTexts) {
    // Default-constructed operands give the context form.
    kt2l::Operands o;
    // Register 0 becomes a literal, so the generated code has no need to read c->r[0].
    EXPECT_EQ(o.reg(0), "0u");
    EXPECT_EQ(o.reg(31), "c->r[31]");
    // The signed zero must not carry the u suffix. In 0 < (s32)x with x = -1 the result is false,
    // but 0u would turn the comparison unsigned, make x 4294967295 and yield true.
    EXPECT_EQ(o.signedReg(0), "0");
    EXPECT_EQ(o.signedReg(4), "(s32)c->r[4]");
    EXPECT_EQ(o.address(29, 0), "c->r[29]");
    // The offset arrives already sign-extended, and the 32-bit addition wraps: adding 0xfffffff0
    // subtracts 16.
    EXPECT_EQ(o.address(29, 0xFFFFFFF0u), "c->r[29] + 0xfffffff0u");
    EXPECT_EQ(o.address(0, 0x10), "0u + 0x00000010u");
    // The value expression is dropped together with the assignment, even when it is a load. An
    // instruction with another effect has to emit that part separately, as sc does with its store.
    EXPECT_EQ(o.assign(0, "LW(c->r[4])"), "");
    EXPECT_EQ(o.assign(7, "1u"), "c->r[7] = 1u;");
    EXPECT_EQ(kt2l::unhandledText(0x08804abc, 0x7C000000),
              "psp_unhandled(c, 0x08804abcu, 0x7c000000u);");
}

// Longer output is cut without any error, so a caller that needs more than 511 characters has to
// assemble its text from several calls.
TEST(InstructionTranslation, FormatTextCutsAt511Characters) {
    std::string longText(600, 'x');
    EXPECT_EQ(formatText("%s", longText.c_str()), std::string(511, 'x'));
    // 510 characters plus the exclamation mark make exactly 511, the longest result that must come
    // through whole.
    EXPECT_EQ(formatText("%s!", std::string(510, 'y').c_str()), std::string(510, 'y') + "!");
    EXPECT_EQ(formatText("%08x|%d|%u", 0xABCu, -5, 7u), "00000abc|-5|7");
}

// formatText formats the emitter's own conversions itself and leaves the rest to vsnprintf.
#define EXPECT_FORMATS_LIKE_PRINTF(...) \
    do { \
        char expected[512]; \
        std::snprintf(expected, sizeof expected, __VA_ARGS__); \
        EXPECT_EQ(formatText(__VA_ARGS__), std::string(expected)) << #__VA_ARGS__; \
    } while (0)

// The macro expands its arguments twice, once for snprintf and once for formatText, so they must
// have no side effects. Its 512-byte buffer holds 511 characters and a terminator, the same limit
// as formatText.
TEST(InstructionTranslation, FormatTextWritesWhatPrintfWrites) {
    EXPECT_FORMATS_LIKE_PRINTF("L_%08x:;\n", 0x08804000u);
    // Zero must still print one digit, and 4000000000 is above INT_MAX, so %u may not pass through
    // a signed int.
    EXPECT_FORMATS_LIKE_PRINTF("%08xu %xu %x %u", 0x1234u, 0xABCDEFu, 0u, 4000000000u);
    // INT_MIN has no positive counterpart in int, so its digits cannot come from plain negation.
    // The sign counts towards the width: %05d turns -42 into -0042, while %5d pads it with two
    // spaces.
    EXPECT_FORMATS_LIKE_PRINTF("%d %d %d %05d %5d %05d", 0, INT_MIN, INT_MAX, -42, -42, 42);
    // Three digits is the longest octal escape in C, so with this padding a digit that follows in
    // a string literal cannot be taken as part of the escape.
    EXPECT_FORMATS_LIKE_PRINTF("\\%03o \\%03o", 7u, 0377u);
    // The second value does not fit in 32 bits, so %zu has to read a full size_t. The u after it
    // is plain text, the suffix of a C literal.
    EXPECT_FORMATS_LIKE_PRINTF("code_%03zu.c %zuu", std::size_t(5), std::size_t(1234567890123));
    // Each length modifier must fetch an argument of its own width; ~0ull gives the longest case,
    // the 20 digits of 18446744073709551615.
    EXPECT_FORMATS_LIKE_PRINTF("%lluu %lu %ld", ~0ull, 123ul, -9l);
    EXPECT_FORMATS_LIKE_PRINTF("%%|%s|%6s|%s", "ab", "cd", "");
    // Left to vsnprintf: other flags, precision, floating point.
    EXPECT_FORMATS_LIKE_PRINTF("[%-5d|%+d|%#x|%.3u|%.1f s]", 7, 7, 255u, 5u, 2.25);
    // The precision comes after a %s that has already produced 300 characters, so handing over to
    // vsnprintf must neither lose nor repeat earlier output. The result is 303 characters long:
    // 300, a space and xy.
    EXPECT_FORMATS_LIKE_PRINTF("%s %.2s", std::string(300, 'a').c_str(), "xyz");
}

} // namespace
