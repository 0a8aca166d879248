#include "runtime/kernel/thread.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/fiber.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/kernel/scheduler.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorIllegalAddress = 0x800200d3;
constexpr u32 kMinStackSize = 512;
constexpr u32 kLargestStackSize = 0xFFFFFF00; // rounding must not wrap; no pool holds it anyway
// Start frame below the stack top: the thread's uid at top - 192, arguments below top - 256,
// and 64 bytes for the entry function's own frame.
constexpr u32 kUidSlot = 192;
constexpr u32 kArgArea = 256;
constexpr u32 kEntryFrame = 64;

const char* const kStateNames[] = {"dormant", "ready",    "running", "waiting",
                                   "suspended", "waitsusp", "dead"};

bool inState(const Thread& t, ThreadState s) { return t.state == static_cast<u32>(s); }

void writeGuestWord(u32 address, u32 value) { std::memcpy(guestPointer(address), &value, 4); }

u32 readGuestWord(u32 address) {
    u32 value = 0;
    std::memcpy(&value, guestPointer(address), 4);
    return value;
}

void threadFiberRoutine(void* arg) {
    Thread* t = static_cast<Thread*>(arg);
    runGuestFunction(&t->context, t->entry);
    exitCurrentThread(t->context.r[2], false);
}

void endWait(Thread& t) {
    t.waitType = 0;
    t.waitPredicate = nullptr;
    t.waitDeadline = 0;
}

// The thread no longer waits at all, not even to finish a wait after its callbacks.
void dropWait(Thread& t) {
    endWait(t);
    t.wokenForCallbacks = false;
}

// The wait record of a thread that runs its callbacks while its own wait stands. A callback
// that waits itself replaces the record; the standing wait is put back when that wait ends.
struct StandingWait {
    u32 type;
    u32 id;
    u64 deadline;
    u32 timeoutAddr;
    u64 sequence;
    bool callbacks;
    s32 result;
};

StandingWait saveStandingWait(const Thread& t) {
    return {t.waitType,     t.waitId,        t.waitDeadline, t.waitTimeoutAddr,
            t.waitSequence, t.waitCallbacks, t.waitResult};
}

void restoreStandingWait(Thread& t, const StandingWait& w) {
    t.waitType = w.type;
    t.waitId = w.id;
    t.waitDeadline = w.deadline;
    t.waitTimeoutAddr = w.timeoutAddr;
    t.waitSequence = w.sequence;
    t.waitCallbacks = w.callbacks;
    t.waitResult = w.result;
    t.wokenForCallbacks = true;
}

void recordWait(Thread& t, u32 type, u32 id, u64 deadlineUs, u32 timeoutAddr, bool callbacks) {
    t.state = static_cast<u32>(ThreadState::Waiting);
    t.waitType = type;
    t.waitId = id;
    t.waitDeadline = deadlineUs;
    t.waitTimeoutAddr = timeoutAddr;
    t.waitCallbacks = callbacks;
    t.waitSequence = static_cast<u64>(nextBackSequence());
    t.waitResult = 0;
    t.wokenForCallbacks = false;
}

s32 waitUntilWoken(Thread& t, u32 type, u32 id, u64 deadlineUs, u32 timeoutAddr, bool callbacks) {
    for (;;) {
        if (callbacks) runCallbacks();
        recordWait(t, type, id, deadlineUs, timeoutAddr, callbacks);
        switchToScheduler();
        if (!t.wokenForCallbacks || t.waitType == 0) break;
        // Made ready only to run callbacks. The wait still stands while they run (a wake or a
        // deletion may end it meanwhile); afterwards it ends when its predicate now holds.
        t.state = static_cast<u32>(ThreadState::Running);
        std::function<bool()> predicate = t.waitPredicate;
        runCallbacks();
        if (t.waitType == 0) break;
        t.waitPredicate = predicate; // a callback's own wait may have replaced it
        if (predicate && predicate()) {
            t.wake(0);
            break;
        }
        // Back to waiting, behind the other waiters of the object.
    }
    t.wokenForCallbacks = false;
    // The final pass may run callbacks that wait themselves; the result is this wait's own.
    const s32 result = t.waitResult;
    if (callbacks) runCallbacks();
    return result;
}

} // namespace

