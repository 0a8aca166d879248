#include "runtime/kernel/thread.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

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

const char* const kStateNames[] = {"dormant",   "ready",    "running", "waiting",
                                   "suspended", "waitsusp", "dead"};

bool inState(const Thread& t, ThreadState s) { return t.state == static_cast<u32>(s); }

void writeGuestWord(u32 address, u32 value) { std::memcpy(guestPointer(address), &value, 4); }

u32 readGuestWord(u32 address) {
    u32 value = 0;
    std::memcpy(&value, guestPointer(address), 4);
    return value;
}

// The end waiters learn the exit status from their wait: the thread may be deleted before they
// run.
void wakeEndWaiters(const Thread& t) {
    wakeWaiters(static_cast<u32>(WaitType::ThreadEnd), t.uid, static_cast<s32>(t.exitStatus),
                false);
}

void threadFiberRoutine(void* arg) {
    Thread* t = static_cast<Thread*>(arg);
    runGuestFunction(&t->context, t->entry);
    exitCurrentThread(t->context.r[2], false);
}

// The guest's timeout word receives the time left of a wait that ends.
void writeTimeLeft(u32 timeoutAddr, u64 deadline) {
    if (timeoutAddr == 0 || deadline == 0) return;
    u64 now = kernelNowMicros();
    writeGuestWord(timeoutAddr, static_cast<u32>(deadline > now ? deadline - now : 0));
}

void endWait(Thread& t) {
    t.waitType = 0;
    t.waitPredicate = nullptr;
    t.waitDeadline = 0;
}

void endInterruptedWait(InterruptedWait& w, s32 result) {
    w.result = result;
    writeTimeLeft(w.timeoutAddr, w.deadline);
    w.type = 0;
    w.predicate = nullptr;
    w.deadline = 0;
}

// The thread no longer waits at all, not even to finish a wait after its callbacks.
void dropWait(Thread& t) {
    endWait(t);
    t.wokenForCallbacks = false;
    t.interruptedWaits.clear();
}

// Where the innermost standing wait on (type, id) of a thread is: the one it is blocked in, an
// index into interruptedWaits, or none. anyWait matches every wait.
constexpr int kBlockedWait = -1;
constexpr int kNoWait = -2;

int findWait(const Thread& t, u32 type, u32 id, bool anyWait) {
    if (t.isWaiting() && (anyWait || (t.waitType == type && t.waitId == id))) return kBlockedWait;
    for (int i = static_cast<int>(t.interruptedWaits.size()) - 1; i >= 0; --i) {
        const InterruptedWait& w = t.interruptedWaits[static_cast<size_t>(i)];
        if (w.type != 0 && (anyWait || (w.type == type && w.id == id))) return i;
    }
    return kNoWait;
}

// Ends the wait the thread is blocked in.
void wakeBlocked(Thread& t, s32 result) {
    t.waitResult = result;
    writeTimeLeft(t.waitTimeoutAddr, t.waitDeadline);
    endWait(t);
    if (inState(t, ThreadState::WaitSuspended)) {
        t.state = static_cast<u32>(ThreadState::Suspended);
        return;
    }
    makeReadyAtBack(t);
    Thread* running = currentThread();
    if (running && running != &t && t.currentPriority < running->currentPriority) {
        requestReschedule();
    }
}

bool wakeFound(Thread& t, int where, s32 result) {
    if (where == kNoWait) return false;
    if (where == kBlockedWait) {
        wakeBlocked(t, result);
    } else {
        endInterruptedWait(t.interruptedWaits[static_cast<size_t>(where)], result);
    }
    return true;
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
    // Callbacks that run before the wait begins may wait themselves: the predicate stays apart.
    std::function<bool()> predicate = std::move(t.waitPredicate);
    t.waitPredicate = nullptr;
    s32 result = 0;
    for (;;) {
        if (callbacks) runCallbacks();
        recordWait(t, type, id, deadlineUs, timeoutAddr, callbacks);
        t.waitPredicate = std::move(predicate);
        switchToScheduler();
        if (!t.wokenForCallbacks) {
            result = t.waitResult;
            break;
        }
        // Made ready only to run callbacks: the wait stands aside in interruptedWaits while they
        // run, where wakes still reach it, and is the last entry again once they are done.
        t.wokenForCallbacks = false;
        runCallbacks();
        InterruptedWait w = std::move(t.interruptedWaits.back());
        t.interruptedWaits.pop_back();
        if (w.type == 0) {
            result = w.result;
            break;
        }
        if (w.predicate && w.predicate()) {
            endInterruptedWait(w, 0);
            result = 0;
            break;
        }
        // Back to waiting, behind the other waiters of the object.
        predicate = std::move(w.predicate);
    }
    // The final pass may run callbacks that wait themselves; the result is this wait's own.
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
    u32 size =
        std::max(stackSize > kLargestStackSize ? kLargestStackSize : (stackSize + 255) & ~255u,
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
    wakeEndWaiters(*t);
    if (deleteAfter) {
        // Out of the table now; the scheduler frees its stack and fiber once it has left them.
        t->state = static_cast<u32>(ThreadState::Dead);
        eraseObject(t->uid);
    }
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
    wakeEndWaiters(t);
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
    return waitUntilWoken(*t, type, id, deadlineUs, timeoutAddr, callbacks);
}

void interruptWaitForCallbacks(Thread& t) {
    t.interruptedWaits.push_back({t.waitType, t.waitId, t.waitDeadline, t.waitTimeoutAddr,
                                  t.waitSequence, t.waitCallbacks, t.waitResult,
                                  std::move(t.waitPredicate)});
    endWait(t);
    t.wokenForCallbacks = true;
    makeReadyAtBack(t);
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
    return inState(*this, ThreadState::Waiting) || inState(*this, ThreadState::WaitSuspended);
}

bool Thread::waitsOn(u32 type, u32 id) const { return findWait(*this, type, id, false) != kNoWait; }

std::function<bool()>* Thread::waitPredicateOf(u32 type, u32 id) {
    int where = findWait(*this, type, id, false);
    if (where == kNoWait) return nullptr;
    if (where == kBlockedWait) return &waitPredicate;
    return &interruptedWaits[static_cast<size_t>(where)].predicate;
}

void Thread::wake(s32 result) { wakeFound(*this, findWait(*this, 0, 0, true), result); }

bool Thread::wakeWait(u32 type, u32 id, s32 result) {
    return wakeFound(*this, findWait(*this, type, id, false), result);
}

std::vector<Thread*> listWaiters(u32 type, u32 id) {
    // Each with the sequence of its wait on (type, id).
    std::vector<std::pair<u64, Thread*>> found;
    for (const auto& [uid, t] : threadTable()) {
        int where = findWait(*t, type, id, false);
        if (where == kNoWait) continue;
        u64 sequence = where == kBlockedWait
                           ? t->waitSequence
                           : t->interruptedWaits[static_cast<size_t>(where)].sequence;
        found.emplace_back(sequence, t);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Thread*> waiters;
    waiters.reserve(found.size());
    for (const auto& entry : found) waiters.push_back(entry.second);
    return waiters;
}

u32 wakeWaiters(u32 type, u32 id, s32 result, bool checkPredicate) {
    u32 woken = 0;
    for (Thread* t : listWaiters(type, id)) {
        // A thread may wait on it twice: in its own wait and in one of its callbacks.
        while (std::function<bool()>* predicate = t->waitPredicateOf(type, id)) {
            if (checkPredicate && *predicate && !(*predicate)()) break;
            t->wakeWait(type, id, result);
            ++woken;
        }
    }
    return woken;
}

} // namespace kt2rt::kernel
