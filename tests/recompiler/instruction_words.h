// Encoders for the instruction words that the translation tests feed to the emitter.
#pragma once

#include <cstdint>

namespace words {

using u32 = std::uint32_t;

constexpr u32 rType(u32 op, u32 rs, u32 rt, u32 rd, u32 sa, u32 funct) {
    return op << 26 | rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr u32 special(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct) { return rType(0, rs, rt, rd, sa, funct); }
constexpr u32 iType(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr u32 cop1(u32 fmt, u32 ft, u32 fs, u32 fd, u32 funct) { return rType(17, fmt, ft, fs, fd, funct); }

}  // namespace words
