// The ThreadManForUser rows that create and control threads, sleep and delay, and read the
// system time. The mechanics are the kernel core's; these rows check their arguments in the
// order the PSP does and refuse what would leave a thread's fiber, stack or waits in a state the
// scheduler cannot handle.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/system_services.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorIllegalEntry = 0x80020192;
constexpr u32 kErrorIllegalPriority = 0x80020193;
constexpr u32 kErrorIllegalThread = 0x80020197; // the caller itself, where that is not allowed
// The same number as kStatusNotExited in thread.h: as an error from terminating a thread it says
// there is nothing to end, while as an exitStatus it says the thread has not ended yet.
constexpr u32 kErrorDormant = 0x800201a2;
// Smaller is more urgent, so the lowest priority carries the larger number. Both ends are valid: 8
// and 119 pass validPriority, 7 and 120 do not.
constexpr s32 kLowestPriority = 119;
constexpr s32 kHighestPriority = 8;
// Bytes, that is 26 words: record[0] to record[25] in sceKernelReferThreadStatus.
constexpr u32 kStatusSize = 104;
constexpr u32 kFirstSubsystemWait = 100; // vblank, GE and audio waits show as 2

constexpr u32 kSleep = static_cast<u32>(WaitType::Sleep);
constexpr u32 kDelay = static_cast<u32>(WaitType::Delay);
constexpr u32 kThreadEnd = static_cast<u32>(WaitType::ThreadEnd);

bool inState(const Thread& t, ThreadState s) { return t.state == static_cast<u32>(s); }
void setState(Thread& t, ThreadState s) { t.state = static_cast<u32>(s); }

bool validPriority(s32 priority) {
    return priority >= kHighestPriority && priority <= kLowestPriority;
}

// The status record's state bits, by ThreadState.
constexpr u32 kStateBits[] = {0x10, 0x02, 0x01, 0x04, 0x08, 0x0C, 0x20};

void sceKernelCreateThread(PspContext* c) {
    s32 priority = hleSignedArg(c, 2);
    u32 entry = hleArg(c, 1);
    // createThread checks no ranges, so a bad priority or entry has to stop here. The order
    // matters to the guest: with several bad arguments it sees the priority error first, then the
    // entry, then the name.
    if (!validPriority(priority)) return hleReturn(c, kErrorIllegalPriority);
    if (entry == 0) return hleReturn(c, kErrorIllegalEntry);
    const std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    // The new thread inherits the creator's gp from r28. The one return value carries either the
    // uid or kErrorNoMemory.
    hleReturn(c, createThread(*name, entry, priority, hleArg(c, 3), hleArg(c, 4), c->r[28]));
}

void sceKernelStartThread(PspContext* c) {
    hleReturn(c, static_cast<u32>(startThread(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2))));
}

void exitThread(PspContext* c, bool deleteAfter) {
    // An interrupt handler has no thread to end.
    if (!currentThread()) return hleReturn(c, kErrorIllegalContext);
    // Does not return, so no result is set after it; the status reaches the threads waiting in
    // sceKernelWaitThreadEnd as their result.
    exitCurrentThread(hleArg(c, 0), deleteAfter);
}

void sceKernelExitThread(PspContext* c) { exitThread(c, false); }
void sceKernelExitDeleteThread(PspContext* c) { exitThread(c, true); }

void sceKernelDeleteThread(PspContext* c) {
    Thread* t = findObjectOfType<Thread>(hleArg(c, 0), ObjectType::Thread);
    if (!t) return hleReturn(c, kErrorUnknownThread);
    // A thread that has been started may still need the stack that erasing gives back, so it has
    // to exit or be terminated first.
    if (!inState(*t, ThreadState::Dormant) || t == currentThread()) {
        return hleReturn(c, kErrorNotDormant);
    }
    // Its stack goes back to the pool, its uid answers as no thread from now on.
    eraseObject(t->uid);
    hleReturn(c, 0);
}

