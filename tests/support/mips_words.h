// Encoders for the MIPS words that tests and benchmarks build modules from by hand.
#pragma once

#include <cstdint>

namespace mips {

constexpr std::uint32_t rType(std::uint32_t op, std::uint32_t rs, std::uint32_t rt,
                              std::uint32_t rd, std::uint32_t sa, std::uint32_t funct) {
    return op << 26 | rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr std::uint32_t iType(std::uint32_t op, std::uint32_t rs, std::uint32_t rt,
                              std::uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

constexpr std::uint32_t special(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                                std::uint32_t sa, std::uint32_t funct) {
    return rType(0, rs, rt, rd, sa, funct);
}
// COP1 with its FPU field names: fmt in rs, ft in rt, fs in rd, fd in sa.
constexpr std::uint32_t cop1(std::uint32_t fmt, std::uint32_t ft, std::uint32_t fs,
                             std::uint32_t fd, std::uint32_t funct) {
    return rType(17, fmt, ft, fs, fd, funct);
}

constexpr std::uint32_t nop() { return 0; }
constexpr std::uint32_t addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return rType(0, rs, rt, rd, 0, 33);
}
constexpr std::uint32_t jr(std::uint32_t rs) { return rType(0, rs, 0, 0, 0, 8); }
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return iType(15, 0, rt, imm); }
constexpr std::uint32_t sltiu(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return iType(11, rs, rt, imm);
}
constexpr std::uint32_t lw(std::uint32_t rt, std::uint32_t rs, std::uint32_t offset) {
    return iType(35, rs, rt, offset);
}
// Branches take the offset in words from the delay slot.
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::uint32_t offset) {
    return iType(4, rs, rt, offset);
}
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, std::uint32_t offset) {
    return iType(5, rs, rt, offset);
}
constexpr std::uint32_t j(std::uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jal(std::uint32_t target) {
    return 3u << 26 | ((target >> 2) & 0x03FFFFFF);
}

} // namespace mips

namespace mips {

// Further encoders for the control-flow and emitter tests.
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return iType(9, rs, rt, imm);
}
constexpr std::uint32_t blez(std::uint32_t rs, std::uint32_t offset) {
    return iType(6, rs, 0, offset);
}
constexpr std::uint32_t bgtz(std::uint32_t rs, std::uint32_t offset) {
    return iType(7, rs, 0, offset);
}
// REGIMM branches by their rt selector: 0 bltz, 1 bgez, 2 bltzl, 3 bgezl, 16 bltzal, 17 bgezal,
// 18 bltzall, 19 bgezall.
constexpr std::uint32_t regimm(std::uint32_t rs, std::uint32_t selector, std::uint32_t offset) {
    return iType(1, rs, selector, offset);
}
constexpr std::uint32_t beql(std::uint32_t rs, std::uint32_t rt, std::uint32_t offset) {
    return iType(20, rs, rt, offset);
}
constexpr std::uint32_t bnel(std::uint32_t rs, std::uint32_t rt, std::uint32_t offset) {
    return iType(21, rs, rt, offset);
}
// COP1 (op 17) and VFPU (op 18) branches: tf = true-branch, likely; VFPU cc in bits 18-20.
constexpr std::uint32_t bc1(bool tf, bool likely, std::uint32_t offset) {
    return 17u << 26 | 8u << 21 | (likely ? 1u : 0u) << 17 | (tf ? 1u : 0u) << 16 |
           (offset & 0xFFFF);
}
constexpr std::uint32_t bv(std::uint32_t cc, bool tf, bool likely, std::uint32_t offset) {
    return 18u << 26 | 8u << 21 | cc << 18 | (likely ? 1u : 0u) << 17 | (tf ? 1u : 0u) << 16 |
           (offset & 0xFFFF);
}
constexpr std::uint32_t jalr(std::uint32_t rd, std::uint32_t rs) {
    return rType(0, rs, 0, rd, 0, 9);
}
constexpr std::uint32_t brk(std::uint32_t code) { return code << 6 | 13; }

} // namespace mips

#include <vector>

namespace mips {

// Words as the little-endian bytes of a code segment.
inline std::vector<std::uint8_t> wordBytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    out.reserve(words.size() * 4);
    for (std::uint32_t w : words) {
        for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(w >> (8 * k)));
    }
    return out;
}

} // namespace mips
