#pragma once
// What the kernel's own files share and the rest of the runtime does not see. Emulation thread
// only.

#include <memory>

#include "psp_recomp.h"

namespace kt2rt::kernel {

class Fiber;
class Thread;

// The kernel's clock: nowMicros, unless a test put its own in place.
u64 kernelNowMicros();

// Ready orders within a priority level: behind everyone (also numbers waits) and ahead of
// everyone (a preempted thread).
s64 nextBackSequence();
s64 nextFrontSequence();

// State ready at the back of its level.
void makeReadyAtBack(Thread& thread);

// A notified callback's owner: its wait moves to interruptedWaits, where it stands while the
// callbacks run, and the thread becomes ready to run them.
void interruptWaitForCallbacks(Thread& thread);

// The scheduler's next pass deletes the fiber.
void queueFiberDeletion(Fiber* fiber);

// Takes a thread that has left the object table and destroys it, its stack block freed and its
// fiber queued for deletion; the running thread is kept whole until it has switched away.
void retireThread(std::unique_ptr<Thread> thread);

// Runs the thread's fiber from the scheduler as the current thread.
void runThreadFiber(Thread& thread);

// Test resets of the parts.
void resetObjectTable();
void resetBlockMap();
void resetModuleRegistry();
void resetInterrupts();

// What the scheduler does when no thread is ready: sleep sleepMs milliseconds, or spin until the
// deadline when spin is set; idleUs is the time planned. nextDeadline 0 means nothing pending.
struct IdlePlan {
    u32 sleepMs = 0;
    bool spin = false;
    u64 idleUs = 0;
};
IdlePlan planIdle(u64 now, u64 nextDeadline);

} // namespace kt2rt::kernel
