#pragma once
// The VTYPE fields and the light registers, for the vertex reading and transform tests.

#include "draw_registers.h"
#include "runtime/gpu/ge_state.h"

namespace kt2test {

// VTYPE fields by format (and count).
namespace vtype {
constexpr u32 tex(u32 f) { return f; }
constexpr u32 color(u32 f) { return f << 2; }
constexpr u32 normal(u32 f) { return f << 5; }
constexpr u32 position(u32 f) { return f << 7; }
constexpr u32 weights(u32 f, u32 n) { return f << 9 | (n - 1) << 14; }
constexpr u32 index(u32 f) { return f << 11; }
constexpr u32 morphs(u32 n) { return (n - 1) << 18; }
constexpr u32 kThrough = 1u << 23;
} // namespace vtype

inline void setGeFloat(u8 command, float v) { setGeRegister(command, kt2rt::gpu::geFloatBits(v)); }

// Lighting on and light i of the given kind (0 directional, 1 point, 2 spot) and computation
// enabled at (x, y, z), with a constant attenuation of 1 and white diffuse and specular colours.
inline void setLight(int i, u32 kind, u32 computation, float x, float y, float z) {
    setGeRegister(0x17, 1);
    setGeRegister(static_cast<u8>(0x18 + i), 1);
    setGeRegister(static_cast<u8>(0x5F + i), kind << 8 | computation);
    setGeFloat(static_cast<u8>(0x63 + 3 * i), x);
    setGeFloat(static_cast<u8>(0x64 + 3 * i), y);
    setGeFloat(static_cast<u8>(0x65 + 3 * i), z);
    setGeFloat(static_cast<u8>(0x7B + 3 * i), 1);
    setGeRegister(static_cast<u8>(0x90 + 3 * i), 0xFFFFFF);
    setGeRegister(static_cast<u8>(0x91 + 3 * i), 0xFFFFFF);
}

} // namespace kt2test
