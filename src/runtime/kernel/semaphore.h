#pragma once
// Counting semaphores and their ThreadManForUser rows. Waiters are served in the order their
// waits began, never by priority; with attribute 0x100 a signal may also serve waiters behind one
// whose need it cannot meet. Emulation thread only.

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

inline constexpr u32 kSemaAttrServeBehind = 0x100;

class Sema : public KObject {
public:
    Sema() { type = static_cast<u32>(ObjectType::Sema); }

    u32 attr = 0;
    s32 count = 0; // never negative
    s32 maxCount = 0;
};

} // namespace kt2rt::kernel