void sceKernelTerminateThread(PspContext* c) {
    Thread* t = findObjectOfType<Thread>(hleArg(c, 0), ObjectType::Thread);
    if (!t) return hleReturn(c, kErrorUnknownThread);
    // Terminating drops the target's fiber, and the caller is running on its own; a thread ends
    // itself through exitThread instead.
    if (t == currentThread()) return hleReturn(c, kErrorIllegalThread);
    if (inState(*t, ThreadState::Dormant)) return hleReturn(c, kErrorDormant);
    // The thread stays in the object table as dormant, so its uid remains valid for another start
    // or for sceKernelDeleteThread.
    terminateThread(*t);
    hleReturn(c, 0);
}

void sceKernelGetThreadCurrentPriority(PspContext* c) {
    Thread* t = currentThread();
    if (!t) return hleReturn(c, kErrorIllegalContext);
    hleReturn(c, static_cast<u32>(t->currentPriority));
}

void sceKernelChangeThreadPriority(PspContext* c) {
    Thread* t = findThread(hleArg(c, 0));
    s32 priority = hleSignedArg(c, 1);
    if (!t) return hleReturn(c, kErrorUnknownThread);
    // Priority 0 stands for the caller's own current priority and is replaced before the range
    // check, which would refuse it. If the caller runs at 32, passing 0 moves the target to 32.
    if (priority == 0) {
        Thread* self = currentThread();
        if (!self) return hleReturn(c, kErrorIllegalContext);
        priority = self->currentPriority;
    }
    if (!validPriority(priority)) return hleReturn(c, kErrorIllegalPriority);
    t->currentPriority = priority;
    // The change can leave a ready thread more urgent than the running one, whether the target was
    // raised or the caller lowered itself. initPriority keeps its value, so the status record
    // shows both.
    requestReschedule();
    hleReturn(c, 0);
}

void sceKernelChangeCurrentThreadAttr(PspContext* c) {
    Thread* t = currentThread();
    if (!t) return hleReturn(c, kErrorIllegalContext);
    // Argument 0 holds the bits to clear, argument 1 the bits to set. Clearing comes first, so a
    // bit in both ends up set: attr 5, clear 4, set 2 gives 1, then 3.
    t->attr = (t->attr & ~hleArg(c, 0)) | hleArg(c, 1);
    hleReturn(c, 0);
}

void sceKernelWaitThreadEnd(PspContext* c) {
    u32 uid = hleArg(c, 0);
    u32 timeoutAddr = hleArg(c, 1);
    Thread* t = findObjectOfType<Thread>(uid, ObjectType::Thread);
    if (!t) return hleReturn(c, kErrorUnknownThread);
    // A thread that has already ended answers from its stored status without blocking. This comes
    // before the timeout address is checked, so a bad address is not reported in that case.
    if (inState(*t, ThreadState::Dormant)) return hleReturn(c, t->exitStatus);
    // The caller would wait for itself for ever.
    if (t == currentThread()) return hleReturn(c, kErrorIllegalThread);
    if (!currentThread()) return hleReturn(c, kErrorIllegalContext);
    // waitWithGuestTimeout reads and writes whatever address it is given, so the check belongs
    // here. Address 0 passes and means waiting without a deadline.
    if (!isOptionalGuestRange(timeoutAddr, 4)) return hleReturn(c, kErrorIllegalAddress);
    // The end hands over the exit status (the thread may be gone by now); a timeout or a
    // deletion its error.
    hleReturn(c, static_cast<u32>(waitWithGuestTimeout(kThreadEnd, uid, timeoutAddr, false)));
}

