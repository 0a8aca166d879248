// One MIPS Allegrex word to one C statement. Each opcode group is a table indexed by its
// selector field; a row is the small function that writes its text, and an empty row is a
// word that is not translated.
#include "recompiler/emitter.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kt2l {
namespace {

// The fields of an instruction word, named as the architecture names them, and the names of
// the registers it uses (o).
struct Insn {
    u32 pc, w;
    u32 op, rs, rt, rd, sa, funct, imm, simm, code;
    Operands& o;

    Insn(u32 pc_, u32 w_, Operands& o_)
        : pc(pc_), w(w_), op(w_ >> 26), rs((w_ >> 21) & 31), rt((w_ >> 16) & 31),
          rd((w_ >> 11) & 31), sa((w_ >> 6) & 31), funct(w_ & 63), imm(w_ & 0xFFFF),
          simm(static_cast<u32>(static_cast<s32>(static_cast<s16>(w_ & 0xFFFF)))),
          code((w_ >> 6) & 0xFFFFF), o(o_) {}
    // FPU names of the same fields.
    u32 ft() const { return rt; }
    u32 fs() const { return rd; }
    u32 fd() const { return sa; }

    std::string R(u32 n) const { return o.reg(n); }
    std::string S(u32 n) const { return o.signedReg(n); }
    std::string set(u32 n, const std::string& value) const { return o.assign(n, value); }
    std::string unhandled() const { return o.runtime(unhandledText(pc, w)); }
};

using Form = std::string (*)(const Insn&);
using Table = std::array<Form, 64>;

// set(rd, R(rs) op R(rt)), the shape of most register-register rows.
template <const char* Op>
std::string rdRsOpRt(const Insn& i) {
    return i.set(i.rd, i.R(i.rs) + Op + i.R(i.rt));
}
constexpr char kPlus[] = " + ";
constexpr char kMinus[] = " - ";
constexpr char kAnd[] = " & ";
constexpr char kXor[] = " ^ ";

// The division macros, on R(rs) and R(rt).
template <bool IsUnsigned>
std::string divide(const Insn& i) {
    return i.o.divide(IsUnsigned, i.R(i.rs), i.R(i.rt));
}

// The multiply rows: SETHILO of an optional HILO(c) accumulator and a signed or unsigned product.
std::string signedProduct(const Insn& i) {
    return "(u64)((s64)" + i.S(i.rs) + " * (s64)" + i.S(i.rt) + ")";
}
std::string unsignedProduct(const Insn& i) { return "(u64)" + i.R(i.rs) + " * (u64)" + i.R(i.rt); }
std::string setHiLo(const Insn& i, const std::string& value) { return i.o.assignHiLo(value); }
std::string accumulated(const Insn& i, const char* op, const std::string& product) {
    return setHiLo(i, i.o.hiLo() + op + product);
}

constexpr Table kSpecial = [] {
    Table t{};
    t[0] = [](const Insn& i) { // SLL
        return i.set(i.rd, i.sa ? i.R(i.rt) + formatText(" << %u", i.sa) : i.R(i.rt));
    };
    t[2] = [](const Insn& i) { // SRL, ROTR
        if (i.rs == 1) return i.set(i.rd, formatText("ROTR(%s, %u)", i.R(i.rt).c_str(), i.sa));
        return i.set(i.rd, i.sa ? i.R(i.rt) + formatText(" >> %u", i.sa) : i.R(i.rt));
    };
    t[3] = [](const Insn& i) { // SRA
        return i.set(i.rd, formatText("(u32)(%s >> %u)", i.S(i.rt).c_str(), i.sa));
    };
    t[4] = [](const Insn& i) { // SLLV
        return i.set(i.rd, i.R(i.rt) + " << (" + i.R(i.rs) + " & 31)");
    };
    t[6] = [](const Insn& i) { // SRLV, ROTRV (the macro masks the count)
        if (i.sa == 1) return i.set(i.rd, "ROTR(" + i.R(i.rt) + ", " + i.R(i.rs) + ")");
        return i.set(i.rd, i.R(i.rt) + " >> (" + i.R(i.rs) + " & 31)");
    };
    t[7] = [](const Insn& i) { // SRAV
        return i.set(i.rd, "(u32)(" + i.S(i.rt) + " >> (" + i.R(i.rs) + " & 31))");
    };
    t[10] = [](const Insn& i) { // MOVZ
        return i.rd ? i.o.assignIf(i.R(i.rt) + " == 0", i.rd, i.R(i.rs)) : std::string();
    };
    t[11] = [](const Insn& i) { // MOVN
        return i.rd ? i.o.assignIf(i.R(i.rt) + " != 0", i.rd, i.R(i.rs)) : std::string();
    };
    t[12] = [](const Insn& i) { // SYSCALL
        return i.o.runtime(formatText("psp_syscall(c, 0x%08xu, 0x%xu);", i.pc, i.code));
    };
    t[13] = [](const Insn& i) { // BREAK
        return i.o.runtime(formatText("psp_break(c, 0x%08xu, 0x%xu);", i.pc, i.code));
    };
    t[15] = [](const Insn&) { return std::string(); }; // SYNC
    t[16] = [](const Insn& i) { return i.set(i.rd, i.o.hi()); };
    t[17] = [](const Insn& i) { return i.o.assignHi(i.R(i.rs)); };
    t[18] = [](const Insn& i) { return i.set(i.rd, i.o.lo()); };
    t[19] = [](const Insn& i) { return i.o.assignLo(i.R(i.rs)); };
    t[22] = [](const Insn& i) { return i.set(i.rd, "CLZ(" + i.R(i.rs) + ")"); };
    t[23] = [](const Insn& i) { return i.set(i.rd, "CLZ(~" + i.R(i.rs) + ")"); }; // CLO
    t[24] = [](const Insn& i) { return setHiLo(i, signedProduct(i)); };           // MULT
    t[25] = [](const Insn& i) { return setHiLo(i, unsignedProduct(i)); };         // MULTU
    t[26] = divide<false>;
    t[27] = divide<true>;
    t[28] = [](const Insn& i) { return accumulated(i, " + ", signedProduct(i)); };   // MADD
    t[29] = [](const Insn& i) { return accumulated(i, " + ", unsignedProduct(i)); }; // MADDU
    t[32] = t[33] = rdRsOpRt<kPlus>;  // ADD, ADDU: no overflow trap
    t[34] = t[35] = rdRsOpRt<kMinus>; // SUB, SUBU
    t[36] = rdRsOpRt<kAnd>;
    t[37] = [](const Insn& i) { // OR, a plain copy when one side is register 0
        if (i.rt == 0) return i.set(i.rd, i.R(i.rs));
        if (i.rs == 0) return i.set(i.rd, i.R(i.rt));
        return i.set(i.rd, i.R(i.rs) + " | " + i.R(i.rt));
    };
    t[38] = rdRsOpRt<kXor>;
    t[39] = [](const Insn& i) { // NOR
        return i.set(i.rd, "~(" + i.R(i.rs) + " | " + i.R(i.rt) + ")");
    };
    t[42] = [](const Insn& i) { // SLT
        return i.set(i.rd, "(u32)(" + i.S(i.rs) + " < " + i.S(i.rt) + ")");
    };
    t[43] = [](const Insn& i) { // SLTU
        return i.set(i.rd, "(u32)(" + i.R(i.rs) + " < " + i.R(i.rt) + ")");
    };
    t[44] = [](const Insn& i) { // MAX
        return i.set(i.rd,
                     "(" + i.S(i.rs) + " > " + i.S(i.rt) + ") ? " + i.R(i.rs) + " : " + i.R(i.rt));
    };
    t[45] = [](const Insn& i) { // MIN
        return i.set(i.rd,
                     "(" + i.S(i.rs) + " < " + i.S(i.rt) + ") ? " + i.R(i.rs) + " : " + i.R(i.rt));
    };
    t[46] = [](const Insn& i) { return accumulated(i, " - ", signedProduct(i)); };   // MSUB
    t[47] = [](const Insn& i) { return accumulated(i, " - ", unsignedProduct(i)); }; // MSUBU
    return t;
}();

// SPECIAL2, by funct.
constexpr Table kSpecial2 = [] {
    Table t{};
    t[36] = [](const Insn& i) { return i.o.runtime(i.set(i.rt, "psp_mfic(c)")); };        // MFIC
    t[38] = [](const Insn& i) { return i.o.runtime("psp_mtic(c, " + i.R(i.rt) + ");"); }; // MTIC
    return t;
}();

// BSHFL (SPECIAL3 funct 32), by sa.
constexpr Table kBshfl = [] {
    Table t{};
    t[2] = [](const Insn& i) { return i.set(i.rd, "WSBH(" + i.R(i.rt) + ")"); };
    t[3] = [](const Insn& i) { return i.set(i.rd, "WSBW(" + i.R(i.rt) + ")"); };
    t[16] = [](const Insn& i) { return i.set(i.rd, "(u32)(s32)(s8)" + i.R(i.rt)); }; // SEB
    t[20] = [](const Insn& i) { return i.set(i.rd, "BITREV(" + i.R(i.rt) + ")"); };
    t[24] = [](const Insn& i) { return i.set(i.rd, "(u32)(s32)(s16)" + i.R(i.rt)); }; // SEH
    return t;
}();

std::string dispatch(const Table& table, u32 index, const Insn& i) {
    Form form = table[index];
    return form ? form(i) : i.unhandled();
}

// SPECIAL3, by funct.
constexpr Table kSpecial3 = [] {
    Table t{};
    t[0] = [](const Insn& i) { // EXT: pos = sa, msbd = rd
        u32 mask = i.rd < 31 ? (1u << (i.rd + 1)) - 1 : 0xFFFFFFFFu;
        return i.set(i.rt, formatText("(%s >> %u) & 0x%08xu", i.R(i.rs).c_str(), i.sa, mask));
    };
    t[4] = [](const Insn& i) { // INS: lsb = sa, msb = rd; a reversed range takes all bits
        u32 size = i.rd - i.sa + 1;
        u32 m = size < 32 ? (1u << size) - 1 : 0xFFFFFFFFu;
        u32 field = m << i.sa;
        return i.set(i.rt, formatText("(%s & 0x%08xu) | ((%s << %u) & 0x%08xu)", i.R(i.rt).c_str(),
                                      ~field, i.R(i.rs).c_str(), i.sa, field));
    };
    t[32] = [](const Insn& i) { return dispatch(kBshfl, i.sa, i); };
    return t;
}();

// set(rt, "NAME(" A ")"): the load is not performed for register 0.
template <const char* Macro>
std::string load(const Insn& i) {
    return i.set(i.rt, i.o.memory(Macro, i.rs, i.simm));
}
// set(rt, "NAME(" A ", " R(rt) ")"): LWL and LWR merge into the old register value.
template <const char* Macro>
std::string mergingLoad(const Insn& i) {
    return i.set(i.rt, i.o.memory(Macro, i.rs, i.simm, i.R(i.rt)));
}
template <const char* Macro>
std::string store(const Insn& i) {
    return i.o.memory(Macro, i.rs, i.simm, i.R(i.rt)) + ";";
}
constexpr char kLB[] = "LB";
constexpr char kLH[] = "LH";
constexpr char kLWL[] = "LWL";
constexpr char kLW[] = "LW";
constexpr char kLBU[] = "LBU";
constexpr char kLHU[] = "LHU";
constexpr char kLWR[] = "LWR";
constexpr char kSB[] = "SB";
constexpr char kSH[] = "SH";
constexpr char kSWL[] = "SWL";
constexpr char kSW[] = "SW";
constexpr char kSWR[] = "SWR";

// FPU single-precision rows, by funct. ABS, MOV and NEG work on the bit pattern: a NaN payload
// passes unchanged.
template <const char* Op>
std::string fpuArithmetic(const Insn& i) {
    return i.o.assignFpr(i.fd(), i.o.fpr(i.fs()) + Op + i.o.fpr(i.ft()));
}
template <const char* Macro>
std::string fpuToWord(const Insn& i) {
    return i.o.assignFprBits(i.fd(), std::string(Macro) + "(" + i.o.fpr(i.fs()) + ")");
}
constexpr char kTimes[] = " * ";
constexpr char kOver[] = " / ";
constexpr char kRound[] = "FROUNDW";
constexpr char kTrunc[] = "FTRUNCW";
constexpr char kCeil[] = "FCEILW";
constexpr char kFloor[] = "FFLOORW";

constexpr Table kFpuSingle = [] {
    Table t{};
    t[0] = fpuArithmetic<kPlus>;
    t[1] = fpuArithmetic<kMinus>;
    t[2] = fpuArithmetic<kTimes>;
    t[3] = fpuArithmetic<kOver>;
    t[4] = [](const Insn& i) { return i.o.assignFpr(i.fd(), "sqrtf(" + i.o.fpr(i.fs()) + ")"); };
    t[5] = [](const Insn& i) {
        return i.o.assignFprBits(i.fd(), i.o.fprBits(i.fs()) + " & 0x7FFFFFFFu");
    };                                                                                   // ABS
    t[6] = [](const Insn& i) { return i.o.assignFprBits(i.fd(), i.o.fprBits(i.fs())); }; // MOV
    t[7] = [](const Insn& i) {
        return i.o.assignFprBits(i.fd(), i.o.fprBits(i.fs()) + " ^ 0x80000000u");
    }; // NEG
    t[12] = fpuToWord<kRound>;
    t[13] = fpuToWord<kTrunc>;
    t[14] = fpuToWord<kCeil>;
    t[15] = fpuToWord<kFloor>;
    t[36] = [](const Insn& i) {
        return i.o.assignFprBits(i.fd(), "FCVTWS(c, " + i.o.fpr(i.fs()) + ")");
    };
    // C.cond.S; the signalling compares share the quiet ones' conditions
    for (u32 funct = 48; funct < 64; ++funct) {
        t[funct] = [](const Insn& i) {
            return formatText("FCMP(c, %s, %s, %uu);", i.o.fpr(i.fs()).c_str(),
                              i.o.fpr(i.ft()).c_str(), i.funct & 7);
        };
    }
    return t;
}();

std::string fpuText(const Insn& i) {
    switch (i.rs) { // the format field
    case 0:         // MFC1
        return i.set(i.rt, i.o.fprBits(i.fs()));
    case 2: // CFC1: the revision register reads as a constant, the others as 0
        if (i.fs() == 31) return i.set(i.rt, "c->fcr31");
        return i.set(i.rt, i.fs() == 0 ? "0x00003351u" : "0");
    case 4: // MTC1
        return i.o.assignFprBits(i.fs(), i.R(i.rt));
    case 6: // CTC1: only the control and status register is writable
        if (i.fs() != 31) return std::string();
        return "c->fcr31 = " + i.R(i.rt) + " & 0x0183FFFFu;";
    case 16:
        return dispatch(kFpuSingle, i.funct, i);
    case 20: // W: CVT.S.W
        if (i.funct == 32) return i.o.assignFpr(i.fd(), "(float)(s32)" + i.o.fprBits(i.fs()));
        return i.unhandled();
    default: // the FPU branches (8) included
        return i.unhandled();
    }
}

std::string nothing(const Insn&) { return std::string(); }

std::string vfpu(const Insn& i) {
    return i.o.runtime(formatText("c->pc = 0x%08xu; psp_vfpu(c, 0x%08xu);", i.pc, i.w));
}

// The primary opcode table. Branches and jumps (1-7, 20-23) belong to control flow and reach
// this table only as misplaced delay-slot words, so they are untranslated here.
constexpr Table kOpcodes = [] {
    Table t{};
    t[0] = [](const Insn& i) { return dispatch(kSpecial, i.funct, i); };
    t[8] = t[9] = [](const Insn& i) { // ADDI, ADDIU: no overflow trap
        return i.set(i.rt,
                     i.imm ? formatText("%s + 0x%08xu", i.R(i.rs).c_str(), i.simm) : i.R(i.rs));
    };
    t[10] = [](const Insn& i) { // SLTI
        return i.set(i.rt,
                     formatText("(u32)(%s < %d)", i.S(i.rs).c_str(), static_cast<s32>(i.simm)));
    };
    t[11] = [](const Insn& i) { // SLTIU: sign-extended, then compared unsigned
        return i.set(i.rt, formatText("(u32)(%s < 0x%08xu)", i.R(i.rs).c_str(), i.simm));
    };
    t[12] = [](const Insn& i) { // ANDI
        return i.set(i.rt, formatText("%s & 0x%xu", i.R(i.rs).c_str(), i.imm));
    };
    t[13] = [](const Insn& i) { // ORI
        return i.set(i.rt, i.imm ? formatText("%s | 0x%xu", i.R(i.rs).c_str(), i.imm) : i.R(i.rs));
    };
    t[14] = [](const Insn& i) { // XORI
        return i.set(i.rt, formatText("%s ^ 0x%xu", i.R(i.rs).c_str(), i.imm));
    };
    t[15] = [](const Insn& i) { return i.set(i.rt, formatText("0x%08xu", i.imm << 16)); };
    t[16] = nothing; // COP0
    t[17] = [](const Insn& i) { return fpuText(i); };
    t[18] = [](const Insn& i) { // COP2; rs 8 are the VFPU branches
        return i.rs == 8 ? i.unhandled() : vfpu(i);
    };
    t[24] = t[25] = t[27] = vfpu;
    t[28] = [](const Insn& i) { return dispatch(kSpecial2, i.funct, i); };
    t[31] = [](const Insn& i) { return dispatch(kSpecial3, i.funct, i); };
    t[32] = load<kLB>;
    t[33] = load<kLH>;
    t[34] = mergingLoad<kLWL>;
    t[35] = load<kLW>;
    t[36] = load<kLBU>;
    t[37] = load<kLHU>;
    t[38] = mergingLoad<kLWR>;
    t[40] = store<kSB>;
    t[41] = store<kSH>;
    t[42] = store<kSWL>;
    t[43] = store<kSW>;
    t[46] = store<kSWR>;
    t[47] = nothing;            // CACHE
    t[48] = load<kLW>;          // LL
    t[49] = [](const Insn& i) { // LWC1
        return i.o.assignFprBits(i.ft(), i.o.memory(kLW, i.rs, i.simm));
    };
    t[50] = t[52] = t[53] = t[54] = t[55] = vfpu;
    t[56] = [](const Insn& i) { // SC: the store always happens and always succeeds
        return store<kSW>(i) + " " + i.set(i.rt, "1u");
    };
    t[57] = [](const Insn& i) { // SWC1
        return i.o.memory(kSW, i.rs, i.simm, i.o.fprBits(i.ft())) + ";";
    };
    t[58] = t[60] = t[61] = t[62] = t[63] = vfpu;
    return t;
}();

} // namespace

