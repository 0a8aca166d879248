/*
 * Turns one instruction word into text by table lookup. The top six bits pick a row of kOpcodes,
 * which gives a mnemonic and a Form, and the Form decides in disassemble how the operands are
 * printed. Opcode 0 takes a second lookup in kSpecial before that switch, while the other groups
 * pick their text inside it, through cop1, special3, kRegimm or kBv. The tables are constant and
 * the text is built in a local buffer, so calls share no changing state.
 */
#include "recompiler/disassembler.h"

#include <array>
#include <cstdio>

namespace kt2l {
namespace {

// Indexed by register number. Each index comes from a five-bit field, so it cannot run past the 32
// entries.
const char* const kGpr[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

// How a row prints its operands. The last group hands the word on to a table of its own.
enum class Form {
    Raw,    // .word
    RdRtSa, // shifts by an immediate
    // Needs its own form because the mnemonic depends on the rs field, so the printer ignores the
    // row's name. Srlv does the same with sa.
    Srl,    // srl, or rotr when rs is 1
    RdRtRs, // shifts by a register
    Srlv,   // srlv, or rotrv when sa is 1
    RdRsRt,
    RdRs,
    RsRt,
    Rd,
    Rs,
    Code,
    // Prints the mnemonic alone. For cache this drops the operands the word carries.
    Bare,
    RsBranch,
    RsRtBranch,
    Jump,
    RtRsSimm,
    RtRsUimm,
    RtUimm,
    Mem,
    FpuMem,
    Vfpu,
    Special,
    Regimm,
    Cop1,
    Cop2,
    Special2,
    Special3,
};

// A default row has no name and prints as .word, so a table slot that is never assigned needs no
// further handling in kOpcodes.
struct Row {
    const char* name = nullptr;
    Form form = Form::Raw;
};

constexpr std::array<Row, 64> kOpcodes = [] {
    std::array<Row, 64> t{};
    t[0] = {nullptr, Form::Special};
    t[1] = {nullptr, Form::Regimm};
    t[2] = {"j", Form::Jump};
    t[3] = {"jal", Form::Jump};
    t[4] = {"beq", Form::RsRtBranch};
    t[5] = {"bne", Form::RsRtBranch};
    t[6] = {"blez", Form::RsBranch};
    t[7] = {"bgtz", Form::RsBranch};
    t[8] = {"addi", Form::RtRsSimm};
    t[9] = {"addiu", Form::RtRsSimm};
    t[10] = {"slti", Form::RtRsSimm};
    t[11] = {"sltiu", Form::RtRsSimm};
    t[12] = {"andi", Form::RtRsUimm};
    t[13] = {"ori", Form::RtRsUimm};
    t[14] = {"xori", Form::RtRsUimm};
    t[15] = {"lui", Form::RtUimm};
    t[17] = {nullptr, Form::Cop1};
    t[18] = {nullptr, Form::Cop2};
    t[20] = {"beql", Form::RsRtBranch};
    t[21] = {"bnel", Form::RsRtBranch};
    t[22] = {"blezl", Form::RsBranch};
    t[23] = {"bgtzl", Form::RsBranch};
    t[28] = {nullptr, Form::Special2};
    t[31] = {nullptr, Form::Special3};
    // Entry i belongs to opcode 32 + i: lw is at index 3, hence opcode 35, and sw at index 11,
    // hence opcode 43. A null entry holds the place of an opcode that stays Raw, so removing one
    // would shift the names after it.
    const char* const memory[] = {"lb", "lh", "lwl", "lw", "lbu",   "lhu",   "lwr", nullptr,
                                  "sb", "sh", "swl", "sw", nullptr, nullptr, "swr"};
    for (int i = 0; i < 15; ++i) {
        if (memory[i]) t[32 + i] = {memory[i], Form::Mem};
    }
    t[47] = {"cache", Form::Bare};
    t[48] = {"ll", Form::Mem};
    t[56] = {"sc", Form::Mem};
    t[49] = {"lwc1", Form::FpuMem};
    t[57] = {"swc1", Form::FpuMem};
    // These share a nameless row, because the Vfpu form prints the opcode number and the whole
    // word instead of a mnemonic.
    for (int op : {24, 25, 27, 50, 52, 53, 54, 55, 58, 60, 61, 62, 63})
        t[op] = {nullptr, Form::Vfpu};
    return t;
}();

// Indexed by funct, the low six bits, once the opcode is known to be 0. Here a null name marks an
// unknown function, which disassemble tests before it uses the row.
constexpr std::array<Row, 64> kSpecial = [] {
    std::array<Row, 64> t{};
    t[0] = {"sll", Form::RdRtSa};
    t[2] = {"srl", Form::Srl};
    t[3] = {"sra", Form::RdRtSa};
    t[4] = {"sllv", Form::RdRtRs};
    t[6] = {"srlv", Form::Srlv};
    t[7] = {"srav", Form::RdRtRs};
    t[8] = {"jr", Form::Rs};
    t[9] = {"jalr", Form::RdRs};
    t[10] = {"movz", Form::RdRsRt};
    t[11] = {"movn", Form::RdRsRt};
    t[12] = {"syscall", Form::Code};
    t[13] = {"break", Form::Code};
    t[15] = {"sync", Form::Bare};
    t[16] = {"mfhi", Form::Rd};
    t[17] = {"mthi", Form::Rs};
    t[18] = {"mflo", Form::Rd};
    t[19] = {"mtlo", Form::Rs};
    t[22] = {"clz", Form::RdRs};
    t[23] = {"clo", Form::RdRs};
    const char* const muldiv[] = {"mult", "multu", "div", "divu", "madd", "maddu"};
    for (int i = 0; i < 6; ++i) t[24 + i] = {muldiv[i], Form::RsRt};
    t[46] = {"msub", Form::RsRt};
    t[47] = {"msubu", Form::RsRt};
    // Entry i belongs to funct 32 + i, so slt at index 10 is funct 42. The two nulls keep functs
    // 40 and 41 unnamed.
    const char* const alu[] = {"add", "addu",  "sub",   "subu", "and",  "or",  "xor",
                               "nor", nullptr, nullptr, "slt",  "sltu", "max", "min"};
    for (int i = 0; i < 14; ++i) {
        if (alu[i]) t[32 + i] = {alu[i], Form::RdRsRt};
    }
    return t;
}();

// Indexed by the rt field, which selects the operation for opcode 1. Null entries print as regimm
// with the field's value.
constexpr std::array<const char*, 32> kRegimm = [] {
    std::array<const char*, 32> t{};
    t[0] = "bltz";
    t[1] = "bgez";
    t[2] = "bltzl";
    t[3] = "bgezl";
    t[16] = "bltzal";
    t[17] = "bgezal";
    t[18] = "bltzall";
    t[19] = "bgezall";
    return t;
}();

// Single-precision arithmetic with three register operands, by funct.
constexpr std::array<const char*, 16> kCop1S = {
    "add.s", "sub.s", "mul.s", "div.s", "sqrt.s",    "abs.s",     "mov.s",    "neg.s",
    nullptr, nullptr, nullptr, nullptr, "round.w.s", "trunc.w.s", "ceil.w.s", "floor.w.s",
};

// Conditional branches of both coprocessors, by bits 16-17 (true, likely).
const char* const kBc1[4] = {"bc1f", "bc1t", "bc1fl", "bc1tl"};
const char* const kBv[4] = {"bvf", "bvt", "bvfl", "bvtl"};

// Holds every field any form could need, whether or not it has a meaning for the word at hand. The
// members have no initial values, so a field added here must also be set in decode.
struct Fields {
    u32 word, pc;
    u32 opcode, rs, rt, rd, sa, funct, uimm, code;
    int simm;
    // The offset counts words from the instruction after the branch. Unsigned wraparound handles
    // backward branches: with pc 0x1000 and simm -1, 0x1004 + 0xFFFFFFFC gives 0x1000.
    u32 branchTarget() const { return pc + 4 + static_cast<u32>(simm) * 4; }
    // The word supplies the low 28 bits and the address of the next instruction the top four. The
    // mask also drops the opcode bits left by the shift: 0x0E201000 becomes 0x38804000, then
    // 0x08804000.
    u32 jumpTarget() const { return ((pc + 4) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFFu); }
};

Fields decode(u32 pc, u32 word) {
    Fields f;
    f.word = word;
    f.pc = pc;
    f.opcode = word >> 26;
    f.rs = (word >> 21) & 31;
    f.rt = (word >> 16) & 31;
    f.rd = (word >> 11) & 31;
    f.sa = (word >> 6) & 31;
    f.funct = word & 63;
    f.uimm = word & 0xFFFF;
    // Going through s16 extends the sign, so 0xFFFC becomes -4, while uimm keeps the same bits as
    // 65532.
    f.simm = static_cast<s16>(word & 0xFFFF);
    f.code = (word >> 6) & 0xFFFFF;
    return f;
}

using Buffer = char[96];

// The rs field selects the group: register moves, control register moves, branches,
// single-precision operations or word conversions. For the arithmetic, sa is the destination, rd
// the first source and rt the second. The buffer is passed by reference to the array so that
// sizeof gives 96 and not the size of a pointer.
void cop1(const Fields& f, Buffer& out) {
    const u32 n = sizeof out;
    switch (f.rs) {
    case 0:
    case 4:
        std::snprintf(out, n, "%s %s, f%u", f.rs == 0 ? "mfc1" : "mtc1", kGpr[f.rt], f.rd);
        return;
    case 2:
    case 6:
        std::snprintf(out, n, "%s %s, fcr%u", f.rs == 2 ? "cfc1" : "ctc1", kGpr[f.rt], f.rd);
        return;
    case 8:
        std::snprintf(out, n, "%s 0x%08x", kBc1[f.rt & 3], f.branchTarget());
        return;
    case 16:
        // The null test lets functs 8 to 11 fall through to the last branch, so funct 9 prints as
        // cop1.s.09.
        if (f.funct < 16 && kCop1S[f.funct]) {
            std::snprintf(out, n, "%s f%u, f%u, f%u", kCop1S[f.funct], f.sa, f.rd, f.rt);
        } else if (f.funct == 36) {
            std::snprintf(out, n, "cvt.w.s f%u, f%u", f.sa, f.rd);
        } else if (f.funct >= 48) {
            // The comparison's condition is printed as a number, the low four bits of funct: funct
            // 60 gives c.12.s.
            std::snprintf(out, n, "c.%u.s f%u, f%u", f.funct & 15, f.rd, f.rt);
        } else {
            std::snprintf(out, n, "cop1.s.%02x", f.funct);
        }
        return;
    case 20:
        if (f.funct == 32) {
            std::snprintf(out, n, "cvt.s.w f%u, f%u", f.sa, f.rd);
        } else {
            std::snprintf(out, n, "cop1.w.%02x", f.funct);
        }
        return;
    default:
        std::snprintf(out, n, "cop1 0x%08x", f.word);
    }
}

void special3(const Fields& f, Buffer& out) {
    const u32 n = sizeof out;
    if (f.funct == 0) {
        // The rd field holds the width less one, so 7 means eight bits, starting at bit sa.
        std::snprintf(out, n, "ext %s, %s, %u, %u", kGpr[f.rt], kGpr[f.rs], f.sa, f.rd + 1);
        return;
    }
    if (f.funct == 4) {
        // Unlike ext, rd holds the highest bit written, so the width comes from both fields: sa 8
        // and rd 15 give 8.
        std::snprintf(out, n, "ins %s, %s, %u, %u", kGpr[f.rt], kGpr[f.rs], f.sa, f.rd - f.sa + 1);
        return;
    }
    // The sa field selects the operation here. A value without a name leaves the pointer null and
    // falls through to the raw text at the end.
    if (f.funct == 32) {
        const char* name = nullptr;
        switch (f.sa) {
        case 2:
            name = "wsbh";
            break;
        case 3:
            name = "wsbw";
            break;
        case 16:
            name = "seb";
            break;
        case 20:
            name = "bitrev";
            break;
        case 24:
            name = "seh";
            break;
        }
        if (name) {
            std::snprintf(out, n, "%s %s, %s", name, kGpr[f.rd], kGpr[f.rt]);
            return;
        }
    }
    std::snprintf(out, n, "special3 0x%08x", f.word);
}

} // namespace

std::string disassemble(u32 pc, u32 word) {
    // Without this the zero word would print as a sll of the zero register. It is the one alias
    // produced: other idioms keep their real mnemonic and operands.
    if (word == 0) return "nop";
    const Fields f = decode(pc, word);
    // Starts uninitialised, so each Form needs a case below that writes to it. snprintf cuts
    // longer text to 95 characters and ends it with a NUL.
    Buffer out;
    const u32 n = sizeof out;
    Row row = kOpcodes[f.opcode];
    if (row.form == Form::Special) {
        row = kSpecial[f.funct];
        // Tested here so that the text names the function, as in special.05, where the default row
        // would print only a raw word.
        if (!row.name) {
            std::snprintf(out, n, "special.%02x", f.funct);
            return out;
        }
    }
    const char* rs = kGpr[f.rs];
    const char* rt = kGpr[f.rt];
    const char* rd = kGpr[f.rd];
    switch (row.form) {
    case Form::Raw:
        std::snprintf(out, n, ".word 0x%08x", word);
        break;
    case Form::RdRtSa:
        std::snprintf(out, n, "%s %s, %s, %u", row.name, rd, rt, f.sa);
        break;
    case Form::Srl:
        std::snprintf(out, n, "%s %s, %s, %u", f.rs == 1 ? "rotr" : "srl", rd, rt, f.sa);
        break;
    case Form::RdRtRs:
        std::snprintf(out, n, "%s %s, %s, %s", row.name, rd, rt, rs);
        break;
    case Form::Srlv:
        std::snprintf(out, n, "%s %s, %s, %s", f.sa == 1 ? "rotrv" : "srlv", rd, rt, rs);
        break;
    case Form::RdRsRt:
        std::snprintf(out, n, "%s %s, %s, %s", row.name, rd, rs, rt);
        break;
    case Form::RdRs:
        std::snprintf(out, n, "%s %s, %s", row.name, rd, rs);
        break;
    case Form::RsRt:
        std::snprintf(out, n, "%s %s, %s", row.name, rs, rt);
        break;
    case Form::Rd:
        std::snprintf(out, n, "%s %s", row.name, rd);
        break;
    case Form::Rs:
        std::snprintf(out, n, "%s %s", row.name, rs);
        break;
    case Form::Code:
        std::snprintf(out, n, "%s 0x%x", row.name, f.code);
        break;
    case Form::Bare:
        std::snprintf(out, n, "%s", row.name);
        break;
    case Form::Regimm:
        if (kRegimm[f.rt]) {
            std::snprintf(out, n, "%s %s, 0x%08x", kRegimm[f.rt], rs, f.branchTarget());
        } else {
            std::snprintf(out, n, "regimm.%02x", f.rt);
        }
        break;
    case Form::RsBranch:
        std::snprintf(out, n, "%s %s, 0x%08x", row.name, rs, f.branchTarget());
        break;
    case Form::RsRtBranch:
        std::snprintf(out, n, "%s %s, %s, 0x%08x", row.name, rs, rt, f.branchTarget());
        break;
    case Form::Jump:
        std::snprintf(out, n, "%s 0x%08x", row.name, f.jumpTarget());
        break;
    case Form::RtRsSimm:
        std::snprintf(out, n, "%s %s, %s, %d", row.name, rt, rs, f.simm);
        break;
    case Form::RtRsUimm:
        std::snprintf(out, n, "%s %s, %s, 0x%x", row.name, rt, rs, f.uimm);
        break;
    case Form::RtUimm:
        std::snprintf(out, n, "%s %s, 0x%x", row.name, rt, f.uimm);
        break;
    // 0x8FBF0010 has opcode 35, rs 29, rt 31 and offset 16, and prints as lw ra, 16(sp).
    case Form::Mem:
        std::snprintf(out, n, "%s %s, %d(%s)", row.name, rt, f.simm, rs);
        break;
    case Form::FpuMem:
        std::snprintf(out, n, "%s f%u, %d(%s)", row.name, f.rt, f.simm, rs);
        break;
    case Form::Vfpu:
        std::snprintf(out, n, "vfpu.%02x 0x%08x", f.opcode, word);
        break;
    case Form::Cop1:
        cop1(f, out);
        break;
    case Form::Cop2:
        if (f.rs == 8) {
            // The five bits of rt split in two: the low two choose the mnemonic and the upper
            // three are the condition number. An rt of 5 gives bvt with condition 1.
            std::snprintf(out, n, "%s %u, 0x%08x", kBv[f.rt & 3], (word >> 18) & 7,
                          f.branchTarget());
        } else {
            std::snprintf(out, n, "vfpu.cop2 0x%08x", word);
        }
        break;
    case Form::Special2:
        std::snprintf(out, n, "special2.%02x", f.funct);
        break;
    case Form::Special3:
        special3(f, out);
        break;
    case Form::Special:
        break; // resolved above
    }
    return out;
}

} // namespace kt2l
