#pragma once
// GE registers of an ordinary draw for render-state tests and benchmarks: a full 480 x 272
// scissor, every colour channel written, the alpha masked, an 8888 framebuffer and the full depth
// range, with the given registers (command, argument) set over them.

#include <utility>
#include <vector>

#include "runtime/gpu/ge_state.h"

namespace kt2test {

using GeRegisters = std::vector<std::pair<u8, u32>>;

inline void setGeRegister(u8 command, u32 argument) {
    kt2rt::gpu::geState().registers[command] = u32(command) << 24 | (argument & 0xFFFFFF);
}

inline void setDrawRegisters(const GeRegisters& registers) {
    kt2rt::gpu::resetGeState();
    const GeRegisters ordinary = {{0xD5, 479 | 271 << 10}, {0xE9, 0xFF}, {0xD2, 3}, {0xD7, 0xFFFF}};
    for (const auto& [c, a] : ordinary) setGeRegister(c, a);
    for (const auto& [c, a] : registers) setGeRegister(c, a);
}

} // namespace kt2test