namespace {

constexpr std::size_t kFormatLimit = 511;

// Formats the conversions the emitter uses (%d %u %x %o %s %%, zero padding, a width, the
// lengths z, l and ll) straight into out; false, with out unfinished, for anything else. The
// emitter formats several texts per guest word, and vsnprintf's set-up dominates so short a text.
bool formatFast(std::string& out, const char* format, va_list args) {
    char digits[24];
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            const char* literal = p;
            while (p[1] != 0 && p[1] != '%') ++p;
            out.append(literal, std::size_t(p - literal + 1));
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        const bool zeroPad = *p == '0';
        if (zeroPad) ++p;
        std::size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + std::size_t(*p - '0');
        int length = 0; // 1 z, 2 l, 3 ll
        if (*p == 'z') {
            length = 1, ++p;
        } else if (*p == 'l') {
            length = 2, ++p;
            if (*p == 'l') length = 3, ++p;
        }
        if (width > kFormatLimit) return false;
        std::size_t n = 0;
        switch (*p) {
        case 'd': {
            long long v = length == 0   ? va_arg(args, int)
                          : length == 1 ? static_cast<long long>(va_arg(args, std::ptrdiff_t))
                          : length == 2 ? va_arg(args, long)
                                        : va_arg(args, long long);
            unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            do digits[sizeof digits - ++n] = char('0' + magnitude % 10);
            while ((magnitude /= 10) != 0);
            if (v < 0) {
                if (zeroPad) { // the sign goes before the zeros
                    out += '-';
                    if (width > n + 1) out.append(width - n - 1, '0');
                    out.append(digits + sizeof digits - n, n);
                    continue;
                }
                digits[sizeof digits - ++n] = '-';
            }
            break;
        }
        case 'u':
        case 'x':
        case 'o': {
            unsigned long long v = length == 0   ? va_arg(args, unsigned)
                                   : length == 1 ? va_arg(args, std::size_t)
                                   : length == 2 ? va_arg(args, unsigned long)
                                                 : va_arg(args, unsigned long long);
            const unsigned base = *p == 'x' ? 16 : *p == 'o' ? 8 : 10;
            do digits[sizeof digits - ++n] = "0123456789abcdef"[v % base];
            while ((v /= base) != 0);
            break;
        }
        case 's': {
            if (length != 0 || zeroPad) return false;
            const char* text = va_arg(args, const char*);
            if (text == nullptr) return false;
            const std::size_t size = std::strlen(text);
            if (width > size) out.append(width - size, ' ');
            out.append(text, size);
            continue;
        }
        default:
            return false; // precision, other flags and conversions
        }
        if (width > n) out.append(width - n, zeroPad ? '0' : ' ');
        out.append(digits + sizeof digits - n, n);
    }
    return true;
}

} // namespace

