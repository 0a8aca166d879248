// Lightweight mutexes: their state lives in the guest's 20-byte work area (LwMutexWord); the
// kernel object holds the uid, name and attributes. Creation and deletion are ThreadManForUser
// rows, locking and unlocking Kernel_Library rows.

#include <iterator>
#include <limits>
#include <memory>

#include "runtime/core/hle.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/mutex.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorNoLwMutex = 0x800201ca; // no uid in the work area, or not a lightweight mutex
constexpr u32 kErrorLocked = 0x800201cb;    // try-lock failed
constexpr u32 kErrorNotOwner = 0x800201cc;
constexpr u32 kErrorLockOverflow = 0x800201cd; // the lock count would pass 2^31 - 1
constexpr u32 kErrorUnlockUnderflow = 0x800201ce;
constexpr u32 kErrorNotRecursive = 0x800201cf;
constexpr u32 kWaitLwMutex = static_cast<u32>(WaitType::LwMutex);

// These accessors check nothing, so work must have passed isGuestRange. An LwMutexWord is added to
// the address as a byte offset.
u32 word(u32 work, LwMutexWord w) { return loadGuestWord(work + w); }
void setWord(u32 work, LwMutexWord w, u32 value) { storeGuestWord(work + w, value); }

// Wait predicate of a blocked lock: takes the mutex for caller if it is free and otherwise changes
// nothing. It runs on the releasing side, so the new owner is the id captured when the wait began,
// not the current thread.
bool takeLwMutex(u32 work, s32 count, u32 caller) {
    if (word(work, kLwLockCount) != 0) return false;
    setWord(work, kLwLockCount, static_cast<u32>(count));
    setWord(work, kLwOwner, caller);
    // Balances the increment lwMutexLock made before it blocked.
    setWord(work, kLwWaiting, word(work, kLwWaiting) - 1);
    return true;
}

void sceKernelCreateLwMutex(PspContext* c) {
    u32 work = hleArg(c, 0);
    s32 initCount = hleSignedArg(c, 3);
    if (!isGuestRange(work, kLwWorkAreaSize)) return hleReturn(c, kErrorIllegalAddress);
    if (initCount < 0) return hleReturn(c, kErrorIllegalCount);
    std::optional<std::string> name = readObjectName(hleArg(c, 1));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    auto mutex = std::make_unique<Mutex>();
    // The type code alone tells it from an ordinary mutex of the same class.
    mutex->type = static_cast<u32>(ObjectType::LwMutex);
    mutex->name = std::move(*name);
    mutex->attr = hleArg(c, 2);
    // Read now, as the move below leaves the pointer null.
    u32 attr = mutex->attr;
    u32 uid = registerObject(std::move(mutex));
    setWord(work, kLwLockCount, static_cast<u32>(initCount));
    // A non-zero initial count creates the mutex already locked by the calling thread.
    setWord(work, kLwOwner, initCount != 0 ? currentThreadId() : 0);
    setWord(work, kLwAttr, attr);
    setWord(work, kLwWaiting, 0);
    setWord(work, kLwUid, uid);
    hleReturn(c, 0);
}

void sceKernelDeleteLwMutex(PspContext* c) {
    u32 work = hleArg(c, 0);
    if (!isGuestRange(work, kLwWorkAreaSize)) return hleReturn(c, kErrorIllegalAddress);
    u32 uid = word(work, kLwUid);
    // Only a lightweight mutex: the work area is the guest's and may name anything.
    if (!findObjectOfType<Mutex>(uid, ObjectType::LwMutex)) return hleReturn(c, kErrorNoLwMutex);
    eraseObject(uid); // its waiters wake with 0x800201b5
    // A zero uid makes later locks and deletes on this area answer kErrorNoLwMutex.
    setWord(work, kLwUid, 0);
    hleReturn(c, 0);
}

