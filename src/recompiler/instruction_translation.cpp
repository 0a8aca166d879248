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

using u32 = std::uint32_t;

// The fields of an instruction word, named as the architecture names them.
struct Insn {
    u32 pc, w;
    u32 op, rs, rt, rd, sa, funct, imm, simm, code;

    Insn(u32 pc_, u32 w_)
        : pc(pc_),
          w(w_),
          op(w_ >> 26),
          rs((w_ >> 21) & 31),
          rt((w_ >> 16) & 31),
          rd((w_ >> 11) & 31),
          sa((w_ >> 6) & 31),
          funct(w_ & 63),
          imm(w_ & 0xFFFF),
          simm(static_cast<u32>(static_cast<std::int32_t>(static_cast<std::int16_t>(w_ & 0xFFFF)))),
          code((w_ >> 6) & 0xFFFFF) {}
    // FPU names of the same fields.
    u32 ft() const { return rt; }
    u32 fs() const { return rd; }
    u32 fd() const { return sa; }
};

using Form = std::string (*)(const Insn&);
using Table = std::array<Form, 64>;

std::string R(u32 n) { return regExpr(n); }
std::string S(u32 n) { return signedRegExpr(n); }
std::string address(const Insn& i) { return addressExpr(i.rs, i.simm); }

// set(rd, R(rs) op R(rt)), the shape of most register-register rows.
template <const char* Op>
std::string rdRsOpRt(const Insn& i) {
    return assignReg(i.rd, R(i.rs) + Op + R(i.rt));
}
constexpr char kPlus[] = " + ";
constexpr char kMinus[] = " - ";
constexpr char kAnd[] = " & ";
constexpr char kXor[] = " ^ ";

// "NAME(c, " R(rs) ", " R(rt) ");" for the division macros.
template <const char* Macro>
std::string hiLoMacro(const Insn& i) {
    return std::string(Macro) + "(c, " + R(i.rs) + ", " + R(i.rt) + ");";
}
constexpr char kDiv[] = "DIV";
constexpr char kDivu[] = "DIVU";

// The multiply rows: SETHILO of an optional HILO(c) accumulator and a signed or unsigned product.
std::string signedProduct(const Insn& i) {
    return "(u64)((s64)" + S(i.rs) + " * (s64)" + S(i.rt) + ")";
}
std::string unsignedProduct(const Insn& i) { return "(u64)" + R(i.rs) + " * (u64)" + R(i.rt); }
std::string setHiLo(const std::string& value) { return "SETHILO(c, " + value + ");"; }

