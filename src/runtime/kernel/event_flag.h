#pragma once
// Event flags: a 32-bit pattern that threads wait on for any or all of some bits, and their
// ThreadManForUser rows. Only with attribute 0x200 may several threads wait at once; a set wakes
// every waiter that matches, in wait order, each one clearing as its mode says before the next
// is tested. Emulation thread only.

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

inline constexpr u32 kEventFlagAttrMultipleWaiters = 0x200;
// Wait modes.
inline constexpr u32 kEventFlagWaitAny = 0x01; // else all of the bits
// As on the console: 0x10 clears the whole pattern, 0x20 only the bits waited for.
inline constexpr u32 kEventFlagClearAll = 0x10;
inline constexpr u32 kEventFlagClearMatched = 0x20;

class EventFlag : public KObject {
public:
    EventFlag() { type = static_cast<u32>(ObjectType::EventFlag); }

    u32 attr = 0;
    u32 pattern = 0;
    u32 initPattern = 0;
};

} // namespace kt2rt::kernel
