// The emitter turns guest code into C that compiles against the SDK's psp_recomp.h.
//
// Instruction translation is textual and local: one word in, one statement out, with no
// knowledge of its neighbours. Everything that is not plain C (memory, HI/LO, division, bit
// operations, FPU compares and conversions) is left to the header's macros, and every VFPU
// word to the runtime's interpreter. Statements never fail: a word that is not translated
// becomes a psp_unhandled call that reports it at run time.
#pragma once

#include <cstdint>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define KT2L_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KT2L_PRINTF_LIKE(fmt, args)
#endif

namespace kt2l {

// printf formatting into a 512-byte buffer: longer texts are cut at 511 characters.
std::string formatText(const char* format, ...) KT2L_PRINTF_LIKE(1, 2);

// Operand texts. Register 0 is always the literal, so generated code never reads c->r[0].
std::string regExpr(std::uint32_t n);        // "c->r[n]", or "0u"
std::string signedRegExpr(std::uint32_t n);  // "(s32)c->r[n]", or "0"
// Base register plus the sign-extended offset as a 32-bit value: "c->r[29] + 0xfffffff0u".
std::string addressExpr(std::uint32_t rs, std::uint32_t simm);
// "c->r[n] = value;", or nothing at all for register 0: what would be written is not computed.
std::string assignReg(std::uint32_t n, const std::string& value);
// The call that reports an untranslated word at run time.
std::string unhandledText(std::uint32_t pc, std::uint32_t w);

class Emitter {
public:
    // The statement for the ordinary (non-control-transfer) word w at guest address pc, or an
    // empty text when nothing is to be emitted. Reads no emitter state.
    static std::string statement(std::uint32_t pc, std::uint32_t w);
    // The same for a COP1 (FPU) word; statement() hands those on to it.
    static std::string fpuStatement(std::uint32_t pc, std::uint32_t w);
};

}  // namespace kt2l
