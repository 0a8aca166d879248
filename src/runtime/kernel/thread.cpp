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

bool isWaiting(const Thread& t) {
    return inState(t, ThreadState::Waiting) || inState(t, ThreadState::WaitSuspended);
}

void writeGuestWord(u32 address, u32 value) { std::memcpy(guestPointer(address), &value, 4); }

u32 readGuestWord(u32 address) {
    u32 value = 0;
    std::memcpy(&value, guestPointer(address), 4);
    return value;
}

bool isGuestWord(u32 address) {
    return isValidGuestAddress(address) && clampGuestLength(address, 4) == 4;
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
    endWait(*t);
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
    endWait(t);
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
    for (;;) {
        if (callbacks) runCallbacks();
        t->state = static_cast<u32>(ThreadState::Waiting);
        t->waitType = type;
        t->waitId = id;
        t->waitDeadline = deadlineUs;
        t->waitTimeoutAddr = timeoutAddr;
        t->waitCallbacks = callbacks;
        t->waitSequence = static_cast<u64>(nextBackSequence());
        t->waitResult = 0;
        t->wokenForCallbacks = false;
        switchToScheduler();
        if (!t->wokenForCallbacks || t->waitType == 0) {
            t->wokenForCallbacks = false;
            if (callbacks) runCallbacks();
            return t->waitResult;
        }
        // Woken only to run callbacks; the wait still stands unless the predicate now holds.
        t->wokenForCallbacks = false;
        t->state = static_cast<u32>(ThreadState::Running);
        std::function<bool()> predicate = std::move(t->waitPredicate);
        t->waitPredicate = nullptr;
        runCallbacks();
        if (predicate && predicate()) {
            t->waitType = 0;
            t->waitDeadline = 0;
            t->waitResult = 0;
            return 0;
        }
        t->waitPredicate = std::move(predicate);
    }
}

s32 waitWithGuestTimeout(u32 type, u32 id, u32 timeoutAddr, bool callbacks) {
    // A timeout word outside guest memory is not read or written: the wait has no deadline.
    if (timeoutAddr != 0 && !isGuestWord(timeoutAddr)) {
        logMessage(kLogWarning, "THREAD", "wait type %u: timeout word %08x is not guest memory",
                   type, timeoutAddr);
        timeoutAddr = 0;
    }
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

void Thread::wake(s32 result) {
    if (!isWaiting(*this)) return;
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
    makeReadyAtBack(*this);
    Thread* running = currentThread();
    if (running && currentPriority < running->currentPriority) requestReschedule();
}

std::vector<Thread*> listWaiters(u32 type, u32 id) {
    std::vector<Thread*> waiters;
    for (const auto& [uid, object] : objectTable()) {
        if (object->type != static_cast<u32>(ObjectType::Thread)) continue;
        Thread* t = static_cast<Thread*>(object.get());
        if (isWaiting(*t) && t->waitType == type && t->waitId == id) waiters.push_back(t);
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
