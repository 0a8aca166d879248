#pragma once
// The scheduler: it runs on the emulation thread's own fiber and picks the ready guest thread
// with the lowest priority number (ties: the one that became ready first), runs the periodic
// timers, idles the host while nothing is ready, and takes the processor back after library
// calls when a timer is overdue or a more urgent thread became ready.
//
// Periodic timer ticks run on the scheduler fiber with no current thread; guest code they start
// (sub-interrupt handlers, GE callbacks) runs on the interrupt stack and must not block.
// Emulation thread only; the kernel takes no locks.

#include <functional>

#include "psp_recomp.h"

namespace kt2rt::kernel {

class Thread;

// The guest thread whose fiber runs now; null while the scheduler fiber itself runs.
Thread* currentThread();
// uid of the current thread, 0 on the scheduler.
u32 currentThreadId();

void requestReschedule();
bool rescheduleRequested();

// Called by psp_hle_call after every handler; may switch to another guest thread.
void preemptionPoint();

// Makes the emulation thread the scheduler fiber; once, during boot, before any thread exists.
void initFibers();

// Runs passes until requestExit; returns the exit code.
int runScheduler();

// The ready thread with the smallest currentPriority, then the smallest readySequence; null when
// none is ready.
Thread* pickNextThread();

// From the current thread's fiber to the scheduler's.
void switchToScheduler();

// A callback the scheduler runs every periodUs microseconds, first at now + periodUs. Timers are
// never removed.
void addPeriodicTimer(u64 periodUs, std::function<void(u64 nowUs)> tick);

// Fires the due timers (each at most once) and ends the waits whose deadline has passed.
void runTimers(u64 nowUs);

// The scheduler returns code after the pass in progress.
void requestExit(int code);
bool exitRequested();

// Logs every thread's state and the scheduler's statistics (KT2_THREAD_DUMP: every 5 s).
void dumpThreads(const char* reason);

} // namespace kt2rt::kernel