Thread::~Thread() { deleteFiber(fiber); }

const char* threadStateName(u32 state) {
    return state < std::size(kStateNames) ? kStateNames[state] : "?";
}

u32 createThread(const std::string& name, u32 entry, s32 priority, u32 stackSize, u32 attr,
                 u32 gp) {
    auto thread = std::make_unique<Thread>();
    thread->name = name;
    thread->entry = entry;
    thread->attr = attr;
    thread->gp = gp;
    thread->initPriority = priority;
    thread->currentPriority = priority;
    u32 size = std::max(stackSize > kLargestStackSize ? kLargestStackSize : (stackSize + 255) & ~255u,
                        kMinStackSize);
    u32 address = 0;
    u32 block = allocMemory(size, static_cast<s32>(AllocType::High), 0, "stack:" + name, &address);
    if (block == 0) return kErrorNoMemory;
    thread->stackBlock = block;
    thread->stackAddress = address;
    thread->stackSize = size;
    if (!(attr & kThreadAttrNoFillStack)) std::memset(guestPointer(address), 0xFF, size);
    u32 uid = registerObject(std::move(thread));
    logMessage(kLogDebug, "THREAD", "created '%s' uid=%x entry=%08x prio=%d stack=%x@%08x",
               name.c_str(), uid, entry, priority, size, address);
    return uid;
}

s32 startThread(u32 uid, u32 argLen, u32 argp) {
    Thread* t = findObjectOfType<Thread>(uid, ObjectType::Thread);
    if (!t) return static_cast<s32>(kErrorUnknownThread);
    if (!inState(*t, ThreadState::Dormant)) return static_cast<s32>(kErrorNotDormant);
    const u32 top = t->stackAddress + t->stackSize;
    u32 base = top - kArgArea;
    u32 a1 = argp;
    if (argLen != 0 && argp != 0) {
        // The block is the guest's: it must be guest memory and fit in the stack.
        u64 padded = (u64{argLen} + 15) & ~u64{15};
        if (clampGuestLength(argp, argLen) != argLen ||
            padded + kArgArea + kEntryFrame > t->stackSize) {
            return static_cast<s32>(kErrorIllegalAddress);
        }
        base -= static_cast<u32>(padded);
        std::memmove(guestPointer(base), guestPointer(argp), argLen);
        a1 = base;
    }
    PspContext& c = t->context;
    c = PspContext{};
    c.r[26] = top - kUidSlot;
    writeGuestWord(top - kUidSlot, uid);
    c.r[4] = argLen;
    c.r[5] = a1;
    c.r[29] = base - kEntryFrame;
    c.r[28] = t->gp;
    c.r[31] = 0;
    t->currentPriority = t->initPriority;
    c.vcr[0] = 0xE4; // S and T prefixes: identity swizzle
    c.vcr[1] = 0xE4;
    c.vcr[2] = 0;
    c.vcr[3] = 0x3F;
    c.fcr31 = 0x00000E00;
    c.threadId = uid;
    t->exitStatus = kStatusNotExited;
    t->wakeupCount = 0;
    // The old fiber is suspended for good; the scheduler deletes it on its next pass.
    queueFiberDeletion(t->fiber);
    t->fiber = createFiber(kFiberStackReserve, threadFiberRoutine, t);
    if (!t->fiber) fatal("CreateFiberEx failed for thread '%s'", t->name.c_str());
    makeReadyAtBack(*t);
    requestReschedule();
    return 0;
}

Thread* findThread(u32 uid) {
    if (uid == 0) return currentThread();
    return findObjectOfType<Thread>(uid, ObjectType::Thread);
}

void exitCurrentThread(u32 status, bool deleteAfter) {
    Thread* t = currentThread();
    // Interrupt handlers and GE callbacks run on the scheduler, where there is no thread to end.
    if (!t) fatal("thread exit outside of a thread (status %08x)", status);
    logMessage(kLogDebug, "THREAD", "thread '%s' exits (%08x)", t->name.c_str(), status);
    t->state = static_cast<u32>(ThreadState::Dormant);
    dropWait(*t);
    t->exitStatus = status;
    wakeWaiters(static_cast<u32>(WaitType::ThreadEnd), t->uid, 0, false);
    if (deleteAfter) t->state = static_cast<u32>(ThreadState::Dead);
    switchToScheduler();
    fatal("exited thread resumed");
}

