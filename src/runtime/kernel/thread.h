#pragma once
// Guest threads and the wait and wake mechanism every blocking library call is built on.
//
// A guest thread runs as a fiber of the emulation thread and gives up the processor only when it
// waits, exits or yields, or when the check after a library call preempts it. A blocking handler
// may store a test-and-take predicate in the current thread's waitPredicate, then waits with
// waitWithGuestTimeout or waitWithTimeout; the releasing side calls wakeWaiters or Thread::wake.
// Waiters are served in the order their waits began. Only the emulation thread reads or writes
// any of this, so nothing is guarded.
//
// A thread has one standing wait at a time, plus the waits that its callbacks interrupted: a
// notification sets the thread's wait aside in interruptedWaits while the callbacks run, and a
// callback may wait itself meanwhile (the nested wait is then the thread's own record). Every
// wake names the wait it ends, by object or by kind, and reaches it wherever it stands; an
// interrupted wait that ended returns its result as soon as the callbacks are done.

#include <functional>
#include <string>
#include <vector>

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

class Fiber;

// Thread states; the thread dump prints them by name (threadStateName).
enum class ThreadState : u32 {
    Dormant = 0,
    Ready = 1,
    Running = 2,
    Waiting = 3,
    Suspended = 4,
    WaitSuspended = 5,
    Dead = 6,
};

const char* threadStateName(u32 state);

// What a thread blocks on; 100 and above belong to the display, GE and audio.
enum class WaitType : u32 {
    None = 0,
    Sleep = 1,
    Delay = 2,
    Sema = 3,
    EventFlag = 4,
    Mbx = 5,
    ThreadEnd = 9,
    Mutex = 12,
    LwMutex = 13,
    Vblank = 100,
    GeSync = 101,
    AudioOutput = 102,
};

// Kernel error codes that this part of the kernel returns.
inline constexpr u32 kErrorNoMemory = 0x80020190;
inline constexpr u32 kErrorUnknownThread = 0x80020198;
inline constexpr u32 kErrorNotDormant = 0x800201a4;
inline constexpr u32 kErrorWaitTimeout = 0x800201a8;
inline constexpr u32 kErrorWaitDeleted = 0x800201b5;
// exitStatus of a thread that was started and has not exited, and of a terminated one.
inline constexpr u32 kStatusNotExited = 0x800201a2;
inline constexpr u32 kStatusTerminated = 0x800201ac;

// Thread attribute: leave the stack as it is instead of filling it with 0xFF.
inline constexpr u32 kThreadAttrNoFillStack = 0x100000;

// A wait that the thread's callbacks interrupted. It stands while they run, and ends when a wake
// reaches it (type 0 then) or, after the callbacks, when its predicate holds.
struct InterruptedWait {
    u32 type = 0;
    u32 id = 0;
    u64 deadline = 0;
    u32 timeoutAddr = 0;
    u64 sequence = 0;
    bool callbacks = false;
    s32 result = 0;
    std::function<bool()> predicate;
};

class Thread : public KObject {
public:
    Thread() { type = static_cast<u32>(ObjectType::Thread); }
    // Releases the fiber unless it is the one running.
    ~Thread() override;

    // Ends the thread's innermost wait still standing with result: the one it is blocked in, or
    // else the last one its callbacks interrupted. A thread in no wait is left as it is.
    void wake(s32 result);

    // Ends the thread's innermost wait on (type, id) still standing, wherever it stands; false
    // when there is none.
    bool wakeWait(u32 type, u32 id, s32 result);

    // Blocked in a wait now: waiting or waitsusp.
    bool isWaiting() const;

    // A wait on (type, id) stands: the one the thread is blocked in or an interrupted one.
    bool waitsOn(u32 type, u32 id) const;

    // The predicate of the innermost wait on (type, id) that still stands; null without one.
    std::function<bool()>* waitPredicateOf(u32 type, u32 id);

    u32 entry = 0;
    u32 attr = 0;
    u32 gp = 0;
    s32 initPriority = 0;
    s32 currentPriority = 0; // smaller is more urgent
    u32 stackBlock = 0;      // MemBlock uid
    u32 stackAddress = 0;    // lowest stack byte
    u32 stackSize = 0;
    PspContext context{};
    Fiber* fiber = nullptr; // null until the first start
    u32 state = static_cast<u32>(ThreadState::Dormant);
    s64 readySequence = 0;
    u32 waitType = 0;
    u32 waitId = 0;
    u64 waitDeadline = 0;    // absolute, nowMicros scale; 0 = none
    u32 waitTimeoutAddr = 0; // guest timeout word; 0 = none
    u64 waitSequence = 0;
    bool waitCallbacks = false;
    s32 waitResult = 0;
    std::function<bool()> waitPredicate;
    s32 wakeupCount = 0;
    u32 exitStatus = 0;
    std::vector<u32> callbacks; // owned Callback uids, in creation order
    bool wokenForCallbacks = false;
    std::vector<InterruptedWait> interruptedWaits; // outermost first
    // Kept by psp_hle_call for the thread dump.
    const char* lastHleName = nullptr;
    u32 lastHleRa = 0;
    u64 hleCalls = 0;
    u64 runTimeUs = 0;
};

// uid of a new dormant thread with its stack allocated, or kErrorNoMemory. No range checks.
u32 createThread(const std::string& name, u32 entry, s32 priority, u32 stackSize, u32 attr, u32 gp);

// Builds the start context and makes a dormant thread ready: 0, kErrorUnknownThread or
// kErrorNotDormant.
s32 startThread(u32 uid, u32 argLen, u32 argp);

// The thread with that uid (0: the current thread); null when absent or not a thread.
Thread* findThread(u32 uid);

// Ends the current thread with status: dormant, or with deleteAfter out of the object table
// (eraseObject). Its end waiters are woken with status as their result.
[[noreturn]] void exitCurrentThread(u32 status, bool deleteAfter);

// Ends another thread: dormant, its wait and fiber dropped, its end waiters woken with
// kStatusTerminated.
void terminateThread(Thread& thread);

// The current thread goes behind the other ready threads of its priority.
void yieldCurrentThread();

// Blocks the current thread until woken and returns its waitResult; deadlineUs 0 means none.
s32 waitCurrentThread(u32 type, u32 id, u64 deadlineUs, u32 timeoutAddr, bool callbacks);

// Deadline from the guest's u32 timeout word (microseconds; 0 counts as 1), none for address 0.
// The word receives the time left when the wait ends early. Any address is read and written in
// the guest block, as the game's own load would.
s32 waitWithGuestTimeout(u32 type, u32 id, u32 timeoutAddr, bool callbacks);

// Deadline now + relativeUs, none for 0.
s32 waitWithTimeout(u32 type, u32 id, u64 relativeUs, bool callbacks);

// Threads with a wait on (type, id) standing (Thread::waitsOn), in the order those waits began.
std::vector<Thread*> listWaiters(u32 type, u32 id);

// Wakes the listed waiters in order, each only when checkPredicate is false, its predicate is
// empty or its predicate holds; returns how many were woken.
u32 wakeWaiters(u32 type, u32 id, s32 result, bool checkPredicate);

} // namespace kt2rt::kernel