std::string formatText(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    std::string out;
    const bool done = formatFast(out, format, args);
    va_end(args);
    if (!done) {
        char buffer[kFormatLimit + 1];
        const int n = std::vsnprintf(buffer, sizeof buffer, format, again);
        out = n < 0 ? std::string() : std::string(buffer);
    } else if (out.size() > kFormatLimit) {
        out.resize(kFormatLimit);
    }
    va_end(again);
    return out;
}

namespace {

constexpr u32 kFpu = 32; // FPU register n is bit 32 + n of a register set
constexpr u64 kHiLo = 1; // HI and LO

// The names of registers 1 to 31, made once: [locals][kind][n], kind 0 plain, 1 signed, 2 FPU.
const std::string& registerName(bool locals, int kind, u32 n) {
    static const std::array<std::array<std::array<std::string, 32>, 3>, 2> names = [] {
        std::array<std::array<std::array<std::string, 32>, 3>, 2> t;
        for (u32 r = 0; r < 32; ++r) {
            t[0][0][r] = formatText("c->r[%u]", r);
            t[0][1][r] = formatText("(s32)c->r[%u]", r);
            t[0][2][r] = formatText("c->f[%u]", r);
            t[1][0][r] = formatText("r%u", r);
            t[1][1][r] = formatText("(s32)r%u", r);
            t[1][2][r] = formatText("f%u", r);
        }
        return t;
    }();
    return names[locals][kind][n & 31];
}

// The memory macros that also have a form on the stack pointer ("LW" -> "LW_SP"): the aligned ones.
bool hasStackForm(const char* macro) {
    static const char* const kNames[] = {"LB", "LBU", "LH", "LHU", "LW", "SB", "SH", "SW"};
    for (const char* name : kNames) {
        if (std::strcmp(name, macro) == 0) return true;
    }
    return false;
}

} // namespace

