/*
 * Creates guest callbacks, counts their notifications and runs them on the current thread.
 * notifyCallback only records the event and interrupts a wait that allows callbacks; the guest
 * function is called later, from runCallbacks. Callbacks are looked up by uid each time, since
 * guest code may delete them in between.
 */
#include "runtime/kernel/callback.h"

#include <memory>
#include <vector>

#include "runtime/core/guest_calls.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

// The callback's frame goes this far below the interrupted thread's stack pointer.
constexpr u32 kCallbackStackGap = 512;

} // namespace

u32 createCallback(const std::string& name, u32 entry, u32 commonArg) {
    auto callback = std::make_unique<Callback>();
    callback->name = name;
    callback->entry = entry;
    callback->commonArg = commonArg;
    callback->owner = currentThreadId();
    u32 uid = registerObject(std::move(callback));
    if (Thread* t = currentThread()) t->callbacks.push_back(uid);
    return uid;
}

void notifyCallback(u32 uid, u32 arg) {
    Callback* callback = findObjectOfType<Callback>(uid, ObjectType::Callback);
    if (!callback) return;
    // Notifications merge: two with arguments 1 and 2 before a run lead to one call with count 2
    // and argument 2.
    ++callback->notifyCount;
    callback->notifyArg = arg;
    Thread* owner = findThread(callback->owner);
    if (owner && owner->state == static_cast<u32>(ThreadState::Waiting) && owner->waitCallbacks) {
        // The wait still stands; the thread decides after the callbacks whether it goes on.
        interruptWaitForCallbacks(*owner);
    }
}

s32 runCallbacks() {
    Thread* t = currentThread();
    if (!t) return 0;
    s32 ran = 0;
    // Iterates over a copy, as a callback may create or delete callbacks and so change the
    // thread's list.
    const std::vector<u32> uids = t->callbacks;
    for (u32 uid : uids) {
        Callback* callback = findObjectOfType<Callback>(uid, ObjectType::Callback);
        if (!callback || callback->notifyCount == 0) continue;
        u32 count = callback->notifyCount;
        // Reset before the call, so that a notification arriving during it counts for the next
        // run.
        callback->notifyCount = 0;
        u32 entry = callback->entry;
        u32 notifyArg = callback->notifyArg;
        u32 commonArg = callback->commonArg;
        const PspContext saved = t->context;
        // Rounds down to 16 bytes: 0x09FFF008 gives 0x09FFEE00.
        u32 sp = (saved.r[29] - kCallbackStackGap) & ~15u;
        u32 result = callGuest(entry, sp, t->gp, {count, notifyArg, commonArg});
        t->context = saved;
        ++ran;
        if (result != 0) eraseObject(uid); // also leaves the thread's list
    }
    return ran;
}

} // namespace kt2rt::kernel