constexpr Table kSpecial = [] {
    Table t{};
    t[0] = [](const Insn& i) {  // SLL
        return assignReg(i.rd, i.sa ? R(i.rt) + formatText(" << %u", i.sa) : R(i.rt));
    };
    t[2] = [](const Insn& i) {  // SRL, ROTR
        if (i.rs == 1)
            return assignReg(i.rd, formatText("ROTR(%s, %u)", R(i.rt).c_str(), i.sa));
        return assignReg(i.rd, i.sa ? R(i.rt) + formatText(" >> %u", i.sa) : R(i.rt));
    };
    t[3] = [](const Insn& i) {  // SRA
        return assignReg(i.rd, formatText("(u32)(%s >> %u)", S(i.rt).c_str(), i.sa));
    };
    t[4] = [](const Insn& i) {  // SLLV
        return assignReg(i.rd, R(i.rt) + " << (" + R(i.rs) + " & 31)");
    };
    t[6] = [](const Insn& i) {  // SRLV, ROTRV (the macro masks the count)
        if (i.sa == 1)
            return assignReg(i.rd, "ROTR(" + R(i.rt) + ", " + R(i.rs) + ")");
        return assignReg(i.rd, R(i.rt) + " >> (" + R(i.rs) + " & 31)");
    };
    t[7] = [](const Insn& i) {  // SRAV
        return assignReg(i.rd, "(u32)(" + S(i.rt) + " >> (" + R(i.rs) + " & 31))");
    };
    t[10] = [](const Insn& i) {  // MOVZ
        return i.rd ? "if (" + R(i.rt) + " == 0) " + assignReg(i.rd, R(i.rs)) : std::string();
    };
    t[11] = [](const Insn& i) {  // MOVN
        return i.rd ? "if (" + R(i.rt) + " != 0) " + assignReg(i.rd, R(i.rs)) : std::string();
    };
    t[12] = [](const Insn& i) {  // SYSCALL
        return formatText("psp_syscall(c, 0x%08xu, 0x%xu);", i.pc, i.code);
    };
    t[13] = [](const Insn& i) {  // BREAK
        return formatText("psp_break(c, 0x%08xu, 0x%xu);", i.pc, i.code);
    };
    t[15] = [](const Insn&) { return std::string(); };  // SYNC
    t[16] = [](const Insn& i) { return assignReg(i.rd, "c->hi"); };
    t[17] = [](const Insn& i) { return "c->hi = " + R(i.rs) + ";"; };
    t[18] = [](const Insn& i) { return assignReg(i.rd, "c->lo"); };
    t[19] = [](const Insn& i) { return "c->lo = " + R(i.rs) + ";"; };
    t[22] = [](const Insn& i) { return assignReg(i.rd, "CLZ(" + R(i.rs) + ")"); };
    t[23] = [](const Insn& i) { return assignReg(i.rd, "CLZ(~" + R(i.rs) + ")"); };  // CLO
    t[24] = [](const Insn& i) { return setHiLo(signedProduct(i)); };                 // MULT
    t[25] = [](const Insn& i) { return setHiLo(unsignedProduct(i)); };               // MULTU
    t[26] = hiLoMacro<kDiv>;
    t[27] = hiLoMacro<kDivu>;
    t[28] = [](const Insn& i) { return setHiLo("HILO(c) + " + signedProduct(i)); };    // MADD
    t[29] = [](const Insn& i) { return setHiLo("HILO(c) + " + unsignedProduct(i)); };  // MADDU
    t[32] = t[33] = rdRsOpRt<kPlus>;   // ADD, ADDU: no overflow trap
    t[34] = t[35] = rdRsOpRt<kMinus>;  // SUB, SUBU
    t[36] = rdRsOpRt<kAnd>;
    t[37] = [](const Insn& i) {  // OR, a plain copy when one side is register 0
        if (i.rt == 0)
            return assignReg(i.rd, R(i.rs));
        if (i.rs == 0)
            return assignReg(i.rd, R(i.rt));
        return assignReg(i.rd, R(i.rs) + " | " + R(i.rt));
    };
    t[38] = rdRsOpRt<kXor>;
    t[39] = [](const Insn& i) {  // NOR
        return assignReg(i.rd, "~(" + R(i.rs) + " | " + R(i.rt) + ")");
    };
    t[42] = [](const Insn& i) {  // SLT
        return assignReg(i.rd, "(u32)(" + S(i.rs) + " < " + S(i.rt) + ")");
    };
    t[43] = [](const Insn& i) {  // SLTU
        return assignReg(i.rd, "(u32)(" + R(i.rs) + " < " + R(i.rt) + ")");
    };
    t[44] = [](const Insn& i) {  // MAX
        return assignReg(i.rd,
                         "(" + S(i.rs) + " > " + S(i.rt) + ") ? " + R(i.rs) + " : " + R(i.rt));
    };
    t[45] = [](const Insn& i) {  // MIN
        return assignReg(i.rd,
                         "(" + S(i.rs) + " < " + S(i.rt) + ") ? " + R(i.rs) + " : " + R(i.rt));
    };
    t[46] = [](const Insn& i) { return setHiLo("HILO(c) - " + signedProduct(i)); };    // MSUB
    t[47] = [](const Insn& i) { return setHiLo("HILO(c) - " + unsignedProduct(i)); };  // MSUBU
    return t;
}();

