/*
 * Serves the game's mutex calls, keeping lock count and owner in the Mutex object. takeMutex is
 * the one way a free mutex gets an owner after creation: a lock call tries it at once and
 * otherwise waits with it as the condition, and the final unlock serves one waiter. Recursive
 * locking is handled apart from it, in mutexLock.
 */
#include "runtime/kernel/mutex.h"

#include <iterator>
#include <limits>
#include <memory>

#include "runtime/core/hle.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorUnknownMutex = 0x800201c3;
constexpr u32 kErrorLocked = 0x800201c4;       // try-lock failed
constexpr u32 kErrorNotOwner = 0x800201c5;     // unlocked, or locked by another thread
constexpr u32 kErrorLockOverflow = 0x800201c6; // the lock count would pass 2^31 - 1
constexpr u32 kErrorUnlockUnderflow = 0x800201c7;
constexpr u32 kErrorNotRecursive = 0x800201c8;
constexpr u32 kWaitMutex = static_cast<u32>(WaitType::Mutex);

Mutex* findMutex(u32 uid) { return findObjectOfType<Mutex>(uid, ObjectType::Mutex); }

// Succeeds only on a free mutex. The caller is a parameter because the condition can run while the
// unlocking thread is current, and the waiter must become the owner.
bool takeMutex(u32 uid, s32 count, u32 caller) {
    Mutex* m = findMutex(uid);
    if (!m || m->lockCount != 0) return false;
    m->lockCount = count;
    m->owner = caller;
    return true;
}

void sceKernelCreateMutex(PspContext* c) {
    s32 initCount = hleSignedArg(c, 2);
    if (initCount < 0) return hleReturn(c, kErrorIllegalCount);
    std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    auto mutex = std::make_unique<Mutex>();
    mutex->name = std::move(*name);
    mutex->attr = hleArg(c, 1);
    mutex->lockCount = initCount;
    // A count of 0 creates the mutex free, so it gets no owner.
    mutex->owner = initCount != 0 ? currentThreadId() : 0;
    hleReturn(c, registerObject(std::move(mutex)));
}

void sceKernelDeleteMutex(PspContext* c) {
    u32 uid = hleArg(c, 0);
    if (!findMutex(uid)) return hleReturn(c, kErrorUnknownMutex);
    eraseObject(uid); // its waiters wake with 0x800201b5
    hleReturn(c, 0);
}

void mutexLock(PspContext* c, bool tryOnly, bool callbacks) {
    u32 uid = hleArg(c, 0);
    s32 count = hleSignedArg(c, 1);
    u32 timeoutAddr = tryOnly ? 0 : hleArg(c, 2);
    Mutex* m = findMutex(uid);
    if (!m) return hleReturn(c, kErrorUnknownMutex);
    if (count <= 0) return hleReturn(c, kErrorIllegalCount);
    if (!isOptionalGuestRange(timeoutAddr, 4)) return hleReturn(c, kErrorIllegalAddress);
    u32 caller = currentThreadId();
    if (caller == 0) return hleReturn(c, kErrorIllegalContext); // an owner must be a thread
    // The attribute is not consulted for a free mutex: even a non-recursive one can be taken with
    // a count above 1.
    if (takeMutex(uid, count, caller)) return hleReturn(c, 0);
    // The mutex is held. Its owner must be answered here, before the wait, or it would wait for
    // itself.
    if (m->owner == caller) {
        if (!(m->attr & kMutexAttrRecursive)) return hleReturn(c, kErrorNotRecursive);
        // Added in s64, since the s32 sum could overflow: 2147483647 plus 1 is seen as 2147483648
        // and refused, with the count unchanged.
        if (s64{m->lockCount} + count > std::numeric_limits<s32>::max()) {
            return hleReturn(c, kErrorLockOverflow);
        }
        m->lockCount += count;
        return hleReturn(c, 0);
    }
    if (tryOnly) return hleReturn(c, kErrorLocked);
    // Callbacks run only inside the wait, never before the first attempt.
    s32 result = waitOnObject(kWaitMutex, uid, timeoutAddr, callbacks,
                              [=] { return takeMutex(uid, count, caller); });
    hleReturn(c, static_cast<u32>(result));
}

void sceKernelLockMutex(PspContext* c) { mutexLock(c, false, false); }
void sceKernelLockMutexCB(PspContext* c) { mutexLock(c, false, true); }
void sceKernelTryLockMutex(PspContext* c) { mutexLock(c, true, false); }

void sceKernelUnlockMutex(PspContext* c) {
    u32 uid = hleArg(c, 0);
    s32 count = hleSignedArg(c, 1);
    Mutex* m = findMutex(uid);
    if (!m) return hleReturn(c, kErrorUnknownMutex);
    if (count <= 0) return hleReturn(c, kErrorIllegalCount);
    if (m->lockCount == 0 || m->owner != currentThreadId()) return hleReturn(c, kErrorNotOwner);
    // Unlocking by more than is held changes nothing: count 3 on a lock count of 2 is an error and
    // leaves 2.
    if (m->lockCount < count) return hleReturn(c, kErrorUnlockUnderflow);
    m->lockCount -= count;
    // A partial unlock, say 1 of 3, keeps the owner and wakes nobody.
    if (m->lockCount == 0) {
        // Cleared before the waiters are served, because takeMutex may store the next owner during
        // that call and clearing it afterwards would wipe it out.
        m->owner = 0;
        serveWaiters(kWaitMutex, uid, Serve::First);
        requestReschedule();
    }
    hleReturn(c, 0);
}

const HleFunction kMutexRows[] = {
    {0xB7D098C6, "sceKernelCreateMutex", sceKernelCreateMutex},
    {0xF8170FBE, "sceKernelDeleteMutex", sceKernelDeleteMutex},
    {0xB011B11F, "sceKernelLockMutex", sceKernelLockMutex},
    {0x5BF4DD27, "sceKernelLockMutexCB", sceKernelLockMutexCB},
    {0x0DDCD2C9, "sceKernelTryLockMutex", sceKernelTryLockMutex},
    {0x6B30100F, "sceKernelUnlockMutex", sceKernelUnlockMutex},
};
HleModule mutexModule{"ThreadManForUser", kMutexRows, std::size(kMutexRows), nullptr};
// One of several registrations under the name ThreadManForUser; the message boxes add their rows
// under it as well.
HleRegistration mutexRegistration{mutexModule};

} // namespace
} // namespace kt2rt::kernel
