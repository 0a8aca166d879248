// The fields of a MIPS word and the facts about branches that the passes over guest code share.
#pragma once

#include "recompiler/int_types.h"
#include "recompiler/module_analysis.h"

namespace kt2l {

// The general registers r1-r31 as a register set (bit n for register n; r0 is never stored).
constexpr u64 kGeneralRegisters = 0xFFFFFFFEull;

inline u32 rsOf(u32 w) { return (w >> 21) & 31; }
inline u32 rtOf(u32 w) { return (w >> 16) & 31; }
inline u32 rdOf(u32 w) { return (w >> 11) & 31; }
inline s32 simmOf(u32 w) { return static_cast<s32>(static_cast<s16>(w & 0xFFFF)); }
// The target of a conditional branch at pc: the offset counts words from the delay slot.
inline u32 branchTarget(u32 pc, u32 w) { return pc + 4 + static_cast<u32>(simmOf(w)) * 4; }
inline bool hasDelaySlot(InsnKind k) {
    return k >= InsnKind::Branch && k <= InsnKind::JumpLinkRegister;
}
// BEQ and BEQL with equal registers: the emitter writes no fall-through.
inline bool alwaysTaken(u32 w) { return ((w >> 26) == 4 || (w >> 26) == 20) && rsOf(w) == rtOf(w); }

// The general registers a conditional branch reads (bit n for register n; FPU and VFPU
// conditions live in the context).
inline u64 conditionReads(u32 w) {
    const u64 rs = (u64(1) << rsOf(w)) & kGeneralRegisters;
    const u64 rt = (u64(1) << rtOf(w)) & kGeneralRegisters;
    switch (w >> 26) {
    case 4:
    case 5:
    case 20:
    case 21:
        return rs | rt;
    case 1:
    case 6:
    case 7:
    case 22:
    case 23:
        return rs;
    default:
        return 0;
    }
}

} // namespace kt2l