// SPECIAL2, by funct.
constexpr Table kSpecial2 = [] {
    Table t{};
    t[36] = [](const Insn& i) { return assignReg(i.rt, "psp_mfic(c)"); };   // MFIC
    t[38] = [](const Insn& i) { return "psp_mtic(c, " + R(i.rt) + ");"; };  // MTIC
    return t;
}();

// BSHFL (SPECIAL3 funct 32), by sa.
constexpr Table kBshfl = [] {
    Table t{};
    t[2] = [](const Insn& i) { return assignReg(i.rd, "WSBH(" + R(i.rt) + ")"); };
    t[3] = [](const Insn& i) { return assignReg(i.rd, "WSBW(" + R(i.rt) + ")"); };
    t[16] = [](const Insn& i) { return assignReg(i.rd, "(u32)(s32)(s8)" + R(i.rt)); };  // SEB
    t[20] = [](const Insn& i) { return assignReg(i.rd, "BITREV(" + R(i.rt) + ")"); };
    t[24] = [](const Insn& i) { return assignReg(i.rd, "(u32)(s32)(s16)" + R(i.rt)); };  // SEH
    return t;
}();

// SPECIAL3, by funct.
constexpr Table kSpecial3 = [] {
    Table t{};
    t[0] = [](const Insn& i) {  // EXT: pos = sa, msbd = rd
        u32 mask = i.rd < 31 ? (1u << (i.rd + 1)) - 1 : 0xFFFFFFFFu;
        return assignReg(i.rt, formatText("(%s >> %u) & 0x%08xu", R(i.rs).c_str(), i.sa, mask));
    };
    t[4] = [](const Insn& i) {  // INS: lsb = sa, msb = rd; a reversed range takes all bits
        u32 size = i.rd - i.sa + 1;
        u32 m = size < 32 ? (1u << size) - 1 : 0xFFFFFFFFu;
        u32 field = m << i.sa;
        return assignReg(i.rt, formatText("(%s & 0x%08xu) | ((%s << %u) & 0x%08xu)",
                                          R(i.rt).c_str(), ~field, R(i.rs).c_str(), i.sa, field));
    };
    t[32] = [](const Insn& i) {
        Form form = kBshfl[i.sa];
        return form ? form(i) : unhandledText(i.pc, i.w);
    };
    return t;
}();

std::string dispatch(const Table& table, u32 index, const Insn& i) {
    Form form = table[index];
    return form ? form(i) : unhandledText(i.pc, i.w);
}