// Shared body of the three lock rows. A free mutex is taken at once, the owner's own lock adds to
// the count if the recursive attribute is set, and otherwise the call blocks or, for a try-lock,
// fails.
void lwMutexLock(PspContext* c, bool tryOnly, bool callbacks) {
    u32 work = hleArg(c, 0);
    s32 count = hleSignedArg(c, 1);
    // A try-lock does not wait, so its third argument is not read as a timeout.
    u32 timeoutAddr = tryOnly ? 0 : hleArg(c, 2);
    if (!isGuestRange(work, kLwWorkAreaSize) || !isOptionalGuestRange(timeoutAddr, 4)) {
        return hleReturn(c, kErrorIllegalAddress);
    }
    // A count of zero would name an owner on a mutex that still reads as free.
    if (count <= 0) return hleReturn(c, kErrorIllegalCount);
    u32 uid = word(work, kLwUid);
    if (uid == 0) return hleReturn(c, kErrorNoLwMutex);
    u32 caller = currentThreadId();
    if (caller == 0) return hleReturn(c, kErrorIllegalContext); // an owner must be a thread
    s32 locks = static_cast<s32>(word(work, kLwLockCount));
    if (locks == 0) {
        setWord(work, kLwLockCount, static_cast<u32>(count));
        setWord(work, kLwOwner, caller);
        return hleReturn(c, 0);
    }
    // Comes before the try-lock test, so an owner's try-lock may nest too, or answers
    // kErrorNotRecursive rather than kErrorLocked.
    if (word(work, kLwOwner) == caller) {
        if (!(word(work, kLwAttr) & kMutexAttrRecursive)) return hleReturn(c, kErrorNotRecursive);
        // Added in 64 bits because the 32-bit sum could overflow: 2147483646 + 1 is accepted,
        // 2147483647 + 1 is refused.
        if (s64{locks} + count > std::numeric_limits<s32>::max()) {
            return hleReturn(c, kErrorLockOverflow);
        }
        setWord(work, kLwLockCount, static_cast<u32>(locks + count));
        return hleReturn(c, 0);
    }
    if (tryOnly) return hleReturn(c, kErrorLocked);
    // Counted before blocking because takeLwMutex subtracts 1 when it succeeds; after a failed
    // wait the subtraction is made here instead, so each wait is counted out once.
    setWord(work, kLwWaiting, word(work, kLwWaiting) + 1);
    // Callbacks run only inside the wait, never before the first attempt.
    s32 result = waitOnObject(kWaitLwMutex, uid, timeoutAddr, callbacks,
                              [=] { return takeLwMutex(work, count, caller); });
    // Without the lock the thread no longer waits for it.
    if (result != 0) setWord(work, kLwWaiting, word(work, kLwWaiting) - 1);
    hleReturn(c, static_cast<u32>(result));
}

void sceKernelLockLwMutex(PspContext* c) { lwMutexLock(c, false, false); }
void sceKernelLockLwMutexCB(PspContext* c) { lwMutexLock(c, false, true); }
void sceKernelTryLockLwMutex(PspContext* c) { lwMutexLock(c, true, false); }

// Lowers the count and, when it reaches 0, hands the mutex straight to the first waiter that can
// take it. With 3 locks held, unlocking 2 leaves 1 and the owner stays; unlocking 3 frees it.
void sceKernelUnlockLwMutex(PspContext* c) {
    u32 work = hleArg(c, 0);
    s32 count = hleSignedArg(c, 1);
    if (!isGuestRange(work, kLwWorkAreaSize)) return hleReturn(c, kErrorIllegalAddress);
    if (count <= 0) return hleReturn(c, kErrorIllegalCount);
    s32 locks = static_cast<s32>(word(work, kLwLockCount));
    // The count is tested too, since a free mutex has owner 0, the same id as no current thread.
    if (locks == 0 || word(work, kLwOwner) != currentThreadId())
        return hleReturn(c, kErrorNotOwner);
    if (locks < count) return hleReturn(c, kErrorUnlockUnderflow);
    setWord(work, kLwLockCount, static_cast<u32>(locks - count));
    if (locks == count) {
        // Count and owner are cleared before the waiters are served: takeLwMutex refuses a
        // non-zero count, and clearing the owner afterwards would wipe out the new one.
        setWord(work, kLwOwner, 0);
        serveWaiters(kWaitLwMutex, word(work, kLwUid), Serve::First);
        requestReschedule();
    }
    hleReturn(c, 0);
}

const HleFunction kLwMutexThreadManRows[] = {
    {0x19CFF145, "sceKernelCreateLwMutex", sceKernelCreateLwMutex},
    {0x60107536, "sceKernelDeleteLwMutex", sceKernelDeleteLwMutex},
};
HleModule lwMutexThreadManModule{"ThreadManForUser", kLwMutexThreadManRows,
                                 std::size(kLwMutexThreadManRows), nullptr};
HleRegistration lwMutexThreadManRegistration{lwMutexThreadManModule};

const HleFunction kLwMutexKernelRows[] = {
    {0xBEA46419, "sceKernelLockLwMutex", sceKernelLockLwMutex},
    {0x1FC64E09, "sceKernelLockLwMutexCB", sceKernelLockLwMutexCB},
    {0xDC692EE3, "sceKernelTryLockLwMutex", sceKernelTryLockLwMutex},
    {0x15B6446B, "sceKernelUnlockLwMutex", sceKernelUnlockLwMutex},
};
HleModule lwMutexKernelModule{"Kernel_Library", kLwMutexKernelRows, std::size(kLwMutexKernelRows),
                              nullptr};
// Defined after its module, since objects in one file are initialised in order of definition.
HleRegistration lwMutexKernelRegistration{lwMutexKernelModule};

} // namespace
} // namespace kt2rt::kernel