void Operands::write(u64 set, bool always) {
    use.writes |= set;
    if (always) use.kills |= set;
}

std::string Operands::reg(u32 n) {
    if (n == 0) return "0u";
    read(u64(1) << n);
    return registerName(locals_, 0, n);
}

std::string Operands::signedReg(u32 n) {
    if (n == 0) return "0";
    read(u64(1) << n);
    return registerName(locals_, 1, n);
}

std::string Operands::address(u32 rs, u32 simm) {
    return simm == 0 ? reg(rs) : reg(rs) + formatText(" + 0x%08xu", simm);
}

std::string Operands::assign(u32 n, const std::string& value) {
    if (n == 0) return std::string();
    write(u64(1) << n);
    return registerName(locals_, 0, n) + " = " + value + ";";
}

std::string Operands::assignIf(const std::string& condition, u32 n, const std::string& value) {
    if (n == 0) return std::string();
    write(u64(1) << n, false);
    return "if (" + condition + ") " + registerName(locals_, 0, n) + " = " + value + ";";
}

std::string Operands::fpr(u32 n) {
    read(u64(1) << (kFpu + n));
    return registerName(locals_, 2, n);
}

// A local float's bits, and the float with given bits, without leaving the expression.
std::string Operands::fprBits(u32 n) {
    read(u64(1) << (kFpu + n));
    if (!locals_) return formatText("c->fi[%u]", n);
    return "((union { float f; u32 u; }){ .f = " + registerName(true, 2, n) + " }).u";
}