// set(rt, "NAME(" A ")"): the load is not performed for register 0.
template <const char* Macro>
std::string load(const Insn& i) {
    return assignReg(i.rt, std::string(Macro) + "(" + address(i) + ")");
}
// set(rt, "NAME(" A ", " R(rt) ")"): LWL and LWR merge into the old register value.
template <const char* Macro>
std::string mergingLoad(const Insn& i) {
    return assignReg(i.rt, std::string(Macro) + "(" + address(i) + ", " + R(i.rt) + ")");
}
template <const char* Macro>
std::string store(const Insn& i) {
    return std::string(Macro) + "(" + address(i) + ", " + R(i.rt) + ");";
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

std::string nothing(const Insn&) { return std::string(); }

std::string vfpu(const Insn& i) {
    return formatText("c->pc = 0x%08xu; psp_vfpu(c, 0x%08xu);", i.pc, i.w);
}

// The primary opcode table. Branches and jumps (1-7, 20-23) belong to control flow and reach
// this table only as misplaced delay-slot words, so they are untranslated here.
constexpr Table kOpcodes = [] {
    Table t{};
    t[0] = [](const Insn& i) { return dispatch(kSpecial, i.funct, i); };
    t[8] = t[9] = [](const Insn& i) {  // ADDI, ADDIU: no overflow trap
        return assignReg(i.rt,
                         i.imm ? formatText("%s + 0x%08xu", R(i.rs).c_str(), i.simm) : R(i.rs));
    };
    t[10] = [](const Insn& i) {  // SLTI
        return assignReg(
            i.rt, formatText("(u32)(%s < %d)", S(i.rs).c_str(), static_cast<std::int32_t>(i.simm)));
    };
    t[11] = [](const Insn& i) {  // SLTIU: sign-extended, then compared unsigned
        return assignReg(i.rt, formatText("(u32)(%s < 0x%08xu)", R(i.rs).c_str(), i.simm));
    };
    t[12] = [](const Insn& i) {  // ANDI
        return assignReg(i.rt, formatText("%s & 0x%xu", R(i.rs).c_str(), i.imm));
    };
    t[13] = [](const Insn& i) {  // ORI
        return assignReg(i.rt, i.imm ? formatText("%s | 0x%xu", R(i.rs).c_str(), i.imm) : R(i.rs));
    };
    t[14] = [](const Insn& i) {  // XORI
        return assignReg(i.rt, formatText("%s ^ 0x%xu", R(i.rs).c_str(), i.imm));
    };
    t[15] = [](const Insn& i) { return assignReg(i.rt, formatText("0x%08xu", i.imm << 16)); };
    t[16] = nothing;  // COP0
    t[17] = [](const Insn& i) { return Emitter::fpuStatement(i.pc, i.w); };
    t[18] = [](const Insn& i) {  // COP2; rs 8 are the VFPU branches
        return i.rs == 8 ? unhandledText(i.pc, i.w) : vfpu(i);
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
    t[47] = nothing;             // CACHE
    t[48] = load<kLW>;           // LL
    t[49] = [](const Insn& i) {  // LWC1
        return formatText("c->fi[%u] = LW(%s);", i.ft(), address(i).c_str());
    };
    t[50] = t[52] = t[53] = t[54] = t[55] = vfpu;
    t[56] = [](const Insn& i) {  // SC: the store always happens and always succeeds
        return store<kSW>(i) + " " + assignReg(i.rt, "1u");
    };
    t[57] = [](const Insn& i) {  // SWC1
        return formatText("SW(%s, c->fi[%u]);", address(i).c_str(), i.ft());
    };
    t[58] = t[60] = t[61] = t[62] = t[63] = vfpu;
    return t;
}();

// FPU single-precision rows, by funct: a format filled with fd, fs, ft; printf ignores the
// operands a format does not use.
struct FpuRow {
    const char* format = nullptr;
};

constexpr std::array<FpuRow, 64> kFpuSingle = [] {
    std::array<FpuRow, 64> t{};
    t[0] = {"c->f[%u] = c->f[%u] + c->f[%u];"};
    t[1] = {"c->f[%u] = c->f[%u] - c->f[%u];"};
    t[2] = {"c->f[%u] = c->f[%u] * c->f[%u];"};
    t[3] = {"c->f[%u] = c->f[%u] / c->f[%u];"};
    t[4] = {"c->f[%u] = sqrtf(c->f[%u]);"};
    // ABS, MOV and NEG work on the bit pattern: a NaN payload passes unchanged.
    t[5] = {"c->fi[%u] = c->fi[%u] & 0x7FFFFFFFu;"};
    t[6] = {"c->fi[%u] = c->fi[%u];"};
    t[7] = {"c->fi[%u] = c->fi[%u] ^ 0x80000000u;"};
    t[12] = {"c->fi[%u] = FROUNDW(c->f[%u]);"};
    t[13] = {"c->fi[%u] = FTRUNCW(c->f[%u]);"};
    t[14] = {"c->fi[%u] = FCEILW(c->f[%u]);"};
    t[15] = {"c->fi[%u] = FFLOORW(c->f[%u]);"};
    t[36] = {"c->fi[%u] = FCVTWS(c, c->f[%u]);"};
    return t;
}();

std::string fpuSingle(const Insn& i) {
    if (i.funct >= 48) {  // C.cond.S; the signalling compares share the quiet ones' conditions
        return formatText("FCMP(c, c->f[%u], c->f[%u], %uu);", i.fs(), i.ft(), i.funct & 7);
    }
    const char* format = kFpuSingle[i.funct].format;
    if (!format)
        return unhandledText(i.pc, i.w);
    return formatText(format, i.fd(), i.fs(), i.ft());
}

}  // namespace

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
        int length = 0;  // 1 z, 2 l, 3 ll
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
            long long v = length == 0 ? va_arg(args, int)
                          : length == 1 ? static_cast<long long>(va_arg(args, std::ptrdiff_t))
                          : length == 2 ? va_arg(args, long)
                                        : va_arg(args, long long);
            unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            do digits[sizeof digits - ++n] = char('0' + magnitude % 10);
            while ((magnitude /= 10) != 0);
            if (v < 0) {
                if (zeroPad) {  // the sign goes before the zeros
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
            unsigned long long v = length == 0 ? va_arg(args, unsigned)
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
            return false;  // precision, other flags and conversions
        }
        if (width > n) out.append(width - n, zeroPad ? '0' : ' ');
        out.append(digits + sizeof digits - n, n);
    }
    return true;
}

}  // namespace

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