void sceKernelReferThreadStatus(PspContext* c) {
    Thread* t = findThread(hleArg(c, 0));
    u32 infoAddr = hleArg(c, 1);
    if (!t) return hleReturn(c, kErrorUnknownThread);
    // Two range checks are needed: the first word must be readable to learn the size, and only
    // then is the full extent known.
    if (!isGuestRange(infoAddr, 4)) return hleReturn(c, kErrorIllegalAddress);
    u32 size = loadGuestWord(infoAddr);
    // The guest's first word limits how much is written: 40 yields the first ten words, up to
    // attr, while 0 or 200 yields all 104 bytes.
    if (size == 0 || size > kStatusSize) size = kStatusSize;
    if (!isGuestRange(infoAddr, size)) return hleReturn(c, kErrorIllegalAddress);
    u32 record[kStatusSize / 4] = {};
    record[0] = kStatusSize;
    // At most 31 bytes go into the 32 of words 1 to 8. The record starts zeroed, so a longer name
    // is cut and still ends in a zero byte.
    std::memcpy(&record[1], t->name.data(), std::min<size_t>(t->name.size(), 31));
    record[9] = t->attr;
    record[10] = t->state < std::size(kStateBits) ? kStateBits[t->state] : 0;
    record[11] = t->entry;
    record[12] = t->stackAddress;
    record[13] = t->stackSize;
    record[14] = t->gp;
    record[15] = static_cast<u32>(t->initPriority);
    record[16] = static_cast<u32>(t->currentPriority);
    if (inState(*t, ThreadState::Waiting)) {
        record[17] = t->waitType >= kFirstSubsystemWait ? kDelay : t->waitType;
    }
    record[18] = t->waitId;
    record[19] = static_cast<u32>(t->wakeupCount);
    record[20] = t->exitStatus;
    std::memcpy(guestPointer(infoAddr), record, size);
    hleReturn(c, 0);
}

void sceKernelSuspendThread(PspContext* c) {
    Thread* t = findThread(hleArg(c, 0));
    if (!t || t == currentThread()) return hleReturn(c, kErrorIllegalThread);
    if (inState(*t, ThreadState::Ready)) {
        setState(*t, ThreadState::Suspended);
    } else if (inState(*t, ThreadState::Waiting)) {
        // The wait itself is kept, only the state changes; isWaiting still counts the thread as
        // blocked, and sceKernelResumeThread turns it back into a plain wait.
        setState(*t, ThreadState::WaitSuspended);
    }
    hleReturn(c, 0);
}

void sceKernelResumeThread(PspContext* c) {
    Thread* t = findThread(hleArg(c, 0));
    if (!t) return hleReturn(c, kErrorUnknownThread);
    if (inState(*t, ThreadState::Suspended)) {
        setState(*t, ThreadState::Ready); // keeps its place among the ready threads
        requestReschedule();
    } else if (inState(*t, ThreadState::WaitSuspended)) {
        setState(*t, ThreadState::Waiting);
    }
    hleReturn(c, 0);
}

void delayThread(PspContext* c, bool callbacks) {
    if (!currentThread()) return hleReturn(c, kErrorIllegalContext);
    u32 us = hleArg(c, 0);
    // waitWithTimeout takes 0 as no deadline, so a delay of 0 becomes 1 microsecond instead of
    // blocking without end. Its result is dropped because running out of time is how a delay
    // normally finishes.
    waitWithTimeout(kDelay, 0, us == 0 ? 1 : us, callbacks);
    hleReturn(c, 0);
}

void sceKernelDelayThread(PspContext* c) { delayThread(c, false); }
void sceKernelDelayThreadCB(PspContext* c) { delayThread(c, true); }

void sleepThread(PspContext* c, bool callbacks) {
    Thread* t = currentThread();
    if (!t) return hleReturn(c, kErrorIllegalContext);
    // Wake-ups that found no sleep to end were counted, and each pays for one later sleep: after
    // two early wake-ups the next two sleeps return at once and the third blocks.
    if (t->wakeupCount > 0) {
        --t->wakeupCount;
        return hleReturn(c, 0);
    }
    // No deadline: the sleep lasts until sceKernelWakeupThread ends it with result 0.
    hleReturn(c, static_cast<u32>(waitWithTimeout(kSleep, 0, 0, callbacks)));
}

void sceKernelSleepThread(PspContext* c) { sleepThread(c, false); }

void sceKernelSleepThreadCB(PspContext* c) {
    // Runs before the count is looked at, because a stored wake-up makes sleepThread return
    // without a wait in which callbacks could run. A callback that wakes this thread raises the
    // count, and the sleep then returns at once.
    runCallbacks();
    sleepThread(c, true);
}