void terminateThread(Thread& t) {
    // The running thread ends itself through exitCurrentThread.
    if (&t == currentThread()) return;
    t.state = static_cast<u32>(ThreadState::Dormant);
    t.exitStatus = kStatusTerminated;
    dropWait(t);
    queueFiberDeletion(t.fiber);
    t.fiber = nullptr;
    wakeWaiters(static_cast<u32>(WaitType::ThreadEnd), t.uid, 0, false);
}

void yieldCurrentThread() {
    Thread* t = currentThread();
    if (!t) return;
    makeReadyAtBack(*t);
    switchToScheduler();
}

s32 waitCurrentThread(u32 type, u32 id, u64 deadlineUs, u32 timeoutAddr, bool callbacks) {
    Thread* t = currentThread();
    if (!t) fatal("wait outside of a thread (type %u)", type);
    if (!t->wokenForCallbacks) return waitUntilWoken(*t, type, id, deadlineUs, timeoutAddr, callbacks);
    // A callback waits while its thread's own wait stands.
    const StandingWait standing = saveStandingWait(*t);
    s32 result = waitUntilWoken(*t, type, id, deadlineUs, timeoutAddr, callbacks);
    restoreStandingWait(*t, standing);
    return result;
}

s32 waitWithGuestTimeout(u32 type, u32 id, u32 timeoutAddr, bool callbacks) {
    u64 deadline = 0;
    if (timeoutAddr != 0) {
        u32 us = readGuestWord(timeoutAddr);
        deadline = kernelNowMicros() + (us == 0 ? 1 : us);
    }
    return waitCurrentThread(type, id, deadline, timeoutAddr, callbacks);
}

s32 waitWithTimeout(u32 type, u32 id, u64 relativeUs, bool callbacks) {
    u64 deadline = relativeUs == 0 ? 0 : kernelNowMicros() + relativeUs;
    return waitCurrentThread(type, id, deadline, 0, callbacks);
}

bool Thread::isWaiting() const {
    return inState(*this, ThreadState::Waiting) || inState(*this, ThreadState::WaitSuspended) ||
           (wokenForCallbacks && waitType != 0);
}

void Thread::wake(s32 result) {
    if (!isWaiting()) return;
    waitResult = result;
    if (waitTimeoutAddr != 0 && waitDeadline != 0) {
        u64 now = kernelNowMicros();
        writeGuestWord(waitTimeoutAddr, static_cast<u32>(waitDeadline > now ? waitDeadline - now : 0));
    }
    endWait(*this);
    if (inState(*this, ThreadState::WaitSuspended)) {
        state = static_cast<u32>(ThreadState::Suspended);
        return;
    }
    // A thread that runs its callbacks is ready or running already.
    if (inState(*this, ThreadState::Waiting)) makeReadyAtBack(*this);
    Thread* running = currentThread();
    if (running && running != this && currentPriority < running->currentPriority) {
        requestReschedule();
    }
}

std::vector<Thread*> listWaiters(u32 type, u32 id) {
    std::vector<Thread*> waiters;
    for (const auto& [uid, object] : objectTable()) {
        if (object->type != static_cast<u32>(ObjectType::Thread)) continue;
        Thread* t = static_cast<Thread*>(object.get());
        if (t->isWaiting() && t->waitType == type && t->waitId == id) waiters.push_back(t);
    }
    std::sort(waiters.begin(), waiters.end(),
              [](const Thread* a, const Thread* b) { return a->waitSequence < b->waitSequence; });
    return waiters;
}

u32 wakeWaiters(u32 type, u32 id, s32 result, bool checkPredicate) {
    u32 woken = 0;
    for (Thread* t : listWaiters(type, id)) {
        if (checkPredicate && t->waitPredicate && !t->waitPredicate()) continue;
        t->wake(result);
        ++woken;
    }
    return woken;
}

} // namespace kt2rt::kernel