// The texts of registers 1 to 31, plain ([n]) and signed ([32 + n]), made once.
const std::string& registerText(u32 n, bool isSigned) {
    static const std::array<std::string, 64> texts = [] {
        std::array<std::string, 64> t;
        for (u32 r = 1; r < 32; ++r) {
            t[r] = formatText("c->r[%u]", r);
            t[32 + r] = formatText("(s32)c->r[%u]", r);
        }
        return t;
    }();
    return texts[(isSigned ? 32 : 0) + n];
}

}  // namespace

std::string regExpr(u32 n) {
    if (n == 0) return "0u";
    return n < 32 ? registerText(n, false) : formatText("c->r[%u]", n);
}

std::string signedRegExpr(u32 n) {
    if (n == 0) return "0";
    return n < 32 ? registerText(n, true) : formatText("(s32)c->r[%u]", n);
}

std::string addressExpr(u32 rs, u32 simm) {
    return simm == 0 ? regExpr(rs) : regExpr(rs) + formatText(" + 0x%08xu", simm);
}

std::string assignReg(u32 n, const std::string& value) {
    if (n == 0) return std::string();
    return (n < 32 ? registerText(n, false) : formatText("c->r[%u]", n)) + " = " + value + ";";
}

std::string unhandledText(u32 pc, u32 w) {
    return formatText("psp_unhandled(c, 0x%08xu, 0x%08xu);", pc, w);
}

std::string Emitter::statement(u32 pc, u32 w) {
    Insn i(pc, w);
    return dispatch(kOpcodes, i.op, i);
}

std::string Emitter::fpuStatement(u32 pc, u32 w) {
    Insn i(pc, w);
    switch (i.rs) {  // the format field
        case 0:      // MFC1
            return assignReg(i.rt, formatText("c->fi[%u]", i.fs()));
        case 2:  // CFC1: the revision register reads as a constant, the others as 0
            if (i.fs() == 31)
                return assignReg(i.rt, "c->fcr31");
            return assignReg(i.rt, i.fs() == 0 ? "0x00003351u" : "0");
        case 4:  // MTC1
            return formatText("c->fi[%u] = %s;", i.fs(), R(i.rt).c_str());
        case 6:  // CTC1: only the control and status register is writable
            if (i.fs() != 31)
                return std::string();
            return formatText("c->fcr31 = %s & 0x0183FFFFu;", R(i.rt).c_str());
        case 16:
            return fpuSingle(i);
        case 20:  // W: CVT.S.W
            if (i.funct == 32)
                return formatText("c->f[%u] = (float)(s32)c->fi[%u];", i.fd(), i.fs());
            return unhandledText(pc, w);
        default:  // the FPU branches (8) included
            return unhandledText(pc, w);
    }
}

}  // namespace kt2l