std::string Operands::assignFpr(u32 n, const std::string& value) {
    write(u64(1) << (kFpu + n));
    return registerName(locals_, 2, n) + " = " + value + ";";
}

std::string Operands::assignFprBits(u32 n, const std::string& value) {
    write(u64(1) << (kFpu + n));
    if (!locals_) return formatText("c->fi[%u] = ", n) + value + ";";
    return registerName(true, 2, n) + " = ((union { u32 u; float f; }){ .u = " + value + " }).f;";
}

// In locals HI and LO are one 64-bit local, hl_, with HI in its upper half.
std::string Operands::hi() {
    read(kHiLo);
    return locals_ ? "(u32)(hl_ >> 32)" : "c->hi";
}

std::string Operands::lo() {
    read(kHiLo);
    return locals_ ? "(u32)hl_" : "c->lo";
}

// One half replaced, the other kept.
std::string Operands::assignHi(const std::string& value) {
    read(kHiLo);
    write(kHiLo, false);
    return locals_ ? "hl_ = (hl_ & 0xFFFFFFFFull) | ((u64)(" + value + ") << 32);"
                   : "c->hi = " + value + ";";
}

std::string Operands::assignLo(const std::string& value) {
    read(kHiLo);
    write(kHiLo, false);
    return locals_ ? "hl_ = (hl_ & 0xFFFFFFFF00000000ull) | (u32)(" + value + ");"
                   : "c->lo = " + value + ";";
}

