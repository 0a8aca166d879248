// The fields of a MIPS word and the facts about branches that the passes over guest code share.
#pragma once

#include "recompiler/module_analysis.h"

#include <cstdint>

namespace kt2l {

// The general registers r1-r31 as a register set (bit n for register n; r0 is never stored).
constexpr std::uint64_t kGeneralRegisters = 0xFFFFFFFEull;

inline std::uint32_t rsOf(std::uint32_t w) { return (w >> 21) & 31; }
inline std::uint32_t rtOf(std::uint32_t w) { return (w >> 16) & 31; }
inline std::uint32_t rdOf(std::uint32_t w) { return (w >> 11) & 31; }
inline std::int32_t simmOf(std::uint32_t w) { return static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF)); }
// The target of a conditional branch at pc: the offset counts words from the delay slot.
inline std::uint32_t branchTarget(std::uint32_t pc, std::uint32_t w) {
    return pc + 4 + static_cast<std::uint32_t>(simmOf(w)) * 4;
}
inline bool hasDelaySlot(InsnKind k) { return k >= InsnKind::Branch && k <= InsnKind::JumpLinkRegister; }
// BEQ and BEQL with equal registers: the emitter writes no fall-through.
inline bool alwaysTaken(std::uint32_t w) { return ((w >> 26) == 4 || (w >> 26) == 20) && rsOf(w) == rtOf(w); }

// The general registers a conditional branch reads (bit n for register n; FPU and VFPU
// conditions live in the context).
inline std::uint64_t conditionReads(std::uint32_t w) {
    const std::uint64_t rs = (std::uint64_t(1) << rsOf(w)) & kGeneralRegisters;
    const std::uint64_t rt = (std::uint64_t(1) << rtOf(w)) & kGeneralRegisters;
    switch (w >> 26) {
    case 4: case 5: case 20: case 21: return rs | rt;
    case 1: case 6: case 7: case 22: case 23: return rs;
    default: return 0;
    }
}

}  // namespace kt2l