void sceKernelWakeupThread(PspContext* c) {
    Thread* t = findThread(hleArg(c, 0));
    if (!t) return hleReturn(c, kErrorUnknownThread);
    // The sleep may stand behind a wait of the thread's callbacks; a suspended thread only counts
    // the wake-up.
    bool suspended = inState(*t, ThreadState::Suspended) || inState(*t, ThreadState::WaitSuspended);
    // One call either ends a sleep or adds to the count, not both: wakeWait is skipped for a
    // suspended thread and returns false when no sleep stands.
    if (suspended || !t->wakeWait(kSleep, 0, 0)) ++t->wakeupCount;
    hleReturn(c, 0);
}

void sceKernelGetSystemTimeLow(PspContext* c) {
    // Keeps the low 32 bits, which wrap about every 71.6 minutes; unsigned differences between two
    // readings stay right across one wrap.
    hleReturn(c, static_cast<u32>(systemTimeMicros()));
}

void sceKernelGetSystemTimeWide(PspContext* c) {
    u64 now = systemTimeMicros();
    hleReturn64(c, now);
}

void sceKernelGetSystemTime(PspContext* c) {
    u32 addr = hleArg(c, 0);
    if (!isGuestRange(addr, 8)) return hleReturn(c, kErrorIllegalAddress);
    // Read once so that both halves belong to the same moment. The low word goes first:
    // 0x100000005 is stored as 5 at addr and 1 at addr + 4.
    u64 now = systemTimeMicros();
    storeGuestWord(addr, static_cast<u32>(now));
    storeGuestWord(addr + 4, static_cast<u32>(now >> 32));
    hleReturn(c, 0);
}

void sceKernelRotateThreadReadyQueue(PspContext* c) {
    yieldCurrentThread();
    hleReturn(c, 0);
}

const HleFunction kThreadRows[] = {
    {0x446D8DE6, "sceKernelCreateThread", sceKernelCreateThread},
    {0xF475845D, "sceKernelStartThread", sceKernelStartThread},
    {0xAA73C935, "sceKernelExitThread", sceKernelExitThread},
    {0x809CE29B, "sceKernelExitDeleteThread", sceKernelExitDeleteThread},
    {0x9FA03CD3, "sceKernelDeleteThread", sceKernelDeleteThread},
    {0x616403BA, "sceKernelTerminateThread", sceKernelTerminateThread},
    {0x293B45B8, "sceKernelGetThreadId", sceKernelGetThreadId},
    {0x94AA61EE, "sceKernelGetThreadCurrentPriority", sceKernelGetThreadCurrentPriority},
    {0x71BC9871, "sceKernelChangeThreadPriority", sceKernelChangeThreadPriority},
    {0xEA748E31, "sceKernelChangeCurrentThreadAttr", sceKernelChangeCurrentThreadAttr},
    {0x278C0DF5, "sceKernelWaitThreadEnd", sceKernelWaitThreadEnd},
    {0x17C1684E, "sceKernelReferThreadStatus", sceKernelReferThreadStatus},
    {0x9944F31F, "sceKernelSuspendThread", sceKernelSuspendThread},
    {0x75156E8F, "sceKernelResumeThread", sceKernelResumeThread},
    {0xCEADEB47, "sceKernelDelayThread", sceKernelDelayThread},
    {0x68DA9E36, "sceKernelDelayThreadCB", sceKernelDelayThreadCB},
    {0x9ACE131E, "sceKernelSleepThread", sceKernelSleepThread},
    {0x82826F70, "sceKernelSleepThreadCB", sceKernelSleepThreadCB},
    {0xD59EAD2F, "sceKernelWakeupThread", sceKernelWakeupThread},
    {0x369ED59D, "sceKernelGetSystemTimeLow", sceKernelGetSystemTimeLow},
    {0x82BC5777, "sceKernelGetSystemTimeWide", sceKernelGetSystemTimeWide},
    {0xDB738F35, "sceKernelGetSystemTime", sceKernelGetSystemTime},
    {0x912354A7, "sceKernelRotateThreadReadyQueue", sceKernelRotateThreadReadyQueue},
};
// Has to stand before threadRegistration, since objects in one source file are initialised in the
// order they are defined.
HleModule threadModule{"ThreadManForUser", kThreadRows, std::size(kThreadRows), nullptr};
// Nothing else here refers to this object; its construction at start-up is what hands the module
// over.
HleRegistration threadRegistration{threadModule};

} // namespace
} // namespace kt2rt::kernel
