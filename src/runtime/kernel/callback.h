#pragma once
// Guest callbacks: functions a thread registers that run on that thread's fiber, nested inside
// a wait that allows callbacks, once they have been notified. Emulation thread only.

#include <string>

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

class Callback : public KObject {
public:
    Callback() { type = static_cast<u32>(ObjectType::Callback); }

    u32 entry = 0; // guest function (count, notifyArg, commonArg) -> non-zero to delete itself
    u32 commonArg = 0;
    u32 owner = 0; // uid of the owning thread; 0 when created with no current thread
    u32 notifyCount = 0;
    u32 notifyArg = 0;
};

// A callback owned by the current thread (if any); returns its uid.
u32 createCallback(const std::string& name, u32 entry, u32 commonArg);

// Counts a notification; an owner waiting with callbacks allowed is made ready to run it.
// Other uids are ignored.
void notifyCallback(u32 uid, u32 arg);

// Runs the current thread's notified callbacks in creation order; returns how many ran.
s32 runCallbacks();

} // namespace kt2rt::kernel