std::string Operands::hiLo() {
    read(kHiLo);
    return locals_ ? "hl_" : "HILO(c)";
}

std::string Operands::assignHiLo(const std::string& value) {
    write(kHiLo);
    return (locals_ ? "hl_ = (" : "SETHILO(c, ") + value + ");";
}

std::string Operands::divide(bool isUnsigned, const std::string& a, const std::string& b) {
    write(kHiLo);
    const char* head = locals_ ? (isUnsigned ? "hl_ = psp_divu64_(" : "hl_ = psp_div64_(")
                               : (isUnsigned ? "DIVU(c, " : "DIV(c, ");
    return head + a + ", " + b + ");";
}

std::string Operands::memory(const char* macro, u32 rs, u32 simm, const std::string& operand) {
    use.memory = true;
    std::string out = macro;
    if (!locals_) {
        out += "(" + address(rs, simm);
    } else if (rs == 29 && hasStackForm(macro)) {
        out += "_SP(m_, " + reg(29) + ", " +
               (simm == 0 ? std::string("0u") : formatText("0x%08xu", simm));
    } else {
        out += "_AT(m_, " + address(rs, simm);
    }
    if (!operand.empty()) out += ", " + operand;
    return out + ")";
}

std::string Operands::runtime(std::string call) {
    callsRuntime = true;
    return call;
}

std::string unhandledText(u32 pc, u32 w) {
    return formatText("psp_unhandled(c, 0x%08xu, 0x%08xu);", pc, w);
}

namespace {

// A word's statement from the text one of its rows writes; nothing is recorded for no text.
template <typename Write>
Emitter::Statement translate(u32 pc, u32 w, bool locals, Write write) {
    Operands o(locals);
    Emitter::Statement s{write(Insn(pc, w, o)), o.use, o.callsRuntime};
    if (s.callsRuntime && locals) return translate(pc, w, false, write);
    if (s.text.empty()) return {};
    return s;
}

} // namespace

Emitter::Statement Emitter::statement(u32 pc, u32 w, bool locals) {
    return translate(pc, w, locals, [](const Insn& i) { return dispatch(kOpcodes, i.op, i); });
}

Emitter::Statement Emitter::fpuStatement(u32 pc, u32 w, bool locals) {
    return translate(pc, w, locals, fpuText);
}

} // namespace kt2l
