#pragma once
// The guest thread record. Threads run as fibers of the emulation thread; only that thread reads
// or writes these fields, so none of them is guarded.

#include <functional>
#include <vector>

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

// Thread states; the thread dump prints them by name.
enum class ThreadState : u32 {
    Dormant = 0,
    Ready = 1,
    Running = 2,
    Waiting = 3,
    Suspended = 4,
    WaitSuspended = 5,
    Dead = 6,
};

class Thread : public KObject {
public:
    Thread() { type = static_cast<u32>(ObjectType::Thread); }

    u32 entry = 0;
    u32 attr = 0;
    u32 gp = 0;
    s32 initPriority = 0;
    s32 currentPriority = 0;
    u32 stackBlock = 0;
    u32 stackAddress = 0;
    u32 stackSize = 0;
    PspContext context{};
    u32 state = static_cast<u32>(ThreadState::Dormant);
    s64 readySequence = 0;
    u32 waitType = 0;
    u32 waitId = 0;
    u64 waitDeadline = 0;
    u32 waitTimeoutAddr = 0;
    u64 waitSequence = 0;
    bool waitCallbacks = false;
    s32 waitResult = 0;
    std::function<bool()> waitPredicate;
    s32 wakeupCount = 0;
    u32 exitStatus = 0;
    std::vector<u32> callbacks;
    bool wokenForCallbacks = false;
    // Kept by psp_hle_call for the thread dump.
    const char* lastHleName = nullptr;
    u32 lastHleRa = 0;
    u64 hleCalls = 0;
    u64 runTimeUs = 0;
};

} // namespace kt2rt::kernel
